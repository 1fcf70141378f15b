#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

std::string LastErrorText()
{
    return std::strerror(errno);
}

#ifdef _WIN32
std::wstring WidePathOf(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

namespace {
bool IsDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WidePathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

bool FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WidePathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path)
{
    return DeleteFileW(WidePathOf(path).c_str()) != 0;
}
#else
namespace {
bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}
#endif

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error)
{
    if (IsDirectory(path)) {
        if (error) *error = "is a directory";
        return std::nullopt;
    }
#ifdef _WIN32
    std::ifstream in(std::filesystem::path(WidePathOf(path)), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    if (!in) {
        if (error) *error = LastErrorText();
        return std::nullopt;
    }
    std::string data;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        if (error) *error = "read error";
        return std::nullopt;
    }
    return data;
}

#ifdef _WIN32
namespace {
constexpr std::string_view kCodeMark = " (Windows error ";
}

std::string WindowsErrorText(unsigned long code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error";
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.append(kCodeMark).append(std::to_string(code)).append(")");
}

std::optional<unsigned long> WindowsErrorCode(std::string_view text)
{
    const std::size_t mark = text.rfind(kCodeMark);
    if (mark == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
    const std::string_view digits = text.substr(mark + kCodeMark.size(), text.size() - 1 - mark - kCodeMark.size());
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    unsigned long long code = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + static_cast<unsigned>(c - '0');
    }
    if (code > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<unsigned long>(code);
}

namespace {

// A new file beside the target that no other writer can be using: the name carries this process
// and a counter, and CREATE_NEW refuses a name that is already taken.
HANDLE CreateTemporaryBeside(const std::string& path, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
        const HANDLE h = CreateFileW(WidePathOf(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

} // namespace

namespace {

std::string Utf8Of(const std::wstring& wide)
{
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The path the system resolves the file open on h to, without the "\\?\" prefix where the path
// is short enough to do without it; empty when it cannot be told.
std::wstring ResolvedPathOf(HANDLE h)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= path.size()) {
        path.resize(n);
        n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= path.size()) return std::wstring();
    path.resize(n);
    if (path.size() < MAX_PATH + 4) {
        if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
        else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
    }
    return path;
}

std::wstring FullPathOf(const std::wstring& path)
{
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return full;
}

// The final target of an existing path, or the path itself: a symbolic link on Windows is a
// reparse point, but under Wine a link made on the Unix side looks like a plain file and only the
// resolved path tells. A path that resolves to itself stays as it was given. opened tells whether
// the path led to an existing file or folder.
std::wstring FinalTargetOf(const std::wstring& path, bool* opened = nullptr)
{
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened) *opened = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return path;
    const std::wstring resolved = ResolvedPathOf(h);
    CloseHandle(h);
    if (resolved.empty()) return path;
    if (CompareStringOrdinal(resolved.c_str(), -1, FullPathOf(path).c_str(), -1, TRUE) == CSTR_EQUAL) return path;
    return resolved;
}

// A link whose target does not exist yet: the target is created through it, so that the link
// stays and the rename below replaces the target. Returns the target, or empty.
std::wstring CreateTargetThroughLink(const std::wstring& link)
{
    const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    const std::wstring target = ResolvedPathOf(h);
    CloseHandle(h);
    return target;
}

} // namespace

std::string FinalPath(const std::string& path)
{
    const std::wstring wide = WidePathOf(path);
    const std::wstring target = FinalTargetOf(wide);
    return target == wide ? path : Utf8Of(target);
}

bool WriteFileAtomic(const std::string& linkOrPath, std::string_view data, std::string& error, unsigned)
{
    bool opened = false;
    std::wstring target = FinalTargetOf(WidePathOf(linkOrPath), &opened);
    DWORD attributes = GetFileAttributesW(target.c_str());
    std::wstring created;   // a link's target made here, removed again when the write fails
    // A reparse point that led nowhere is a link to a file that does not exist yet.
    if (!opened && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        created = CreateTargetThroughLink(target);
        if (created.empty()) { error = WindowsErrorText(GetLastError()); return false; }
        target = created;
        attributes = GetFileAttributesW(target.c_str());
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) { error = "is a directory"; return false; }
        // Renaming over a read-only file would succeed on some systems; the attribute is what a
        // user sets to protect the file, so honour it here.
        if (attributes & FILE_ATTRIBUTE_READONLY) { error = "the file is read-only"; return false; }
    }
    const std::string path = Utf8Of(target);
    std::string temp;
    const HANDLE h = CreateTemporaryBeside(path, temp);
    bool ok = h != INVALID_HANDLE_VALUE;
    if (!ok) error = WindowsErrorText(GetLastError());
    for (std::size_t done = 0; ok && done < data.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
            error = WindowsErrorText(GetLastError());
            ok = false;
        } else if (written == 0) {
            error = "no space left on device";
            ok = false;
        }
        done += written;
    }
    if (ok && !FlushFileBuffers(h)) { error = WindowsErrorText(GetLastError()); ok = false; }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (ok && !MoveFileExW(WidePathOf(temp).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = WindowsErrorText(GetLastError());
        ok = false;
    }
    if (!ok) {
        if (h != INVALID_HANDLE_VALUE) DeleteFileW(WidePathOf(temp).c_str());
        if (!created.empty()) DeleteFileW(created.c_str());
    }
    return ok;
}
#else
namespace {

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data, std::string& error)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = LastErrorText();
            return false;
        }
        if (n == 0) { error = "no space left on device"; return false; }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a path finally names when it is a symbolic link, or a chain of them; the path itself
// otherwise. A link may point at a file that does not exist yet: that file is the target. Links
// are commonly used to publish a list straight into a web root, so the target is what gets
// replaced and the link stays.
bool FinalTarget(const std::string& path, std::string& target, std::string& error)
{
    target = path;
    // The limit the kernel itself applies to a chain of links.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) { error = LastErrorText(); return false; }
        if (static_cast<std::size_t>(n) >= link.size()) { error = std::strerror(ENAMETOOLONG); return false; }
        link.resize(static_cast<std::size_t>(n));
        target = link.starts_with('/') ? link : DirectoryOf(target) + "/" + link;
    }
    error = std::strerror(ELOOP);
    return false;
}

} // namespace

std::string FinalPath(const std::string& path)
{
    std::string target, error;
    return FinalTarget(path, target, error) ? target : path;
}

bool WriteFileAtomic(const std::string& linkOrPath, std::string_view data, std::string& error, unsigned mode)
{
    std::string path;
    if (!FinalTarget(linkOrPath, path, error)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) { error = "is a directory"; return false; }
        // Write bits are what a user sets to protect a file; honour them even for root.
        if ((st.st_mode & 0222) == 0) { error = "the file is read-only"; return false; }
        mode = st.st_mode & 07777;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = LastErrorText();
        return false;
    }
    bool ok = WriteAll(fd, data, error);
    if (ok && ::fchmod(fd, mode) != 0) { error = LastErrorText(); ok = false; }
    if (ok && ::fsync(fd) != 0) { error = LastErrorText(); ok = false; }
    if (::close(fd) != 0 && ok) { error = LastErrorText(); ok = false; }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) { error = LastErrorText(); ok = false; }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) { ::fsync(dir); ::close(dir); }
    return true;
}
#endif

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
std::string WindowsErrorText(unsigned long code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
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

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error, unsigned)
{
    const DWORD attributes = GetFileAttributesW(WidePathOf(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) { error = "is a directory"; return false; }
        // Renaming over a read-only file would succeed on some systems; the attribute is what a
        // user sets to protect the file, so honour it here.
        if (attributes & FILE_ATTRIBUTE_READONLY) { error = "the file is read-only"; return false; }
    }
    std::string temp;
    const HANDLE h = CreateTemporaryBeside(path, temp);
    if (h == INVALID_HANDLE_VALUE) { error = WindowsErrorText(GetLastError()); return false; }
    bool ok = true;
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
    CloseHandle(h);
    if (ok && !MoveFileExW(WidePathOf(temp).c_str(), WidePathOf(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = WindowsErrorText(GetLastError());
        ok = false;
    }
    if (!ok) DeleteFileW(WidePathOf(temp).c_str());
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

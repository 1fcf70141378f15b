// What the client-folder operations share on every platform: fresh names, path texts. The
// operations themselves are in ClientFolderPosix.cpp and ClientFolderWin.cpp.
#include "ClientFolder.h"
#include "ClientFolderParts.h"

#include <atomic>
#include <chrono>
#include <utility>

#ifdef _WIN32
#include "WinText.h"
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string FreshSuffix()
{
    // The counter makes two calls within one clock tick differ.
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const unsigned long long pid = GetCurrentProcessId();
#else
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
    // The process id is shifted up and the counter multiplied by a large odd constant, so that
    // each one changes different digits.
    unsigned long long mix = now ^ (pid << 40) ^ (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (std::size_t i = 0; i < kFreshSuffixLength; ++i) {
        // Base 36, lowest digit first. Ten digits keep the value modulo 36^10, so callers still
        // retry when a name already exists.
        s += digits[mix % 36];
        mix /= 36;
    }
    return s;
}

// "a//b/" gives {"a", "b"}, and "" gives an empty list.
std::vector<std::string> Components(const std::string& relative)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || relative[i] == '/') {
            if (i > start) parts.push_back(relative.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Missing, File and Other all pass; only a link or a folder stops the rename.
bool TargetMayBeReplaced(const EntryState& target, const std::string& shown, std::string& error)
{
    if (target.kind == EntryKind::Link) {
        error = shown + " is a link; the launcher follows no link in the client folder";
        return false;
    }
    if (target.kind == EntryKind::Folder) {
        error = shown + " is a folder";
        return false;
    }
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& relative, char separator)
{
    // "dir" and "" give "dir"; "dir/" and "x" give "dir/x"; "dir" and "x" give "dir" + separator +
    // "x".
    if (relative.empty()) return folder;
    if (folder.empty()) return relative;
    if (folder.back() == '/' || folder.back() == '\\') return folder + relative;
    return folder + separator + relative;
}

std::filesystem::path FsPath(const std::string& utf8)
{
#ifdef _WIN32
    // On Windows the bytes go in as char8_t, so they are read as UTF-8 rather than in the ANSI
    // code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    // "name" gives "."; "/x" gives "/"; "C:\\a" gives "C:".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path)
{
#ifdef _WIN32
    // The system's own reading of a path: relative or drive-relative, "." and "..", either
    // separator; a "\\?\" path stays as it is (the standard library's absolute() turns it into
    // another folder's path).
    const std::wstring wide = WidePath(path);
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A return value of n at or above the buffer size is the size that would be needed, so the
    // path comes back unchanged, as it does on any failure.
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    // No trailing separator, but a root keeps its own (C:\ and \\?\C:\ stay as they are).
    while (full.size() > 1 && full.back() == L'\\' && full[full.size() - 2] != L':' && full[full.size() - 2] != L'\\') full.pop_back();
    return Utf8Text(full);
#else
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(FsPath(path), ec);
    if (ec) return path;
    const auto u8 = absolute.lexically_normal().u8string();
    std::string s(u8.begin(), u8.end());
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
#endif
}

namespace {
// One per thread, so a failure on one thread is never reported to another.
thread_local FileFailure lastFileFailure = FileFailure::None;
}

void NoteFileFailure(FileFailure kind)
{
    lastFileFailure = kind;
}

FileFailure TakeFileFailure()
{
    return std::exchange(lastFileFailure, FileFailure::None);
}

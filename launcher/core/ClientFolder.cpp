#include "ClientFolder.h"

#include <atomic>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include "WinText.h"

#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// A name no other launcher run picks at the same moment: time, a counter and the process.
std::string FreshSuffix()
{
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const unsigned long long pid = GetCurrentProcessId();
#else
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
    unsigned long long mix = now ^ (pid << 40) ^ (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (std::size_t i = 0; i < kFreshSuffixLength; ++i) {
        s += digits[mix % 36];
        mix /= 36;
    }
    return s;
}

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

} // namespace

std::string JoinPath(const std::string& folder, const std::string& relative)
{
    if (relative.empty()) return folder;
    if (folder.empty()) return relative;
    if (folder.back() == '/' || folder.back() == '\\') return folder + relative;
    return folder + "/" + relative;
}

std::filesystem::path FsPath(const std::string& utf8)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

#ifndef _WIN32

// ---- POSIX: every step from an open folder descriptor, no link followed ----------------------

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

EntryState StateAt(int dirFd, const std::string& name)
{
    EntryState state;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return state;
    if (S_ISLNK(st.st_mode)) state.kind = EntryKind::Link;
    else if (S_ISDIR(st.st_mode)) state.kind = EntryKind::Folder;
    else if (S_ISREG(st.st_mode)) state.kind = EntryKind::File;
    else state.kind = EntryKind::Other;
    state.id = FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    state.mode = st.st_mode & 07777;
    state.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return state;
}

std::optional<std::vector<std::string>> NamesIn(int dirFd)
{
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string child = e->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    ::closedir(dir);
    return names;
}

// Removes the folder name below dirFd at any depth with three descriptors at most: every folder
// found two levels down is first moved up to the top folder under a fresh name, so the tree
// flattens as it is emptied. No link is followed; a link is removed itself.
bool RemoveTreeAt(int dirFd, const std::string& name, std::string& error)
{
    const int top = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        if (errno == ENOENT) return true;
        error = ErrnoText(errno);
        return false;
    }
    bool ok = true;
    for (bool more = true, progress = true; more && ok; ) {
        if (!progress) {
            error = "the folder keeps changing";
            ok = false;
            break;
        }
        more = false;
        progress = false;
        const auto children = NamesIn(top);
        if (!children) {
            error = ErrnoText(errno);
            ok = false;
            break;
        }
        for (const std::string& child : *children) {
            if (StateAt(top, child).kind != EntryKind::Folder) {
                if (::unlinkat(top, child.c_str(), 0) == 0) progress = true;
                else if (errno != ENOENT) {
                    error = ErrnoText(errno);
                    ok = false;
                }
                continue;
            }
            const int sub = ::openat(top, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                error = ErrnoText(errno);
                ok = false;
                continue;
            }
            const auto grandchildren = NamesIn(sub);
            for (const std::string& g : grandchildren ? *grandchildren : std::vector<std::string>{}) {
                if (StateAt(sub, g).kind == EntryKind::Folder) {
                    if (::renameat(sub, g.c_str(), top, (std::string(".rm-") + FreshSuffix()).c_str()) == 0) progress = true;
                    else {
                        error = ErrnoText(errno);
                        ok = false;
                    }
                    more = true;
                } else if (::unlinkat(sub, g.c_str(), 0) == 0) {
                    progress = true;
                } else if (errno != ENOENT) {
                    error = ErrnoText(errno);
                    ok = false;
                }
            }
            ::close(sub);
            if (!grandchildren) {
                error = ErrnoText(errno);
                ok = false;
            } else if (::unlinkat(top, child.c_str(), AT_REMOVEDIR) == 0) {
                progress = true;
            } else if (errno != ENOENT) {
                if (errno != ENOTEMPTY && errno != EEXIST) {
                    error = ErrnoText(errno);
                    ok = false;
                }
                more = true;
            }
        }
    }
    ::close(top);
    if (ok && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = ErrnoText(errno);
        ok = false;
    }
    return ok;
}

} // namespace

NewFile::~NewFile()
{
    if (open_) ::close(fd_);
    if (!kept_ && folder_ && folder_->valid()) ::unlinkat(folder_->fd_, name_.c_str(), 0);
}

bool NewFile::write(const char* data, std::size_t size, std::string& error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + ErrnoText(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool NewFile::finish(unsigned mode, std::string& error)
{
    if (!open_) return true;
    bool ok = true;
    if (mode != 0 && ::fchmod(fd_, mode) != 0) ok = false;
    open_ = false;
    if (::close(fd_) != 0) ok = false;
    if (!ok) error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + ErrnoText(errno);
    return ok;
}

void NewFile::discard()
{
    if (open_) {
        ::close(fd_);
        open_ = false;
    }
    if (!kept_ && folder_ && folder_->valid()) ::unlinkat(folder_->fd_, name_.c_str(), 0);
    kept_ = true;
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0) ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_)
{
    other.fd_ = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool FolderHandle::valid() const
{
    return fd_ >= 0;
}

std::optional<FolderHandle> FolderHandle::Open(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the folder " + path + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    FolderHandle folder;
    folder.fd_ = fd;
    folder.path_ = path;
    return folder;
}

std::optional<FolderHandle> FolderHandle::openBelow(const std::string& relative, bool create, std::string& error) const
{
    FolderHandle current;
    current.fd_ = ::dup(fd_);
    current.path_ = path_;
    if (current.fd_ < 0) {
        error = "cannot open the folder " + path_ + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    for (const std::string& part : Components(relative)) {
        const std::string shown = JoinPath(current.path_, part);
        int fd = ::openat(current.fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.fd_, part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot create the folder " + shown + ": " + ErrnoText(errno);
                return std::nullopt;
            }
            fd = ::openat(current.fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int why = errno;
            const EntryKind kind = StateAt(current.fd_, part).kind;
            if (kind == EntryKind::Link) error = shown + " is a link; the launcher follows no link in the client folder";
            else if (kind == EntryKind::File || kind == EntryKind::Other) error = shown + " is a file, not a folder";
            else error = "cannot open the folder " + shown + ": " + ErrnoText(why);
            return std::nullopt;
        }
        ::close(current.fd_);
        current.fd_ = fd;
        current.path_ = shown;
    }
    return current;
}

EntryState FolderHandle::state(const std::string& name) const
{
    return StateAt(fd_, name);
}

std::unique_ptr<NewFile> FolderHandle::createTemporary(const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + FreshSuffix();
        const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "cannot create a file in " + path_ + ": " + ErrnoText(errno);
            return nullptr;
        }
        std::unique_ptr<NewFile> file(new NewFile);
        file->folder_ = this;
        file->name_ = name;
        file->fd_ = fd;
        file->open_ = true;
        return file;
    }
    error = "cannot create a file in " + path_ + ": no free name";
    return nullptr;
}

std::optional<std::string> FolderHandle::createTemporaryFolder(const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + FreshSuffix();
        if (::mkdirat(fd_, name.c_str(), 0755) == 0) return name;
        if (errno == EEXIST) continue;
        error = "cannot create a folder in " + path_ + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    error = "cannot create a folder in " + path_ + ": no free name";
    return std::nullopt;
}

std::unique_ptr<ReadOnlyFile> FolderHandle::openForReading(const std::string& name, std::string& error) const
{
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        error = StateAt(fd_, name).kind == EntryKind::Link ? JoinPath(path_, name) + " is a link"
                                                          : "cannot read " + JoinPath(path_, name) + ": " + ErrnoText(why);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = JoinPath(path_, name) + " is not a regular file";
        return nullptr;
    }
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
    file->fd_ = fd;
    file->size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::optional<std::string> FolderHandle::linkTemporary(const std::string& name, const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = prefix + FreshSuffix();
        if (::linkat(fd_, name.c_str(), fd_, link.c_str(), 0) == 0) return link;
        if (errno == EEXIST) continue;
        error = "cannot link " + JoinPath(path_, name) + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    error = "cannot link " + JoinPath(path_, name) + ": no free name";
    return std::nullopt;
}

bool FolderHandle::rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error) const
{
    const EntryState target = to.state(newName);
    const std::string shown = JoinPath(to.path_, newName);
    if (target.kind == EntryKind::Link) {
        error = shown + " is a link; the launcher follows no link in the client folder";
        return false;
    }
    if (target.kind == EntryKind::Folder) {
        error = shown + " is a folder";
        return false;
    }
    if (::renameat(fd_, name.c_str(), to.fd_, newName.c_str()) != 0) {
        error = "cannot put " + shown + " in place: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool FolderHandle::removeFile(const std::string& name, std::string& error) const
{
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        error = "cannot delete " + JoinPath(path_, name) + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool FolderHandle::removeTree(const std::string& name, std::string& error) const
{
    std::string why;
    if (!RemoveTreeAt(fd_, name, why)) {
        error = "cannot delete " + JoinPath(path_, name) + ": " + why;
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> FolderHandle::list(std::string& error) const
{
    auto names = NamesIn(fd_);
    if (!names) error = "cannot list " + path_ + ": " + ErrnoText(errno);
    return names;
}

std::optional<std::uint64_t> FolderHandle::freeBytes() const
{
    struct statvfs st {};
    if (::fstatvfs(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

#else

// ---- Windows: each existing component is checked for a reparse point before it is used -------

namespace {

std::string WinErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? Utf8Text(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

EntryState StateOf(const std::wstring& path)
{
    EntryState state;
    // Opened without following a reparse point, for its attributes and its identity at once.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(h, &info)) {
            attributes = info.dwFileAttributes;
            state.id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        }
        CloseHandle(h);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return state;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) state.kind = EntryKind::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) state.kind = EntryKind::Folder;
    else if (attributes & FILE_ATTRIBUTE_DEVICE) state.kind = EntryKind::Other;
    else state.kind = EntryKind::File;
    state.writable = !(attributes & FILE_ATTRIBUTE_READONLY);
    return state;
}

std::vector<WIN32_FIND_DATAW> EntriesIn(const std::wstring& path)
{
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// 1: removed; 0: gone already; -1: cannot be removed (error says why).
int RemoveEntry(const std::wstring& path, DWORD attributes, std::string& error)
{
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A folder link goes as a folder, never what it points to.
    const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (ok) return 1;
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return 0;
    error = WinErrorText(GetLastError());
    return -1;
}

// Removes the folder path at any depth: every folder found two levels down is first moved up to
// the top folder under a fresh name, so no path used grows past top\child\grandchild.
bool RemoveTreeW(const std::wstring& path, std::string& error)
{
    bool ok = true;
    for (bool more = true, progress = true; more && ok;) {
        if (!progress) {
            error = "the folder keeps changing";
            return false;
        }
        more = false;
        progress = false;
        for (const WIN32_FIND_DATAW& child : EntriesIn(path)) {
            const std::wstring childPath = path + L"\\" + child.cFileName;
            const DWORD a = child.dwFileAttributes;
            if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                const int removed = RemoveEntry(childPath, a, error);
                progress = progress || removed > 0;
                ok = ok && removed >= 0;
                continue;
            }
            for (const WIN32_FIND_DATAW& g : EntriesIn(childPath)) {
                const std::wstring gPath = childPath + L"\\" + g.cFileName;
                if ((g.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(g.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    if (MoveFileExW(gPath.c_str(), (path + L"\\.rm-" + WideText(FreshSuffix())).c_str(), 0)) progress = true;
                    else {
                        error = WinErrorText(GetLastError());
                        ok = false;
                    }
                    more = true;
                } else {
                    const int removed = RemoveEntry(gPath, g.dwFileAttributes, error);
                    progress = progress || removed > 0;
                    ok = ok && removed >= 0;
                }
            }
            if (RemoveDirectoryW(childPath.c_str())) progress = true;
            else if (GetLastError() == ERROR_DIR_NOT_EMPTY) more = true;
            else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
                error = WinErrorText(GetLastError());
                ok = false;
            }
        }
    }
    if (ok && !RemoveDirectoryW(path.c_str())) {
        error = WinErrorText(GetLastError());
        ok = false;
    }
    return ok;
}

} // namespace

NewFile::~NewFile()
{
    if (open_) CloseHandle(static_cast<HANDLE>(handle_));
    if (!kept_ && folder_) DeleteFileW(WidePath(JoinPath(folder_->path(), name_)).c_str());
}

bool NewFile::write(const char* data, std::size_t size, std::string& error)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr) || written == 0) {
            error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + WinErrorText(GetLastError());
            return false;
        }
        data += written;
        size -= written;
        written_ += written;
    }
    return true;
}

bool NewFile::finish(unsigned, std::string& error)
{
    if (!open_) return true;
    open_ = false;
    if (!CloseHandle(static_cast<HANDLE>(handle_))) {
        error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + WinErrorText(GetLastError());
        return false;
    }
    return true;
}

void NewFile::discard()
{
    if (open_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        open_ = false;
    }
    if (!kept_ && folder_) DeleteFileW(WidePath(JoinPath(folder_->path(), name_)).c_str());
    kept_ = true;
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool ReadOnlyFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), out, chunk, &got, &at) || got == 0) return false;
        out += got;
        size -= got;
        offset += got;
    }
    return true;
}

FolderHandle::~FolderHandle() = default;
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : path_(std::move(other.path_)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    path_ = std::move(other.path_);
    return *this;
}

bool FolderHandle::valid() const
{
    return !path_.empty();
}

std::optional<FolderHandle> FolderHandle::Open(const std::string& path, std::string& error)
{
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "cannot open the folder " + path;
        return std::nullopt;
    }
    FolderHandle folder;
    folder.path_ = path;
    return folder;
}

std::optional<FolderHandle> FolderHandle::openBelow(const std::string& relative, bool create, std::string& error) const
{
    std::string current = path_;
    for (const std::string& part : Components(relative)) {
        const std::string next = JoinPath(current, part);
        const std::wstring native = WidePath(next);
        EntryState state = StateOf(native);
        if (state.kind == EntryKind::Missing && create) {
            if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "cannot create the folder " + next + ": " + WinErrorText(GetLastError());
                return std::nullopt;
            }
            state = StateOf(native);
        }
        if (state.kind == EntryKind::Link) {
            error = next + " is a link; the launcher follows no link in the client folder";
            return std::nullopt;
        }
        if (state.kind != EntryKind::Folder) {
            error = state.kind == EntryKind::Missing ? "cannot open the folder " + next : next + " is a file, not a folder";
            return std::nullopt;
        }
        current = next;
    }
    FolderHandle folder;
    folder.path_ = current;
    return folder;
}

EntryState FolderHandle::state(const std::string& name) const
{
    return StateOf(WidePath(JoinPath(path_, name)));
}

std::unique_ptr<NewFile> FolderHandle::createTemporary(const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + FreshSuffix();
        HANDLE h = CreateFileW(WidePath(JoinPath(path_, name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            error = "cannot create a file in " + path_ + ": " + WinErrorText(GetLastError());
            return nullptr;
        }
        std::unique_ptr<NewFile> file(new NewFile);
        file->folder_ = this;
        file->name_ = name;
        file->handle_ = h;
        file->open_ = true;
        return file;
    }
    error = "cannot create a file in " + path_ + ": no free name";
    return nullptr;
}

std::optional<std::string> FolderHandle::createTemporaryFolder(const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + FreshSuffix();
        if (CreateDirectoryW(WidePath(JoinPath(path_, name)).c_str(), nullptr)) return name;
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
        error = "cannot create a folder in " + path_ + ": " + WinErrorText(GetLastError());
        return std::nullopt;
    }
    error = "cannot create a folder in " + path_ + ": no free name";
    return std::nullopt;
}

std::unique_ptr<ReadOnlyFile> FolderHandle::openForReading(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    if (state(name).kind != EntryKind::File) {
        error = shown + " is not a regular file";
        return nullptr;
    }
    HANDLE h = CreateFileW(WidePath(shown).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot read " + shown + ": " + WinErrorText(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER size {};
    GetFileSizeEx(h, &size);
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
    file->handle_ = h;
    file->size_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

std::optional<std::string> FolderHandle::linkTemporary(const std::string& name, const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = prefix + FreshSuffix();
        if (CreateHardLinkW(WidePath(JoinPath(path_, link)).c_str(), WidePath(JoinPath(path_, name)).c_str(), nullptr)) return link;
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
        error = "cannot link " + JoinPath(path_, name) + ": " + WinErrorText(GetLastError());
        return std::nullopt;
    }
    error = "cannot link " + JoinPath(path_, name) + ": no free name";
    return std::nullopt;
}

bool FolderHandle::rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error) const
{
    const std::string shown = JoinPath(to.path_, newName);
    const EntryState target = to.state(newName);
    if (target.kind == EntryKind::Link) {
        error = shown + " is a link; the launcher follows no link in the client folder";
        return false;
    }
    if (target.kind == EntryKind::Folder) {
        error = shown + " is a folder";
        return false;
    }
    if (!MoveFileExW(WidePath(JoinPath(path_, name)).c_str(), WidePath(shown).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot put " + shown + " in place: " + WinErrorText(GetLastError());
        return false;
    }
    return true;
}

bool FolderHandle::removeFile(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    if (!DeleteFileW(WidePath(shown).c_str())) {
        error = "cannot delete " + shown + ": " + WinErrorText(GetLastError());
        return false;
    }
    return true;
}

bool FolderHandle::removeTree(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    const EntryState s = state(name);
    if (s.kind == EntryKind::Missing) return true;
    std::string why;
    const bool ok = s.kind == EntryKind::Link ? RemoveDirectoryW(WidePath(shown).c_str()) != 0 : RemoveTreeW(WidePath(shown), why);
    if (!ok) error = "cannot delete " + shown + ": " + why;
    return ok;
}

std::optional<std::vector<std::string>> FolderHandle::list(std::string& error) const
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WidePath(path_) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        error = "cannot list " + path_ + ": " + WinErrorText(GetLastError());
        return std::nullopt;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(Utf8Text(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

std::optional<std::uint64_t> FolderHandle::freeBytes() const
{
    ULARGE_INTEGER available {};
    if (!GetDiskFreeSpaceExW(WidePath(path_).c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

#endif

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(FsPath(path), ec);
    if (ec) return path;
    const auto u8 = absolute.lexically_normal().u8string();
    std::string s(u8.begin(), u8.end());
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':')) s.pop_back();
    return s;
}

// The client-folder operations on POSIX: every step from an open folder descriptor (openat and
// its kin with O_NOFOLLOW), so no link is followed and no folder on the way can be swapped.
#ifndef _WIN32

#include "ClientFolder.h"
#include "ClientFolderParts.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Every message built with it also records the failure's kind, which TakeFileFailure hands back
// later.
std::string ErrnoText(int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) NoteFileFailure(FileFailure::DiskFull);
    else if (error == EACCES || error == EPERM || error == EROFS) NoteFileFailure(FileFailure::NoPermission);
    else if (error == ETXTBSY || error == EBUSY) NoteFileFailure(FileFailure::InUse);
    else NoteFileFailure(FileFailure::Other);
    return std::strerror(error);
}

EntryState StateAt(int dirFd, const std::string& name)
{
    EntryState state;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link itself. Any failure, not only ENOENT, reads as Missing,
    // with no id.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return state;
    if (S_ISLNK(st.st_mode)) state.kind = EntryKind::Link;
    else if (S_ISDIR(st.st_mode)) state.kind = EntryKind::Folder;
    else if (S_ISREG(st.st_mode)) state.kind = EntryKind::File;
    else state.kind = EntryKind::Other;
    // The device goes in volume and the inode in low; high stays 0 on POSIX.
    state.id = FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    state.mode = st.st_mode & 07777;
    state.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return state;
}

std::optional<std::vector<std::string>> NamesIn(int dirFd)
{
    // A fresh descriptor is opened on "." so that closedir closes only it, never dirFd, and the
    // listing starts at the beginning. On failure, errno is left for the caller's message.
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
    // O_NOFOLLOW: a link at name fails here instead of being entered. A name already gone counts
    // as removed.
    const int top = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        if (errno == ENOENT) return true;
        error = ErrnoText(errno);
        return false;
    }
    bool ok = true;
    // Each round lists the top folder again. More is set when a folder was moved up or was not yet
    // empty. A round that changed nothing ends with an error rather than looping. Example: for
    // T/b/c/f, round one moves c up to T/.rm-x and removes b; round two removes f and then .rm-x,
    // and the loop ends.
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
            // Files, links and other entries are unlinked as themselves. ENOENT means something
            // else removed the entry first.
            if (StateAt(top, child).kind != EntryKind::Folder) {
                if (::unlinkat(top, child.c_str(), 0) == 0) progress = true;
                else if (errno != ENOENT) {
                    error = ErrnoText(errno);
                    ok = false;
                }
                continue;
            }
            // If the folder became a link after StateAt, O_NOFOLLOW makes this open fail.
            const int sub = ::openat(top, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                error = ErrnoText(errno);
                ok = false;
                continue;
            }
            const auto grandchildren = NamesIn(sub);
            // A failed listing loops over nothing; the error is set below.
            for (const std::string& g : grandchildren ? *grandchildren : std::vector<std::string>{}) {
                if (StateAt(sub, g).kind == EntryKind::Folder) {
                    // Moving a grandchild folder up to the top cuts the depth by one, so no
                    // descriptor below sub is ever needed.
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
                // ENOTEMPTY or EEXIST: entries appeared or stayed inside, so the folder is tried
                // again next round.
                if (errno != ENOTEMPTY && errno != EEXIST) {
                    error = ErrnoText(errno);
                    ok = false;
                }
                more = true;
            }
        }
    }
    ::close(top);
    // The named folder itself is removed only after everything in it is gone, through dirFd.
    if (ok && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = ErrnoText(errno);
        ok = false;
    }
    return ok;
}

} // namespace

NewFile::~NewFile()
{
    // folder_ is a plain pointer to the FolderHandle that made this file, so that handle must
    // outlive it.
    if (open_) ::close(fd_);
    // The file is removed unless it was kept or is persistent (from continueFile), and only while
    // its folder's descriptor is still open.
    if (!kept_ && !persistent_ && folder_ && folder_->valid()) ::unlinkat(folder_->fd_, name_.c_str(), 0);
}

bool NewFile::write(const char* data, std::size_t size, std::string& error)
{
    // Loops over partial writes and retries on EINTR. written_ counts every byte, on top of any
    // length continueFile found.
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
    // The mode is set before closing. With 0 the permissions stay as created (0644 less the
    // umask).
    if (mode != 0 && ::fchmod(fd_, mode) != 0) ok = false;
    // Cleared before close, so a failed close is never repeated by the destructor. A second finish
    // returns true.
    open_ = false;
    if (::close(fd_) != 0) ok = false;
    if (!ok) error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + ErrnoText(errno);
    return ok;
}

bool NewFile::putInPlace(const FolderHandle& to, const std::string& newName, std::string& error, const EntryState* target)
{
    // finish(0) keeps a mode set by an earlier finish. kept_ stops the destructor from unlinking
    // the old name, which may by then belong to another file.
    if (!finish(0, error) || !folder_->rename(name_, to, newName, error, target)) return false;
    kept_ = true;
    return true;
}

bool NewFile::putInPlaceNew(const FolderHandle& to, const std::string& newName, bool& taken, std::string& error)
{
    taken = false;
    if (!finish(0, error)) return false;
    // RENAME_NOREPLACE fails with EEXIST if the name exists when the rename happens.
    int result = ::renameat2(folder_->fd_, name_.c_str(), to.fd_, newName.c_str(), RENAME_NOREPLACE);
    // A file system that cannot rename without replacing: the name is looked at just before.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        if (StateAt(to.fd_, newName).kind != EntryKind::Missing) errno = EEXIST;
        else result = ::renameat(folder_->fd_, name_.c_str(), to.fd_, newName.c_str());
    }
    if (result != 0) {
        // When the name is taken, error is left untouched; only taken reports it.
        taken = errno == EEXIST;
        if (!taken) error = "cannot put " + JoinPath(to.path(), newName) + " in place: " + ErrnoText(errno);
        return false;
    }
    kept_ = true;
    return true;
}

bool NewFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    while (open_ && size > 0) {
        // pread leaves the file offset where it is, so later writes still append at the end. An
        // end of file before size bytes returns false, and so does any read after finish.
        const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return size == 0;
}

bool NewFile::truncate(std::string& error)
{
    // Truncated and rewound, so the next write starts at offset 0 and written_ starts again from
    // 0.
    if (!open_ || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + ErrnoText(errno);
        return false;
    }
    written_ = 0;
    return true;
}

void NewFile::discard()
{
    if (open_) {
        ::close(fd_);
        open_ = false;
    }
    // Removes even a persistent file. kept_ is then set so the destructor does not unlink the name
    // a second time.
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
        // An end of file before all size bytes were read returns false.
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
    // Only one handle ever closes the descriptor.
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
    // No O_NOFOLLOW: the chosen path may go through links.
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
    // dup gives the result a descriptor of its own, closed independently of this one. A relative
    // "" returns just that copy.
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
            // EEXIST: the folder appeared since the open failed, so it is opened again below.
            if (::mkdirat(current.fd_, part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot create the folder " + shown + ": " + ErrnoText(errno);
                return std::nullopt;
            }
            fd = ::openat(current.fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // errno is saved first, because StateAt can change it.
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
        // O_EXCL never opens an existing file, and a link at the name fails with EEXIST too, so
        // the next attempt takes another name. Up to 100 names are tried.
        const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "cannot create a file in " + path_ + ": " + ErrnoText(errno);
            return nullptr;
        }
        std::unique_ptr<NewFile> file(new NewFile);
        // The file keeps a pointer to this handle, for renaming and for removal.
        file->folder_ = this;
        file->name_ = name;
        file->fd_ = fd;
        file->open_ = true;
        return file;
    }
    error = "cannot create a file in " + path_ + ": no free name";
    return nullptr;
}

std::unique_ptr<NewFile> FolderHandle::continueFile(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    // Without O_EXCL an existing file is opened. O_NONBLOCK keeps a FIFO from blocking the open
    // before the fstat below refuses it.
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int why = errno;
        error = StateAt(fd_, name).kind == EntryKind::Link ? shown + " is a link; the launcher follows no link in the client folder"
                                                          : "cannot open " + shown + ": " + ErrnoText(why);
        return nullptr;
    }
    // What was opened is checked, not a name looked up before.
    struct stat st {};
    off_t end = -1;
    // st_nlink != 1 refuses a file with another name. The seek to the end gives the length already
    // there.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (end = ::lseek(fd, 0, SEEK_END)) < 0) {
        ::close(fd);
        error = shown + " is not a regular file of its own";
        return nullptr;
    }
    std::unique_ptr<NewFile> file(new NewFile);
    file->folder_ = this;
    file->name_ = name;
    file->fd_ = fd;
    file->open_ = true;
    file->persistent_ = true;
    // Example: 4096 bytes already there make written_ 4096, and the next write appends at byte
    // 4096.
    file->written_ = static_cast<std::uint64_t>(end);
    return file;
}

std::optional<std::string> FolderHandle::createTemporaryFolder(const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + FreshSuffix();
        // Up to 100 fresh names are tried, and only EEXIST moves on to the next.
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
    // Without O_NONBLOCK, opening a FIFO waits for a writer and a device may wait for its line:
    // what was opened is looked at first, and only a regular file is read.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        error = StateAt(fd_, name).kind == EntryKind::Link ? JoinPath(path_, name) + " is a link"
                                                          : "cannot read " + JoinPath(path_, name) + ": " + ErrnoText(why);
        return nullptr;
    }
    struct stat st {};
    const int flags = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    // O_NONBLOCK is cleared only once fstat has shown a regular file, so later reads block as
    // usual.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        error = JoinPath(path_, name) + " is not a regular file";
        return nullptr;
    }
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
    file->fd_ = fd;
    // The size as of the open; readAt past it returns false.
    file->size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::optional<std::string> FolderHandle::linkTemporary(const std::string& name, const std::string& prefix, std::string& error) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = prefix + FreshSuffix();
        // With flags 0, linkat does not follow a link at name.
        if (::linkat(fd_, name.c_str(), fd_, link.c_str(), 0) == 0) return link;
        if (errno == EEXIST) continue;
        error = "cannot link " + JoinPath(path_, name) + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    error = "cannot link " + JoinPath(path_, name) + ": no free name";
    return std::nullopt;
}

bool FolderHandle::rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error,
    const EntryState* target) const
{
    const std::string shown = JoinPath(to.path_, newName);
    // The target is checked first, so renameat replaces only a file, or fills a missing name.
    if (!TargetMayBeReplaced(target ? *target : to.state(newName), shown, error)) return false;
    if (::renameat(fd_, name.c_str(), to.fd_, newName.c_str()) != 0) {
        error = "cannot put " + shown + " in place: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool FolderHandle::removeEmptyFolder(const std::string& name) const
{
    // The state check keeps a link from ever reaching AT_REMOVEDIR, and a folder that is not empty
    // fails the unlink.
    return state(name).kind == EntryKind::Folder && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool FolderHandle::removeFile(const std::string& name, std::string& error) const
{
    // Flag 0 removes a link itself; a folder fails here.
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
    // Blocks free to an unprivileged user times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

#endif

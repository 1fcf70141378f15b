// File operations inside the game client folder that no link can turn elsewhere. Every folder
// below the client folder is reached one level at a time from an open handle of its parent, and
// a link (a symbolic link, or a reparse point on Windows) met on the way, or in place of a file to
// be written, stops the operation. An existing entry is read, renamed or removed only through a
// handle of its own that showed what it is (under Wine, whose opens follow Unix symbolic links,
// also by the path Wine resolves for it). Paths are UTF-8. POSIX: ClientFolderPosix.cpp (descriptors
// and the *at calls); Windows: ClientFolderWin.cpp (handles held along the way).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class EntryKind { Missing, File, Folder, Link, Other };

// What makes a file the same file under any of its names (a hard link, a Windows short alias):
// the device and inode on POSIX, the volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct EntryState {
    EntryKind kind = EntryKind::Missing;
    bool writable = true;        // for a file: some write permission bit is set
    unsigned mode = 0;           // POSIX permission bits of a file, 0 elsewhere
    std::optional<FileIdentity> id;  // of whatever is there (a link itself, not its target)
};

class FolderHandle;

// The length of the fresh suffix of temporary names (createTemporary, createTemporaryFolder).
constexpr std::size_t kFreshSuffixLength = 10;

// A file created by this launcher (never an existing one), written and then renamed into place.
class NewFile {
public:
    ~NewFile();  // closes; a file not kept is removed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool write(const char* data, std::size_t size, std::string& error);
    // Ends the writing; mode for POSIX (0: leave as created).
    bool finish(unsigned mode, std::string& error);
    // Puts the finished file in place as newName in folder to, replacing a file there (never a
    // folder or a link), and keeps it. target: what the caller found at newName, so it is not
    // looked up again (nullptr: looked up here). On Windows the rename goes through the file's own
    // handle, held since it was created.
    bool putInPlace(const FolderHandle& to, const std::string& newName, std::string& error, const EntryState* target = nullptr);
    // Puts the finished file in place as newName where nothing was found, never replacing: false
    // with taken set when something has that name now, for the caller to look at it and decide.
    bool putInPlaceNew(const FolderHandle& to, const std::string& newName, bool& taken, std::string& error);
    // Removes the file (also done by the destructor unless kept).
    void discard();
    // The file now has another name that the caller owns; the destructor leaves it alone.
    void keep() { kept_ = true; }
    // For a file opened by FolderHandle::continueFile: reads bytes already there, and empties it.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    bool truncate(std::string& error);
    const std::string& name() const { return name_; }
    std::uint64_t size() const { return written_; }

private:
    friend class FolderHandle;
    NewFile() = default;
    const FolderHandle* folder_ = nullptr;
    std::string name_;
    std::uint64_t written_ = 0;
    bool kept_ = false;
    bool persistent_ = false;   // stays when closed unless discarded (continueFile)
    bool open_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;
    // The rename of putInPlace and putInPlaceNew through the open handle; why: the system's error.
    bool renameOpen(const FolderHandle& to, const std::string& newName, bool replace, unsigned long& why);
#else
    int fd_ = -1;
#endif
};

// A regular file opened for reading, without following a link.
class ReadOnlyFile {
public:
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    std::uint64_t size() const { return size_; }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const;

private:
    friend class FolderHandle;
    ReadOnlyFile() = default;
    std::uint64_t size_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens a folder the player chose (the client folder, the launcher's own folder). The path
    // itself may go through links: only what lies below it is guarded.
    static std::optional<FolderHandle> Open(const std::string& path, std::string& error);

    // The folder at relative ("a/b", "/"-joined, already normalized; "" is this folder), one level
    // at a time; missing levels are created when create is set. A link on the way is an error.
    std::optional<FolderHandle> openBelow(const std::string& relative, bool create, std::string& error) const;

    EntryState state(const std::string& name) const;
    // A new file under a fresh name starting with prefix.
    std::unique_ptr<NewFile> createTemporary(const std::string& prefix, std::string& error) const;
    // A new folder under a fresh name starting with prefix; its name is returned.
    std::optional<std::string> createTemporaryFolder(const std::string& prefix, std::string& error) const;
    // The launcher's own file name, opened to write on at its end, created empty when missing:
    // for a download kept across runs. Refused when name is a link, not a regular file, or has
    // another name (a hard link), so writing it changes no other file. The file stays when the
    // handle closes; putInPlace moves it and discard removes it.
    std::unique_ptr<NewFile> continueFile(const std::string& name, std::string& error) const;
    // Only a regular file is opened, and nothing can hold the open: a FIFO, a device, a folder or a
    // link at name is refused at once.
    std::unique_ptr<ReadOnlyFile> openForReading(const std::string& name, std::string& error) const;
    // A hard link to the file name under a fresh name starting with prefix; its name is returned.
    // nullopt when the file system makes no hard links, among other failures.
    std::optional<std::string> linkTemporary(const std::string& name, const std::string& prefix, std::string& error) const;
    // Renames name here to newName in folder to, replacing a file there (never a folder or a link);
    // target as for NewFile::putInPlace.
    bool rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error,
        const EntryState* target = nullptr) const;
    // Removes the folder name when it is empty (and a real folder); false otherwise.
    bool removeEmptyFolder(const std::string& name) const;
    // Removes a file, or a link itself (a folder link too), named name; never what a link leads
    // to: a link the system would follow to delete (a Unix link under Wine) is left, and false.
    bool removeFile(const std::string& name, std::string& error) const;
    // Removes the folder name and everything below it, following no link (a link in it as
    // removeFile does; on Windows each entry is listed, checked and removed through handles).
    bool removeTree(const std::string& name, std::string& error) const;
    // The names in this folder (without "." and "..").
    std::optional<std::vector<std::string>> list(std::string& error) const;
    std::optional<std::uint64_t> freeBytes() const;

    // The folder's path, for messages.
    const std::string& path() const { return path_; }
    bool valid() const;

private:
    friend class NewFile;
    std::string path_;
#ifdef _WIN32
    // The open handle of this folder and, through its parents, of every folder on the way from
    // the folder Open was given: none of them can be renamed or removed while it is held.
    std::shared_ptr<const struct WinFolderNode> node_;
#else
    int fd_ = -1;
#endif
};

// The kind of the last system error this thread's folder operations turned into a message: the
// player is told "disk full" or "no permission" from it, not from the message's words.
enum class FileFailure { None, DiskFull, NoPermission, InUse, Other };
void NoteFileFailure(FileFailure kind);
// The kind noted since the last call (None when nothing failed), and forgets it.
FileFailure TakeFileFailure();

// path joined with a relative "/"-joined name, for messages; separator goes between them.
std::string JoinPath(const std::string& folder, const std::string& relative, char separator = '/');
// The platform's own separator, for a path the player sees in full.
#ifdef _WIN32
constexpr char kNativeSeparator = '\\';
#else
constexpr char kNativeSeparator = '/';
#endif

// A UTF-8 path as the standard library's path type (wide on Windows).
std::filesystem::path FsPath(const std::string& utf8);

// The folder of a path ("/a/b/c" -> "/a/b"), and the path made absolute against the current folder.
std::string FolderOf(const std::string& path);
std::string AbsolutePath(const std::string& path);

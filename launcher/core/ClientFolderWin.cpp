// The client-folder operations on Windows. Every folder on the way from the folder the player
// chose is opened one level at a time without following a reparse point and without
// FILE_SHARE_DELETE, checked, and its handle kept while anything below it is used: a folder whose
// handle is held cannot be renamed, removed or replaced by a junction, so a path built from held
// folders names the place that was checked. Renames are made relative to the target folder's
// handle; Win32 creates files only by path, which the held handles keep meaning the same place.
//
// An existing entry is acted on only through a handle of its own, after that handle showed what
// it is: removed by its delete disposition, renamed by the handle. Under Wine a Unix symbolic link
// shows no reparse point, every open follows it, and deleting or renaming through such a handle
// deletes or moves what the link leads to. So a handle counts as the entry itself only when the
// path the system resolves for it is its folder's resolved path and its own name; a link Wine
// followed fails that, and is left alone.
#ifdef _WIN32

#include "ClientFolder.h"
#include "ClientFolderParts.h"
#include "WinText.h"

#include <windows.h>

#include <cstring>
#include <utility>

struct WinFolderNode {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The folder's path as the system resolves it from the handle; empty when it gives none.
    std::wstring final;
    std::shared_ptr<const WinFolderNode> parent;
    ~WinFolderNode()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

namespace {

std::string WinErrorText(DWORD code)
{
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) NoteFileFailure(FileFailure::DiskFull);
    else if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) NoteFileFailure(FileFailure::NoPermission);
    else if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) NoteFileFailure(FileFailure::InUse);
    else NoteFileFailure(FileFailure::Other);
    return SystemErrorText(code);
}

// Opens a folder (or whatever is at path) for listing and for holding. follow: whether a reparse
// point at path itself is followed (only for the folder the player chose).
HANDLE OpenFolderHandle(const std::wstring& path, bool follow)
{
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

EntryState StateFromInfo(const BY_HANDLE_FILE_INFORMATION& info)
{
    EntryState state;
    const DWORD a = info.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) state.kind = EntryKind::Link;
    else if (a & FILE_ATTRIBUTE_DIRECTORY) state.kind = EntryKind::Folder;
    else if (a & FILE_ATTRIBUTE_DEVICE) state.kind = EntryKind::Other;
    else state.kind = EntryKind::File;
    state.writable = !(a & FILE_ATTRIBUTE_READONLY);
    state.id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return state;
}

// What is at path, without following a reparse point: attributes and identity from one handle.
EntryState StateOf(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Something there that cannot be opened at all (a file held without sharing): its
        // attributes still say what it is.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        EntryState state;
        const DWORD a = GetFileAttributesW(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return state;
        state.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
            : (a & FILE_ATTRIBUTE_DIRECTORY)            ? EntryKind::Folder
                                                        : EntryKind::File;
        state.writable = !(a & FILE_ATTRIBUTE_READONLY);
        return state;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok ? StateFromInfo(info) : EntryState{EntryKind::Other, false, 0, std::nullopt};
}

// Renames the file open as handle (with DELETE access) to name in the folder held as folder,
// replacing a file there when replace is set (else failing with ERROR_ALREADY_EXISTS).
// Through the native call: it takes the name relative to the folder's handle on every system,
// where SetFileInformationByHandle reads it as a path of its own under Wine.
bool RenameByHandle(HANDLE handle, HANDLE folder, const std::string& name, bool replace, DWORD& why)
{
    struct StatusBlock {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    struct RenameInformation {   // the native FileRenameInformation record
        BOOLEAN replaceIfExists;
        HANDLE rootDirectory;
        ULONG fileNameLength;
        WCHAR fileName[1];
    };
    using SetInformation = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, int);
    using StatusToError = ULONG(WINAPI*)(LONG);
    constexpr int kFileRenameInformation = 10;
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto setInformation = reinterpret_cast<SetInformation>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "NtSetInformationFile") : nullptr));
    static const auto statusToError = reinterpret_cast<StatusToError>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlNtStatusToDosError") : nullptr));
    if (!setInformation || !statusToError) {
        why = ERROR_PROC_NOT_FOUND;
        return false;
    }
    const std::wstring wideName = WideText(name);
    std::vector<unsigned char> buffer(sizeof(RenameInformation) + wideName.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
    rename->replaceIfExists = replace ? TRUE : FALSE;
    rename->rootDirectory = folder;
    rename->fileNameLength = static_cast<ULONG>(wideName.size() * sizeof(wchar_t));
    std::memcpy(rename->fileName, wideName.data(), wideName.size() * sizeof(wchar_t));
    StatusBlock io {};
    const LONG status = setInformation(handle, &io, rename, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
    why = status < 0 ? statusToError(status) : 0;
    return status >= 0;
}

bool UnderWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
}

// The path the system resolves for an open handle ("\\?\C:\..."); empty when it gives none.
std::wstring FinalPathOf(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

// Whether handle, opened as name in the folder resolved as folderFinal, is that entry itself and
// not what a link there leads to; final gets the handle's resolved path. Where the system resolves
// no path, Windows' own word (the reparse point attribute) is taken; Wine's is not.
bool IsItself(HANDLE handle, const std::wstring& folderFinal, const std::string& name, std::wstring& final)
{
    final = FinalPathOf(handle);
    if (final.empty() || folderFinal.empty()) return !UnderWine();
    const std::wstring expected = folderFinal + L"\\" + WidePath(name);
    return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), expected.data(), static_cast<int>(expected.size()), TRUE)
        == CSTR_EQUAL;
}

// An existing entry opened as itself (a reparse point is opened, never followed) and what its
// handle shows it is. kind is Link for a reparse point and for a link the system followed anyway
// (itself false: nothing may be done through this handle).
class Entry {
public:
    Entry(const std::wstring& folderFinal, const std::wstring& path, const std::string& name, DWORD access, DWORD share)
    {
        handle_ = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) kind = EntryKind::Missing;
            return;
        }
        itself = IsItself(handle_, folderFinal, name, final);
        FILE_ATTRIBUTE_TAG_INFO tag {};
        if (!itself) kind = EntryKind::Link;
        // A pipe (a FIFO under Wine), a device: nothing to read as a file.
        else if (GetFileType(handle_) != FILE_TYPE_DISK || !GetFileInformationByHandleEx(handle_, FileAttributeTagInfo, &tag, sizeof tag))
            kind = EntryKind::Other;
        else if ((attributes = tag.FileAttributes) & FILE_ATTRIBUTE_REPARSE_POINT) kind = EntryKind::Link;
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY) kind = EntryKind::Folder;
        else if (attributes & FILE_ATTRIBUTE_DEVICE) kind = EntryKind::Other;
        else kind = EntryKind::File;
    }
    ~Entry() { close(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void close()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(release());
    }

    EntryKind kind = EntryKind::Other;
    DWORD attributes = 0;
    DWORD error = 0;         // why it could not be opened
    bool itself = false;
    std::wstring final;      // its resolved path

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What removing an entry and the entries of a folder being removed opens them with: folders are
// not shared for deletion, so none can be renamed while it is emptied.
constexpr DWORD kRemoveAccess = DELETE | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kTreeAccess = kRemoveAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

constexpr const char* kFollowedLink = "it is a link, and this system would delete what it leads to instead; the launcher "
                                      "leaves it: remove the link by hand";

// Removes the entry through its handle (its delete disposition; the entry goes when the handle
// closes, here). A link Wine followed is refused. clearReadOnly: a read-only file goes too.
// 0 when removed, else the system's error (ERROR_DIR_NOT_EMPTY for a folder with entries).
DWORD RemoveOpened(Entry& entry, bool clearReadOnly, std::string& error)
{
    if (!entry.itself) {
        error = kFollowedLink;
        return ERROR_ACCESS_DENIED;
    }
    if (clearReadOnly && (entry.attributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO basic {};   // times left as they are
        basic.FileAttributes = (entry.attributes & ~FILE_ATTRIBUTE_READONLY) ? entry.attributes & ~FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry.handle(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition {TRUE};
    if (!SetFileInformationByHandle(entry.handle(), FileDispositionInfo, &disposition, sizeof disposition)) {
        const DWORD why = GetLastError();
        if (why != ERROR_DIR_NOT_EMPTY) error = WinErrorText(why);
        return why;
    }
    entry.close();
    return 0;
}

// The names in the folder open as folder (without "." and ".."), as they are now. Read through a
// second handle of the same folder, made from the first: Wine keeps what a handle listed once and
// lists it again on a restart.
std::optional<std::vector<std::wstring>> NamesOf(HANDLE folder)
{
    struct Handle {
        HANDLE h;
        ~Handle()
        {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    } listing{ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS)};
    if (listing.h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::wstring> names;
    std::vector<unsigned char> buffer(64 * 1024);
    for (FILE_INFO_BY_HANDLE_CLASS type = FileFullDirectoryRestartInfo;; type = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(listing.h, type, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            if (GetLastError() == ERROR_NO_MORE_FILES) return names;
            return std::nullopt;
        }
        for (std::size_t at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(name);
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Removes the folder open as top (at topPath) at any depth: every folder found two levels down is
// first moved up to the top folder under a fresh name, so no path used grows past
// top\child\grandchild. Every entry is listed, opened, checked and removed through handles; the
// top folder and the child being emptied are held meanwhile, so neither can be swapped. A link is
// removed itself, or, where that cannot be done without following it, the removal fails.
bool RemoveTreeOpened(Entry& top, const std::wstring& topPath, std::string& error)
{
    const auto failed = [&error](DWORD why) {
        if (error.empty()) error = WinErrorText(why);
        return false;
    };
    bool ok = true;
    for (bool more = true, progress = true; more && ok;) {
        if (!progress) {
            error = "the folder keeps changing";
            return false;
        }
        more = false;
        progress = false;
        const auto children = NamesOf(top.handle());
        if (!children) return failed(GetLastError());
        for (const std::wstring& childName : *children) {
            const std::wstring childPath = topPath + L"\\" + childName;
            Entry child(top.final, childPath, Utf8Text(childName), kTreeAccess, kShareNoDelete);
            if (child.kind == EntryKind::Missing) continue;
            if (!child.opened()) {
                ok = failed(child.error);
                continue;
            }
            if (child.kind != EntryKind::Folder) {
                if (RemoveOpened(child, true, error) == 0) progress = true;
                else ok = false;
                continue;
            }
            const auto grandchildren = NamesOf(child.handle());
            if (!grandchildren) {
                ok = failed(GetLastError());
                continue;
            }
            for (const std::wstring& name : *grandchildren) {
                Entry entry(child.final, childPath + L"\\" + name, Utf8Text(name), kRemoveAccess, kShareNoDelete);
                if (entry.kind == EntryKind::Missing) continue;
                if (!entry.opened()) {
                    ok = failed(entry.error);
                } else if (entry.kind == EntryKind::Folder) {
                    DWORD why = 0;
                    if (RenameByHandle(entry.handle(), top.handle(), ".rm-" + FreshSuffix(), false, why)) progress = true;
                    else ok = failed(why);

                    more = true;
                } else if (RemoveOpened(entry, true, error) == 0) {
                    progress = true;
                } else {
                    ok = false;
                }
            }
            const DWORD why = RemoveOpened(child, true, error);
            if (why == 0) progress = true;
            else if (why == ERROR_DIR_NOT_EMPTY) more = true;
            else ok = false;
        }
    }
    if (ok && RemoveOpened(top, true, error) != 0) return failed(ERROR_DIR_NOT_EMPTY);
    return ok;
}

} // namespace

namespace {

// Marks the file open as handle (with DELETE access) to be deleted when it closes: the file this
// launcher created is deleted through its own handle, never looked up again by its name.
void DeleteOnClose(void* handle)
{
    FILE_DISPOSITION_INFO disposition {TRUE};
    SetFileInformationByHandle(static_cast<HANDLE>(handle), FileDispositionInfo, &disposition, sizeof disposition);
}

} // namespace

NewFile::~NewFile()
{
    if (!open_) return;
    if (!kept_ && !persistent_) DeleteOnClose(handle_);
    CloseHandle(static_cast<HANDLE>(handle_));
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
    // The handle stays open for putInPlace; the bytes are on their way to the disk already.
    (void)error;
    return true;
}

bool NewFile::renameOpen(const FolderHandle& to, const std::string& newName, bool replace, unsigned long& why)
{
    DWORD code = ERROR_INVALID_HANDLE;   // closed already
    if (!open_ || !RenameByHandle(static_cast<HANDLE>(handle_), to.node_->handle, newName, replace, code)) {
        why = code;
        return false;
    }
    CloseHandle(static_cast<HANDLE>(handle_));
    open_ = false;
    kept_ = true;
    return true;
}

bool NewFile::putInPlace(const FolderHandle& to, const std::string& newName, std::string& error, const EntryState* target)
{
    const std::string shown = JoinPath(to.path(), newName);
    if (open_ && !TargetMayBeReplaced(target ? *target : to.state(newName), shown, error)) return false;
    unsigned long why = 0;
    if (renameOpen(to, newName, true, why)) return true;
    error = "cannot put " + shown + " in place: " + (open_ ? WinErrorText(why) : std::string("the file is closed"));
    return false;
}

bool NewFile::putInPlaceNew(const FolderHandle& to, const std::string& newName, bool& taken, std::string& error)
{
    unsigned long why = 0;
    taken = false;
    if (renameOpen(to, newName, false, why)) return true;
    taken = open_ && (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS);
    if (!taken) error = "cannot put " + JoinPath(to.path(), newName) + " in place: " + (open_ ? WinErrorText(why) : std::string("the file is closed"));
    return false;
}

bool NewFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    while (open_ && size > 0) {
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
    // A read at an offset moves the file pointer: writing goes on at the end.
    LARGE_INTEGER zero {};
    return size == 0 && SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END);
}

bool NewFile::truncate(std::string& error)
{
    LARGE_INTEGER zero {};
    if (!open_ || !SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(static_cast<HANDLE>(handle_))) {
        error = "cannot write " + JoinPath(folder_->path(), name_) + ": " + WinErrorText(GetLastError());
        return false;
    }
    written_ = 0;
    return true;
}

void NewFile::discard()
{
    if (open_) {
        if (!kept_) DeleteOnClose(handle_);
        CloseHandle(static_cast<HANDLE>(handle_));
        open_ = false;
    }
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
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : path_(std::move(other.path_)), node_(std::move(other.node_)) {}
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    path_ = std::move(other.path_);
    node_ = std::move(other.node_);
    return *this;
}

bool FolderHandle::valid() const
{
    return node_ != nullptr;
}

std::optional<FolderHandle> FolderHandle::Open(const std::string& path, std::string& error)
{
    HANDLE h = OpenFolderHandle(WidePath(path), true);
    BY_HANDLE_FILE_INFORMATION info {};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "cannot open the folder " + path + (h == INVALID_HANDLE_VALUE ? ": " + WinErrorText(GetLastError()) : std::string());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return std::nullopt;
    }
    auto node = std::make_shared<WinFolderNode>();
    node->handle = h;
    node->final = FinalPathOf(h);
    FolderHandle folder;
    folder.path_ = path;
    folder.node_ = std::move(node);
    return folder;
}

std::optional<FolderHandle> FolderHandle::openBelow(const std::string& relative, bool create, std::string& error) const
{
    std::string current = path_;
    std::shared_ptr<const WinFolderNode> node = node_;
    for (const std::string& part : Components(relative)) {
        const std::string next = JoinPath(current, part);
        const std::wstring native = WidePath(next);
        HANDLE h = OpenFolderHandle(native, false);
        if (h == INVALID_HANDLE_VALUE && create && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
            if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "cannot create the folder " + next + ": " + WinErrorText(GetLastError());
                return std::nullopt;
            }
            h = OpenFolderHandle(native, false);
        }
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD why = GetLastError();
            const EntryState state = StateOf(native);
            if (state.kind == EntryKind::Link) error = next + " is a link; the launcher follows no link in the client folder";
            else if (state.kind == EntryKind::File || state.kind == EntryKind::Other) error = next + " is a file, not a folder";
            else error = "cannot open the folder " + next + ": " + WinErrorText(why);
            return std::nullopt;
        }
        BY_HANDLE_FILE_INFORMATION info {};
        const bool known = GetFileInformationByHandle(h, &info);
        EntryState state = known ? StateFromInfo(info) : EntryState{EntryKind::Other, false, 0, std::nullopt};
        std::wstring final;
        if (state.kind == EntryKind::Folder && !IsItself(h, node->final, part, final)) state.kind = EntryKind::Link;
        if (state.kind != EntryKind::Folder) {
            CloseHandle(h);
            error = state.kind == EntryKind::Link ? next + " is a link; the launcher follows no link in the client folder"
                                                  : next + " is a file, not a folder";
            return std::nullopt;
        }
        auto child = std::make_shared<WinFolderNode>();
        child->handle = h;
        child->final = std::move(final);
        child->parent = std::move(node);
        node = std::move(child);
        current = next;
    }
    FolderHandle folder;
    folder.path_ = current;
    folder.node_ = std::move(node);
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
        HANDLE h = CreateFileW(WidePath(JoinPath(path_, name)).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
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

std::unique_ptr<NewFile> FolderHandle::continueFile(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    const std::wstring native = WidePath(shown);
    constexpr DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
    HANDLE h = INVALID_HANDLE_VALUE;
    LARGE_INTEGER end {};
    // Created new, or else opened as it is and checked through its handle: a reparse point is
    // opened as itself, never followed, and a link Wine follows (even one leading nowhere, which
    // an open that may create would create the target of) is found out by its resolved path.
    for (int attempt = 0; attempt < 3 && h == INVALID_HANDLE_VALUE; ++attempt) {
        h = CreateFileW(native.c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cannot open " + shown + ": " + WinErrorText(GetLastError());
            return nullptr;
        }
        Entry existing(node_->final, native, name, access, 0);
        if (existing.kind == EntryKind::Missing) continue;   // gone meanwhile: created next time
        if (!existing.opened()) {
            error = "cannot open " + shown + ": " + WinErrorText(existing.error);
            return nullptr;
        }
        BY_HANDLE_FILE_INFORMATION info {};
        LARGE_INTEGER zero {};
        if (existing.kind != EntryKind::File || !GetFileInformationByHandle(existing.handle(), &info) || info.nNumberOfLinks != 1
            || !SetFilePointerEx(existing.handle(), zero, &end, FILE_END)) {
            error = existing.kind == EntryKind::Link ? shown + " is a link; the launcher follows no link in the client folder"
                                                     : shown + " is not a regular file of its own";
            return nullptr;
        }
        h = existing.release();
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + shown + ": it keeps changing";
        return nullptr;
    }
    std::unique_ptr<NewFile> file(new NewFile);
    file->folder_ = this;
    file->name_ = name;
    file->handle_ = h;
    file->open_ = true;
    file->persistent_ = true;
    file->written_ = static_cast<std::uint64_t>(end.QuadPart);
    return file;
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
    // What was opened is checked, not a name looked up before: a disk file (no pipe or device),
    // no reparse point, and under Wine no link it followed.
    Entry entry(node_->final, WidePath(shown), name, GENERIC_READ, FILE_SHARE_READ);
    LARGE_INTEGER size {};
    if (!entry.opened()) {
        error = "cannot read " + shown + ": " + WinErrorText(entry.error);
        return nullptr;
    }
    if (entry.kind != EntryKind::File || !GetFileSizeEx(entry.handle(), &size)) {
        error = entry.kind == EntryKind::Link ? shown + " is a link" : shown + " is not a regular file";
        return nullptr;
    }
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
    file->handle_ = entry.release();
    file->size_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

std::optional<std::string> FolderHandle::linkTemporary(const std::string& name, const std::string& prefix, std::string& error) const
{
    // Only a file of this folder gets a second name, never what a link leads to.
    if (Entry(node_->final, WidePath(JoinPath(path_, name)), name, 0, kShareAll).kind != EntryKind::File) {
        error = "cannot link " + JoinPath(path_, name) + ": it is not a regular file";
        return std::nullopt;
    }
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

bool FolderHandle::rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error,
    const EntryState* target) const
{
    const std::string shown = JoinPath(to.path_, newName);
    if (!TargetMayBeReplaced(target ? *target : to.state(newName), shown, error)) return false;
    // The file itself is opened (never through a link) and renamed by its handle into the held
    // target folder.
    Entry source(node_->final, WidePath(JoinPath(path_, name)), name, DELETE, kShareAll);
    if (!source.opened()) {
        error = "cannot put " + shown + " in place: " + WinErrorText(source.error);
        return false;
    }
    if (source.kind != EntryKind::File) {
        error = "cannot put " + shown + " in place: " + JoinPath(path_, name)
            + (source.kind == EntryKind::Link ? " is a link" : " is not a regular file");
        return false;
    }
    DWORD why = 0;
    if (!RenameByHandle(source.handle(), to.node_->handle, newName, true, why)) {
        error = "cannot put " + shown + " in place: " + WinErrorText(why);
        return false;
    }
    return true;
}

bool FolderHandle::removeEmptyFolder(const std::string& name) const
{
    Entry entry(node_->final, WidePath(JoinPath(path_, name)), name, kRemoveAccess, kShareNoDelete);
    std::string ignored;
    return entry.kind == EntryKind::Folder && RemoveOpened(entry, false, ignored) == 0;
}

bool FolderHandle::removeFile(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    Entry entry(node_->final, WidePath(shown), name, kRemoveAccess, kShareAll);
    std::string why;
    if (!entry.opened()) why = WinErrorText(entry.error);
    else if (entry.kind == EntryKind::Folder) why = "it is a folder";
    // A link goes itself, whether it stands for a file or a folder.
    else if (RemoveOpened(entry, false, why) == 0) return true;
    error = "cannot delete " + shown + ": " + why;
    return false;
}

bool FolderHandle::removeTree(const std::string& name, std::string& error) const
{
    const std::string shown = JoinPath(path_, name);
    Entry top(node_->final, WidePath(shown), name, kTreeAccess, kShareNoDelete);
    if (top.kind == EntryKind::Missing) return true;
    std::string why;
    if (!top.opened()) why = WinErrorText(top.error);
    else if (top.kind == EntryKind::Link) {
        if (RemoveOpened(top, false, why) == 0) return true;
    } else if (top.kind != EntryKind::Folder) why = "it is not a folder";
    else if (RemoveTreeOpened(top, WidePath(shown), why)) return true;
    error = "cannot delete " + shown + ": " + why;
    return false;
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

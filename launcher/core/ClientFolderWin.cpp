// The client-folder operations on Windows. Every folder on the way from the folder the player
// chose is opened one level at a time without following a reparse point and without
// FILE_SHARE_DELETE, checked, and its handle kept while anything below it is used: a folder whose
// handle is held cannot be renamed, removed or replaced by a junction, so a path built from held
// folders names the place that was checked. Renames are made relative to the target folder's
// handle; Win32 creates files only by path, which the held handles keep meaning the same place.
#ifdef _WIN32

#include "ClientFolder.h"
#include "ClientFolderParts.h"
#include "WinText.h"

#include <windows.h>

#include <cstring>

struct WinFolderNode {
    HANDLE handle = INVALID_HANDLE_VALUE;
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

// 1: removed; 0: gone already; -1: cannot be removed (error says why). A folder link goes as a
// folder, never what it points to.
int RemoveEntry(const std::wstring& path, DWORD attributes, std::string& error)
{
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (ok) return 1;
    if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return 0;
    error = WinErrorText(GetLastError());
    return -1;
}

// A real folder (no reparse point) at path, held; INVALID_HANDLE_VALUE otherwise.
HANDLE HoldRealFolder(const std::wstring& path)
{
    HANDLE h = OpenFolderHandle(path, false);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Removes the folder at path at any depth: every folder found two levels down is first moved up
// to the top folder under a fresh name, so no path used grows past top\child\grandchild. The top
// folder and the child being emptied are held meanwhile, so neither can be swapped for a
// junction; whatever link is met is removed itself.
bool RemoveTreeW(const std::wstring& path, std::string& error)
{
    HANDLE top = HoldRealFolder(path);
    if (top == INVALID_HANDLE_VALUE) {
        error = "not a folder";
        return false;
    }
    bool ok = true;
    for (bool more = true, progress = true; more && ok;) {
        if (!progress) {
            error = "the folder keeps changing";
            ok = false;
            break;
        }
        more = false;
        progress = false;
        for (const WIN32_FIND_DATAW& child : EntriesIn(path)) {
            const std::wstring childPath = path + L"\\" + child.cFileName;
            const DWORD a = child.dwFileAttributes;
            HANDLE held = (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) ? HoldRealFolder(childPath)
                                                                                                 : INVALID_HANDLE_VALUE;
            if (held == INVALID_HANDLE_VALUE) {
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
            CloseHandle(held);
            if (RemoveDirectoryW(childPath.c_str())) progress = true;
            else if (GetLastError() == ERROR_DIR_NOT_EMPTY) more = true;
            else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
                error = WinErrorText(GetLastError());
                ok = false;
            }
        }
    }
    CloseHandle(top);
    if (ok && !RemoveDirectoryW(path.c_str())) {
        error = WinErrorText(GetLastError());
        ok = false;
    }
    return ok;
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

} // namespace

NewFile::~NewFile()
{
    if (open_) CloseHandle(static_cast<HANDLE>(handle_));
    if (!kept_ && !persistent_ && folder_) DeleteFileW(WidePath(JoinPath(folder_->path(), name_)).c_str());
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
        const EntryState state = known ? StateFromInfo(info) : EntryState{EntryKind::Other, false, 0, std::nullopt};
        if (state.kind != EntryKind::Folder) {
            CloseHandle(h);
            error = state.kind == EntryKind::Link ? next + " is a link; the launcher follows no link in the client folder"
                                                  : next + " is a file, not a folder";
            return std::nullopt;
        }
        auto child = std::make_shared<WinFolderNode>();
        child->handle = h;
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
    HANDLE h = CreateFileW(WidePath(shown).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + shown + ": " + WinErrorText(GetLastError());
        return nullptr;
    }
    // What was opened is checked, not a name looked up before: a reparse point is opened as
    // itself here, never followed. A file this call created is new, empty and of its own.
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER zero {}, end {};
    if (!created
        && (!GetFileInformationByHandle(h, &info) || StateFromInfo(info).kind != EntryKind::File || info.nNumberOfLinks != 1
            || !SetFilePointerEx(h, zero, &end, FILE_END))) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(h);
        error = link ? shown + " is a link; the launcher follows no link in the client folder" : shown + " is not a regular file of its own";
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
    HANDLE h = CreateFileW(WidePath(shown).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot read " + shown + ": " + WinErrorText(GetLastError());
        return nullptr;
    }
    // What was opened is checked, not a name looked up before.
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info) || StateFromInfo(info).kind != EntryKind::File) {
        CloseHandle(h);
        error = shown + " is not a regular file";
        return nullptr;
    }
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
    file->handle_ = h;
    file->size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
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

bool FolderHandle::rename(const std::string& name, const FolderHandle& to, const std::string& newName, std::string& error,
    const EntryState* target) const
{
    const std::string shown = JoinPath(to.path_, newName);
    if (!TargetMayBeReplaced(target ? *target : to.state(newName), shown, error)) return false;
    // The file itself is opened (never through a reparse point) and renamed by its handle into
    // the held target folder.
    HANDLE source = CreateFileW(WidePath(JoinPath(path_, name)).c_str(), DELETE | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        error = "cannot put " + shown + " in place: " + WinErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(source, &info) || StateFromInfo(info).kind != EntryKind::File) {
        CloseHandle(source);
        error = "cannot put " + shown + " in place: " + JoinPath(path_, name) + " is not a regular file";
        return false;
    }
    DWORD why = 0;
    const bool ok = RenameByHandle(source, to.node_->handle, newName, true, why);
    CloseHandle(source);
    if (!ok) {
        error = "cannot put " + shown + " in place: " + WinErrorText(why);
        return false;
    }
    return true;
}

bool FolderHandle::removeEmptyFolder(const std::string& name) const
{
    return state(name).kind == EntryKind::Folder && RemoveDirectoryW(WidePath(JoinPath(path_, name)).c_str());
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
    if (!ok) error = "cannot delete " + shown + ": " + (why.empty() ? WinErrorText(GetLastError()) : why);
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

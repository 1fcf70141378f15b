#include "InstanceLock.h"

#include "ClientFolder.h"
#include "util/Md5.h"

#ifdef _WIN32
#include "WinText.h"
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

std::string Hex(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<const unsigned char*>(data)[i];
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// What the folder is, whatever names it: its volume and its file identifier. Empty when the
// folder cannot be opened or its file system gives no identifier.
std::string FolderIdentity(const std::string& clientDir)
{
    HANDLE h = CreateFileW(WidePath(clientDir).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string identity;
    FILE_ID_INFO id {};
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id))
        identity = Hex(&id.VolumeSerialNumber, sizeof id.VolumeSerialNumber) + Hex(&id.FileId, sizeof id.FileId);
    else if (GetFileInformationByHandle(h, &info))
        identity = Hex(&info.dwVolumeSerialNumber, sizeof info.dwVolumeSerialNumber) + Hex(&info.nFileIndexHigh, sizeof info.nFileIndexHigh)
            + Hex(&info.nFileIndexLow, sizeof info.nFileIndexLow);
    CloseHandle(h);
    return identity;
}

} // namespace

std::string InstanceKey(const std::string& clientDir)
{
    // One folder has more spellings than any text can be brought to: relative, with "..", with a
    // trailing separator, in any case, through its short alias (8.3 name), with the "\\?\" prefix.
    // Every one of them opens the same folder, so the folder's identity names the lock.
    if (const std::string identity = FolderIdentity(clientDir); !identity.empty()) return Md5Hex("folder " + identity);
    // A folder that cannot be opened: its path, made as alike as a text can be made.
    std::wstring path = WidePath(AbsolutePath(clientDir));
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n > 0 && n < full.size()) {
        full.resize(n);
        path = full;
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (!path.empty()) CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    return Md5Hex(Utf8Text(path));
}

std::unique_ptr<InstanceLock> InstanceLock::Take(const std::string& clientDir, State& state, std::string& error)
{
    const std::wstring name = L"Local\\GameLauncher-" + WideText(InstanceKey(clientDir));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        error = SystemErrorText(GetLastError());
        state = State::Failed;
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state = State::Busy;
        return nullptr;
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock);
    lock->mutex_ = mutex;
    state = State::Held;
    return lock;
}

InstanceLock::~InstanceLock()
{
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

#else

std::string InstanceKey(const std::string& clientDir)
{
    return Md5Hex(AbsolutePath(clientDir));
}

std::unique_ptr<InstanceLock> InstanceLock::Take(const std::string& clientDir, State& state, std::string& error)
{
    state = State::Failed;
    const int dir = open(clientDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Never through a link: a planted link would let the launcher create or lock a file elsewhere.
    const int fd = openat(dir, kInstanceLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    const int openError = errno;
    close(dir);
    if (fd < 0) {
        error = std::strerror(openError);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "it is not a regular file";
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        close(fd);
        if (lockError == EWOULDBLOCK) {
            state = State::Busy;
            return nullptr;
        }
        error = std::strerror(lockError);
        return nullptr;
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock);
    lock->fd_ = fd;
    state = State::Held;
    return lock;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) close(fd_);
}

#endif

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

std::string InstanceKey(const std::string& clientDir)
{
    // One folder has many spellings: relative, with "..", with a trailing separator, in any case.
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

// One launcher per client folder: two launchers updating the same folder at once would write the
// same files and records. The first to start holds the folder's lock until it ends; a second one
// learns that and stops. On Windows the lock is a named mutex per folder (its name is made from
// the folder's identity, its volume and file identifier, so every spelling of the folder, a short
// alias too, names the same lock); on POSIX an flock on "~launcher.lock" in the folder, which the
// launcher never removes. The system releases both when the process ends,
// however it ends.
#pragma once

#include <memory>
#include <string>

class InstanceLock {
public:
    enum class State { Held, Busy, Failed };

    // Takes the lock of clientDir (UTF-8). Busy: another launcher holds it. Failed: the lock
    // could not be made (error says why); the launcher may go on without it.
    static std::unique_ptr<InstanceLock> Take(const std::string& clientDir, State& state, std::string& error);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    InstanceLock() = default;
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The name of the POSIX lock file in the client folder.
constexpr const char* kInstanceLockName = "~launcher.lock";

// The key that names a folder's lock on Windows, and the window property by which a second
// launcher finds the first one's window: a hex digest of the folder's identity (of its path in
// lower case when it cannot be opened).
std::string InstanceKey(const std::string& clientDir);

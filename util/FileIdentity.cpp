#include "FileIdentity.h"

#ifdef _WIN32
#include "FileIo.h"

#include <windows.h>

namespace {
struct Identity {
    DWORD volume = 0, high = 0, low = 0;
};

bool IdentityOf(const std::string& path, Identity& id)
{
    // No access right is asked for and every sharing mode is allowed: a file another program holds
    // open, or the running program itself, still answers.
    HANDLE h = CreateFileW(WidePathOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}
} // namespace

bool SameExistingFile(const std::string& a, const std::string& b)
{
    Identity x, y;
    return IdentityOf(a, x) && IdentityOf(b, y) && x.volume == y.volume && x.high == y.high && x.low == y.low;
}
#else
#include <sys/stat.h>

bool SameExistingFile(const std::string& a, const std::string& b)
{
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
#endif

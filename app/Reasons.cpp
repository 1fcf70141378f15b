#include "Reasons.h"
#include "Gbk.h"

#include "OperatorKey.h"
#include "util/Md5.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "util/FileIo.h"

#include <windows.h>
#endif

namespace {

struct Known {
    int code;
    const char* text;
};

// The errors a user meets when choosing, reading or writing files.
const Known kSystemReasons[] = {
    {ENOENT, "文件或文件夹不存在"},
    {EACCES, "没有访问权限"},
    {EPERM, "操作不被允许"},
    {EROFS, "所在的磁盘是只读的"},
    {ENOSPC, "磁盘空间不足"},
#ifdef EDQUOT
    {EDQUOT, "超出了磁盘配额"},
#endif
    {EFBIG, "文件太大"},
    {EISDIR, "这是一个文件夹"},
    {ENOTDIR, "路径中的某一部分不是文件夹"},
    {ENAMETOOLONG, "路径太长"},
#ifdef ELOOP
    {ELOOP, "符号链接太多或成环"},
#endif
    {EIO, "磁盘读写出错"},
    {EBUSY, "文件正被占用"},
#ifdef ETXTBSY
    {ETXTBSY, "文件正被执行，无法写入"},
#endif
    {EMFILE, "打开的文件太多"},
    {ENFILE, "打开的文件太多"},
    {EXDEV, "不能跨磁盘移动文件"},
    {EINVAL, "参数无效"},
};

#ifdef _WIN32
// The same for the system's own error texts on Windows (util/ reports them as the system words them).
const Known kWindowsReasons[] = {
    {ERROR_FILE_NOT_FOUND, "文件或文件夹不存在"},
    {ERROR_PATH_NOT_FOUND, "文件或文件夹不存在"},
    {ERROR_ACCESS_DENIED, "没有访问权限"},
    {ERROR_WRITE_PROTECT, "所在的磁盘是只读的"},
    {ERROR_DISK_FULL, "磁盘空间不足"},
    {ERROR_HANDLE_DISK_FULL, "磁盘空间不足"},
    {ERROR_SHARING_VIOLATION, "文件正被其他程序占用"},
    {ERROR_LOCK_VIOLATION, "文件正被其他程序占用"},
    {ERROR_FILENAME_EXCED_RANGE, "路径太长"},
    {ERROR_INVALID_NAME, "文件名或路径无效"},
    {ERROR_DIRECTORY, "路径中的某一部分不是文件夹"},
    {ERROR_NOT_READY, "磁盘没有准备好"},
    {ERROR_CRC, "磁盘读写出错"},
};
#endif

// util/'s own reasons.
const struct {
    std::string_view text;
    const char* chinese;
} kOwnReasons[] = {
    {"is a directory", "这是一个文件夹"},
    {"the file is read-only", "文件是只读的"},
    {"no space left on device", "磁盘空间不足"},
    {"read error", "读取出错"},
    {"write error", "写入出错"},
    {kNotARegularFile, "不是普通文件（管道、设备等不能计算MD5值）"},
    {kSizeChanged, "读取期间文件大小发生了变化，请在文件不再被改动时重试"},
    {kNotAPrivateKey, "文件内容不是本工具保存的加密签名私钥（文件已损坏或被替换）"},
    {kNotAPublicKey, "文件内容不是本工具保存的签名公钥（文件已损坏或被替换）"},
    {kCryptoFailed, "加密库内部出错"},
    {kKeyFileExists, "签名私钥文件已经存在，没有覆盖它"},
};

} // namespace

QString UnknownReason(long long code)
{
    return QStringLiteral("未知错误（代码 %1）").arg(code);
}

QString ReasonText(std::string_view reason)
{
    for (const auto& own : kOwnReasons)
        if (reason == own.text) return QString::fromUtf8(own.chinese);
    if (reason.starts_with("the launcher template")) return QStringLiteral("本程序中没有登陆器模板");
    // System texts are compared in the locale they were made in, so any language maps.
    for (const Known& k : kSystemReasons)
        if (reason == std::strerror(k.code)) return QString::fromUtf8(k.text);
#ifdef _WIN32
    for (const Known& k : kWindowsReasons)
        if (reason == WindowsErrorText(static_cast<unsigned long>(k.code))) return QString::fromUtf8(k.text);
    if (const auto code = WindowsErrorCode(reason)) return UnknownReason(*code);
#endif
    // Any other system error by its number: its text is in the system's language, English here.
    for (int code = 1; code < 256; ++code)
        if (reason == std::strerror(code)) return UnknownReason(code);
    return QStringLiteral("未知错误");
}

/*
 * Computes MD5 digests as 32 lower-case hex digits, either of bytes in memory or of a file read in
 * chunks. Md5 keeps a four-word state, a 64-byte buffer for a partial block and the total length:
 * update sends whole blocks straight to transform and buffers the rest, and hexDigest pads the
 * message and finishes it. DigestFile, with one version for each platform, digests only regular
 * files through one buffer, refuses a file whose size differs from the size seen at open, reports
 * progress and stops when the callback asks. hexDigest alters the state, so each Md5 object yields
 * one digest.
 */
#include "Md5.h"
#include "FileIo.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// memcpy avoids an unaligned load; on big-endian hosts the bytes are swapped so that words are
// always read little-endian, as MD5 requires.
inline std::uint32_t LoadLe32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    return v;
}

// The four round steps. The message word and the constant are added first so that the
// addition chain does not wait for b, c and d; G is split into two additions because its
// two terms never share a set bit.
#define MD5_F(a, b, c, d, x, s, t)                       \
    a += (x) + (t) + ((d) ^ ((b) & ((c) ^ (d))));        \
    a = std::rotl(a, s) + (b);
#define MD5_G(a, b, c, d, x, s, t)                       \
    a += (x) + (t) + ((c) & ~(d));                       \
    a += (b) & (d);                                      \
    a = std::rotl(a, s) + (b);
#define MD5_H(a, b, c, d, x, s, t)                       \
    a += (x) + (t) + ((b) ^ (c) ^ (d));                  \
    a = std::rotl(a, s) + (b);
#define MD5_I(a, b, c, d, x, s, t)                       \
    a += (x) + (t) + ((c) ^ ((b) | ~(d)));               \
    a = std::rotl(a, s) + (b);

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, buffer_{} {}

// The state stays in locals across all blocks of one call and is stored back once at the end.
void Md5::transform(const unsigned char* block, std::size_t blocks)
{
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; blocks != 0; --blocks, block += 64) {
        const std::uint32_t x0 = LoadLe32(block), x1 = LoadLe32(block + 4),
                            x2 = LoadLe32(block + 8), x3 = LoadLe32(block + 12),
                            x4 = LoadLe32(block + 16), x5 = LoadLe32(block + 20),
                            x6 = LoadLe32(block + 24), x7 = LoadLe32(block + 28),
                            x8 = LoadLe32(block + 32), x9 = LoadLe32(block + 36),
                            x10 = LoadLe32(block + 40), x11 = LoadLe32(block + 44),
                            x12 = LoadLe32(block + 48), x13 = LoadLe32(block + 52),
                            x14 = LoadLe32(block + 56), x15 = LoadLe32(block + 60);
        // These copies are added back after the 64 steps, chaining each block onto the state left
        // by the one before.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_F(a, b, c, d, x0, 7, 0xd76aa478u)
        MD5_F(d, a, b, c, x1, 12, 0xe8c7b756u)
        MD5_F(c, d, a, b, x2, 17, 0x242070dbu)
        MD5_F(b, c, d, a, x3, 22, 0xc1bdceeeu)
        MD5_F(a, b, c, d, x4, 7, 0xf57c0fafu)
        MD5_F(d, a, b, c, x5, 12, 0x4787c62au)
        MD5_F(c, d, a, b, x6, 17, 0xa8304613u)
        MD5_F(b, c, d, a, x7, 22, 0xfd469501u)
        MD5_F(a, b, c, d, x8, 7, 0x698098d8u)
        MD5_F(d, a, b, c, x9, 12, 0x8b44f7afu)
        MD5_F(c, d, a, b, x10, 17, 0xffff5bb1u)
        MD5_F(b, c, d, a, x11, 22, 0x895cd7beu)
        MD5_F(a, b, c, d, x12, 7, 0x6b901122u)
        MD5_F(d, a, b, c, x13, 12, 0xfd987193u)
        MD5_F(c, d, a, b, x14, 17, 0xa679438eu)
        MD5_F(b, c, d, a, x15, 22, 0x49b40821u)

        MD5_G(a, b, c, d, x1, 5, 0xf61e2562u)
        MD5_G(d, a, b, c, x6, 9, 0xc040b340u)
        MD5_G(c, d, a, b, x11, 14, 0x265e5a51u)
        MD5_G(b, c, d, a, x0, 20, 0xe9b6c7aau)
        MD5_G(a, b, c, d, x5, 5, 0xd62f105du)
        MD5_G(d, a, b, c, x10, 9, 0x02441453u)
        MD5_G(c, d, a, b, x15, 14, 0xd8a1e681u)
        MD5_G(b, c, d, a, x4, 20, 0xe7d3fbc8u)
        MD5_G(a, b, c, d, x9, 5, 0x21e1cde6u)
        MD5_G(d, a, b, c, x14, 9, 0xc33707d6u)
        MD5_G(c, d, a, b, x3, 14, 0xf4d50d87u)
        MD5_G(b, c, d, a, x8, 20, 0x455a14edu)
        MD5_G(a, b, c, d, x13, 5, 0xa9e3e905u)
        MD5_G(d, a, b, c, x2, 9, 0xfcefa3f8u)
        MD5_G(c, d, a, b, x7, 14, 0x676f02d9u)
        MD5_G(b, c, d, a, x12, 20, 0x8d2a4c8au)

        MD5_H(a, b, c, d, x5, 4, 0xfffa3942u)
        MD5_H(d, a, b, c, x8, 11, 0x8771f681u)
        MD5_H(c, d, a, b, x11, 16, 0x6d9d6122u)
        MD5_H(b, c, d, a, x14, 23, 0xfde5380cu)
        MD5_H(a, b, c, d, x1, 4, 0xa4beea44u)
        MD5_H(d, a, b, c, x4, 11, 0x4bdecfa9u)
        MD5_H(c, d, a, b, x7, 16, 0xf6bb4b60u)
        MD5_H(b, c, d, a, x10, 23, 0xbebfbc70u)
        MD5_H(a, b, c, d, x13, 4, 0x289b7ec6u)
        MD5_H(d, a, b, c, x0, 11, 0xeaa127fau)
        MD5_H(c, d, a, b, x3, 16, 0xd4ef3085u)
        MD5_H(b, c, d, a, x6, 23, 0x04881d05u)
        MD5_H(a, b, c, d, x9, 4, 0xd9d4d039u)
        MD5_H(d, a, b, c, x12, 11, 0xe6db99e5u)
        MD5_H(c, d, a, b, x15, 16, 0x1fa27cf8u)
        MD5_H(b, c, d, a, x2, 23, 0xc4ac5665u)

        MD5_I(a, b, c, d, x0, 6, 0xf4292244u)
        MD5_I(d, a, b, c, x7, 10, 0x432aff97u)
        MD5_I(c, d, a, b, x14, 15, 0xab9423a7u)
        MD5_I(b, c, d, a, x5, 21, 0xfc93a039u)
        MD5_I(a, b, c, d, x12, 6, 0x655b59c3u)
        MD5_I(d, a, b, c, x3, 10, 0x8f0ccc92u)
        MD5_I(c, d, a, b, x10, 15, 0xffeff47du)
        MD5_I(b, c, d, a, x1, 21, 0x85845dd1u)
        MD5_I(a, b, c, d, x8, 6, 0x6fa87e4fu)
        MD5_I(d, a, b, c, x15, 10, 0xfe2ce6e0u)
        MD5_I(c, d, a, b, x6, 15, 0xa3014314u)
        MD5_I(b, c, d, a, x13, 21, 0x4e0811a1u)
        MD5_I(a, b, c, d, x4, 6, 0xf7537e82u)
        MD5_I(d, a, b, c, x11, 10, 0xbd3af235u)
        MD5_I(c, d, a, b, x2, 15, 0x2ad7d2bbu)
        MD5_I(b, c, d, a, x9, 21, 0xeb86d391u)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Md5::update(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    // The total is counted in bytes; hexDigest turns it into bits.
    length_ += size;
    // A partial block is filled first so block boundaries follow the whole message. Example: 60
    // bytes buffered and 10 given means 4 complete the block, it is transformed, and 6 are
    // buffered.
    if (buffered_ != 0) {
        const std::size_t take = size < 64 - buffered_ ? size : 64 - buffered_;
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < 64)
            return;
        transform(buffer_, 1);
        buffered_ = 0;
    }
    // Whole blocks are digested where they lie; only a tail is kept for later.
    if (size >= 64) {
        // Whole blocks are read directly from the caller's memory without copying.
        transform(p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    // buffered_ is 0 here, either from the start or from the reset above, so the tail goes to the
    // start of the buffer.
    if (size != 0) {
        std::memcpy(buffer_, p, size);
        buffered_ = size;
    }
}

std::string Md5::hexDigest()
{
    // The shift keeps the bit length modulo 2^64.
    const std::uint64_t bits = length_ << 3;
    unsigned char tail[128] = {};
    std::memcpy(tail, buffer_, buffered_);
    tail[buffered_] = 0x80;
    // The 80h byte and 8 length bytes need room: with 55 bytes buffered they fit in one block, and
    // with 56 or more a second block is needed.
    const std::size_t tailSize = buffered_ < 56 ? 64 : 128;
    // The bit length is stored little-endian in the last 8 bytes of the padded tail.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    transform(tail, tailSize / 64);
    buffered_ = 0;

    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Each state word is output least significant byte first.
        const unsigned byte = (state_[i / 4] >> (8 * (i % 4))) & 0xFFu;
        hex[2 * i] = kHexDigits[byte >> 4];
        hex[2 * i + 1] = kHexDigits[byte & 0xFu];
    }
    return hex;
}

std::string Md5Hex(std::string_view data)
{
    Md5 md5;
    md5.update(data.data(), data.size());
    return md5.hexDigest();
}

namespace {

// The file is read through one buffer: a mapping faults (SIGBUS) when another program shrinks the
// file meanwhile. 256 KiB keeps system calls rare and the buffer in the cache between the read
// and the digest.
constexpr std::size_t kChunk = 256u << 10;
// Progress is reported after about this much, so a large file shows steady progress.
constexpr std::uint64_t kProgressStep = 8u << 20;

// Failure results carry the reason in error and no digest.
Md5Result Unreadable(const std::string& why)
{
    Md5Result r;
    r.status = Md5Status::Unreadable;
    r.error = why;
    return r;
}

Md5Result Cancelled()
{
    Md5Result r;
    r.status = Md5Status::Cancelled;
    return r;
}

#ifdef _WIN32

Md5Result DigestFile(const std::string& path, const Md5Progress& progress)
{
    // The share flags let other programs write, rename or delete the file during the read, which
    // is why the size is checked as the chunks arrive.
    const HANDLE file = CreateFileW(WidePathOf(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Unreadable(WindowsErrorText(GetLastError()));
    // Pipes, consoles and devices have no fixed end: only files on a disk are digested.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return Unreadable(kNotARegularFile);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD err = GetLastError();
        CloseHandle(file);
        return Unreadable(WindowsErrorText(err));
    }
    // The size at open is the expected total; any difference found later makes the file
    // Unreadable.
    const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
    std::vector<unsigned char> buffer(kChunk);
    Md5 md5;
    Md5Result result;
    std::uint64_t done = 0, reported = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(kChunk), &got, nullptr)) {
            result = Unreadable(WindowsErrorText(GetLastError()));
            break;
        }
        // End of file before the expected total means the file shrank. An empty file ends here at
        // once, with no progress call.
        if (got == 0) {
            if (done != total)
                result = Unreadable(kSizeChanged);
            break;
        }
        done += got;
        // More bytes than the total means the file grew.
        if (done > total) {
            result = Unreadable(kSizeChanged);
            break;
        }
        md5.update(buffer.data(), got);
        // Progress is reported after each step of about 8 MiB and once at the end, so a 20 MiB
        // file reports at 8, 16 and 20 MiB. A callback returning false cancels.
        if (progress && (done - reported >= kProgressStep || done == total)) {
            reported = done;
            if (!progress(done, total)) {
                result = Cancelled();
                break;
            }
        }
    }
    CloseHandle(file);
    // The digest is set only when no error or cancellation happened.
    if (result.status == Md5Status::Ok)
        result.hex = md5.hexDigest();
    return result;
}

#else

Md5Result DigestFile(const std::string& path, const Md5Progress& progress)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer. O_RDONLY takes no lock, so writers
    // elsewhere are neither blocked nor block us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Unreadable(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Unreadable(std::strerror(err));
    }
    // Pipes and devices have no fixed end (a FIFO may never deliver, /dev/zero never ends): only
    // regular files are digested.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A directory gets the system's EISDIR text; other non-regular files get kNotARegularFile.
        return Unreadable(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotARegularFile);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::vector<unsigned char> buffer(kChunk);
    Md5 md5;
    Md5Result result;
    std::uint64_t done = 0, reported = 0;
    for (;;) {
        // Reads one byte past the size taken at the start, so growth is seen as well as shrinking.
        const ssize_t n = ::pread(fd, buffer.data(), kChunk, static_cast<off_t>(done));
        // EINTR and, because of O_NONBLOCK, EAGAIN are retried at the same offset.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            result = Unreadable(std::strerror(errno));
            break;
        }
        // Zero bytes before the expected total means the file shrank; reaching the total exactly
        // ends the loop normally.
        if (n == 0) {
            if (done != total)
                result = Unreadable(kSizeChanged);
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (done > total) {
            result = Unreadable(kSizeChanged);
            break;
        }
        md5.update(buffer.data(), static_cast<std::size_t>(n));
        // The progress rule is the same as in the Windows version.
        if (progress && (done - reported >= kProgressStep || done == total)) {
            reported = done;
            if (!progress(done, total)) {
                result = Cancelled();
                break;
            }
        }
    }
    ::close(fd);
    if (result.status == Md5Status::Ok)
        result.hex = md5.hexDigest();
    return result;
}

#endif

} // namespace

Md5Result FileMd5(const std::string& path, const Md5Progress& progress)
{
    return DigestFile(path, progress);
}

std::string FileMd5Hex(const std::string& path)
{
    Md5Result r = FileMd5(path);
    // On failure or cancellation this returns the digest of no bytes, the same text an empty file
    // gives; callers that must tell these cases apart use FileMd5.
    return r.status == Md5Status::Ok ? r.hex : Md5Hex({});
}

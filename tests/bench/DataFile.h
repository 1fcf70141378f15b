// Large files of incompressible pseudo-random bytes for the digest benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Writes size bytes of xorshift64 output to path, truncating any existing file, and returns false
// if open, any write or close fails; a short write also counts as failure. Every call starts from
// the same seed, so two files of equal size hold the same bytes.
inline bool CreateDataFile(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // The 8 MiB chunk is refilled on each pass and the last write takes only what remains: for
    // size 10 MiB, 8 MiB are written, then 2 MiB.
    std::vector<unsigned char> chunk(8u << 20);
    std::uint64_t x = 0x243F6A8885A308D3ull;  // xorshift64
    for (std::uint64_t written = 0; written < size;) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&chunk[i], &x, 8);
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    return ::close(fd) == 0;
}

// Throughput of FileMd5 against OpenSSL's MD5 on the same file in one run, and the peak memory
// of FileMd5 on a file of several GiB.
//
//   md5_bench [FILE]          digest FILE (default: a 1 GiB file created in the temp folder)
//   md5_bench --big [FILE]    digest a 5 GiB file (default: a sparse one) and print the peak RSS
//
// The files are read from the page cache once they have been read or written; the first of
// several runs is a warm-up. A sparse file has no data on disk: its pages are zero pages made
// by the file system, so the figures then measure the digest and the reading, not the disk.

#include "DataFile.h"
#include "util/Md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kGiB = 1u << 30;

bool CreateSparseFile(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    return ::close(fd) == 0 && ok;
}

std::string ToHex(const unsigned char* d, unsigned n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 0xF]);
    }
    return s;
}

// OpenSSL over the same file, read in 1 MiB pieces.
std::string OpenSslFileMd5(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<unsigned char> buf(kMiB);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return n < 0 ? std::string() : ToHex(digest, len);
}

template <class F>
double BestSeconds(int runs, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    return best;
}

long PeakRssKiB()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;  // KiB on Linux
}

} // namespace

int main(int argc, char** argv)
{
    bool big = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0)
            big = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--big] [FILE]\n", argv[0]);
            return 2;
        } else
            path = argv[i];
    }

    bool created = false;
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() /
                (big ? "md5_bench_5g.bin" : "md5_bench_1g.bin")).string();
        std::printf("creating %s ...\n", path.c_str());
        std::fflush(stdout);
        if (!(big ? CreateSparseFile(path, 5 * kGiB) : CreateDataFile(path, kGiB))) {
            std::perror(path.c_str());
            return 1;
        }
        created = true;
    }
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
        return 1;
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("file %s, %.1f MB%s\n", path.c_str(), mb, big && created ? " (sparse)" : "");

    int status = 0;
    if (big) {
        // An untimed OpenSSL pass brings the file into the page cache for both; it reads through
        // a 1 MiB buffer, so the peak RSS measured around FileMd5 is still FileMd5's own.
        std::string theirs = OpenSslFileMd5(path);
        const long before = PeakRssKiB();
        Md5Result ours;
        const double tOurs = BestSeconds(1, [&] { ours = FileMd5(path); });
        const long peak = PeakRssKiB();
        const double tTheirs = BestSeconds(1, [&] { theirs = OpenSslFileMd5(path); });
        std::printf("OpenSSL  %s  %8.1f MB/s\n", theirs.c_str(), mb / tTheirs);
        std::printf("FileMd5  %s  %8.1f MB/s\n", ours.hex.c_str(), mb / tOurs);
        std::printf("ratio FileMd5 / OpenSSL: %.3f\n", tTheirs / tOurs);
        std::printf("peak RSS %.1f MiB (%.1f MiB before digesting)\n", peak / 1024.0, before / 1024.0);
        if (ours.hex != theirs) {
            std::printf("DIGESTS DIFFER\n");
            status = 1;
        }
        if (peak >= 64 * 1024) {
            std::printf("peak RSS is not under 64 MiB\n");
            status = 1;
        }
    } else {
        // In memory first: the digest loops alone, without the page cache.
        std::vector<unsigned char> buf(256 * kMiB);
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        const double bufMb = static_cast<double>(buf.size()) / 1e6;
        const double tMemOurs = BestSeconds(3, [&] {
            Md5 md5;
            md5.update(buf.data(), buf.size());
            (void)md5.hexDigest();
        });
        const double tMemTheirs = BestSeconds(3, [&] {
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned n = 0;
            EVP_Digest(buf.data(), buf.size(), d, &n, EVP_md5(), nullptr);
        });
        std::printf("in memory (256 MiB): Md5 %.1f MB/s, OpenSSL %.1f MB/s, ratio %.3f\n",
                    bufMb / tMemOurs, bufMb / tMemTheirs, tMemTheirs / tMemOurs);
        std::vector<unsigned char>().swap(buf);

        Md5Result ours;
        std::string theirs;
        // Alternate the two so neither gains from the order; best of three each after a warm-up.
        (void)OpenSslFileMd5(path);
        double tOurs = 1e300, tTheirs = 1e300;
        for (int i = 0; i < 3; ++i) {
            tOurs = std::min(tOurs, BestSeconds(1, [&] { ours = FileMd5(path); }));
            tTheirs = std::min(tTheirs, BestSeconds(1, [&] { theirs = OpenSslFileMd5(path); }));
        }
        std::printf("FileMd5  %s  %8.1f MB/s\n", ours.hex.c_str(), mb / tOurs);
        std::printf("OpenSSL  %s  %8.1f MB/s\n", theirs.c_str(), mb / tTheirs);
        std::printf("ratio FileMd5 / OpenSSL: %.3f\n", tTheirs / tOurs);
        if (ours.hex != theirs) {
            std::printf("DIGESTS DIFFER\n");
            status = 1;
        }
    }
    if (created)
        std::filesystem::remove(path, ec);
    return status;
}

// make-patch over a generated client against `find | xargs -P2 md5sum` over both trees, and the
// peak memory of this process (which does nothing else of size). Prints its figures.
//   make_patch_bench                       200 files, 64 MiB per tree (what the test runs briefly)
//   make_patch_bench --big                 20,000 files, 2 GiB per tree
//   make_patch_bench --files N --size-mib M --rounds R --dir D --keep
// One in a hundred files changes (same size, other bytes) and ten are new in the new tree. Both
// sides read through the page cache as it is: each round runs the reference first, then make-patch.
#include "release/ClientTree.h"
#include "release/MakePatch.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fast incompressible bytes: what a game's packed data looks like to a ZIP writer.
void Fill(std::vector<char>& buffer, std::uint64_t& state)
{
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(buffer.data() + i, &state, 8);
    }
}

void WriteFile(const fs::path& path, std::uint64_t size, std::uint64_t seed)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t left = size; left > 0;) {
        Fill(buffer, state);
        const std::uint64_t n = std::min<std::uint64_t>(left, buffer.size());
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PeakMiB()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;   // KiB on Linux
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t files = 200, sizeMiB = 64;
    int rounds = 1;
    bool keep = false;
    fs::path dir = fs::temp_directory_path() / "make_patch_bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--big") files = 20000, sizeMiB = 2048;
        else if (a == "--files" && i + 1 < argc) files = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--size-mib" && i + 1 < argc) sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: make_patch_bench [--big] [--files N] [--size-mib M] [--rounds R] [--dir D] [--keep]\n");
            return 2;
        }
    }
    if (files < 100) files = 100;
    fs::remove_all(dir);
    const fs::path oldRoot = dir / "old", newRoot = dir / "new", out = dir / "out";
    const std::uint64_t fileSize = sizeMiB * 1024 * 1024 / files;
    const auto made = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < files; ++i) {
        // Folders of a hundred files, two levels deep, as a client's data folders are.
        const fs::path rel = fs::path("Data") / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10))
            / ("file " + std::to_string(i) + ".dat");
        WriteFile(oldRoot / rel, fileSize, i);
        WriteFile(newRoot / rel, fileSize, i % 100 == 7 ? i + files : i);
    }
    for (int i = 0; i < 10; ++i) WriteFile(newRoot / "Map" / ("new " + std::to_string(i) + ".map"), fileSize, files * 3 + i);
    std::printf("client: %llu files of %llu bytes per tree (%llu MiB), %llu changed, 10 new; made in %.1f s\n",
        static_cast<unsigned long long>(files), static_cast<unsigned long long>(fileSize),
        static_cast<unsigned long long>(sizeMiB), static_cast<unsigned long long>((files + 92) / 100), Seconds(made));

    const std::string reference = "find '" + oldRoot.string() + "' '" + newRoot.string()
        + "' -type f -print0 | xargs -0 -P2 -n 100 md5sum > /dev/null";
    for (int round = 1; round <= rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(reference.c_str()) != 0) {
            std::fprintf(stderr, "the reference command failed\n");
            return 1;
        }
        const double md5sumSeconds = Seconds(start);

        fs::remove_all(out);
        start = std::chrono::steady_clock::now();
        ReleaseObserver quiet;
        const TreeDiff diff = CompareTrees(oldRoot.string(), newRoot.string(), quiet);
        const double compared = Seconds(start);
        PatchRequest request{newRoot.string(), out.string(), "http://bench.test/up/", {}, kSingleFileFrom};
        const PatchResult patch = WritePatch(diff, request, quiet);
        const double total = Seconds(start);
        if (!diff.ok() || !patch.ok()) {
            std::fprintf(stderr, "make-patch refused: %s\n",
                RefusalLine(diff.ok() ? patch.refusals.front() : diff.refusals.front()).c_str());
            return 1;
        }
        std::uint64_t written = 0;
        for (const auto& o : patch.outputs) written += o.size;
        std::printf("round %d: make-patch %.2f s (comparison %.2f s, %llu files / %.0f MiB digested; writing %.2f s, "
                    "%zu changed + %zu new into %llu bytes) against md5sum over both trees %.2f s: ratio %.2f\n",
            round, total, compared, static_cast<unsigned long long>(diff.filesDigested), diff.bytesDigested / 1048576.0,
            total - compared, diff.changed.size(), diff.added.size(), static_cast<unsigned long long>(written), md5sumSeconds,
            total / md5sumSeconds);
    }
    std::printf("peak memory of this process: %.1f MiB\n", PeakMiB());
    if (!keep) fs::remove_all(dir);
    return 0;
}

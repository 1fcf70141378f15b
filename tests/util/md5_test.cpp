#include "util/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// Bytes that differ from block to block, so a block digested twice or skipped changes the result.
std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 0x9E3779B9u;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// md5sum from coreutils, as an implementation independent of ours; empty when it cannot run.
std::string CoreutilsMd5(const fs::path& path)
{
    const std::string cmd = "md5sum < '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, 32, pipe);
    const int rc = ::pclose(pipe);
    return rc == 0 && n == 32 ? std::string(buf, 32) : std::string();
}

#ifdef _WIN32
// Windows words its own reasons; an unreadable file's error carries the system's text.
std::string SystemText(DWORD code)
{
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' '))
        --n;
    // The reason names the code too, so that it can be told in any language.
    return std::string(buf, n) + " (Windows error " + std::to_string(code) + ")";
}
#endif

class FileMd5Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("md5_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& data)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    fs::path dir_;
};

TEST(Md5Hex, Rfc1321TestSuite)
{
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Md5Hex(c.input), c.digest);
    }
}

// Feeding the same bytes in pieces must not change the digest, whatever the cut points.
TEST(Md5, PiecewiseUpdatesMatchOneShot)
{
    const std::string data = Pattern(1000);
    const std::string whole = Md5Hex(data);
    const std::vector<std::vector<std::size_t>> splits = {
        {1, 999}, {63, 1, 936}, {64, 64, 872}, {55, 9, 936}, {3, 5, 7, 11, 13, 961},
        {0, 1000}, {500, 0, 500}, {127, 129, 744}};
    for (const auto& pieces : splits) {
        Md5 md5;
        std::size_t pos = 0;
        for (std::size_t n : pieces) {
            md5.update(data.data() + pos, n);
            pos += n;
        }
        ASSERT_EQ(pos, data.size());
        EXPECT_EQ(md5.hexDigest(), whole);
    }
}

TEST_F(FileMd5Test, SizesAroundBlockBoundariesMatchCoreutils)
{
    // Without md5sum (on Windows) the in-memory digest is the reference: the file reading is
    // what differs between the platforms.
    const bool coreutils = !CoreutilsMd5(Write("probe", "x")).empty();
    for (std::size_t size : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 121u, 127u, 128u, 129u,
                             4095u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        const fs::path p = Write("f" + std::to_string(size), Pattern(size));
        const std::string expected = coreutils ? CoreutilsMd5(p) : Md5Hex(Pattern(size));
        const Md5Result r = FileMd5(p.string());
        EXPECT_EQ(r.status, Md5Status::Ok);
        EXPECT_EQ(r.hex, expected);
        EXPECT_EQ(FileMd5Hex(p.string()), expected);
        EXPECT_EQ(Md5Hex(Pattern(size)), expected);
    }
}

TEST_F(FileMd5Test, EmptyFileIsOkWithDigestOfEmptyInput)
{
    const fs::path p = Write("empty", "");
    const Md5Result r = FileMd5(p.string());
    EXPECT_EQ(r.status, Md5Status::Ok);
    EXPECT_EQ(r.hex, kEmptyDigest);
    EXPECT_EQ(r.error, "");
}

// Several progress steps plus a tail that is not a whole block; progress reports each window.
TEST_F(FileMd5Test, FileLargerThanOneWindowMatchesCoreutilsAndReportsProgress)
{
    const std::size_t size = (20u << 20) + 37;
    const fs::path p = Write("big", Pattern(size));
    const std::string expected = CoreutilsMd5(p);

    std::vector<std::uint64_t> done;
    const Md5Result r = FileMd5(p.string(), [&](std::uint64_t d, std::uint64_t total) {
        EXPECT_EQ(total, size);
        done.push_back(d);
        return true;
    });
    ASSERT_EQ(r.status, Md5Status::Ok);
    EXPECT_EQ(r.hex, expected.empty() ? Md5Hex(Pattern(size)) : expected);
    ASSERT_GE(done.size(), 2u);
    for (std::size_t i = 1; i < done.size(); ++i)
        EXPECT_GT(done[i], done[i - 1]);
    EXPECT_EQ(done.back(), size);
}

TEST_F(FileMd5Test, FalseFromProgressCancels)
{
    const fs::path p = Write("big", Pattern((20u << 20) + 1));
    int calls = 0;
    const Md5Result r = FileMd5(p.string(), [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return false;
    });
    EXPECT_EQ(r.status, Md5Status::Cancelled);
    EXPECT_EQ(r.hex, "");
    EXPECT_EQ(calls, 1);
}

TEST_F(FileMd5Test, UnreadablePathsReportWhyAndDigestAsEmpty)
{
    const fs::path locked = Write("locked", "secret");
    fs::permissions(locked, fs::perms::none);
    struct Case {
        fs::path path;
        std::string reason;
    };
    std::vector<Case> cases = {
#ifdef _WIN32
        {dir_ / "missing", SystemText(ERROR_FILE_NOT_FOUND)},
        // What Windows answers when a folder is opened as a file.
        {dir_, SystemText(ERROR_ACCESS_DENIED)},
#else
        {dir_ / "missing", std::strerror(ENOENT)},
        {dir_, std::strerror(EISDIR)},
#endif
    };
#ifndef _WIN32
    // The superuser reads files whatever their permissions say. (Windows has no permission bit
    // that stops reading; the read-only attribute only stops writing.)
    if (::geteuid() != 0)
        cases.push_back({locked, std::strerror(EACCES)});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const Md5Result r = FileMd5(c.path.string());
        EXPECT_EQ(r.status, Md5Status::Unreadable);
        EXPECT_EQ(r.hex, "");
        EXPECT_EQ(r.error, c.reason);
        EXPECT_EQ(FileMd5Hex(c.path.string()), kEmptyDigest);
    }
}

TEST_F(FileMd5Test, FileHeldOpenForWritingElsewhereCanBeDigested)
{
    const fs::path p = dir_ / "growing";
    std::ofstream writer(p, std::ios::binary);
    writer << "abc";
    writer.flush();
    EXPECT_EQ(FileMd5Hex(p.string()), "900150983cd24fb0d6963f7d28e17f72");
}

// Anything but a regular file is refused at once: a FIFO without a writer would block the open,
// and a device like /dev/zero never ends.
TEST_F(FileMd5Test, OnlyRegularFilesAreDigested)
{
    std::vector<fs::path> paths;
#ifdef _WIN32
    paths.emplace_back("NUL");  // the null device
#else
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
    for (const char* device : {"/dev/zero", "/dev/null"})
        if (fs::exists(device)) paths.emplace_back(device);
#endif
    for (const auto& p : paths) {
        SCOPED_TRACE(p.string());
        int calls = 0;
        const Md5Result r = FileMd5(p.string(), [&](std::uint64_t, std::uint64_t) { return ++calls, true; });
        EXPECT_EQ(r.status, Md5Status::Unreadable);
        EXPECT_EQ(r.error, kNotARegularFile);
        EXPECT_EQ(calls, 0);
    }
}

// Another program changes the file between two progress reports: the digest of neither version
// may be reported, and the reading must not fault (a shrunk mapping raises SIGBUS).
TEST_F(FileMd5Test, FileThatChangesSizeWhileReadIsAnError)
{
    struct Case {
        const char* name;
        std::uintmax_t newSize;
    };
    const std::size_t size = (24u << 20) + 5;
    for (const Case c : {Case{"shrinks", 4096}, Case{"shrinks to nothing", 0}, Case{"grows", size + 100}}) {
        SCOPED_TRACE(c.name);
        const fs::path p = Write("changing", Pattern(size));
        bool changed = false;
        const Md5Result r = FileMd5(p.string(), [&](std::uint64_t, std::uint64_t) {
            if (!changed) fs::resize_file(p, c.newSize);
            changed = true;
            return true;
        });
        EXPECT_TRUE(changed);
        EXPECT_EQ(r.status, Md5Status::Unreadable);
        EXPECT_EQ(r.error, kSizeChanged);
        EXPECT_EQ(r.hex, "");
    }
}

} // namespace

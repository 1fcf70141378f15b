// The backup archive's writer against independent readers: the CRC-32 check value every ZIP
// implementation agrees on, and (where it is installed) Python's zipfile testing and unpacking the
// archive (Info-ZIP's unzip here ignores the UTF-8 flag of the names).
#include "util/StoredZip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif

TEST(StoredZip, Crc32CheckValue)
{
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
}

TEST(StoredZip, RefusesWhatAZipWithoutZip64CannotHold)
{
    EXPECT_FALSE(StoredZip({{"", "x"}}, 0));
    EXPECT_FALSE(StoredZip({{std::string(70000, 'n'), "x"}}, 0));
}

#ifndef _WIN32
TEST(StoredZip, PythonsZipfileReadsItBack)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("storedzip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string record = "\xe6\x9b\xb4\xe6\x96\xb0\xe8\xa1\xa5\xe4\xb8\x81\xe8\xae\xb0\xe5\xbd\x95.txt";   // 更新补丁记录.txt
    const auto archive = StoredZip({{"Config.ini", "[LoginInfo]\r\n"}, {record, std::string(100000, '\xb8')}, {"empty", ""}},
        (46u << 25) | (12u << 21) | (13u << 16));
    ASSERT_TRUE(archive);
    {
        std::ofstream out(dir / "backup.zip", std::ios::binary);
        out.write(archive->data(), static_cast<std::streamsize>(archive->size()));
    }
    const std::string command = "cd '" + dir.string()
        + "' && python3 -m zipfile -t backup.zip >/dev/null && PYTHONIOENCODING=utf-8 LC_ALL=C.UTF-8 python3 -m zipfile -e backup.zip out";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "out" / record), 100000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "out" / "empty"), 0u);
    std::filesystem::remove_all(dir);
}
#endif

// Settings files are edited by hand: any bytes must read without a crash, and the indexed reader
// must answer exactly as the one-shot functions do.
//
// Input: section name, key name (each ended by a backslash and one other byte, as
// FuzzedDataProvider reads them), then the file's bytes.
#include "util/Profile.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string g_path;

void RemoveFile() { std::remove(g_path.c_str()); }

bool WriteFile(const std::string& bytes)
{
    std::FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Optional sign and decimal digits fitting in int, parsed independently of the reader.
bool ReferenceInt(std::string_view s, int& out)
{
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

void CheckLookup(const ProfileReader& reader, const std::string& section, const std::string& key)
{
    const bool has = reader.hasKey(section, key);
    const std::string a = reader.readString(section, key, "\x01");
    const std::string b = reader.readString(section, key, "\x02");
    FUZZ_REQUIRE(has ? a == b : (a == "\x01" && b == "\x02"));
    FUZZ_REQUIRE(a == ReadProfileString(g_path, section, key, "\x01"));
    // A value never runs past its line or past a NUL byte.
    if (has) FUZZ_REQUIRE(a.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);

    const int i1 = reader.readInt(section, key, 1);
    const int i2 = reader.readInt(section, key, 2);
    FUZZ_REQUIRE(i1 == ReadProfileInt(g_path, section, key, 1));
    int expected = 0;
    if (has && ReferenceInt(a, expected)) {
        FUZZ_REQUIRE(i1 == expected && i2 == expected);
    } else {
        FUZZ_REQUIRE(i1 == 1 && i2 == 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Memory-backed /dev/shm where there is one: on a disk, rewriting the file for every input
    // costs far more than reading it.
    const char* tmp = std::getenv("TMPDIR");
    for (const std::string& dir : {std::string("/dev/shm"), std::string(tmp && *tmp ? tmp : "/tmp")}) {
        std::string pattern = dir + "/fuzz-profile-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) continue;
        ::close(fd);
        g_path = pattern;
        std::atexit(RemoveFile);
        return 0;
    }
    std::perror("mkstemp");
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string section = provider.ConsumeRandomLengthString(64);
    const std::string key = provider.ConsumeRandomLengthString(64);
    const std::string content = provider.ConsumeRemainingBytesAsString();
    if (!WriteFile(content)) std::abort();

    const ProfileReader reader(g_path);
    FUZZ_REQUIRE(reader.exists());
    CheckLookup(reader, section, key);
    // Letter case of ASCII names does not matter.
    const auto ascii = [](const std::string& s) {
        for (const char c : s) if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    if (ascii(section) && ascii(key)) {
        std::string upperSection = section, upperKey = key;
        for (char& c : upperSection) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        FUZZ_REQUIRE(reader.hasKey(upperSection, upperKey) == reader.hasKey(section, key));
        FUZZ_REQUIRE(reader.readString(upperSection, upperKey) == reader.readString(section, key));
    }
    // The names the settings of the tool and the launcher use, whatever the input picked.
    CheckLookup(reader, "LoginInfo", "GameListURL");
    CheckLookup(reader, " logininfo ", "mainjpg\t");
    return 0;
}

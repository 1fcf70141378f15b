#include "util/SafePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PathCase {
    const char* label;
    std::string input;
    std::optional<std::string> normalized;  // nullopt: refused
};

class SafePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafePathTest, NormalizesOrRefuses)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(NormalizeRelativePath(c.input), c.normalized) << c.label;
    EXPECT_EQ(IsSafeRelativePath(c.input), c.normalized.has_value()) << c.label;
}

const PathCase kCases[] = {
    // Paths that stay below the base folder.
    {"current folder", "./", std::string()},
    {"empty", "", std::string()},
    {"plain folder", "Data/", std::string("Data")},
    {"nested with dot components", "./Data/./Map//", std::string("Data/Map")},
    {"backslashes are separators", "Data\\Map\\", std::string("Data/Map")},
    {"file below folder", "Data/Map/a.map", std::string("Data/Map/a.map")},
    {"name that starts with dots", "..hidden/.x", std::string("..hidden/.x")},
    {"dots inside a name", "a..b/c", std::string("a..b/c")},
    {"UTF-8 folder name", "\xe6\x95\xb0\xe6\x8d\xae/", std::string("\xe6\x95\xb0\xe6\x8d\xae")},
    // Paths that could lead elsewhere.
    {"parent", "..", std::nullopt},
    {"parent with slash", "../", std::nullopt},
    {"parent in the middle", "Data/../../etc/", std::nullopt},
    {"parent even when it would stay inside", "Data/../Map/", std::nullopt},
    {"parent with backslashes", "Data\\..\\..\\x", std::nullopt},
    {"mixed separators", "Data/..\\x", std::nullopt},
    {"absolute", "/etc/passwd", std::nullopt},
    {"absolute with backslash", "\\Windows\\x", std::nullopt},
    {"UNC path", "\\\\server\\share\\x", std::nullopt},
    {"drive letter", "C:\\Windows\\", std::nullopt},
    {"drive-relative", "C:x", std::nullopt},
    {"alternate stream", "a.txt:stream", std::nullopt},
    {"three dots", ".../x", std::nullopt},
    {"dots with trailing space", ".. /x", std::nullopt},
    {"only spaces", "Data/ /x", std::nullopt},
    {"NUL byte", std::string("Data\0/../x", 10), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Paths, SafePathTest, ::testing::ValuesIn(kCases));

} // namespace

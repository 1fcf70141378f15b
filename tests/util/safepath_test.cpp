/*
 * Table-driven tests for NormalizeRelativePath, IsSafeRelativePath, IsPlainFileName and
 * FileNameProblem. Each table row pairs an input with the normalized path it must give, or with a
 * refusal. The parameterized test checks both path functions against that one expectation, so they
 * cannot disagree. Separate tests check that, under PathText::Gbk, a 5Ch or 7Ch byte after a lead
 * byte counts as part of the character. The plain-name tests check that FileNameProblem reports
 * None exactly when IsPlainFileName accepts the name.
 */
#include "util/SafePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An empty normalized string means the input is accepted and names the base folder itself, as "./"
// and "" do; only nullopt means refused. The label is streamed into every failure message.
struct PathCase {
    const char* label;
    std::string input;
    std::optional<std::string> normalized;  // nullopt: refused
};

// An empty fixture; it exists only so TEST_P and INSTANTIATE_TEST_SUITE_P can hand each PathCase
// to the test body.
class SafePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SafePathTest, NormalizesOrRefuses)
{
    const PathCase& c = GetParam();
    // The expected value and the result are both optionals, so a refusal must match a refusal and
    // an accepted path must match its exact normalized text.
    EXPECT_EQ(NormalizeRelativePath(c.input), c.normalized) << c.label;
    // This ties IsSafeRelativePath to normalization: it must return true for an input exactly when
    // normalization yields a value. For example, "Data/../Map/" must give nullopt here and false
    // there.
    EXPECT_EQ(IsSafeRelativePath(c.input), c.normalized.has_value()) << c.label;
}

// Accepted rows show the normal form. "." components and trailing separators are dropped, repeated
// separators collapse, and backslashes become "/". Any ".." component is refused rather than
// resolved, even where it would stay inside the base folder.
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
    // Names that would be another file, or a device, on Windows; control bytes.
    {"trailing dot", "Data./x", std::nullopt},
    {"trailing space", "Data /x", std::nullopt},
    {"device name", "CON", std::nullopt},
    {"device name with extension", "Data/nul.txt", std::nullopt},
    {"device name in lower case", "com1.dat", std::nullopt},
    {"printer port", "LPT9/x", std::nullopt},
    {"COM0", "COM0", std::nullopt},
    {"LPT0 with an extension", "lpt0.log", std::nullopt},
    {"device name, spaces before the extension", "CON .txt", std::nullopt},
    {"device name, space and dot before the extension", "Data/aux .. .txt", std::nullopt},
    {"console input", "CONIN$", std::nullopt},
    {"console output with an extension", "conout$.txt", std::nullopt},
    {"clock", "sub/Clock$.dat", std::nullopt},
    {"serial port with superscript one", "COM\xc2\xb9", std::nullopt},
    {"printer port with superscript three and extension", "lpt\xc2\xb3.txt", std::nullopt},
    {"port with two digits is no device", "COM10", std::string("COM10")},
    {"superscript four is no port", "COM\xe2\x81\xb4", std::string("COM\xe2\x81\xb4")},
    {"device name after a space is no device", "my con.txt", std::string("my con.txt")},
    // Characters Windows allows in no name, refused on every platform.
    {"question mark", "a?.txt", std::nullopt},
    {"asterisk", "Data/*", std::nullopt},
    {"less than", "a<b", std::nullopt},
    {"greater than", "a>b/x", std::nullopt},
    {"pipe", "a|b", std::nullopt},
    {"double quote", "\"a\"", std::nullopt},
    // Short-name aliases: another file's name on Windows.
    {"short alias", "APPLIE~1.TXT", std::nullopt},
    {"short alias as a folder", "PROGRA~2/x", std::nullopt},
    {"tilde without a digit", "~backup/a~b.txt", std::string("~backup/a~b.txt")},
    {"tilde at the end", "a~", std::string("a~")},
    {"device name as a prefix only", "CONSOLE/aux1", std::string("CONSOLE/aux1")},
    {"line feed", "Data\n/x", std::nullopt},
    {"escape byte", "a\x1b[31m", std::nullopt},
    {"DEL byte", "a\x7f", std::nullopt},
    {"space inside a name", "my data/x", std::string("my data/x")},
};

// ValuesIn makes one test instance per kCases entry, under the prefix Paths.
INSTANTIATE_TEST_SUITE_P(Paths, SafePathTest, ::testing::ValuesIn(kCases));

// In GBK a byte 5Ch after a lead byte is the second half of a character, not a separator.
TEST(SafePathGbk, TrailBytesAreNotSeparators)
{
    // Lead byte 81h is followed by 5Ch; under GBK the pair is one component, so normalization
    // returns the input unchanged.
    const std::string withBackslashTrail = "\x81\x5c/a";  // one character, then "/a"
    EXPECT_EQ(NormalizeRelativePath(withBackslashTrail, PathText::Gbk), std::string("\x81\x5c/a"));
    // The same bytes must give a different result under Utf8, which shows that the text mode
    // changes how the path is split.
    EXPECT_FALSE(NormalizeRelativePath(withBackslashTrail, PathText::Utf8) == NormalizeRelativePath(withBackslashTrail, PathText::Gbk));
    EXPECT_EQ(NormalizeRelativePath("\xca\xfd\xbe\xdd/", PathText::Gbk), std::string("\xca\xfd\xbe\xdd"));
    // A lead byte with no trail byte after it is refused.
    EXPECT_FALSE(NormalizeRelativePath("a\x81", PathText::Gbk)) << "lead byte at the end";
    // A control byte in the trail position is refused rather than accepted as half of a character.
    EXPECT_FALSE(NormalizeRelativePath("\x81\x0a", PathText::Gbk)) << "control byte as trail";
    EXPECT_EQ(NormalizeRelativePath("\x81\x7c.dat", PathText::Gbk), std::string("\x81\x7c.dat")) << "7Ch as trail byte is no pipe";
    EXPECT_FALSE(NormalizeRelativePath("a\x7c.dat", PathText::Gbk)) << "7Ch on its own is a pipe";
}

TEST(SafePathPlainName, OneComponentOnly)
{
    struct Case { const char* name; bool plain; };
    // A plain name is a single non-empty component. A trailing "/" is not stripped here, unlike in
    // NormalizeRelativePath, so "a/" fails. "." fails, and so do a device name and a trailing
    // space.
    for (const Case& c : {Case{"a.dat", true}, Case{"", false}, Case{".", false}, Case{"Data/a", false},
             Case{"a/", false}, Case{"./a", false}, Case{"a\\b", false}, Case{"nul", false}, Case{"a ", false}})
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
    // The GBK trail byte 5Ch is no separator, so this one-component name is plain.
    EXPECT_TRUE(IsPlainFileName("\x81\x5c.dat", PathText::Gbk));
}

// The tool names the first reason a launcher would refuse a name for.
TEST(SafePathPlainName, NamesTheReason)
{
    struct Case { std::string name; PathText text; NameProblem problem; };
    // Each row gives the reason FileNameProblem must report. "..\\game.exe" expects Separator, not
    // OnlyDots, and "c:game.exe" expects Forbidden for its colon.
    const Case cases[] = {
        {"mir.exe", PathText::Utf8, NameProblem::None},
        {"", PathText::Utf8, NameProblem::Empty},
        {"bin/game.exe", PathText::Utf8, NameProblem::Separator},
        {"..\\game.exe", PathText::Utf8, NameProblem::Separator},
        {"c:game.exe", PathText::Utf8, NameProblem::Forbidden},
        {"a\tb", PathText::Utf8, NameProblem::Control},
        {"a\x81", PathText::Gbk, NameProblem::BrokenText},
        {"..", PathText::Utf8, NameProblem::OnlyDots},
        {"game.exe ", PathText::Utf8, NameProblem::TrailingDotOrSpace},
        {"aux.exe", PathText::Utf8, NameProblem::Device},
        {"GAME~1.EXE", PathText::Utf8, NameProblem::ShortAlias},
        {"\x81\x5c.dat", PathText::Gbk, NameProblem::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameProblem(c.name, c.text), c.problem) << c.name;
        // IsPlainFileName must accept exactly the names whose reported problem is None.
        EXPECT_EQ(IsPlainFileName(c.name, c.text), c.problem == NameProblem::None) << c.name;
    }
}

} // namespace

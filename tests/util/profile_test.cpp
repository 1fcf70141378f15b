/*
 * Tests an INI-style profile reader and writer against file layouts: ProfileReader,
 * ReadProfileString and ReadProfileInt answer lookups, while WriteProfileString and ProfileEditor
 * splice changes into the bytes already on disk. Each test gets its own temporary directory from
 * the ProfileFile fixture, writes raw bytes with put, runs the code under test and compares the
 * result byte for byte using get. The expectations cover name matching (ASCII case folding,
 * trimming, first section and first key win), quote stripping, line ends, integer parsing, refusal
 * of names or values that would break the line structure, and errors when a file cannot be
 * written. ProfileEditor collects writes, and the file changes only on commit().
 */
#include "util/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Fixture giving every test a fresh directory named after the process id and the test name, so
// tests never see each other's files.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("profile-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears leftovers from an earlier run that ended with the same pid and test name, so each
        // test starts from an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // perm_options::add gives the owner back full rights on the directory without clearing
        // other bits, so remove_all can delete its entries. Errors go to ec, so cleanup never
        // fails or throws.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Returns a string because the API under test takes string paths; with no argument it names
    // Config.ini.
    std::string path(const std::string& name = "Config.ini") const { return (dir_ / name).string(); }

    static void put(const std::string& p, const std::string& bytes)
    {
        // Binary mode writes CR, LF and NUL bytes unchanged. The temporary stream is closed at the
        // end of the statement, before the code under test opens the file.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& p)
    {
        // Binary mode returns the bytes exactly as stored. A missing file gives an empty string,
        // because nothing is inserted from an unopened buffer.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

// One file holding every layout a reader has to cope with.
const std::string kMixedFile =
    "; comment=ignored\r\n"
    "Orphan=before any section\r\n"
    "[LoginInfo]\r\n"
    "LnkName=Game\r\n"
    "  ClientFileName  =  data.pak  \r\n"
    "\tTabbed\t=\tx\t\r\n"
    "Quoted=\"  keep inner  \"\r\n"
    "Single='q'\r\n"
    "Mismatch=\"a'\r\n"
    "OneQuote=\"\r\n"
    "TwoQuotes=''\r\n"
    "Empty=\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "NoEquals line\r\n"
    ";Commented=yes\r\n"
    "Eq=a=b\r\n"
    "Chinese=\xb5\xe7\xd0\xc5 \xcd\xf8\xcd\xa8\r\n"
    "\x81\x41=gbk key\r\n"
    "WithNul=ab\0cd\r\n"s
    "[ ServerList ]\r\n"
    "GroupCount=2\r\n"
    "[Broken\r\n"
    "AfterBroken=1\r\n"
    "[loginINFO]\r\n"
    "Later=ignored\r\n"
    "LnkName=ignored\r\n"
    "[\x81\x5d]\r\n"
    "InGbkSection=yes";

} // namespace

// One lookup. expected equals the test's default marker exactly when the key must count as
// missing, and the hasKey check relies on that.
struct ReadCase {
    const char* section;
    const char* key;
    std::string expected;
};

// Each case is checked through a ProfileReader, through the one-call ReadProfileString, and
// through hasKey. kMixedFile is joined with a std::string literal, so the NUL inside WithNul stays
// in the file while the reader is expected to return only "ab".
TEST_F(ProfileFile, ReadsEachLayoutAsWindowsDoes)
{
    put(path(), kMixedFile);
    const std::string def = "<default>";
    // The later [loginINFO] section repeats LnkName, but only the first section of that name
    // counts, so Game is still expected. Orphan sits above every header, so no section finds it.
    const std::vector<ReadCase> cases{
        {"LoginInfo", "LnkName", "Game"},
        {"logininfo", "LNKNAME", "Game"},                  // names ignore ASCII case
        {" LoginInfo\t", "  LnkName ", "Game"},            // asked-for names are trimmed too
        {"LoginInfo", "ClientFileName", "data.pak"},
        {"LoginInfo", "Tabbed", "x"},
        {"LoginInfo", "Quoted", "  keep inner  "},         // one pair of quotes goes, inner spaces stay
        {"LoginInfo", "Single", "q"},
        {"LoginInfo", "Mismatch", "\"a'"},
        {"LoginInfo", "OneQuote", "\""},
        {"LoginInfo", "TwoQuotes", ""},
        {"LoginInfo", "Empty", ""},                        // present but empty is not missing
        {"LoginInfo", "Dup", "first"},                     // first key of a name wins
        {"LoginInfo", "NoEquals line", def},
        {"LoginInfo", "NoEquals", def},
        {"LoginInfo", ";Commented", def},
        {"LoginInfo", "Eq", "a=b"},                        // the first "=" splits
        {"LoginInfo", "Chinese", "\xb5\xe7\xd0\xc5 \xcd\xf8\xcd\xa8"},
        {"LoginInfo", "\x81\x41", "gbk key"},
        {"LoginInfo", "\x81\x61", def},                    // a GBK trail byte is not a letter
        {"LoginInfo", "WithNul", "ab"},                    // a reader sees the text up to a NUL
        {"LoginInfo", "Orphan", def},                      // keys before any section belong to none
        {"LoginInfo", "Later", def},                       // first section of a name wins
        {"ServerList", "GroupCount", "2"},                 // "[ ServerList ]"
        {"ServerList", "AfterBroken", "1"},                // a header without "]" is no header
        {"Broken", "AfterBroken", def},
        {"\x81\x5d", "InGbkSection", "yes"},               // "]" as a GBK trail byte does not close
        {"NoSuchSection", "LnkName", def},
        {"LoginInfo", "NoSuchKey", def},
    };
    // exists() must be true here because put created the file just before.
    const ProfileReader reader(path());
    EXPECT_TRUE(reader.exists());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(reader.readString(c.section, c.key, def), c.expected);
        EXPECT_EQ(ReadProfileString(path(), c.section, c.key, def), c.expected);
        // hasKey must agree with readString: present exactly when the default is not returned, so
        // an empty value still counts as present.
        EXPECT_EQ(reader.hasKey(c.section, c.key), c.expected != def);
    }
}

TEST_F(ProfileFile, EveryLineEndSeparatesLines)
{
    // The same content with CRLF, LF and bare CR line ends. The blank line, the spaces around 2
    // and the final line without a line end must give the same results each time. hasKey("A", "Y")
    // being false shows that the [B] header ends section A.
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        // PrintToString makes the CR and LF characters readable in the failure trace.
        SCOPED_TRACE(testing::PrintToString(eol));
        put(path(), "[A]" + eol + "X=1" + eol + eol + "[B]" + eol + "Y= 2 " + eol + "Z=last");
        const ProfileReader reader(path());
        EXPECT_EQ(reader.readString("A", "X"), "1");
        EXPECT_EQ(reader.readString("B", "Y"), "2");
        EXPECT_EQ(reader.readString("B", "Z"), "last");
        EXPECT_FALSE(reader.hasKey("A", "Y"));
    }
    // All three line ends in one file. "\n\r" counts as two line ends, which leaves an empty line
    // between Y and Z, and Z must still be found.
    put(path(), "[A]\nX=1\r\n[B]\rY=2\n\rZ=3");
    EXPECT_EQ(ReadProfileString(path(), "A", "X"), "1");
    EXPECT_EQ(ReadProfileString(path(), "B", "Y"), "2");
    EXPECT_EQ(ReadProfileString(path(), "B", "Z"), "3");
}

TEST_F(ProfileFile, MissingFileGivesDefaults)
{
    const ProfileReader reader(path());
    EXPECT_FALSE(reader.exists());
    EXPECT_EQ(reader.readString("LoginInfo", "LnkName", "d"), "d");
    EXPECT_EQ(reader.readInt("LoginInfo", "MainJpg", 5), 5);
    EXPECT_FALSE(reader.hasKey("LoginInfo", "LnkName"));
    // Without a default argument, the one-call forms fall back to an empty string and to 0.
    EXPECT_EQ(ReadProfileString(path(), "S", "K"), "");
    EXPECT_EQ(ReadProfileInt(path(), "S", "K"), 0);

    put(path(), "");
    // An empty but existing file counts as existing.
    EXPECT_TRUE(ProfileReader(path()).exists());
}

TEST_F(ProfileFile, ListsTheKeysOfASectionOnce)
{
    // group1 matches Group1 case-insensitively, so it is listed once under the first spelling. The
    // comment line and the line without "=" name no key. The later [a] section is ignored, so Late
    // is missing. The lookup uses lowercase "a".
    put(path(), "[A]\r\nGroup1=a\r\ngroup1=dup\r\n; Group9=comment\r\nno equals\r\nGroup3=c\r\n[B]\r\nOther=x\r\n[a]\r\nLate=y\r\n");
    const ProfileReader reader(path());
    std::vector<std::string> keys = reader.keys("a");
    // Sorted because the test does not fix the order keys() returns.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Group1", "Group3"}));
    EXPECT_TRUE(reader.keys("Missing").empty());
}

TEST_F(ProfileFile, ReadIntTakesOnlyWholeDecimalNumbers)
{
    // Accepted forms are an optional sign, surrounding whitespace, one pair of quotes, leading
    // zeros and the full int range. Every other case must give the default -1. The minimum is
    // written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
    const std::vector<std::pair<std::string, int>> cases{
        {"123", 123}, {"-45", -45}, {"+7", 7}, {"  42\t", 42}, {"'12'", 12}, {"\"-3\"", -3}, {"007", 7},
        {"0", 0}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", -1}, {"-2147483649", -1}, {"99999999999999999999999", -1},
        {"12abc", -1}, {"abc", -1}, {"", -1}, {"-", -1}, {"+", -1}, {"1 2", -1}, {"0x10", -1},
        {"1.5", -1}, {"--1", -1}, {"\xb5\xe7", -1},
    };
    std::string file = "[S]\r\n";
    // Each case gets its own key K0, K1 and so on, in one section. The one-call form then asks
    // with lowercase "s" and "k" to exercise case folding as well.
    for (std::size_t i = 0; i < cases.size(); ++i) file += "K" + std::to_string(i) + "=" + cases[i].first + "\r\n";
    put(path(), file);
    const ProfileReader reader(path());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(reader.readInt("S", "K" + std::to_string(i), -1), cases[i].second);
        EXPECT_EQ(ReadProfileInt(path(), "s", "k" + std::to_string(i), -1), cases[i].second);
    }
    EXPECT_EQ(reader.readInt("S", "Missing", 77), 77);
}

// One write scenario: a name for the trace, the file before, the write's arguments, and the exact
// expected file after.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    std::string value;
    std::string after;
};

TEST_F(ProfileFile, WritesSpliceIntoTheFile)
{
    // An existing key is rewritten in place: the file's spelling of the key is kept, its spacing
    // is dropped, and the value is stored as given. A new key goes right after the section's last
    // key line, before blank lines or comments, and a new section goes at the end. Added lines end
    // in CRLF even in LF or CR files. A missing final line end is supplied only when something is
    // appended: "[A]\r\nX=1" plus Y gives "[A]\r\nX=1\r\nY=2\r\n", but rewriting X gives
    // "[A]\r\nX=2".
    const std::vector<WriteCase> cases{
        {"new section in empty file", "", "S", "K", "v", "[S]\r\nK=v\r\n"},
        {"in place", "[S]\r\nA=1\r\nB=2\r\n", "S", "A", "9", "[S]\r\nA=9\r\nB=2\r\n"},
        {"file spelling kept", "[Login]\r\n  lnkname = old \r\nX=1\r\n", "LOGIN", "LnkName", "new",
         "[Login]\r\nlnkname=new\r\nX=1\r\n"},
        {"value written as given", "[S]\r\nA=1\r\n", "S", "A", "  'q' ", "[S]\r\nA=  'q' \r\n"},
        {"new key after the last key", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n", "a", "Z", "3",
         "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n"},
        {"new key before a trailing comment", "[A]\r\nX=1\r\n; about B\r\n[B]\r\n", "A", "Y", "2",
         "[A]\r\nX=1\r\nY=2\r\n; about B\r\n[B]\r\n"},
        {"new key in a section without keys", "[A]\r\n[B]\r\nY=2\r\n", "A", "Z", "3",
         "[A]\r\nZ=3\r\n[B]\r\nY=2\r\n"},
        {"new section at the end", "[A]\r\nX=1\r\n\r\n", "B", "Y", "2", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n"},
        {"last line without line end, new key", "[A]\r\nX=1", "A", "Y", "2", "[A]\r\nX=1\r\nY=2\r\n"},
        {"last line without line end, in place", "[A]\r\nX=1", "A", "X", "2", "[A]\r\nX=2"},
        {"last line without line end, new section", "[A]\r\nX=1", "B", "Y", "2", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n"},
        {"header without line end", "[A]", "A", "Y", "2", "[A]\r\nY=2\r\n"},
        {"bare LF file, new key", "[A]\nX=1\n", "A", "Y", "2", "[A]\nX=1\nY=2\r\n"},
        {"bare LF file, in place", "[A]\nX=1\nZ=3\n", "A", "X", "5", "[A]\nX=5\nZ=3\n"},
        {"CR file, new section", "[A]\rX=1\r", "B", "Y", "2", "[A]\rX=1\r[B]\r\nY=2\r\n"},
        {"first of duplicate sections", "[A]\r\nX=1\r\n[B]\r\n[a]\r\nX=2\r\n", "A", "X", "9",
         "[A]\r\nX=9\r\n[B]\r\n[a]\r\nX=2\r\n"},
        {"new key into the first duplicate", "[A]\r\nX=1\r\n[a]\r\nY=2\r\n", "A", "Y", "9",
         "[A]\r\nX=1\r\nY=9\r\n[a]\r\nY=2\r\n"},
        {"first of duplicate keys", "[A]\r\nX=1\r\nx=2\r\n", "A", "X", "9", "[A]\r\nX=9\r\nx=2\r\n"},
        {"spaced header", "[ A ]\r\nX=1\r\n", "A", "X", "2", "[ A ]\r\nX=2\r\n"},
        {"asked-for names are trimmed", "[A]\r\nX=1\r\n", " B ", "\tY ", "2", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n"},
        {"GBK bytes pass through", "[A]\r\nX=\xb5\xe7\r\n", "A", "X", "\xb5\xe7\xd0\xc5\xff\x80",
         "[A]\r\nX=\xb5\xe7\xd0\xc5\xff\x80\r\n"},
        {"orphan key is not the section's", "X=1\r\n", "A", "X", "2", "X=1\r\n[A]\r\nX=2\r\n"},
        {"line without = is not the key", "[A]\r\nX\r\n", "A", "X", "2", "[A]\r\nX=2\r\nX\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(path(), c.before);
        WriteProfileString(path(), c.section, c.key, c.value);
        EXPECT_EQ(get(path()), c.after);
    }
    fs::remove(path());
    // Writing to a path with no file creates it with just the section and the key.
    WriteProfileString(path(), "LoginInfo", "MainJpg", "0");
    EXPECT_EQ(get(path()), "[LoginInfo]\r\nMainJpg=0\r\n");
}

TEST_F(ProfileFile, WriteKeepsEveryOtherByte)
{
    // CR-only and LF-only line ends, NUL bytes, high bytes, odd spacing and a line without "=".
    const std::string head = "\xef\xbb\xbf; made by hand\r\n[ServerList]\n  Group1 = \xb5\xe7\xd0\xc5\0\x01 \r"s;
    const std::string target = "ServerName1 =  'old'  ";
    const std::string tail = "\r\njunk line \xff\xfe\r\n\r\n[LoginInfo]\nLnkName=\"x\"\n\n"s + std::string("\0\0\0", 3);
    // The file is cut into head, the single line that changes, and tail. Only target may differ in
    // the result, so the BOM, the mixed line ends, the NUL bytes and the trailing NULs must all
    // come back untouched.
    put(path(), head + target + tail);
    // Lowercase names must still find [ServerList] and ServerName1, and the file's spelling of the
    // key is kept.
    WriteProfileString(path(), "serverlist", "servername1", "\xcd\xf8\xcd\xa8");
    EXPECT_EQ(get(path()), head + "ServerName1=\xcd\xf8\xcd\xa8" + tail);
}

TEST_F(ProfileFile, LineBreaksAndBrokenNamesAreRefused)
{
    const std::string before = "[S]\r\nK=old\r\n";
    // Each case would change the file's structure if written: a line break or NUL in the value,
    // "=", a line end, a leading "[" or a leading ";" in the key, and "]" or a line break in the
    // section.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"S", "K", "a\r\nInjected=1"}, {"S", "K", "a\nb"}, {"S", "K", "a\rb"}, {"S", "K", "\n"},
        {"S", "K", "a\0b"s}, {"S", "K=x", "v"}, {"S", "K\n", "v"}, {"S", "[K", "v"}, {"S", ";K", "v"},
        {"S]x", "K", "v"}, {"S\r\n[T]", "K", "v"},
    };
    for (const auto& [section, key, value] : cases) {
        SCOPED_TRACE(testing::PrintToString(section + "|" + key + "|" + value));
        put(path(), before);
        try {
            WriteProfileString(path(), section, key, value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The error text must quote the offending key in double quotes, and the file checked
            // below must be left byte-identical.
            EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos) << e.what();
        }
        EXPECT_EQ(get(path()), before);

        // The editor applies the same rule: the valid write queued before the refused one still
        // reaches the file on commit, giving "[S]\r\nK=old\r\nBefore=1\r\n".
        ProfileEditor editor(path());
        editor.write("S", "Before", "1");
        EXPECT_THROW(editor.write(section, key, value), std::invalid_argument);
        editor.commit();
        EXPECT_EQ(get(path()), "[S]\r\nK=old\r\nBefore=1\r\n");
    }
    // A refused write must not create a file that did not exist.
    const std::string missing = path("new.ini");
    EXPECT_THROW(WriteProfileString(missing, "S", "K", "a\nb"), std::invalid_argument);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ProfileFile, FailedWriteNamesThePath)
{
    // The three targets cannot be written: a read-only file, a directory with an .ini name, and a
    // path inside directories that do not exist.
    const std::string readOnly = path("ro.ini");
    put(readOnly, "[S]\r\nK=1\r\n");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string asDirectory = path("dir.ini");
    fs::create_directory(asDirectory);

    for (const std::string& target : {readOnly, asDirectory, path("no/such/dir/Config.ini")}) {
        SCOPED_TRACE(target);
        try {
            WriteProfileString(target, "S", "K", "2");
            ADD_FAILURE() << "wrote";
        } catch (const ProfileWriteError& e) {
            // Both the one-call write and commit report "Unable to write to " followed by the
            // path. The editor's exception is also checked for the path and a non-empty reason.
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + target);
        }
        ProfileEditor editor(target);
        editor.write("S", "K", "2");
        try {
            editor.commit();
            ADD_FAILURE() << "committed";
        } catch (const ProfileWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + target);
            EXPECT_EQ(e.path, target);
            EXPECT_FALSE(e.reason.empty());
        }
    }
    // Failed writes leave the read-only file's bytes and the directory unchanged.
    EXPECT_EQ(get(readOnly), "[S]\r\nK=1\r\n");
    EXPECT_TRUE(fs::is_directory(asDirectory));
    // Only the two prepared entries may remain, so no temporary file, partial file or missing
    // directory is left behind.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path() == readOnly || entry.path() == asDirectory) << entry.path();
}

// The UTF-8 byte order mark is skipped when matching the first header and kept at the start of the
// file through two writes.
TEST_F(ProfileFile, Utf8ByteOrderMarkIsSkippedAndKept)
{
    const std::string file = path("bom.ini");
    put(file, "\xEF\xBB\xBF[LoginInfo]\r\nLnkName=x\r\n");
    EXPECT_EQ(ReadProfileString(file, "LoginInfo", "LnkName"), "x");
    WriteProfileString(file, "LoginInfo", "LnkName", "y");
    WriteProfileString(file, "LoginInfo", "MainJpg", "0");
    EXPECT_EQ(get(file), "\xEF\xBB\xBF[LoginInfo]\r\nLnkName=y\r\nMainJpg=0\r\n");
}

TEST_F(ProfileFile, FileWrittenByAnotherProgram)
{
    // Covers spaces around "=", double and single quotes, an uppercase key, an empty value, a ";"
    // in the middle of a value (which is kept, as only a line-leading ";" is a comment), and a
    // section header in lowercase.
    const std::string file =
        "[LoginInfo]\r\n"
        "   LnkName   =   \"\xb5\xe7\xd0\xc5\xb5\xc7\xc2\xbd\xc6\xf7\"   \r\n"
        "CLIENTFILENAME\t=\t'data\\Map01.pak'\r\n"
        "ClientLocalFileName=\r\n"
        "GameListURL = http://example.com/list.txt ; not a comment\r\n"
        "MainJpg =  ' 3 ' \r\n"
        "\r\n"
        "[serverlist]\r\n"
        "GroupCount=1\r\n"
        "Group1=\xcd\xf8\xcd\xa8\xc7\xf8\r\n"
        "ListCount = 1\r\n"
        "ServerName1=\"\xd2\xbb\xc7\xf8\" \r\n";
    put(path(), file);

    const ProfileReader reader(path());
    EXPECT_EQ(reader.readString("LoginInfo", "LnkName"), "\xb5\xe7\xd0\xc5\xb5\xc7\xc2\xbd\xc6\xf7");
    EXPECT_EQ(reader.readString("LoginInfo", "ClientFileName"), "data\\Map01.pak");
    EXPECT_EQ(reader.readString("LoginInfo", "ClientLocalFileName", "d"), "");
    EXPECT_EQ(reader.readString("LoginInfo", "GameListURL"), "http://example.com/list.txt ; not a comment");
    EXPECT_EQ(reader.readString("LoginInfo", "PatchListURL", "none"), "none");
    EXPECT_EQ(reader.readInt("LoginInfo", "MainJpg", 9), 9); // " 3 " inside quotes is not a number
    EXPECT_EQ(reader.readInt("ServerList", "GroupCount"), 1);
    EXPECT_EQ(reader.readString("ServerList", "Group1"), "\xcd\xf8\xcd\xa8\xc7\xf8");
    EXPECT_EQ(reader.readInt("ServerList", "ListCount"), 1);
    EXPECT_EQ(reader.readString("ServerList", "ServerName1"), "\xd2\xbb\xc7\xf8");

    // Saving the server list touches only its own keys.
    ProfileEditor editor(path());
    // These writes must land in the existing [serverlist] section. Changed keys are rewritten in
    // place without their old spacing and quotes, and Group2 is added after the last key.
    // Everything before the section is compared through substr.
    editor.write("ServerList", "GroupCount", "2");
    editor.write("ServerList", "Group2", "\xb6\xfe\xc7\xf8");
    editor.write("ServerList", "ListCount", "1");
    editor.write("ServerList", "ServerName1", "\xd2\xbb\xc7\xf8");
    editor.commit();
    EXPECT_EQ(get(path()),
        file.substr(0, file.find("[serverlist]")) +
            "[serverlist]\r\n"
            "GroupCount=2\r\n"
            "Group1=\xcd\xf8\xcd\xa8\xc7\xf8\r\n"
            "ListCount=1\r\n"
            "ServerName1=\xd2\xbb\xc7\xf8\r\n"
            "Group2=\xb6\xfe\xc7\xf8\r\n");
}

TEST_F(ProfileFile, EditorMatchesSingleWrites)
{
    using Write = std::tuple<std::string, std::string, std::string>;
    // The list mixes case variants of the same names, so the editor must merge them into one
    // section and key just as repeated single writes do.
    const std::vector<Write> writes{
        {"ServerList", "GroupCount", "2"}, {"ServerList", "Group1", "a"}, {"LoginInfo", "LnkName", "x"},
        {"New", "K1", "1"}, {"serverlist", "GROUP1", "b"}, {"New", "k1", "2"}, {"New", "K2", "\xb5\xe7"},
        {"ServerList", "Group2", "c"}, {"Other", "Z", ""}, {"ServerList", "group2", "d"},
        {"A", "X", "first"}, {"a", "Y", "y"}, {"LoginInfo", "MainJpg", "0"}, {"Tail", "T", "t"},
    };
    // The starting files include an empty file, a CR-only file with an orphan key, headers without
    // a line end and duplicate sections.
    const std::vector<std::string> starts{
        "",
        "[LoginInfo]\r\nLnkName=old\r\n\r\n[ServerList]\r\nGroupCount=1\r\nGroup1=z\r\n",
        "[ServerList]\nGroup1=z\n; note\n[LoginInfo]\nMainJpg=3",
        "x=orphan\r[A]\r[ServerList]",
        "[Tail]",
        "[A]\r\nX=1\r\n[a]\r\nY=2\r\n[A]\r\nX=3",
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(testing::PrintToString(start));
        const std::string single = path("single.ini");
        const std::string batched = path("batched.ini");
        put(single, start);
        put(batched, start);
        // The editor is built before any write. The reference file gets the same writes one call
        // at a time.
        ProfileEditor editor(batched);
        for (const auto& [section, key, value] : writes) {
            WriteProfileString(single, section, key, value);
            editor.write(section, key, value);
        }
        EXPECT_EQ(get(batched), start); // nothing reaches the file before commit()
        editor.commit();
        EXPECT_EQ(get(batched), get(single));

        // The editor goes on from what it wrote.
        WriteProfileString(single, "New", "K3", "3");
        WriteProfileString(single, "Last", "L", "l");
        editor.write("New", "K3", "3");
        editor.write("Last", "L", "l");
        editor.commit();
        EXPECT_EQ(get(batched), get(single));
    }
}

TEST_F(ProfileFile, HostileFilesNeitherCrashNorLoseBytes)
{
    // One MiB of repeatable pseudo-random bytes from a linear congruential step; each byte takes
    // bits 23 to 30 of the state.
    std::string garbage(1 << 20, '\0');
    std::uint32_t seed = 12345;
    for (char& c : garbage) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    const std::string hugeValue(4 << 20, '\xb5');
    const std::vector<std::pair<const char*, std::string>> files{
        {"binary garbage", garbage},
        {"garbage with brackets and =", [&] {
             std::string g = garbage;
             for (std::size_t i = 0; i < g.size(); i += 7) g[i] = "[]=\r\n; "[i % 7];
             return g;
         }()},
        {"multi-megabyte lines", "[S]\r\nBig=" + hugeValue + "\r\n[" + hugeValue + "\r\n" + std::string(3 << 20, '=') +
                                     "\r\n" + std::string(3 << 20, ' ')},
        {"lead bytes up to the end", "[\xb5" + std::string(1000, '\x81')},
    };
    // Reading must not crash. Writing a fresh section must keep the original content as an exact
    // prefix of the new file, and the new key must read back case-insensitively.
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        put(path(), content);
        const ProfileReader reader(path());
        (void)reader.readString("S", "Big");
        (void)reader.readInt("ServerList", "GroupCount");
        WriteProfileString(path(), "Fresh Section", "K", "v");
        const std::string out = get(path());
        ASSERT_GE(out.size(), content.size());
        EXPECT_EQ(out.compare(0, content.size(), content), 0);
        EXPECT_EQ(ReadProfileString(path(), "fresh section", "k"), "v");
    }
    // The 4 MiB value from the multi-megabyte case must read back whole.
    put(path(), files[2].second);
    EXPECT_EQ(ReadProfileString(path(), "S", "Big"), hugeValue);
}

TEST_F(ProfileFile, ManyKeysInOneSection)
{
    // A server table of this size is written and read back whole; a quadratic editor or reader
    // would run into the test's time limit here.
    constexpr int kKeys = 60000;
    // ListCount is updated in place. Then 60000 new keys are appended, each is rewritten, and a
    // new Extra section gets 60000 more keys, all before one commit.
    put(path(), "[ServerList]\r\nListCount=0\r\n\r\n[LoginInfo]\r\nLnkName=x\r\n");
    ProfileEditor editor(path());
    editor.write("ServerList", "ListCount", std::to_string(kKeys));
    for (int i = 1; i <= kKeys; ++i) editor.write("ServerList", "ServerName" + std::to_string(i), "name" + std::to_string(i));
    for (int i = 1; i <= kKeys; ++i) editor.write("ServerList", "ServerName" + std::to_string(i), "\xb5\xe7" + std::to_string(i));
    for (int i = 1; i <= kKeys; ++i) editor.write("Extra", "K" + std::to_string(i), std::to_string(i));
    editor.commit();

    const ProfileReader reader(path());
    EXPECT_EQ(reader.readInt("ServerList", "ListCount"), kKeys);
    int wrong = 0;
    for (int i = 1; i <= kKeys; ++i) {
        if (reader.readString("ServerList", "ServerName" + std::to_string(i)) != "\xb5\xe7" + std::to_string(i)) ++wrong;
        if (reader.readInt("extra", "k" + std::to_string(i)) != i) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(reader.readString("LoginInfo", "LnkName"), "x");
    const std::string text = get(path());
    // The new keys must end up after the last key of [ServerList] and before the blank line that
    // precedes [LoginInfo]. The literal is split after "\xb5\xe7" so the hex escape does not
    // swallow the digits that follow.
    EXPECT_NE(text.find("ServerName60000=\xb5\xe7" "60000\r\n\r\n[LoginInfo]\r\n"), std::string::npos);
}

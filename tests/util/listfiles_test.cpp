#include "util/ListFiles.h"
#include "util/HUtil32.h"

#include <gtest/gtest.h>

namespace {

std::string AsFile(std::string_view plain)
{
    return ScrambleText(plain, ListKey()) + "\r\n";
}

} // namespace

TEST(BuildServerListText, HeaderThenJoinedRowsTrimmed)
{
    const std::string text = BuildServerListText({{"A", "B", "1.2.3.4", "7000", "N", "H"}});
    EXPECT_EQ(ServerListHeader().size(), 54u);
    EXPECT_EQ(text, std::string(ServerListHeader()) + "\r\nA|B|1.2.3.4|7000|N|H");

    // Trailing spaces of the last field go, those of other fields stay.
    EXPECT_EQ(BuildServerListText({{"g ", "n", "i", "1", "x", "home  "}}),
        std::string(ServerListHeader()) + "\r\ng |n|i|1|x|home");
    EXPECT_EQ(BuildServerListText({}), ServerListHeader());
}

TEST(SplitLines, AcceptsEveryLineEnd)
{
    const auto lines = SplitLines("a\r\nb\nc\rd\r\n\r\ne");
    const std::vector<std::string_view> expected{"a", "b", "c", "d", "", "e"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(SplitLines("").empty());
    EXPECT_EQ(SplitLines("x\r\n").size(), 1u);
}

TEST(ReadServerList, WhatTheToolWritesIsWhatTheLauncherOffers)
{
    const std::vector<ServerEntry> rows{
        {"\xb5\xe7\xd0\xc5", "S1", "10.0.0.1", "7000", "http://n/1", "http://h/1"},
        {"G", "S2", "host.example", "7100", "", "http://h/2"},   // empty notice: the home page moves left
        {"G", "S3", "1.1.1.1", "7200", "a|b", "h"},              // "|" in a field splits it; extra fields ignored
        {"G", "", "2.2.2.2", "7300", "n", "h"},                  // empty name: the port moves to "n"
    };
    const auto reading = ReadServerList(AsFile(BuildServerListText(rows)), ListKey());
    ASSERT_EQ(reading.servers.size(), 3u);
    EXPECT_EQ(reading.servers[0].group, "\xb5\xe7\xd0\xc5");
    EXPECT_EQ(reading.servers[0].name, "S1");
    EXPECT_EQ(reading.servers[0].ip, "10.0.0.1");
    EXPECT_EQ(reading.servers[0].port, "7000");
    EXPECT_EQ(reading.servers[0].notice, "http://n/1");
    EXPECT_EQ(reading.servers[0].home, "http://h/1");
    EXPECT_EQ(reading.servers[1].notice, "http://h/2");
    EXPECT_EQ(reading.servers[1].home, "");
    EXPECT_EQ(reading.servers[2].notice, "a");
    EXPECT_EQ(reading.servers[2].home, "b");
    // "G|2.2.2.2|7300|n|h": the address becomes the name and "n" the port, which stops the reading.
    EXPECT_FALSE(reading.ok);
    EXPECT_NE(reading.error.find("\"n\""), std::string::npos);
}

TEST(ReadServerList, KeepOrDropAndErrors)
{
    struct Case { std::string plain; bool ok; std::size_t kept; std::size_t dropped; };
    const std::string longLine = "G|S|1.1.1.1|7000|" + std::string(kMaxListLine, 'x');
    const Case cases[] = {
        {";comment\r\n\r\nG|S|1.1.1.1|7000|n|h", true, 1, 0},
        {"|G|S|1.1.1.1|7000", true, 1, 0},                        // leading "|" skipped, notice may be missing
        {"G|S|1.1.1.1||7000|n", true, 1, 0},                      // run of "|" is one separator
        {"G|S|1.1.1.1", true, 0, 1},                              // no port
        {"G|S|1.1.1.1|70x0|n|h", false, 0, 0},                    // port not a number stops the reading
        {"G|S|1.1.1.1|7000|n|h\nG|S|1.1.1.1|abc|n|h\nG|S|2.2.2.2|1|n|h", false, 1, 0},
        {longLine, true, 0, 1},                                   // too long: empty fields
        {longLine.substr(0, kMaxListLine - 1), true, 1, 0},       // one byte under the limit
        {"G|S|1.1.1.1|-7|n|h", true, 1, 0},
    };
    for (const auto& c : cases) {
        const auto r = ReadServerList(AsFile(c.plain), ListKey());
        EXPECT_EQ(r.ok, c.ok) << c.plain.substr(0, 60);
        EXPECT_EQ(r.servers.size(), c.kept) << c.plain.substr(0, 60);
        EXPECT_EQ(r.dropped.size(), c.dropped) << c.plain.substr(0, 60);
        if (!c.ok) EXPECT_NE(r.error.find("not a number"), std::string::npos);
    }
}

TEST(DescrambleListFile, JoinsLinesTrimsAndRejectsOddHex)
{
    const std::string hex = ScrambleText("G|S|1.1.1.1|7000", ListKey());
    EXPECT_EQ(DescrambleListFile("  " + hex + "\r\n\r\n", ListKey()), "G|S|1.1.1.1|7000");
    EXPECT_EQ(DescrambleListFile(hex.substr(1), ListKey()), "");
    EXPECT_EQ(DescrambleListFile(hex.substr(0, 8) + "\r\n" + hex.substr(8), ListKey()), "");
    EXPECT_EQ(DescrambleListFile("", ListKey()), "");
    EXPECT_TRUE(ReadServerList(hex.substr(1), ListKey()).servers.empty());
}

TEST(ReadPatchList, SplitsAtSpacesAndTabsAndFiltersAppliedDigests)
{
    const std::string d1(32, 'a'), d2(32, 'b'), d3(32, 'c');
    const std::string plain =
        ";header line\r\n"
        + MakePatchEntryLine(0, "Data/", "a.dat", d1, "http://x/a.dat") + "\r\n"
        + "  2 \t Map/   pack.zip " + d2 + "  http://x/pack.zip extra fields\r\n"
        + MakePatchEntryLine(0, "./", "my file.txt", d3, "http://x/f") + "\r\n"  // cut at the space
        + "0\tData/\tnodigest\r\n"
        + "\r\n";
    const auto r = ReadPatchList(AsFile(plain), ListKey(), {d1});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].type, 2);
    EXPECT_EQ(r.entries[0].dir, "Map/");
    EXPECT_EQ(r.entries[0].name, "pack.zip");
    EXPECT_EQ(r.entries[0].url, "http://x/pack.zip");
    EXPECT_EQ(r.entries[1].name, "my");
    EXPECT_EQ(r.entries[1].md5, "file.txt");  // the name's second half takes the digest's place
    ASSERT_EQ(r.dropped.size(), 2u);
    EXPECT_EQ(r.dropped[0].reason, "already applied");
}

TEST(ReadPatchList, UpperCaseDigestNeverMatchesAndBadTypeStops)
{
    const std::string lower(32, 'e');
    std::string upper(32, 'E');
    auto r = ReadPatchList(AsFile(MakePatchEntryLine(0, "Data/", "f", upper, "u")), ListKey(), {lower});
    ASSERT_EQ(r.entries.size(), 1u);

    r = ReadPatchList(AsFile("x\tData/\tf\t" + lower + "\tu"), ListKey());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("\"x\""), std::string::npos);

    r = ReadPatchList(AsFile("0\tData/\tf\t" + lower + "\t" + std::string(kMaxListLine, 'u')), ListKey());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.dropped.size(), 1u);
}

TEST(ParseDecimalInt, AcceptsSignedDecimalsThatFit)
{
    struct Case { const char* text; bool ok; int value; };
    const Case cases[] = {
        {"0", true, 0}, {"7000", true, 7000}, {"-12", true, -12}, {"+5", true, 5},
        {"", false, 0}, {"-", false, 0}, {"1a", false, 0}, {" 1", false, 0}, {"0x10", false, 0},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int v = 0;
        EXPECT_EQ(ParseDecimalInt(c.text, v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
    }
}

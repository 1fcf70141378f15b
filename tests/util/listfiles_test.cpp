/*
 * Tests how server and patch lists are written, read and checked. Rows built by
 * BuildServerListText and lines built by MakePatchEntryLine are scrambled by AsFile and read back
 * with ReadServerList or ReadPatchList, which report kept entries, dropped lines with reasons, and
 * whether the reading stopped with an error. The reader tests show how '|' or blank-run splitting
 * and the line length limit move or lose fields. CheckServerEntry, CheckPatchListLine and the
 * address and host checks let the tool refuse rows before publishing them, and ParseDecimalInt's
 * limits are pinned down separately.
 */
#include "util/ListFiles.h"
#include "util/HUtil32.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Turns plain list text into file content: scrambled hex followed by a CRLF.
std::string AsFile(std::string_view plain)
{
    return ScrambleText(plain, ListKey()) + "\r\n";
}

} // namespace

TEST(BuildServerListText, HeaderThenJoinedRowsTrimmed)
{
    const std::string text = BuildServerListText({{"A", "B", "1.2.3.4", "7000", "N", "H"}});
    // The output is a 54-byte header, then one CRLF-separated line per row, with the six fields
    // joined by '|'.
    EXPECT_EQ(ServerListHeader().size(), 54u);
    EXPECT_EQ(text, std::string(ServerListHeader()) + "\r\nA|B|1.2.3.4|7000|N|H");

    // Trailing spaces of the last field go, those of other fields stay.
    EXPECT_EQ(BuildServerListText({{"g ", "n", "i", "1", "x", "home  "}}),
        std::string(ServerListHeader()) + "\r\ng |n|i|1|x|home");
    // With no rows only the header is written, with no line end after it.
    EXPECT_EQ(BuildServerListText({}), ServerListHeader());
}

TEST(SplitLines, AcceptsEveryLineEnd)
{
    // CRLF, a lone LF and a lone CR each end a line. The blank line between two CRLFs comes back
    // as "", but an ending line break adds no empty last line.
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
    // Four rows are written and three servers come back, because the fourth row stops the reading.
    ASSERT_EQ(reading.servers.size(), 3u);
    EXPECT_EQ(reading.servers[0].group, "\xb5\xe7\xd0\xc5");
    EXPECT_EQ(reading.servers[0].name, "S1");
    EXPECT_EQ(reading.servers[0].ip, "10.0.0.1");
    EXPECT_EQ(reading.servers[0].port, "7000");
    EXPECT_EQ(reading.servers[0].notice, "http://n/1");
    EXPECT_EQ(reading.servers[0].home, "http://h/1");
    // Runs of '|' count as one separator, so the empty notice vanishes and the home page moves
    // into the notice field.
    EXPECT_EQ(reading.servers[1].notice, "http://h/2");
    EXPECT_EQ(reading.servers[1].home, "");
    // "a|b" fills notice and home, and the row's own "h" becomes a seventh field that is ignored.
    EXPECT_EQ(reading.servers[2].notice, "a");
    EXPECT_EQ(reading.servers[2].home, "b");
    // "G|2.2.2.2|7300|n|h": the address becomes the name and "n" the port, which stops the reading.
    EXPECT_FALSE(reading.ok);
    // The error text quotes the value that failed to read as a number.
    EXPECT_NE(reading.error.find("\"n\""), std::string::npos);
}

TEST(ReadServerList, KeepOrDropAndErrors)
{
    struct Case { std::string plain; bool ok; std::size_t kept; std::size_t dropped; };
    // The prefix is 17 bytes, so this line is kMaxListLine + 17 bytes long, over the limit. The
    // case cut to kMaxListLine - 1 bytes is kept.
    const std::string longLine = "G|S|1.1.1.1|7000|" + std::string(kMaxListLine, 'x');
    // A negative port is accepted by the reader, since only non-numeric text stops it, while
    // CheckServerEntry refuses any sign. In the three-line case the first row is kept, the second
    // stops the reading, and the third is never read.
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
        // Failure messages show at most 60 bytes so the long-line cases stay readable.
        EXPECT_EQ(r.ok, c.ok) << c.plain.substr(0, 60);
        EXPECT_EQ(r.servers.size(), c.kept) << c.plain.substr(0, 60);
        EXPECT_EQ(r.dropped.size(), c.dropped) << c.plain.substr(0, 60);
        // Every case that stops the reading reports "not a number".
        if (!c.ok) EXPECT_NE(r.error.find("not a number"), std::string::npos);
    }
}

TEST(DescrambleListFile, JoinsLinesTrimsAndRejectsOddHex)
{
    const std::string hex = ScrambleText("G|S|1.1.1.1|7000", ListKey());
    // Spaces around the hex and blank lines after it are removed before descrambling.
    EXPECT_EQ(DescrambleListFile("  " + hex + "\r\n\r\n", ListKey()), "G|S|1.1.1.1|7000");
    EXPECT_EQ(DescrambleListFile(hex.substr(1), ListKey()), "");
    // A line break inside the hex also gives empty text, even though both pieces have an even
    // length.
    EXPECT_EQ(DescrambleListFile(hex.substr(0, 8) + "\r\n" + hex.substr(8), ListKey()), "");
    EXPECT_EQ(DescrambleListFile("", ListKey()), "");
    // The server reader returns no servers at all for odd hex.
    EXPECT_TRUE(ReadServerList(hex.substr(1), ListKey()).servers.empty());
}

TEST(ReadPatchList, SplitsAtSpacesAndTabsAndFiltersAppliedDigests)
{
    const std::string d1(32, 'a'), d2(32, 'b'), d3(32, 'c');
    // Fields are split at runs of spaces and tabs, and fields after the fifth are ignored. The
    // entry with d1 is already applied, and the three-field line is dropped.
    const std::string plain =
        ";header line\r\n"
        + MakePatchEntryLine(0, "Data/", "a.dat", d1, "http://x/a.dat") + "\r\n"
        + "  2 \t Map/   pack.zip " + d2 + "  http://x/pack.zip extra fields\r\n"
        + MakePatchEntryLine(0, "./", "my file.txt", d3, "http://x/f") + "\r\n"  // cut at the space
        + "0\tData/\tnodigest\r\n"
        + "\r\n";
    // The third argument lists digests that are already applied; entries carrying one are dropped
    // with a reason.
    const auto r = ReadPatchList(AsFile(plain), ListKey(), {d1});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].type, 2);
    EXPECT_EQ(r.entries[0].dir, "Map/");
    EXPECT_EQ(r.entries[0].name, "pack.zip");
    EXPECT_EQ(r.entries[0].url, "http://x/pack.zip");
    EXPECT_EQ(r.entries[1].name, "my");
    // The space splits the name, so every later field moves one place left and the URL field
    // receives d3.
    EXPECT_EQ(r.entries[1].md5, "file.txt");  // the name's second half takes the digest's place
    ASSERT_EQ(r.dropped.size(), 2u);
    // Two lines are dropped: first the applied d1 entry, then the line with only three fields.
    EXPECT_EQ(r.dropped[0].reason, "already applied");
}

TEST(ReadPatchList, UpperCaseDigestNeverMatchesAndBadTypeStops)
{
    const std::string lower(32, 'e');
    std::string upper(32, 'E');
    // Applied digests are compared exactly, so an upper-case digest does not match its lower-case
    // twin and the entry is kept.
    auto r = ReadPatchList(AsFile(MakePatchEntryLine(0, "Data/", "f", upper, "u")), ListKey(), {lower});
    ASSERT_EQ(r.entries.size(), 1u);

    // A type that is not a number stops the reading, and the error quotes it.
    r = ReadPatchList(AsFile("x\tData/\tf\t" + lower + "\tu"), ListKey());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("\"x\""), std::string::npos);

    // An overlong patch line is dropped, and the reading stays ok.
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

// Rows the tool may publish: the launcher must read each field where it was written.
TEST(CheckServerEntry, RefusesWhatTheReaderWouldMisread)
{
    const ServerEntry good{"G", "S1", "game.example.com", "7000", "http://n/", "http://h/"};
    struct Case {
        const char* label;
        ServerEntry entry;
        std::optional<ServerEntryProblem> problem;
    };
    // Copies the good row and replaces one member, chosen by pointer to member, so each case
    // differs from the good row in a single field.
    const auto with = [&](auto member, std::string value) {
        ServerEntry e = good;
        e.*member = std::move(value);
        return e;
    };
    // Apart from the name, the good row holds 1 + 16 + 4 + 9 + 9 bytes plus 5 separators, 44 bytes
    // in all, so a name of kMaxListLine - 1 - 44 bytes makes a line one byte under the reader's
    // limit.
    const Case cases[] = {
        {"good row", good, std::nullopt},
        {"empty home page is the last field", with(&ServerEntry::home, ""), std::nullopt},
        {"trailing line break of the last field is trimmed", with(&ServerEntry::home, "http://h/ \r\n"), std::nullopt},
        {"GBK name", with(&ServerEntry::name, "\xb5\xe7\xd0\xc5"), std::nullopt},
        {"bar in the group", with(&ServerEntry::group, "G|x"), ServerEntryProblem{ServerField::Group, FieldProblem::Separator}},
        {"bar in the notice", with(&ServerEntry::notice, "http://n/?a|b"), ServerEntryProblem{ServerField::Notice, FieldProblem::Separator}},
        {"empty group", with(&ServerEntry::group, ""), ServerEntryProblem{ServerField::Group, FieldProblem::Empty}},
        {"empty name shifts the address", with(&ServerEntry::name, ""), ServerEntryProblem{ServerField::Name, FieldProblem::Empty}},
        {"empty notice shifts the home page", with(&ServerEntry::notice, ""), ServerEntryProblem{ServerField::Notice, FieldProblem::Empty}},
        {"line feed inside the address", with(&ServerEntry::ip, "1.2.3.4\n"), ServerEntryProblem{ServerField::Ip, FieldProblem::ControlByte}},
        {"tab inside the home page", with(&ServerEntry::home, "http://h/\tx"), ServerEntryProblem{ServerField::Home, FieldProblem::ControlByte}},
        {"host with a space", with(&ServerEntry::ip, "a b"), ServerEntryProblem{ServerField::Ip, FieldProblem::NotAHost}},
        {"port text", with(&ServerEntry::port, "70a0"), ServerEntryProblem{ServerField::Port, FieldProblem::NotAPort}},
        {"port 0", with(&ServerEntry::port, "0"), ServerEntryProblem{ServerField::Port, FieldProblem::NotAPort}},
        {"port 65536", with(&ServerEntry::port, "65536"), ServerEntryProblem{ServerField::Port, FieldProblem::NotAPort}},
        {"signed port", with(&ServerEntry::port, "+80"), ServerEntryProblem{ServerField::Port, FieldProblem::NotAPort}},
        {"group read as a comment", with(&ServerEntry::group, ";G"), ServerEntryProblem{ServerField::Group, FieldProblem::Comment}},
        {"notice without a scheme", with(&ServerEntry::notice, "n.example.com/"), ServerEntryProblem{ServerField::Notice, FieldProblem::NotAWebAddress}},
        {"home page without a scheme", with(&ServerEntry::home, "www.example.com"), ServerEntryProblem{ServerField::Home, FieldProblem::NotAWebAddress}},
        {"notice with a space at the end", with(&ServerEntry::notice, "http://n/ "), ServerEntryProblem{ServerField::Notice, FieldProblem::AddressBlank}},
        {"notice without a host", with(&ServerEntry::notice, "http:///n"), ServerEntryProblem{ServerField::Notice, FieldProblem::AddressNoHost}},
        {"line one byte under the reader's limit", with(&ServerEntry::name, std::string(kMaxListLine - 1 - 44, 'n')), std::nullopt},
        {"line at the reader's limit", with(&ServerEntry::name, std::string(kMaxListLine - 44, 'n')), ServerEntryProblem{ServerField::Name, FieldProblem::LineTooLong}},
    };
    for (const Case& c : cases) {
        // The result names the offending field and the kind of problem, or is empty when the row
        // would read back exactly as written.
        const auto problem = CheckServerEntry(c.entry);
        ASSERT_EQ(problem.has_value(), c.problem.has_value()) << c.label;
        if (problem) {
            EXPECT_EQ(problem->field, c.problem->field) << c.label;
            EXPECT_EQ(problem->problem, c.problem->problem) << c.label;
        }
    }
    // 65535 is the highest port accepted; 0 and 65536 are refused above.
    EXPECT_EQ(ParsePort("65535"), 65535);
    // What is wrong with an address, so the tool can say it.
    const std::pair<const char*, AddressProblem> addresses[] = {
        {"http://h/List.txt", AddressProblem::None}, {"HTTPS://h:8080/a?b=1", AddressProblem::None},
        {"127.0.0.1:8765/List.txt", AddressProblem::Scheme}, {"ftp://h/List.txt", AddressProblem::Scheme},
        {"http://", AddressProblem::NoHost}, {"http:///List.txt", AddressProblem::NoHost},
        {"http://:80/List.txt", AddressProblem::NoHost}, {"http://?x", AddressProblem::NoHost},
        {"http://h /List.txt", AddressProblem::Blank}, {"http://h/List.txt ", AddressProblem::Blank},
        {" ftp://h/", AddressProblem::Blank},
    };
    // The scheme must be http or https in any case, and the host must be non-empty, so a port or
    // query alone is no host. A space anywhere is reported as Blank, even ahead of a bad scheme.
    for (const auto& [address, problem] : addresses) {
        EXPECT_EQ(WebAddressProblem(address, true), problem) << address;
        // IsListAddress agrees with WebAddressProblem called with a host required.
        EXPECT_EQ(IsListAddress(address), problem == AddressProblem::None) << address;
    }
    EXPECT_EQ(WebAddressProblem("http://?x", false), AddressProblem::None);  // a page needs no host name
    // Accepted hosts are either four dot-separated numbers from 0 to 255 without leading zeros, or
    // names whose labels use letters, digits and inner hyphens. Empty labels, a trailing dot,
    // underscores, an edge hyphen and a bare number are refused.
    for (const char* host : {"10.0.0.1", "255.255.255.255", "game-1.example.com", "localhost", "1a.example"})
        EXPECT_TRUE(IsConnectableHost(host)) << host;
    for (const char* host : {"10.0.0.300", "10.0.1", "1.2.3.4.5", "010.0.0.1", "a..b", "-a.example", "a-.example",
             "a.example.", "under_score.example", "123"})
        EXPECT_FALSE(IsConnectableHost(host)) << host;
    // Only the last line loses its trailing bytes to the trim: elsewhere a TAB stays in the field.
    const ServerEntry tabEnd = with(&ServerEntry::home, "http://h/\t");
    // The second argument says whether the row is the last line, where the reader's trim removes
    // the trailing tab; elsewhere the tab stays and is a control byte.
    EXPECT_FALSE(CheckServerEntry(tabEnd, true));
    ASSERT_TRUE(CheckServerEntry(tabEnd, false));
    EXPECT_EQ(CheckServerEntry(tabEnd, false)->problem, FieldProblem::ControlByte);
}

TEST(CheckPatchListLine, FiveFieldsEveryLauncherReadsAlike)
{
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // Joins the five fields with single tabs, the form the launcher reads.
    const auto line = [&](std::string type, std::string dir, std::string name, std::string digest, std::string url) {
        return type + "\t" + dir + "\t" + name + "\t" + digest + "\t" + url;
    };
    struct Case {
        const char* label;
        std::string line;
        PatchLineProblem problem;
    };
    // Only types "0", "1" and "2" pass. Folders must be relative, with no "..", leading '/' or
    // device name. Names must be plain file names. Digests must be 32 lower-case hex digits.
    // Addresses need http or https and a host. Comment, empty and blank lines pass unchecked.
    const Case cases[] = {
        {"composer line", line("0", "Data/", "a.dat", md5, "http://h/a.dat"), PatchLineProblem::None},
        {"launcher folder", line("1", "./", "launcher.exe", md5, "HTTPS://h/l.exe"), PatchLineProblem::None},
        {"nested folder typed by hand", line("2", "Data/Sub", "p.zip", md5, "http://h/p.zip"), PatchLineProblem::None},
        {"GBK folder", line("0", "\xca\xfd\xbe\xdd/", "a", md5, "http://h/a"), PatchLineProblem::None},
        {"comment", ";" + line("9", "..", "", "", ""), PatchLineProblem::None},
        {"empty", "", PatchLineProblem::None},
        {"blank", " \t ", PatchLineProblem::None},
        {"space in the name", line("0", "Data/", "patch data.bin", md5, "http://h/x"), PatchLineProblem::FieldCount},
        {"four fields", line("0", "Data/", "a", md5, ""), PatchLineProblem::FieldCount},
        {"type 3", line("3", "Data/", "a", md5, "http://h/a"), PatchLineProblem::Type},
        {"type text", line("x", "Data/", "a", md5, "http://h/a"), PatchLineProblem::Type},
        {"type 00", line("00", "Data/", "a", md5, "http://h/a"), PatchLineProblem::Type},
        {"parent folder", line("0", "../", "a", md5, "http://h/a"), PatchLineProblem::Directory},
        {"absolute folder", line("0", "/etc/", "a", md5, "http://h/a"), PatchLineProblem::Directory},
        {"device folder", line("0", "CON/", "a", md5, "http://h/a"), PatchLineProblem::Directory},
        {"name with a folder", line("0", "Data/", "x/a", md5, "http://h/a"), PatchLineProblem::Name},
        {"device name", line("0", "Data/", "aux.txt", md5, "http://h/a"), PatchLineProblem::Name},
        {"escape in the name", line("0", "Data/", "a\x1b[2J", md5, "http://h/a"), PatchLineProblem::Name},
        {"upper-case digest", line("0", "Data/", "a", "0123456789ABCDEF0123456789ABCDEF", "http://h/a"), PatchLineProblem::Digest},
        {"short digest", line("0", "Data/", "a", md5.substr(1), "http://h/a"), PatchLineProblem::Digest},
        {"ftp address", line("0", "Data/", "a", md5, "ftp://h/a"), PatchLineProblem::Address},
        {"file address", line("0", "Data/", "a", md5, "file:///etc/passwd"), PatchLineProblem::Address},
        {"address without host", line("0", "Data/", "a", md5, "http://"), PatchLineProblem::Address},
        {"too long", line("0", "Data/", "a", md5, "http://h/" + std::string(kMaxListLine, 'u')), PatchLineProblem::TooLong},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckPatchListLine(c.line), c.problem) << c.label;
}

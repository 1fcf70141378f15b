// Downloaded list files that are broken or huge: each gives the outcome the launcher promises
// (an empty text, a dropped line, or every entry) and never a hang or a crash.
#include "util/HUtil32.h"
#include "util/ListFiles.h"

#include <gtest/gtest.h>

namespace {

// Wraps plain text the way a downloaded list arrives: scrambled with the list key into hex text,
// followed by a CRLF that the readers must tolerate.
std::string AsFile(std::string_view plain)
{
    return ScrambleText(plain, ListKey()) + "\r\n";
}

// A server line of exactly `length` bytes, padded in its last field.
std::string ServerLineOf(std::size_t length)
{
    // The prefix is 19 bytes, so the home field receives length - 19 bytes of 'h'; callers must
    // pass a length of at least 19.
    std::string line = "G|S|1.1.1.1|7000|n|";
    line.append(length - line.size(), 'h');
    return line;
}

std::string PatchLineOf(std::size_t length)
{
    // The prefix is 47 bytes (1 + 1 + 5 + 1 + 5 + 1 + 32 + 1), so the URL field receives length -
    // 47 bytes of 'u'; callers must pass at least 47.
    std::string line = "0\tData/\tf.dat\t" + std::string(32, 'a') + "\t";
    line.append(length - line.size(), 'u');
    return line;
}

} // namespace

TEST(HostileLists, BrokenHexGivesNothingForBothLists)
{
    // Both texts are scrambled with no trailing line end, and each case below spoils them in a
    // different way before they reach the readers.
    const std::string good = ScrambleText("G|S|1.1.1.1|7000|n|h", ListKey());
    const std::string patch = ScrambleText(MakePatchEntryLine(0, "Data/", "f", std::string(32, 'a'), "u"), ListKey());
    const struct { const char* name; std::string server, patch; } cases[] = {
        {"odd length", good + "0", patch + "0"},
        {"one digit short", good.substr(0, good.size() - 1), patch.substr(0, patch.size() - 1)},
        {"not a hex digit", "zz" + good, "zz" + patch},
        {"NUL inside", good.substr(0, 4) + std::string(2, '\0') + good.substr(4),
            patch.substr(0, 4) + std::string(2, '\0') + patch.substr(4)},
        {"high bytes", "\xb5\xe7" + good, "\xb5\xe7" + patch},
        {"blank", " \r\n\t\r\n", " \r\n\t\r\n"},
    };
    // Unreadable hex is not reported as an error: each reader stays ok and returns an empty list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerListReading servers = ReadServerList(c.server, ListKey());
        EXPECT_TRUE(servers.ok);
        EXPECT_TRUE(servers.servers.empty());
        const PatchListReading patches = ReadPatchList(c.patch, ListKey());
        EXPECT_TRUE(patches.ok);
        EXPECT_TRUE(patches.entries.empty());
    }
}

TEST(HostileLists, LineLengthLimitForBothLists)
{
    // A line of kMaxListLine bytes or more reads as empty fields and is dropped; the line before
    // and after it are still read.
    const struct { std::size_t length; bool kept; } cases[] = {
        {kMaxListLine - 1, true}, {kMaxListLine, false}, {kMaxListLine + 1, false}, {5 << 20, false},
    };
    // With kMaxListLine = L, a line of L - 1 bytes is kept, while lines of L, L + 1 and 5 MiB are
    // dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The lines around the long one fix the first and last names, so a dropped middle line
        // shows up as a count of 2 with B and D at the ends.
        const std::string before = "A|B|2.2.2.2|1|n|h", after = "C|D|3.3.3.3|2|n|h";
        const ServerListReading servers =
            ReadServerList(AsFile(before + "\r\n" + ServerLineOf(c.length) + "\r\n" + after), ListKey());
        ASSERT_TRUE(servers.ok) << servers.error;
        ASSERT_EQ(servers.servers.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(servers.servers.front().name, "B");
        EXPECT_EQ(servers.servers.back().name, "D");
        // The kept line's home field holds everything after the 19-byte prefix. A dropped line is
        // reported with its 1-based number, 2.
        if (c.kept) EXPECT_EQ(servers.servers[1].home.size(), c.length - 19);
        else EXPECT_EQ(servers.dropped.at(0).lineNumber, 2u);

        const std::string digest(32, 'b');
        // The patch list has one ordinary entry and then the long line, so only entries[0] is
        // checked for every length.
        const PatchListReading patches = ReadPatchList(AsFile(MakePatchEntryLine(1, "Map/", "m", digest, "u") + "\r\n" +
                                                              PatchLineOf(c.length)), ListKey());
        ASSERT_TRUE(patches.ok) << patches.error;
        ASSERT_EQ(patches.entries.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(patches.entries[0].md5, digest);
        if (c.kept) EXPECT_EQ(patches.entries[1].url.size(), c.length - 47);
    }
}

TEST(HostileLists, HundredThousandEntriesAllArrive)
{
    constexpr int kEntries = 100000;
    std::vector<ServerEntry> entries;
    // The list starts with a ';' comment line, which the reader skips and does not count as a
    // dropped entry.
    std::string patchPlain = ";header\r\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        // Names, ports and homes all carry the index, so any lost, reordered or mixed-up row
        // changes the count of wrong rows.
        entries.push_back({"G" + std::to_string(i % 9), "S" + n, "10.0.0.1", std::to_string(i), "n" + n, "h" + n});
        // The digest is 31 'a' followed by the index's last digit, so exactly the indices ending
        // in 0 carry the digest that is marked as applied below.
        patchPlain += MakePatchEntryLine(i % 3, "Data/", "f" + n + ".dat", std::string(31, 'a') + char('0' + i % 10),
                          "http://x/" + n) + "\r\n";
    }

    const ServerListReading servers = ReadServerList(AsFile(BuildServerListText(entries)), ListKey());
    ASSERT_TRUE(servers.ok) << servers.error;
    // BuildServerListText puts a header line first, and the reader must skip it and return the
    // 100000 rows in order.
    ASSERT_EQ(servers.servers.size(), std::size_t(kEntries));
    int wrong = 0;
    for (int i = 0; i < kEntries; ++i) {
        const ServerEntry& s = servers.servers[i];
        if (s.name != entries[i].name || s.port != entries[i].port || s.home != entries[i].home) ++wrong;
    }
    EXPECT_EQ(wrong, 0);

    // Digests ending in 0 were applied before and are skipped: one in ten.
    const PatchListReading patches = ReadPatchList(AsFile(patchPlain), ListKey(), {std::string(31, 'a') + '0'});
    ASSERT_TRUE(patches.ok) << patches.error;
    // 100000 - 10000 = 90000 entries kept, and 10000 dropped as already applied.
    EXPECT_EQ(patches.entries.size(), std::size_t(kEntries - kEntries / 10));
    EXPECT_EQ(patches.dropped.size(), std::size_t(kEntries / 10));
    // Index 99999 ends in 9, so it is not filtered, and the last entry shows the order survived to
    // the end.
    EXPECT_EQ(patches.entries.back().name, "f" + std::to_string(kEntries - 1) + ".dat");
    EXPECT_EQ(patches.entries.back().url, "http://x/" + std::to_string(kEntries - 1));
}

// List.txt arrives over the network. The input is read both as the downloaded file itself (so
// descrambling sees any bytes) and as the plain text of a file scrambled with the list key (so
// the line reader sees any text).
#include "ListCheck.h"

#include <string>
#include <vector>

namespace {

ServerListReading CheckReading(std::string_view fileContent, const std::string& key)
{
    const ServerListReading r = ReadServerList(fileContent, key);
    const std::string plain = DescrambleListFile(fileContent, key);
    FUZZ_REQUIRE(r.ok == r.error.empty());
    for (const ServerEntry& e : r.servers) {
        FUZZ_REQUIRE(!e.group.empty() && !e.ip.empty() && !e.port.empty());
        int port = 0;
        FUZZ_REQUIRE(ParseDecimalInt(e.port, port));
        for (const std::string* f : {&e.group, &e.name, &e.ip, &e.port, &e.notice, &e.home})
            FUZZ_REQUIRE(!HoldsAny(*f, "|\r\n"));
    }
    CheckDropped(r.dropped, plain);
    if (r.ok) FUZZ_REQUIRE(r.servers.size() + r.dropped.size() == CountedLines(plain));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string key = ListKey();

    CheckReading(input, key);

    CheckScrambleRoundTrip(input, key);
    const ServerListReading first = CheckReading(ScrambleText(input, key), key);

    // A list the tool builds from the servers it read is read back to the same servers. Only rows
    // the tool itself would write take part: every field filled (runs of "|" count as one) and no
    // group that would make the line a comment.
    std::vector<ServerEntry> rows;
    for (const ServerEntry& e : first.servers)
        if (!e.name.empty() && !e.notice.empty() && !e.home.empty() && e.group[0] != ';') rows.push_back(e);
    const ServerListReading again = ReadServerList(ScrambleText(BuildServerListText(rows), key), key);
    FUZZ_REQUIRE(again.ok && again.servers.size() == rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ServerEntry& a = rows[i];
        const ServerEntry& b = again.servers[i];
        FUZZ_REQUIRE(a.group == b.group && a.name == b.name && a.ip == b.ip && a.port == b.port && a.notice == b.notice);
        // The built text is trimmed, which may take blanks from the end of the last row.
        if (i + 1 < rows.size()) FUZZ_REQUIRE(a.home == b.home);
        else FUZZ_REQUIRE(a.home.starts_with(b.home) && TrimText(a.home.substr(b.home.size())).empty());
    }
    return 0;
}

// PatchList.txt arrives over the network. The input is read both as the downloaded file itself
// (so descrambling sees any bytes) and as the plain text of a file scrambled with the list key (so
// the line reader sees any text).
#include "ListCheck.h"

#include <set>
#include <string>

namespace {

void CheckReading(std::string_view fileContent, const std::string& key)
{
    const PatchListReading r = ReadPatchList(fileContent, key);
    const std::string plain = DescrambleListFile(fileContent, key);
    FUZZ_REQUIRE(r.ok == r.error.empty());
    for (const PatchEntry& e : r.entries) {
        FUZZ_REQUIRE(!e.dir.empty() && !e.md5.empty());
        for (const std::string* f : {&e.dir, &e.name, &e.md5, &e.url})
            FUZZ_REQUIRE(!HoldsAny(*f, " \t\r\n"));
    }
    CheckDropped(r.dropped, plain);
    if (r.ok) FUZZ_REQUIRE(r.entries.size() + r.dropped.size() == CountedLines(plain));

    // Marking a digest as applied drops exactly the entries carrying it, and changes nothing else.
    if (r.entries.empty()) return;
    const std::string digest = r.entries.front().md5;
    const PatchListReading skipping = ReadPatchList(fileContent, key, {digest});
    FUZZ_REQUIRE(skipping.ok == r.ok && skipping.error == r.error);
    std::size_t j = 0;
    for (const PatchEntry& e : r.entries) {
        if (e.md5 == digest) continue;
        FUZZ_REQUIRE(j < skipping.entries.size());
        const PatchEntry& s = skipping.entries[j++];
        FUZZ_REQUIRE(s.type == e.type && s.dir == e.dir && s.name == e.name && s.md5 == e.md5 && s.url == e.url);
    }
    FUZZ_REQUIRE(j == skipping.entries.size());
    FUZZ_REQUIRE(skipping.dropped.size() == r.dropped.size() + (r.entries.size() - j));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string key = ListKey();

    CheckReading(input, key);

    CheckScrambleRoundTrip(input, key);
    CheckReading(ScrambleText(input, key), key);
    return 0;
}

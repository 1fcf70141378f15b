// The archive reader on archives written byte by byte, honest and lying.
#include "CoreTestSupport.h"

#include "Limits.h"
#include "Zip.h"

#include <gtest/gtest.h>

namespace {

struct Unpacked {
    bool ok = true;
    std::string error;
    std::map<std::string, std::string> files;
};

// Reads the central directory, then streams every entry into a map keyed by name. On the first
// failure it returns ok false with the error (prefixed by the entry name when an entry fails) plus
// the files already read.
Unpacked UnpackAll(const std::string& bytes, std::uint64_t maxEntries = kMaxArchiveEntries)
{
    Unpacked result;
    MemoryZipSource source(bytes);
    const ZipListing listing = ReadZipDirectory(source, maxEntries);
    if (!listing.ok) return {false, listing.error, {}};
    for (const ZipEntry& e : listing.entries) {
        std::string data, error;
        // The sink appends each chunk and returns true so reading continues to the end of the
        // entry.
        if (!ReadZipEntry(source, e, [&](const char* p, std::size_t n, std::string&) {
                data.append(p, n);
                return true;
            }, error))
            return {false, e.name + ": " + error, result.files};
        result.files[e.name] = data;
    }
    return result;
}

} // namespace

TEST(ZipReader, ReadsStoredDeflatedAndZip64Archives)
{
    std::string random(300000, '\0');
    unsigned state = 1;
    // A fixed-seed generator makes pseudo-random bytes that are the same on every run, so the
    // deflated entry holds data that compresses poorly.
    for (char& c : random) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    const std::vector<ZipItem> items = {{"stored.txt", "stored bytes", false}, {"deflated.bin", random}, {"empty", ""},
        {"dir/", ""}, {"dir/zeros", std::string(1 << 20, '\0')}};
    // Each item list is written twice, once with plain records and once with ZIP64 records, and
    // both must unpack identically.
    for (const bool zip64 : {false, true}) {
        const Unpacked u = UnpackAll(MakeZipBytes(items, zip64));
        ASSERT_TRUE(u.ok) << u.error;
        EXPECT_EQ(u.files.at("stored.txt"), "stored bytes");
        EXPECT_EQ(u.files.at("deflated.bin"), random);
        EXPECT_EQ(u.files.at("empty"), "");
        EXPECT_EQ(u.files.at("dir/zeros"), std::string(1 << 20, '\0'));
    }
}

TEST(ZipReader, ReadsNamesAsUtf8OrElseGbk)
{
    MemoryZipSource source(MakeZipBytes({{"\xb5\xd8\xcd\xbc.map", "gbk"}, {"\xe5\x90\x8d.map", "utf8"},
        {"bad\xff.map", "neither"}, {"folder\\", ""}}));
    const ZipListing listing = ReadZipDirectory(source, 10);
    ASSERT_TRUE(listing.ok) << listing.error;
    // The first name is not valid UTF-8, so it is decoded as GBK and returned as UTF-8, while the
    // valid UTF-8 name stays unchanged.
    EXPECT_EQ(listing.entries[0].name, "\xe5\x9c\xb0\xe5\x9b\xbe.map");
    EXPECT_EQ(listing.entries[1].name, "\xe5\x90\x8d.map");
    // The third name fits neither encoding, so the entry is kept but marked as not exact.
    EXPECT_FALSE(listing.entries[2].nameIsExact);
    // A name ending in a backslash still counts as a folder.
    EXPECT_TRUE(listing.entries[3].folder);
}

TEST(ZipReader, RefusesArchivesThatLie)
{
    struct Row {
        const char* what;
        std::string bytes;
        std::string error;
    };
    const std::string good = MakeZipBytes({{"a.txt", "alpha alpha alpha"}});
    std::string truncatedData = good;
    truncatedData.erase(40, 10);   // inside the entry's data: offsets after it no longer hold
    std::string badDeflate = MakeZipBytes({{"a.txt", std::string(5000, 'a')}});
    // The local header is 30 bytes and the name "a.txt" is 5, so byte 35 is the first byte of the
    // compressed data, and flipping bits there breaks the deflate stream.
    badDeflate[30 + 5] ^= 0x55;
    // Eleven entries against the limit of 10 used in the loop below.
    std::vector<ZipItem> many(11, ZipItem{"x", "x"});
    const Row rows[] = {
        {"empty input", "", "too short"},
        {"text", std::string(100, 'z'), "not a ZIP archive"},
        {"CRC-32 differs", MakeZipBytes({Lying("a", "data", [](ZipItem& i) { i.statedCrc = 0xdeadbeef; })}), "CRC-32"},
        {"more data than stated", MakeZipBytes({Lying("a", std::string(100000, 'a'), [](ZipItem& i) { i.statedSize = 10; })}), "more than its stated size"},
        {"less data than stated", MakeZipBytes({Lying("a", "abc", [](ZipItem& i) { i.statedSize = 10; })}), "not its stated 10"},
        {"stored sizes differ", MakeZipBytes({Lying("a", "abc", [](ZipItem& i) { i.deflate = false; i.statedSize = 5; })}), "sizes differ"},
        {"encrypted", MakeZipBytes({Lying("a", "abc", [](ZipItem& i) { i.encrypted = true; })}), "encrypted"},
        {"unknown method", MakeZipBytes({Lying("a", "abc", [](ZipItem& i) { i.method = 12; })}), "method 12"},
        {"damaged deflate data", badDeflate, "a.txt"},
        {"entry data cut out", truncatedData, ""},
        {"more entries than allowed", MakeZipBytes(many), "more than the limit of 10"},
    };
    for (const Row& r : rows) {
        // The expected error only has to appear inside the actual one; the empty string for the
        // cut-out row matches any error, so that row only checks the failure.
        const Unpacked u = UnpackAll(r.bytes, 10);
        EXPECT_FALSE(u.ok) << r.what;
        EXPECT_NE(u.error.find(r.error), std::string::npos) << r.what << ": " << u.error;
    }
}

TEST(ZipReader, StopsWhenTheSinkRefuses)
{
    MemoryZipSource source(MakeZipBytes({{"a", std::string(1 << 20, 'a')}}));
    const ZipListing listing = ReadZipDirectory(source, 10);
    ASSERT_TRUE(listing.ok);
    std::uint64_t seen = 0;
    std::string error;
    EXPECT_FALSE(ReadZipEntry(source, listing.entries[0], [&](const char*, std::size_t n, std::string& e) {
        seen += n;
        e = "no space";
        // A megabyte of data guarantees the running count passes 1000, so the sink refuses. Its
        // message must come back unchanged through error.
        return seen < 1000;
    }, error));
    EXPECT_EQ(error, "no space");
}

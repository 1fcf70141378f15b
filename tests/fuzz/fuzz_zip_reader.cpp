// The launcher's ZIP reader on any bytes: it must never read outside the input, never hand out
// more bytes than an entry states, and accept an entry only when its bytes and CRC-32 are right.
#include "FuzzCheck.h"
#include "Zip.h"

#include <zlib.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryZipSource source(std::string(reinterpret_cast<const char*>(data), size));
    const ZipListing listing = ReadZipDirectory(source, 1000);
    if (!listing.ok) {
        FUZZ_REQUIRE(!listing.error.empty());
        return 0;
    }
    FUZZ_REQUIRE(listing.entries.size() <= 1000);
    std::size_t tried = 0;
    for (const ZipEntry& entry : listing.entries) {
        if (++tried > 64) break;
        // The fuzzer's inputs are small; an entry stating more than this is read until the cap.
        constexpr std::uint64_t kCap = 16u << 20;
        std::uint64_t produced = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        std::string error;
        const bool ok = ReadZipEntry(source, entry, [&](const char* p, std::size_t n, std::string& sinkError) {
            FUZZ_REQUIRE(n > 0);
            produced += n;
            FUZZ_REQUIRE(produced <= entry.size);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
            if (produced > kCap) {
                sinkError = "cap";
                return false;
            }
            return true;
        }, error);
        if (ok) {
            FUZZ_REQUIRE(produced == entry.size);
            FUZZ_REQUIRE(static_cast<std::uint32_t>(crc) == entry.crc32);
            FUZZ_REQUIRE(!entry.encrypted && (entry.method == 0 || entry.method == 8));
        } else {
            FUZZ_REQUIRE(!error.empty());
        }
    }
    return 0;
}

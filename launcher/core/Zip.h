// A ZIP archive reader over zlib's raw inflate: stored and deflated entries, ZIP64 sizes and
// offsets. Only the central directory is trusted for names and sizes, and every entry's data must
// lie inside the archive; an entry is read with its CRC-32 checked and never past its stated size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The bytes of an archive, read at any offset.
class ZipSource {
public:
    virtual ~ZipSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
};

// An archive held in memory (tests, the fuzz target).
class MemoryZipSource : public ZipSource {
public:
    explicit MemoryZipSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t size) const override;

private:
    std::string bytes_;
};

struct ZipEntry {
    std::string rawName;            // the name's bytes as stored
    std::string name;               // UTF-8: as stored when flagged or valid UTF-8, else read as GBK
    bool nameIsExact = true;        // false when GBK conversion replaced bytes
    bool folder = false;            // the name ends in "/" or "\"
    std::uint16_t method = 0;       // 0 stored, 8 deflated
    bool encrypted = false;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;         // unpacked size as the central directory states it
    std::uint64_t localHeaderOffset = 0;
    bool executable = false;        // a POSIX mode with an execute bit
};

struct ZipListing {
    bool ok = false;
    std::string error;
    std::vector<ZipEntry> entries;  // in central directory order
};

// Reads the central directory. At most maxEntries entries; more is an error.
ZipListing ReadZipDirectory(const ZipSource& source, std::uint64_t maxEntries);

// The entry's data, unpacked, piece by piece to sink (false from sink stops with its error). Fails
// for an unknown method, encryption, data outside the archive, more or fewer bytes than the
// stated size, or a CRC-32 that does not match.
bool ReadZipEntry(const ZipSource& source, const ZipEntry& entry,
    const std::function<bool(const char* data, std::size_t size, std::string& error)>& sink, std::string& error);

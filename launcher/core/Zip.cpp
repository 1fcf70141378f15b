/*
 * Reads ZIP archives through a ZipSource, with every multi-byte field little-endian.
 * ReadZipDirectory finds the end record in the file's tail, follows the ZIP64 records when the
 * classic fields are saturated, checks that the central directory lies inside the archive, and
 * parses each entry into a ZipListing. Names are kept as UTF-8 when flagged or valid, and are
 * otherwise converted from GBK. ReadZipEntry then takes one listed entry, skips its local header,
 * and streams its stored or deflated bytes to a sink. It stops on overflow and verifies the final
 * size and CRC-32.
 */
#include "Zip.h"

#include "Text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Record signatures as U32 reads them: the bytes "PK" followed by two bytes that differ per
// record.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
// The fixed part of the end record. Its comment length is a 16-bit field, so a comment is at most
// kMaxComment bytes.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
// The central directory is read whole; a real one of 100,000 entries with long names stays far
// below this.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;

std::uint16_t U16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t U64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

// Checks the range by subtracting rather than adding, so a huge offset or size cannot wrap around.
// A zero size succeeds without calling readAt.
bool Read(const ZipSource& source, std::uint64_t offset, std::size_t size, std::string& out)
{
    if (offset > source.size() || size > source.size() - offset) return false;
    out.resize(size);
    return size == 0 || source.readAt(offset, out.data(), size);
}

const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Builds a listing that carries only the error text; ok is set only on the success path of
// ReadZipDirectory.
ZipListing Fail(std::string error)
{
    ZipListing listing;
    listing.error = std::move(error);
    return listing;
}

} // namespace

// The same wrap-free bounds check as Read, so a range past the end fails instead of copying.
bool MemoryZipSource::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
}

ZipListing ReadZipDirectory(const ZipSource& source, std::uint64_t maxEntries)
{
    const std::uint64_t fileSize = source.size();
    // The smallest possible archive, an empty one, is just the 22-byte end record.
    if (fileSize < kEndSize) return Fail("too short to be a ZIP archive");

    // The end record lies in the last 22 + 65,535 bytes; the last candidate whose comment ends
    // exactly at the end of the file wins, otherwise the last candidate at all.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment);
    std::string tail;
    if (!Read(source, fileSize - tailSize, static_cast<std::size_t>(tailSize), tail)) return Fail("cannot read the archive");
    std::optional<std::size_t> endAt;
    // Scans backwards from the last offset where a whole record fits. For a 100-byte tail, i
    // starts at 78. The first match found is kept as a fallback. A match whose comment length
    // (offset 20) makes it end exactly at the tail's end wins: at i = 78 with comment length 0, 78
    // + 22 + 0 = 100.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (U32(Bytes(tail) + i) != kEndOfDirectory) continue;
        if (!endAt) endAt = i;
        if (i + kEndSize + U16(Bytes(tail) + i + 20) == tail.size()) {
            endAt = i;
            break;
        }
    }
    if (!endAt) return Fail("no end of central directory: not a ZIP archive");
    const unsigned char* end = Bytes(tail) + *endAt;
    const std::uint64_t endOffset = fileSize - tailSize + *endAt;
    // End record layout: entry count at offset 10, directory size at 12, directory offset at 16.
    std::uint64_t count = U16(end + 10);
    std::uint64_t directorySize = U32(end + 12);
    std::uint64_t directoryOffset = U32(end + 16);
    std::uint64_t directoryLimit = endOffset;   // the directory ends before the end records
    // The disk number sits at offset 4; 0xFFFF is accepted as a ZIP64 placeholder.
    if (U16(end + 4) != 0 && U16(end + 4) != 0xFFFF) return Fail("archives spanning several disks are not supported");

    // Any saturated field means the real values live in the ZIP64 end record. The 20-byte locator
    // sits just before the classic end record and holds that record's offset at byte 8.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        std::string locator;
        if (endOffset < 20 || !Read(source, endOffset - 20, 20, locator) || U32(Bytes(locator)) != kZip64Locator)
            return Fail("ZIP64 end record missing");
        const std::uint64_t zip64Offset = U64(Bytes(locator) + 8);
        std::string record;
        // The ZIP64 record must start no later than the locator. Its 56-byte fixed part holds the
        // count at 32, the size at 40 and the offset at 48.
        if (zip64Offset > endOffset - 20 || !Read(source, zip64Offset, 56, record) || U32(Bytes(record)) != kZip64End)
            return Fail("ZIP64 end record damaged");
        count = U64(Bytes(record) + 32);
        directorySize = U64(Bytes(record) + 40);
        directoryOffset = U64(Bytes(record) + 48);
        // With ZIP64, the directory must end before the ZIP64 record rather than before the
        // classic end record.
        directoryLimit = zip64Offset;
    }
    if (count > maxEntries)
        return Fail("the archive has " + std::to_string(count) + " entries, more than the limit of " + std::to_string(maxEntries));
    // Written as a subtraction so that offset plus size cannot overflow.
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
        return Fail("the central directory lies outside the archive");
    if (directorySize > kMaxDirectoryBytes) return Fail("the central directory is too large");
    // Each central header has a fixed part of 46 bytes, so 1,000 entries need at least 46,000
    // bytes; a 40,000-byte directory is rejected here before any parsing.
    if (count * 46 > directorySize) return Fail("the central directory is shorter than its entries");

    std::string directory;
    if (!Read(source, directoryOffset, static_cast<std::size_t>(directorySize), directory)) return Fail("cannot read the central directory");

    ZipListing listing;
    listing.entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - pos < 46 || U32(Bytes(directory) + pos) != kCentralHeader)
            return Fail("central directory entry " + std::to_string(i + 1) + " is damaged");
        const unsigned char* h = Bytes(directory) + pos;
        const std::size_t nameLength = U16(h + 28), extraLength = U16(h + 30), commentLength = U16(h + 32);
        // The name, the extra field and the comment must all fit in what is left after this
        // header's fixed part.
        if (directory.size() - pos - 46 < nameLength + extraLength + commentLength)
            return Fail("central directory entry " + std::to_string(i + 1) + " runs past the directory");
        ZipEntry e;
        const std::uint16_t madeBy = U16(h + 4);
        const std::uint16_t flags = U16(h + 8);
        e.method = U16(h + 10);
        e.encrypted = (flags & 1) != 0;
        e.crc32 = U32(h + 16);
        e.compressedSize = U32(h + 20);
        e.size = U32(h + 24);
        e.localHeaderOffset = U32(h + 42);
        const std::uint32_t external = U32(h + 38);
        // A high byte of 3 in "made by" marks a Unix host, whose file mode sits in the top 16 bits
        // of the external attributes. Mask 0111 tests any execute bit, so mode 0755 counts as
        // executable and 0644 does not.
        e.executable = (madeBy >> 8) == 3 && ((external >> 16) & 0111) != 0;
        e.rawName.assign(directory, pos + 46, nameLength);

        // ZIP64: the extra field holds, in this order, each value whose 32-bit field is all ones.
        const unsigned char* extra = h + 46 + nameLength;
        // The extra field is a run of id/length blocks. A block whose stated length runs past the
        // field ends the walk without an error.
        for (std::size_t x = 0; x + 4 <= extraLength;) {
            const std::uint16_t id = U16(extra + x), length = U16(extra + x + 2);
            if (x + 4 + length > extraLength) break;
            if (id == 0x0001) {
                const unsigned char* v = extra + x + 4;
                std::size_t left = length;
                // Replaces only a field that reads all ones, consuming 8 bytes each in the order
                // size, compressed size, local offset. If only the compressed size is saturated,
                // the block's first 8 bytes are that size. Too few bytes left rejects the whole
                // entry.
                const auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF) return true;
                    if (left < 8) return false;
                    field = U64(v);
                    v += 8;
                    left -= 8;
                    return true;
                };
                if (!take(e.size) || !take(e.compressedSize) || !take(e.localHeaderOffset))
                    return Fail("central directory entry " + std::to_string(i + 1) + " has a damaged ZIP64 field");
            }
            x += 4 + length;
        }

        // With the UTF-8 flag (bit 11) set, the raw bytes are kept even when invalid, and
        // nameIsExact then records whether they really are UTF-8. Unflagged names that fail UTF-8
        // are tried as exact GBK first, then converted lossily with nameIsExact false.
        if ((flags & 0x800) != 0 || IsValidUtf8(e.rawName)) {
            e.name = e.rawName;
            e.nameIsExact = IsValidUtf8(e.rawName);
        } else if (auto converted = GbkToUtf8Exact(e.rawName)) {
            e.name = std::move(*converted);
        } else {
            e.name = GbkToUtf8(e.rawName);
            e.nameIsExact = false;
        }
        // Either slash at the end marks a folder entry.
        e.folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // Checked after the ZIP64 values are taken, so a 64-bit local offset is compared too.
        // Entry data must come before the central directory.
        if (e.localHeaderOffset >= directoryOffset)
            return Fail("entry " + std::to_string(i + 1) + " lies outside the archive's data");
        listing.entries.push_back(std::move(e));
        // Advances past this header's fixed part and its three variable parts to the next header.
        pos += 46 + nameLength + extraLength + commentLength;
    }
    listing.ok = true;
    return listing;
}

bool ReadZipEntry(const ZipSource& source, const ZipEntry& entry,
    const std::function<bool(const char* data, std::size_t size, std::string& error)>& sink, std::string& error)
{
    if (entry.encrypted) {
        error = "the entry is encrypted";
        return false;
    }
    if (entry.method != 0 && entry.method != 8) {
        error = "compression method " + std::to_string(entry.method) + " is not supported";
        return false;
    }
    std::string header;
    if (!Read(source, entry.localHeaderOffset, 30, header) || U32(Bytes(header)) != kLocalHeader) {
        error = "the entry's local header is damaged";
        return false;
    }
    // Data starts after the 30-byte local header plus its own name and extra lengths (offsets 26
    // and 28), which can differ from the central directory's.
    const std::uint64_t dataStart = entry.localHeaderOffset + 30 + U16(Bytes(header) + 26) + U16(Bytes(header) + 28);
    if (dataStart > source.size() || entry.compressedSize > source.size() - dataStart) {
        error = "the entry's data lies outside the archive";
        return false;
    }
    // A stored entry is copied as is, so its two sizes must match.
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        error = "a stored entry whose sizes differ";
        return false;
    }

    constexpr std::size_t kChunk = 1 << 16;
    std::string in(kChunk, '\0');
    std::string out(kChunk * 4, '\0');
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    std::uint64_t remaining = entry.compressedSize;
    std::uint64_t offset = dataStart;
    // Refuses any byte beyond the stated size before the sink sees it, so output larger than
    // stated stops at the first excess chunk. Every accepted byte is added to the running CRC, and
    // a failing sink ends the read with whatever error it set.
    const auto emit = [&](const char* data, std::size_t size) {
        if (size == 0) return true;
        if (size > entry.size - produced) {
            error = "the entry unpacks to more than its stated size of " + std::to_string(entry.size) + " bytes";
            return false;
        }
        produced += size;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        return sink(data, size, error);
    };

    if (entry.method == 0) {
        while (remaining > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
            if (!source.readAt(offset, in.data(), n)) {
                error = "cannot read the archive";
                return false;
            }
            if (!emit(in.data(), n)) return false;
            offset += n;
            remaining -= n;
        }
    } else {
        z_stream z {};
        // Negative window bits mean raw deflate with no zlib header, as ZIP stores it. The End
        // guard below calls inflateEnd on every return path.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            error = "cannot start inflating";
            return false;
        }
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        bool finished = false;
        while (!finished) {
            // New input is read only once the last chunk is used up. If no compressed bytes remain
            // and the stream has not ended, the data is truncated.
            if (z.avail_in == 0) {
                if (remaining == 0) {
                    error = "the entry's compressed data ends early";
                    return false;
                }
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
                if (!source.readAt(offset, in.data(), n)) {
                    error = "cannot read the archive";
                    return false;
                }
                offset += n;
                remaining -= n;
                z.next_in = reinterpret_cast<Bytef*>(in.data());
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible. It is an error below only when
            // input and output room were both available.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                error = std::string("the entry's compressed data is damaged") + (z.msg ? std::string(": ") + z.msg : std::string());
                return false;
            }
            if (!emit(out.data(), out.size() - z.avail_out)) return false;
            // Compressed bytes left after the stream's end are never read.
            if (r == Z_STREAM_END) finished = true;
            else if (r == Z_BUF_ERROR && z.avail_in != 0 && z.avail_out != 0) {
                error = "the entry's compressed data is damaged";
                return false;
            }
        }
    }
    // These checks run for both methods. A stream that ends short of the stated size fails here
    // even when its CRC would match.
    if (produced != entry.size) {
        error = "the entry unpacks to " + std::to_string(produced) + " bytes, not its stated " + std::to_string(entry.size);
        return false;
    }
    // The CRC accumulator is a uLong, so it is narrowed to 32 bits before the comparison.
    if (static_cast<std::uint32_t>(crc) != entry.crc32) {
        error = "the entry's CRC-32 does not match its data";
        return false;
    }
    return true;
}

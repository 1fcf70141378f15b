/*
 * Builds an uncompressed ZIP archive in memory. Each file gets a local header followed by its name
 * and bytes, and a matching central directory entry goes into a second buffer. After the last
 * file, the directory is appended and closed by an end record that points back to it. Sizes and
 * offsets are checked against the 16-bit and 32-bit field limits before anything is written.
 */
#include "StoredZip.h"

#include <array>
#include <limits>

namespace {

// Each entry is the CRC remainder of one byte value after eight shift-and-xor steps with the
// reflected polynomial, so Crc32 handles a whole byte per lookup.
std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Writes the low 16 bits little-endian, the byte order of every ZIP field.
void Put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

constexpr std::uint32_t kUtf8Names = 1u << 11;   // general purpose flag: the names are UTF-8
constexpr std::uint32_t kVersion = 20;

} // namespace

std::uint32_t Crc32(std::string_view bytes)
{
    // Built once, on the first call, and shared by later calls.
    static const auto table = MakeCrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::optional<std::string> StoredZip(const std::vector<StoredFile>& files, std::uint32_t dosDateTime)
{
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    if (files.size() > 0xFFFF) return std::nullopt;
    std::string out, directory;
    for (const StoredFile& f : files) {
        if (f.name.empty() || f.name.size() > 0xFFFF || f.bytes.size() >= kLimit) return std::nullopt;
        // 30 is the fixed local header size; the check keeps this header's offset and the next one
        // within 32 bits.
        if (out.size() + 30 + f.name.size() + f.bytes.size() >= kLimit) return std::nullopt;
        // Taken before the header is written, so the directory entry points at the header's first
        // byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = Crc32(f.bytes);
        const auto size = static_cast<std::uint32_t>(f.bytes.size());
        // Local header.
        Put32(out, 0x04034b50);
        Put16(out, kVersion);
        Put16(out, kUtf8Names);
        Put16(out, 0);   // stored
        Put32(out, dosDateTime);
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint32_t>(f.name.size()));
        Put16(out, 0);
        out += f.name;
        out += f.bytes;
        // Its central directory entry.
        Put32(directory, 0x02014b50);
        Put16(directory, kVersion);
        Put16(directory, kVersion);
        Put16(directory, kUtf8Names);
        Put16(directory, 0);
        Put32(directory, dosDateTime);
        Put32(directory, crc);
        Put32(directory, size);
        Put32(directory, size);
        Put16(directory, static_cast<std::uint32_t>(f.name.size()));
        Put16(directory, 0);   // extra
        Put16(directory, 0);   // comment
        Put16(directory, 0);   // disk
        Put16(directory, 0);   // internal attributes
        Put32(directory, 0);   // external attributes
        Put32(directory, offset);
        directory += f.name;
    }
    // 22 is the end record's size; the directory's offset and size must both fit 32-bit fields.
    if (out.size() + directory.size() + 22 >= kLimit) return std::nullopt;
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put32(out, 0x06054b50);
    // Disk numbers are both zero, for a single-disk archive.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(files.size()));
    Put16(out, static_cast<std::uint32_t>(files.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

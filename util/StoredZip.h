// A ZIP archive of whole files stored without compression: what the tool's backups are. Any ZIP
// program opens it; the tool reads it back with the launcher's own ZIP reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StoredFile {
    std::string name;    // UTF-8, a plain file name
    std::string bytes;
};

// CRC-32 as ZIP uses it (polynomial EDB88320h).
std::uint32_t Crc32(std::string_view bytes);

// The archive's bytes, the files in the given order, each stamped with the DOS date and time given
// (date in the high 16 bits). nullopt when a name or a file is too large for a ZIP without ZIP64.
std::optional<std::string> StoredZip(const std::vector<StoredFile>& files, std::uint32_t dosDateTime);

// Byte-level routines of the tool: hex text, the list scrambler, the random client file name stem,
// the launcher record and the embedded resources. Texts are 8-bit byte strings (GBK); nothing here
// converts characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Each byte as two upper-case hex digits, high nibble first.
std::string ByteToHexText(std::string_view text);

// Hex text back to bytes; nullopt for an odd length or a character that is not a hex digit.
std::optional<std::string> HexTextToBytes(std::string_view hex);

// key byte i (1-based) = (n * i * i) XOR seed byte i, low 8 bits.
std::string DeriveListKey(std::string_view seed);

// Upper-case hex of data XORed, round by round, with every key byte. Empty key gives empty result.
std::string ScrambleText(std::string_view data, std::string_view key);

// Inverse of ScrambleText: nullopt when hex is not an even run of hex digits.
std::optional<std::string> DescrambleText(std::string_view hex, std::string_view key);

// The 6 bytes the list key is derived from (build setting LIST_KEY_SEED).
std::string_view ListKeySeed();

// The list key both list files are scrambled with.
std::string ListKey();

// Up to four bytes drawn from "&#￥#@A..N P..Z" (GBK) with the process-wide generator.
// May hold one byte of the double-byte yen sign alone; see WholeStemCharacters.
std::string RandomDllStem();

// The process-wide pseudo-random generator: state = state * 134775813 + 1, draw = (n * state) >> 32.
std::uint32_t RandomDraw(std::uint32_t n);
void ResetRandomState(std::uint32_t state = 0);

// A stem with every lone half of the yen sign (A3h A4h) dropped, so that no broken character is
// shown or stored; whole yen signs and ASCII bytes stay.
std::string WholeStemCharacters(std::string_view stem);

// Optional sign and decimal digits that fit in a 32-bit int; anything else is not a number.
bool ParseDecimalInt(std::string_view text, int& value);

// Removes leading and trailing bytes of value 20h or less.
std::string_view TrimText(std::string_view text);

// ---- The launcher record -------------------------------------------------------------------

// A "short text of N": a length byte followed by N bytes, the text then zero bytes.
template <std::size_t N>
struct ShortText {
    unsigned char length;
    unsigned char bytes[N];
    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes), length <= N ? length : N); }
};

struct TLauncherRecord {
    ShortText<120> GameListURL;          // offset 0
    ShortText<120> PatchListURL;         // offset 121
    ShortText<120> MonitorListURL;       // offset 242, always empty
    ShortText<120> SpareText;            // offset 363, always empty
    unsigned char MonitorOn;             // offset 484, always 0
    ShortText<20> LnkName;               // offset 485
    ShortText<20> ClientFileName;        // offset 506
    ShortText<20> ClientLocalFileName;   // offset 527
    unsigned char ExtraText[50001];      // offset 548, zero-terminated area, always empty
};
static_assert(sizeof(TLauncherRecord) == 50549, "TLauncherRecord must be exactly 50,549 bytes");

constexpr std::size_t kLauncherRecordSize = sizeof(TLauncherRecord);
constexpr std::size_t kShortNameWidth = 20;
constexpr std::size_t kAddressWidth = 120;

// Trims each text, cuts it to 255 bytes and then to its field's width; every other byte is 0.
TLauncherRecord MakeLauncherRecord(std::string_view lnkName, std::string_view gameListUrl,
    std::string_view patchListUrl, std::string_view clientFileName, std::string_view clientLocalFileName);

std::string_view RecordBytes(const TLauncherRecord& record);

// The record at the end of a launcher file's bytes; nullopt when the file is shorter than a record.
std::optional<TLauncherRecord> RecordFromFileTail(std::string_view fileBytes);

// Appends the record to the existing file. On any failure the file is cut back to its former size
// and false is returned.
bool AppendLauncherRecord(const std::string& path, const TLauncherRecord& record);

// ---- Embedded resources ----------------------------------------------------------------------

struct EmbeddedResource {
    std::string name;
    std::string type;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The build registers the program's resources at start-up; names and types ignore letter case. A
// later registration of the same name and type takes the place of the earlier one.
void RegisterEmbeddedResource(std::string_view name, std::string_view type, const unsigned char* data, std::size_t size);
const EmbeddedResource* FindEmbeddedResource(std::string_view name, std::string_view type);

// Writes the resource's bytes to path, replacing the file. Failures are not reported.
void ExportResourceToFile(std::string_view name, std::string_view type, const std::string& path);

// Writes a launcher: the template resource followed by the record when writeTemplate is true,
// otherwise the existing file followed by one more record. The file is replaced whole, so a failure
// leaves it as it was. Returns false with a reason in error.
bool WriteLauncherFile(const std::string& path, bool writeTemplate, std::string_view templateName,
    std::string_view templateType, const TLauncherRecord& record, std::string& error);

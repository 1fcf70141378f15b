/*
 * Implements the byte routines declared in the header: hex text, the list key and the XOR
 * scrambler, a process-wide linear congruential generator for client file name stems, decimal
 * parsing and trimming, the fixed-size launcher record, and a table of embedded resources.
 * ScrambleText and DescrambleText both reduce the key to one byte through XorOfKey, so text
 * scrambled with ListKey comes back with the same key. A launcher record is built by
 * MakeLauncherRecord, turned into raw bytes by RecordBytes, and then either appended to an
 * existing file or written after a template resource through WriteFileAtomic. Resources must be
 * registered before any lookup, export or template write can find them.
 */
#include "HUtil32.h"
#include "FileIo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef LIST_KEY_SEED
#define LIST_KEY_SEED "kT9vqW"
#endif

// sizeof a string literal counts its terminating zero, so 7 means six seed bytes; a build that
// sets a seed of another length stops here.
static_assert(sizeof(LIST_KEY_SEED) == 7, "the list key seed is 6 bytes");

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Any byte that is not a hex digit gives -1, which HexTextToBytes treats as failure.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An empty key gives 0. For example, key "AB" gives 41h XOR 42h = 03h.
unsigned char XorOfKey(std::string_view key)
{
    unsigned char x = 0;
    for (unsigned char c : key) x ^= c;
    return x;
}

} // namespace

std::string ByteToHexText(std::string_view text)
{
    std::string out(text.size() * 2, '0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 0x0F];
    }
    return out;
}

std::optional<std::string> HexTextToBytes(std::string_view hex)
{
    // Each byte needs two digits, so an odd length is refused; empty hex gives an empty string,
    // not nullopt.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = HexValue(static_cast<unsigned char>(hex[2 * i]));
        const int lo = HexValue(static_cast<unsigned char>(hex[2 * i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string DeriveListKey(std::string_view seed)
{
    const std::size_t n = seed.size();
    std::string key(n, '\0');
    // For n = 6 and i = 2 the product is 24 (18h), and a seed byte of 41h then gives 59h; only the
    // low 8 bits are kept, so large products wrap.
    for (std::size_t i = 1; i <= n; ++i)
        key[i - 1] = static_cast<char>(((n * i * i) ^ static_cast<unsigned char>(seed[i - 1])) & 0xFF);
    return key;
}

std::string ScrambleText(std::string_view data, std::string_view key)
{
    // Every round XORs each byte with one key byte, so all rounds together XOR each byte with the
    // XOR of the whole key; one pass gives the same text. No round runs for an empty key.
    if (key.empty()) return {};
    // With x = 03h, the data byte 61h becomes 62h and is written as "62".
    const unsigned char x = XorOfKey(key);
    std::string out(data.size() * 2, '0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) ^ x);
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 0x0F];
    }
    return out;
}

std::optional<std::string> DescrambleText(std::string_view hex, std::string_view key)
{
    auto bytes = HexTextToBytes(hex);
    if (!bytes) return std::nullopt;
    // An empty key gives x = 0, so the bytes come back unchanged, whereas ScrambleText returns
    // nothing for an empty key.
    const unsigned char x = XorOfKey(key);
    for (char& c : *bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ x);
    return bytes;
}

std::string_view ListKeySeed()
{
    static constexpr char seed[] = LIST_KEY_SEED;
    // Subtracting 1 drops the literal's terminating zero from the view.
    return std::string_view(seed, sizeof(seed) - 1);
}

std::string ListKey()
{
    return DeriveListKey(ListKeySeed());
}

// ---- Random names ----------------------------------------------------------------------------

namespace {
// Shared by RandomDraw and ResetRandomState. It starts at 0, so a run that never resets it draws
// the same sequence every time.
std::uint32_t g_randomState = 0;
}

void ResetRandomState(std::uint32_t state)
{
    g_randomState = state;
}

std::uint32_t RandomDraw(std::uint32_t n)
{
    // The state wraps modulo 2^32. Taking the high 32 bits of n * state maps it into 0..n-1; for
    // example, n = 35 and state = 80000000h give 17.
    g_randomState = g_randomState * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) * g_randomState) >> 32);
}

std::string RandomDllStem()
{
    // "&#￥#@ABCDEFGHIJKLMNPQRSTUVWXYZ" in GBK: 31 bytes, the yen sign being A3h A4h.
    static constexpr char alphabet[] = "&#\xA3\xA4#@ABCDEFGHIJKLMNPQRSTUVWXYZ";
    static_assert(sizeof(alphabet) - 1 == 31);
    std::string stem;
    for (int i = 0; i < 4; ++i) {
        // A draw of 3 gives A3h and a draw of 4 gives A4h, so only that pair of draws in that
        // order makes a whole yen sign. Draws of 32 to 34 add nothing, so a stem holds zero to
        // four bytes.
        std::uint32_t r = RandomDraw(35);
        if (r == 0) r = 1;                 // position 0 counts as position 1
        if (r <= 31) stem += alphabet[r - 1];  // positions past the end give nothing
    }
    return stem;
}

std::string WholeStemCharacters(std::string_view stem)
{
    std::string out;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const auto c = static_cast<unsigned char>(stem[i]);
        // Every byte of 80h or more is dropped unless it is A3h directly followed by A4h, so
        // "A\xA4\xA3\xA4" becomes "A\xA3\xA4".
        if (c < 0x80) {
            out += stem[i];
        } else if (c == 0xA3 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) == 0xA4) {
            out += "\xA3\xA4";
            ++i;
        }
    }
    return out;
}

bool ParseDecimalInt(std::string_view text, int& value)
{
    std::size_t i = 0;
    bool negative = false;
    // A lone sign, or empty text, reaches the next check with i at the end and is refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Allowing INT_MAX + 1 lets "-2147483648" through while stopping v from growing without
        // bound; "+2147483648" is refused after the sign is applied. Leading zeros are accepted.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

std::string_view TrimText(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    return text.substr(b, e - b);
}

// ---- The launcher record -------------------------------------------------------------------

namespace {

template <std::size_t N>
void StoreShortText(ShortText<N>& field, std::string_view text)
{
    // Trailing bytes past the length are left as they are, so the caller must zero the field
    // first, as MakeLauncherRecord does. With N at most 120, the cut to N is the one that decides.
    text = TrimText(text);
    text = text.substr(0, std::min<std::size_t>(text.size(), 255));
    text = text.substr(0, std::min(text.size(), N));
    field.length = static_cast<unsigned char>(text.size());
    std::memcpy(field.bytes, text.data(), text.size());
}

} // namespace

TLauncherRecord MakeLauncherRecord(std::string_view lnkName, std::string_view gameListUrl,
    std::string_view patchListUrl, std::string_view clientFileName, std::string_view clientLocalFileName)
{
    TLauncherRecord record;
    // Every field not set below, including MonitorOn and ExtraText, stays zero.
    std::memset(&record, 0, sizeof record);
    StoreShortText(record.LnkName, lnkName);
    StoreShortText(record.GameListURL, gameListUrl);
    StoreShortText(record.PatchListURL, patchListUrl);
    StoreShortText(record.ClientFileName, clientFileName);
    StoreShortText(record.ClientLocalFileName, clientLocalFileName);
    return record;
}

std::string_view RecordBytes(const TLauncherRecord& record)
{
    // The record holds only unsigned char members and its size is asserted, so these bytes are the
    // exact on-disk layout.
    return std::string_view(reinterpret_cast<const char*>(&record), sizeof record);
}

std::optional<TLauncherRecord> RecordFromFileTail(std::string_view fileBytes)
{
    // When records have been appended more than once, the last one is the one read.
    if (fileBytes.size() < sizeof(TLauncherRecord)) return std::nullopt;
    TLauncherRecord record;
    std::memcpy(&record, fileBytes.data() + fileBytes.size() - sizeof record, sizeof record);
    return record;
}

bool AppendLauncherRecord(const std::string& path, const TLauncherRecord& record)
{
#ifdef _WIN32
    std::FILE* f = _wfopen(WidePathOf(path).c_str(), L"r+b");  // never creates the file
#else
    std::FILE* f = std::fopen(path.c_str(), "r+b");  // never creates the file
#endif
    if (!f) return false;
    // fflush and fclose stand to the left of && so they run even after an earlier failure. size
    // keeps the length before the write so that a failure can cut the file back to it.
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0;
    ok = ok && std::fwrite(&record, 1, sizeof record, f) == sizeof record;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok && size >= 0) {
        // Leave no partial record behind.
        std::error_code ec;
        // This uses the error_code overload, so a failed truncation neither throws nor changes the
        // result. When fseek or ftell failed, size is -1 and no truncation is tried.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), ec);
    }
    return ok;
}

// ---- Embedded resources ----------------------------------------------------------------------

namespace {

std::vector<EmbeddedResource>& Resources()
{
    // A function-local static is built on first use, so registrations made from other static
    // initializers still find the table.
    static std::vector<EmbeddedResource> table;
    return table;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // Only ASCII A to Z are folded; GBK bytes must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

void RegisterEmbeddedResource(std::string_view name, std::string_view type, const unsigned char* data, std::size_t size)
{
    for (auto& r : Resources()) {
        if (SameIgnoringCase(r.name, name) && SameIgnoringCase(r.type, type)) {
            // Only the pointer is stored, so the registered bytes must outlive every lookup.
            r.data = data;
            r.size = size;
            return;
        }
    }
    Resources().push_back(EmbeddedResource{std::string(name), std::string(type), data, size});
}

const EmbeddedResource* FindEmbeddedResource(std::string_view name, std::string_view type)
{
    for (const auto& r : Resources())
        if (SameIgnoringCase(r.name, name) && SameIgnoringCase(r.type, type)) return &r;
    return nullptr;
}

void ExportResourceToFile(std::string_view name, std::string_view type, const std::string& path)
{
    const EmbeddedResource* r = FindEmbeddedResource(name, type);
    if (!r) return;
    std::string error;
    // The error text is discarded. The 0755 mode applies only when no file existed at path.
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(r->data), r->size), error, 0755);
}

bool WriteLauncherFile(const std::string& path, bool writeTemplate, std::string_view templateName,
    std::string_view templateType, const TLauncherRecord& record, std::string& error)
{
    std::string content;
    if (writeTemplate) {
        const EmbeddedResource* r = FindEmbeddedResource(templateName, templateType);
        // A resource registered with null data counts as missing.
        if (!r || !r->data) {
            error = "the launcher template \"" + std::string(templateName) + "\" is not in this program";
            return false;
        }
        content.reserve(r->size + sizeof record);
        content.assign(reinterpret_cast<const char*>(r->data), r->size);
    } else {
        // A missing or unreadable file fails here with ReadWholeFile's reason; otherwise each call
        // adds one more record after those already there.
        auto existing = ReadWholeFile(path, &error);
        if (!existing) return false;
        content = std::move(*existing);
    }
    content.append(RecordBytes(record));
    return WriteFileAtomic(path, content, error, 0755);
}

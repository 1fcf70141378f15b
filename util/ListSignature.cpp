/*
 * Writes and reads the text formats behind signed lists: the public-key block in the launcher
 * record's ExtraText, the four-line .sig file, the signature's address next to its list, the
 * prefix hashed before the list bytes, and the stored last-accepted sequence. The parsers accept
 * only the exact spellings the writers produce, so a text that was written reads back to the same
 * values. NextSequence takes its value from the clock but keeps it above the last one used.
 */
#include "ListSignature.h"

#include <cstring>

namespace {

constexpr std::string_view kKeyTag = "LISTKEY1:";
constexpr std::string_view kFormatLine = "signed-list 1";

// Decimal digits only, no sign, no leading zero but for "0" itself, fits in 64 bits.
std::optional<std::uint64_t> ParseSequence(std::string_view text)
{
    // Twenty digits is the length of the largest 64-bit value; larger 20-digit numbers are caught
    // by the overflow test in the loop.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Example: value 1844674407370955161 with digit 6 exceeds (UINT64_MAX - 6) / 10 =
        // 1844674407370955160 and is refused, while digit 5 is accepted and gives UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Upper-case hex only, as the tool writes it; a signature in another spelling is not one of ours.
std::optional<std::string> UpperHexToBytes(std::string_view hex, std::size_t bytes)
{
    if (hex.size() != bytes * 2) return std::nullopt;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    return HexTextToBytes(hex);
}

// Takes text up to an LF, dropping one trailing CR; it fails only on empty text, so a final LF
// leaves nothing and adds no empty line.
bool TakeLine(std::string_view& text, std::string_view& line)
{
    if (text.empty()) return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// The key must start the line with exact case, and the rest of the line is the value, untrimmed.
bool TakeField(std::string_view& text, std::string_view key, std::string_view& value)
{
    std::string_view line;
    if (!TakeLine(text, line) || !line.starts_with(key)) return false;
    value = line.substr(key.size());
    return true;
}

} // namespace

bool PutKeyBlock(TLauncherRecord& record, std::string_view point)
{
    // Only the 65-byte uncompressed form starting 04h is accepted.
    if (point.size() != kPublicKeyPointSize || point[0] != '\x04') return false;
    const std::string text = std::string(kKeyTag) + ByteToHexText(point);
    // The 9-byte tag plus 130 hex digits must leave at least one 0 byte, which ReadKeyBlock needs
    // to find the end of the text.
    static_assert(sizeof(record.ExtraText) > 9 + 2 * kPublicKeyPointSize);
    // Clearing the whole area first leaves the trailing zeros ReadKeyBlock requires after the
    // text.
    std::memset(record.ExtraText, 0, sizeof(record.ExtraText));
    std::memcpy(record.ExtraText, text.data(), text.size());
    return true;
}

KeyBlock ReadKeyBlock(const TLauncherRecord& record)
{
    KeyBlock block;
    const auto* area = reinterpret_cast<const char*>(record.ExtraText);
    const std::string_view all(area, sizeof(record.ExtraText));
    // An area of only 0 bytes means no key: Absent.
    if (all.find_first_not_of('\0') == std::string_view::npos) return block;
    block.state = KeyBlockState::Malformed;
    const std::size_t textEnd = all.find('\0');
    // No 0 byte at all, or any non-zero byte after the first 0, makes the block Malformed.
    if (textEnd == std::string_view::npos || all.find_first_not_of('\0', textEnd) != std::string_view::npos) return block;
    const std::string_view text = all.substr(0, textEnd);
    if (!text.starts_with(kKeyTag)) return block;
    const auto point = UpperHexToBytes(text.substr(kKeyTag.size()), kPublicKeyPointSize);
    if (!point || (*point)[0] != '\x04') return block;
    block.state = KeyBlockState::Present;
    block.point = *point;
    return block;
}

std::string SignatureFileText(const ListSignature& s)
{
    return std::string(kFormatLine) + "\nname: " + s.name + "\nsequence: " + std::to_string(s.sequence)
        + "\nsignature: " + ByteToHexText(s.signature) + "\n";
}

std::optional<ListSignature> ParseSignatureFile(std::string_view text)
{
    if (text.size() > kMaxSignatureFileSize) return std::nullopt;
    std::string_view line, name, sequence, signature;
    if (!TakeLine(text, line) || line != kFormatLine) return std::nullopt;
    if (!TakeField(text, "name: ", name) || !TakeField(text, "sequence: ", sequence)
        || !TakeField(text, "signature: ", signature))
        return std::nullopt;
    // After the signature line, only nothing or a single bare line break may remain; anything more
    // refuses the file.
    if (!text.empty() && text != "\n" && text != "\r\n") return std::nullopt;
    // The name goes on its own line in SignedPrefix, so control bytes and 7Fh are refused.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    ListSignature result;
    const auto number = ParseSequence(sequence);
    const auto raw = UpperHexToBytes(signature, kRawSignatureSize);
    if (name.empty() || !number || !raw) return std::nullopt;
    result.name = std::string(name);
    result.sequence = *number;
    result.signature = *raw;
    return result;
}

std::string SignatureAddress(std::string_view listAddress)
{
    const std::size_t scheme = listAddress.find("//");
    // Searching for "?" and "#" only after "//" keeps the search to the part after the scheme;
    // without "//" the search starts at the beginning, so "List.txt#x" gives "List.txt.sig#x".
    const std::size_t tail = listAddress.find_first_of("?#", scheme == std::string_view::npos ? 0 : scheme + 2);
    if (tail == std::string_view::npos) return std::string(listAddress) + ".sig";
    return std::string(listAddress.substr(0, tail)) + ".sig" + std::string(listAddress.substr(tail));
}

std::string SignedPrefix(std::string_view name, std::uint64_t sequence)
{
    // Each item sits on its own LF-ended line, and the sequence uses the decimal spelling
    // ParseSequence accepts.
    return std::string(kFormatLine) + "\n" + std::string(name) + "\n" + std::to_string(sequence) + "\n";
}

std::string SequenceStateText(std::uint64_t sequence)
{
    return std::to_string(sequence) + "\n";
}

std::optional<std::uint64_t> ParseSequenceState(std::string_view text)
{
    // Only one LF is removed, so a state text ending in CR LF is refused.
    if (text.ends_with('\n')) text.remove_suffix(1);
    return ParseSequence(text);
}

std::uint64_t NextSequence(std::uint64_t nowSeconds, std::uint64_t lastUsed)
{
    // Example: now 1000 with 1000 last used gives 1001; now 1002 with 1001 last used gives 1002.
    return nowSeconds > lastUsed ? nowSeconds : lastUsed + 1;
}

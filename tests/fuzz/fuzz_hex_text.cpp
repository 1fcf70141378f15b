// Hex text arrives in list files and stored texts. HexTextToInt and DesDecryptHexText may refuse
// it only with NotHexError; any other exception or crash is a fault.
//
// Input: a DES key (ended by a backslash and one other byte, as FuzzedDataProvider reads it), then
// the hex text.
#include "util/DESTR.h"
#include "util/HUtil32.h"
#include "FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool AllHex(std::string_view s)
{
    for (const char c : s)
        if (!IsHexDigit(c)) return false;
    return true;
}

std::string WithoutTrailingZeros(std::string s)
{
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

void CheckHexTextToInt(const std::string& text)
{
    bool refused = false;
    long long value = 0;
    try {
        value = HexTextToInt(text);
    } catch (const NotHexError&) {
        refused = true;
    }
    FUZZ_REQUIRE(refused == !AllHex(text));
    if (!refused && text.size() <= 16) {
        const unsigned long long expected = text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 16);
        FUZZ_REQUIRE(static_cast<unsigned long long>(value) == expected);
    }
}

void CheckDesDecryptHexText(const std::string& text, const std::string& key)
{
    // Only whole pairs are read; a final single character is ignored.
    const std::string_view pairs = std::string_view(text).substr(0, text.size() / 2 * 2);
    bool refused = false;
    std::string plain;
    try {
        plain = DesDecryptHexText(text, key);
    } catch (const NotHexError&) {
        refused = true;
    }
    FUZZ_REQUIRE(refused == !AllHex(pairs));
    if (refused) return;
    FUZZ_REQUIRE(plain.size() <= pairs.size() / 2 / 8 * 8);
    FUZZ_REQUIRE(plain.empty() || plain.back() != '\0');
    // Case of the hex digits does not matter (checked on short texts, where it is cheap).
    if (pairs.size() > 256) return;
    std::string lower(pairs);
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    FUZZ_REQUIRE(DesDecryptHexText(lower, key) == plain);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string key = provider.ConsumeRandomLengthString(16);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    CheckHexTextToInt(text);
    CheckDesDecryptHexText(text, key);

    // Whatever the bytes, enciphering then deciphering gives them back up to trailing zero bytes.
    // A few blocks show it as well as many.
    const std::string head = text.substr(0, 64);
    const std::string cipher = DesEncryptText(head, key);
    FUZZ_REQUIRE(cipher.size() % 8 == 0 && cipher.size() >= head.size() && cipher.size() < head.size() + 8);
    FUZZ_REQUIRE(DesDecryptHexText(ByteToHexText(cipher), key) == WithoutTrailingZeros(head));
    return 0;
}

#include "EDcodeUnit.h"
#include "DESTR.h"
#include "HUtil32.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#ifndef CREDIT_KEY
#define CREDIT_KEY "418263957"
#endif

namespace {

// Layout of the decrypted plaintext: L (1 byte), C (4 bytes, little-endian), then T.
constexpr std::size_t kCreditBufferSize = 260;
constexpr std::size_t kTextOffset = 5;
constexpr std::size_t kMaxTextLength = 255;

// Changing any of these invalidates every stored text; the build prepares them with the same code,
// so a change only needs a rebuild. The start lies near the top of the range, so long texts wrap.
constexpr std::uint32_t kChecksumStart = 0x7A3C95E1u;
constexpr std::uint32_t kWeightBase = 7u;
constexpr std::uint32_t kWeightStep = 13u;

// Bytes from 80h up (the halves of GBK characters) count with their unsigned value, 128..255.
std::uint32_t ByteValue(char c)
{
    return static_cast<unsigned char>(c);
}

} // namespace

std::string ReverseText(std::string_view text)
{
    return std::string(text.rbegin(), text.rend());
}

std::int32_t CreditChecksum(std::string_view text)
{
    // Unsigned arithmetic wraps by definition; the final conversion to signed is modular (C++20).
    std::uint32_t sum = kChecksumStart;
    std::uint32_t weight = kWeightBase;
    for (char c : text) {
        sum += ByteValue(c) * weight;
        weight += kWeightStep;
    }
    return static_cast<std::int32_t>(sum);
}

std::string_view CreditKey()
{
    return CREDIT_KEY;
}

CreditText DecodeCreditText(std::string_view stored)
{
    CreditText result;
    std::string plain;
    try {
        plain = DesDecryptHexText(ReverseText(TrimText(stored)), CreditKey());
    } catch (const NotHexError&) {
        return result;
    }

    // Anything decrypted beyond the buffer is dropped, as the buffer holds all a text can use.
    std::array<unsigned char, kCreditBufferSize> buffer{};
    std::memcpy(buffer.data(), plain.data(), std::min(plain.size(), buffer.size()));

    const std::size_t length = buffer[0];
    const std::uint32_t check = std::uint32_t{buffer[1]} | std::uint32_t{buffer[2]} << 8
        | std::uint32_t{buffer[3]} << 16 | std::uint32_t{buffer[4]} << 24;
    const auto first = buffer.begin() + kTextOffset;
    const auto end = std::find(first, buffer.end(), 0);
    std::string text(first, end);

    if (CreditChecksum(text) == static_cast<std::int32_t>(check) && text.size() == length) {
        result.ok = true;
        result.text = std::move(text);
    }
    return result;
}

std::string EncodeCreditText(std::string_view text)
{
    if (text.size() > kMaxTextLength)
        throw std::invalid_argument("credit text longer than 255 bytes");
    if (text.find('\0') != std::string_view::npos)
        throw std::invalid_argument("credit text holds a zero byte");

    const auto check = static_cast<std::uint32_t>(CreditChecksum(text));
    std::string plain;
    plain += static_cast<char>(text.size());
    for (int shift = 0; shift < 32; shift += 8)
        plain += static_cast<char>((check >> shift) & 0xFFu);
    plain += text;
    return ReverseText(ByteToHexText(DesEncryptText(plain, CreditKey())));
}

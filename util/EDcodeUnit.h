// The about panel's credit texts: stored as reversed upper-case hex of DES-enciphered blocks that
// hold a length byte, a check value and the text (GBK bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes of text in reverse order.
std::string ReverseText(std::string_view text);

// Signed 32-bit check value over the bytes of text; every byte's value is weighted by its position.
std::int32_t CreditChecksum(std::string_view text);

struct CreditText {
    bool ok = false;
    std::string text;
};

// Never throws for bad input: a text that is not hex or does not verify gives ok false and no text.
CreditText DecodeCreditText(std::string_view stored);

// The stored form of text, as DecodeCreditText reads it. For preparing the stored texts at build
// time; throws std::invalid_argument for a text longer than 255 bytes or holding a zero byte,
// neither of which could be decoded again.
std::string EncodeCreditText(std::string_view text);

// The key of the credit texts (build setting CREDIT_KEY); only its first 8 characters take part.
std::string_view CreditKey();

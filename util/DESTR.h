// DES (FIPS 46-3) in ECB mode with a text key, and hex text helpers.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

class NotHexError : public std::runtime_error {
public:
    NotHexError() : std::runtime_error("Error: not a Hex String") {}
};

// Decrypts every whole 8-byte block, then removes all zero bytes at the end.
std::string DesDecryptText(std::string_view data, std::string_view key);
// Pairs of hex digits to bytes (a final single digit ignored), then DesDecryptText.
std::string DesDecryptHexText(std::string_view hexText, std::string_view key);
// Encrypts data padded with zero bytes to a whole number of blocks (nothing for empty data).
std::string DesEncryptText(std::string_view data, std::string_view key);
// Throws NotHexError for any character that is not a hex digit; empty text gives 0.
long long HexTextToInt(std::string_view text);

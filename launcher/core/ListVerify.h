// Checking a list's signature against the operator's public key from the launcher record.
// OpenSSL on Linux, the system's CNG on Windows, so that the Windows launcher ships nothing.
#pragma once

#include <string>
#include <string_view>

// True only when signature (r and s, 32 bytes each) is a valid ECDSA P-256 signature by the key
// point (65-byte uncompressed) over SHA-256 of prefix followed by content. Any malformed input
// gives false.
bool VerifyListSignature(std::string_view point, std::string_view prefix, std::string_view content,
    std::string_view signature);

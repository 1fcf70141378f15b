// Signed lists: what the tool writes and every launcher reads to tell a list its operator
// published from one somebody else made. Formats only; the cryptography is the caller's (OpenSSL
// in the tool and the Linux launcher, the system's own in the Windows launcher).
//
// - The operator's public key travels in the launcher record's ExtraText area as one text,
//   "LISTKEY1:" followed by the 65-byte uncompressed P-256 point in upper-case hex, then 0 bytes.
// - Beside each list file lies "<name>.sig", four text lines:
//       signed-list 1
//       name: List.txt
//       sequence: 1765584000
//       signature: <128 hex digits: r and s, 32 bytes each>
// - The signature is ECDSA P-256 over SHA-256 of SignedPrefix(name, sequence) followed by the
//   list file's exact bytes, so that a signature for one list or an older sequence proves nothing
//   about another.
#pragma once

#include "HUtil32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t kPublicKeyPointSize = 65;   // 04h, X, Y
constexpr std::size_t kRawSignatureSize = 64;     // r, s
constexpr std::size_t kMaxSignatureFileSize = 1024;

enum class KeyBlockState {
    Absent,     // ExtraText all 0: the launcher reads unsigned lists as before
    Present,
    Malformed   // something else there: the launcher cannot verify and applies nothing
};

struct KeyBlock {
    KeyBlockState state = KeyBlockState::Absent;
    std::string point;   // kPublicKeyPointSize bytes when Present
};

// Writes the block into the record's ExtraText; the rest of the area stays 0. False when point is
// not a 65-byte uncompressed point.
bool PutKeyBlock(TLauncherRecord& record, std::string_view point);
KeyBlock ReadKeyBlock(const TLauncherRecord& record);

struct ListSignature {
    std::string name;          // the list file's name
    std::uint64_t sequence = 0;
    std::string signature;     // kRawSignatureSize bytes
};

std::string SignatureFileText(const ListSignature& signature);
// nullopt for anything but exactly the four lines above (LF or CR LF line ends, a final line
// break optional) within kMaxSignatureFileSize bytes.
std::optional<ListSignature> ParseSignatureFile(std::string_view text);

// Where a list's signature lies: the list address's path followed by ".sig", with the address's
// query and fragment kept after it ("http://h/List.txt?v=2" gives "http://h/List.txt.sig?v=2").
std::string SignatureAddress(std::string_view listAddress);

// The bytes hashed before the list file's own bytes.
std::string SignedPrefix(std::string_view name, std::uint64_t sequence);

// The newest sequence a launcher has accepted for a list, as it keeps it in the client folder.
std::string SequenceStateText(std::uint64_t sequence);
std::optional<std::uint64_t> ParseSequenceState(std::string_view text);

// The sequence for a new publication: the UTC time in seconds, or one more than the last one
// used when the clock went back.
std::uint64_t NextSequence(std::uint64_t nowSeconds, std::uint64_t lastUsed);

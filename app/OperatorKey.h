// The operator's signing key: an ECDSA P-256 key pair made once, the private half kept beside
// Config.ini only encrypted with the operator's passphrase (PKCS#8, scrypt, AES-256), the public
// half beside it in the clear. Plain C++ over OpenSSL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

// Reasons OperatorKey gives in error; the window words them (Reasons.h).
inline constexpr char kNotAPrivateKey[] = "not an encrypted P-256 private key";
inline constexpr char kNotAPublicKey[] = "not a P-256 public key";
inline constexpr char kCryptoFailed[] = "the cryptographic library failed";
inline constexpr char kKeyFileExists[] = "the private key file already exists";

enum class KeyProblem {
    None,
    Missing,          // no key file
    WrongPassphrase,  // the file is there but does not open with this passphrase
    Unreadable,       // cannot be read or is not a key of ours
    Failed            // making, writing or signing failed
};

class OperatorKey {
public:
    OperatorKey(OperatorKey&&) noexcept;
    OperatorKey& operator=(OperatorKey&&) noexcept;
    ~OperatorKey();

    // Makes a new key pair and writes both files, each replaced whole; refuses when the private
    // key file already exists, so that no key already handed out is ever lost.
    static std::optional<OperatorKey> Create(const std::string& privatePath, const std::string& publicPath,
        std::string_view passphrase, KeyProblem& problem, std::string& error);
    static std::optional<OperatorKey> Load(const std::string& privatePath, std::string_view passphrase,
        KeyProblem& problem, std::string& error);

    // The 65-byte uncompressed public point.
    std::string publicPoint() const;
    // The public key file's text; empty with a reason in error on failure.
    std::string publicPem(std::string& error) const;
    // r and s (64 bytes) of an ECDSA signature over SHA-256 of prefix followed by content; empty
    // on failure.
    std::string sign(std::string_view prefix, std::string_view content) const;

private:
    explicit OperatorKey(evp_pkey_st* key);
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key_;
};

// The public point from the public key file, for a launcher generated without the passphrase.
std::optional<std::string> ReadPublicPoint(const std::string& publicPath, KeyProblem& problem, std::string& error);
// The same from the public key file's text (a backup's copy of it).
std::optional<std::string> PublicPointOfPem(std::string_view pem, KeyProblem& problem, std::string& error);

// A short name of a public key the operator can compare by eye: the first 8 bytes of SHA-256 of
// its point, as "3FA2-91C0-7B1E-44D2".
std::string KeyFingerprint(std::string_view point);

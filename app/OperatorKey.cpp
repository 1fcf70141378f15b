/*
 * Keeps the operator's P-256 signing key with OpenSSL. Create makes a pair and writes the private
 * half as passphrase-encrypted PKCS#8 PEM and the public half as plain PEM. Load reads back only
 * the encrypted form, and sign produces raw 64-byte r-then-s signatures. Each OperatorKey owns one
 * EVP_PKEY through key_, released by Free, and can be moved but not copied. Free functions read
 * the 65-byte public point from a public key PEM and turn a point into a short hex fingerprint.
 * Failures come back through the KeyProblem and error out-parameters, with OpenSSL's error queue
 * cleared and replaced by fixed reason texts.
 */
#include "OperatorKey.h"

#include "util/FileIo.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each handle type below is released
// on every return path.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using P8Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using P8 = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;

// scrypt at the cost recommended for interactive logins: about 16 MiB and a fraction of a second.
constexpr std::uint64_t kScryptN = 1 << 14, kScryptR = 8, kScryptP = 1;

// OpenSSL's own texts ("error:1E08010C:DECODER routines::unsupported") tell an operator nothing;
// the caller says what failed, and this is the reason shown with it.
std::string OpenSslError()
{
    // Clearing the queue keeps stale entries from mixing into later OpenSSL calls. The returned
    // reason is always the same fixed text, whatever OpenSSL reported.
    ERR_clear_error();
    return kCryptoFailed;
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // A memory BIO's contents are not NUL-terminated, so the length from BIO_get_mem_data bounds
    // the copy. An empty BIO yields empty text, which every caller treats as failure.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string EncryptedPrivateKeyPem(EVP_PKEY* key, std::string_view passphrase, std::string& error)
{
    // PBES2 with scrypt N=16384, r=8, p=1 and AES-256-CBC. The null salt and IV arguments leave
    // generating them to OpenSSL.
    X509_ALGOR* pbe = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, kScryptP);
    P8Info info(EVP_PKEY2PKCS8(key));
    if (!pbe || !info) {
        // pbe is freed here because it has not yet been handed to PKCS8_set0_pbe.
        X509_ALGOR_free(pbe);
        error = OpenSslError();
        return {};
    }
    // On success PKCS8_set0_pbe takes ownership of pbe, so pbe is freed by hand only when this
    // call fails.
    P8 encrypted(PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()), info.get(), pbe));
    if (!encrypted) {
        X509_ALGOR_free(pbe);
        error = OpenSslError();
        return {};
    }
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8(bio.get(), encrypted.get()) != 1) {
        error = OpenSslError();
        return {};
    }
    return BioText(bio.get());
}

std::string PublicKeyPem(EVP_PKEY* key, std::string& error)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        error = OpenSslError();
        return {};
    }
    return BioText(bio.get());
}

std::string PointOf(EVP_PKEY* key)
{
    // An uncompressed P-256 point is 65 bytes: one prefix byte, then 32-byte x and y. Any other
    // length, such as a 33-byte compressed encoding, gives empty text.
    unsigned char point[65];
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point), &size) != 1
        || size != sizeof(point))
        return {};
    return std::string(reinterpret_cast<const char*>(point), size);
}

bool IsP256(EVP_PKEY* key)
{
    // The zero-filled buffer keeps strcmp within bounds even if the group-name query writes
    // nothing. Both accepted names are spellings of the same curve.
    char group[64] = {};
    std::size_t size = 0;
    return EVP_PKEY_is_a(key, "EC")
        && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &size) == 1
        && (std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0);
}

} // namespace

void OperatorKey::Free::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

OperatorKey::OperatorKey(evp_pkey_st* key) : key_(key) {}
OperatorKey::OperatorKey(OperatorKey&&) noexcept = default;
OperatorKey& OperatorKey::operator=(OperatorKey&&) noexcept = default;
OperatorKey::~OperatorKey() = default;

std::optional<OperatorKey> OperatorKey::Create(const std::string& privatePath, const std::string& publicPath,
    std::string_view passphrase, KeyProblem& problem, std::string& error)
{
    // Failed is set first so every early return reports it; only full success sets None.
    problem = KeyProblem::Failed;
    // Refusing an existing private file keeps a key that launchers may carry from being
    // overwritten. RegenerateKeyBtnClick renames the old file away before it gets here.
    if (FileExists(privatePath)) {
        error = kKeyFileExists;
        return std::nullopt;
    }
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!raw) {
        error = OpenSslError();
        return std::nullopt;
    }
    // The key is wrapped at once, so the EVP_PKEY is freed on every failure return below.
    OperatorKey key(raw);
    const std::string privatePem = EncryptedPrivateKeyPem(raw, passphrase, error);
    if (privatePem.empty()) return std::nullopt;
    const std::string publicPem = PublicKeyPem(raw, error);
    if (publicPem.empty()) return std::nullopt;
    // The private half first: a public file is taken as a sign that a key is in use, so it may
    // only appear beside its private key.
    if (!WriteFileAtomic(privatePath, privatePem, error, 0600)) return std::nullopt;
    if (!WriteFileAtomic(publicPath, publicPem, error)) {
        // A failed public write leaves no new private file behind. A retry is then not refused as
        // "already exists", and no lone private file is left.
        RemoveFile(privatePath);
        return std::nullopt;
    }
    problem = KeyProblem::None;
    return key;
}

std::optional<OperatorKey> OperatorKey::Load(const std::string& privatePath, std::string_view passphrase,
    KeyProblem& problem, std::string& error)
{
    if (!FileExists(privatePath)) {
        problem = KeyProblem::Missing;
        // A missing file gets the C library's text for ENOENT as its reason.
        error = std::strerror(ENOENT);
        return std::nullopt;
    }
    const auto pem = ReadWholeFile(privatePath, &error);
    if (!pem) {
        problem = KeyProblem::Unreadable;
        return std::nullopt;
    }
    Bio bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    // Only the encrypted form is ours: a key stored in the clear is refused rather than used.
    P8 encrypted(bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!encrypted) {
        problem = KeyProblem::Unreadable;
        // Called only to clear the error queue; the reason is then set to the fixed private-key
        // text.
        OpenSslError();
        error = kNotAPrivateKey;
        return std::nullopt;
    }
    // PKCS8_decrypt fails for a wrong passphrase and also for a damaged encrypted body. Both cases
    // end up reported as WrongPassphrase below.
    P8Info info(PKCS8_decrypt(encrypted.get(), passphrase.data(), static_cast<int>(passphrase.size())));
    EVP_PKEY* raw = info ? EVP_PKCS82PKEY(info.get()) : nullptr;
    ERR_clear_error();
    if (!raw) {
        problem = KeyProblem::WrongPassphrase;
        return std::nullopt;
    }
    OperatorKey key(raw);
    // A decrypted key of another type or curve is refused as Unreadable. key already owns raw, so
    // raw is freed on this return.
    if (!IsP256(raw)) {
        problem = KeyProblem::Unreadable;
        error = kNotAPrivateKey;
        return std::nullopt;
    }
    problem = KeyProblem::None;
    return key;
}

std::string OperatorKey::publicPem(std::string& error) const
{
    return PublicKeyPem(key_.get(), error);
}

std::string OperatorKey::publicPoint() const
{
    return PointOf(key_.get());
}

// The prefix and content are fed as one stream, so the signature covers their concatenation
// without building a copy. The first DigestSignFinal call, with no buffer, returns the largest DER
// size. The second returns the actual size, which may be shorter, so only size bytes are parsed. r
// and s are left-padded to 32 bytes each: a 31-byte r gets one leading zero byte.
std::string OperatorKey::sign(std::string_view prefix, std::string_view content) const
{
    MdCtx md(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1
        || EVP_DigestSignUpdate(md.get(), prefix.data(), prefix.size()) != 1
        || EVP_DigestSignUpdate(md.get(), content.data(), content.size()) != 1
        || EVP_DigestSignFinal(md.get(), nullptr, &size) != 1)
        return {};
    std::string der(size, '\0');
    if (EVP_DigestSignFinal(md.get(), reinterpret_cast<unsigned char*>(der.data()), &size) != 1) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
    if (!sig) return {};
    std::string raw(64, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 || BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
        return {};
    return raw;
}

std::optional<std::string> ReadPublicPoint(const std::string& publicPath, KeyProblem& problem, std::string& error)
{
    if (!FileExists(publicPath)) {
        problem = KeyProblem::Missing;
        error = std::strerror(ENOENT);
        return std::nullopt;
    }
    const auto pem = ReadWholeFile(publicPath, &error);
    if (!pem) {
        problem = KeyProblem::Unreadable;
        return std::nullopt;
    }
    return PublicPointOfPem(*pem, problem, error);
}

std::optional<std::string> PublicPointOfPem(std::string_view pem, KeyProblem& problem, std::string& error)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Reads a SubjectPublicKeyInfo "PUBLIC KEY" block without prompting.
    EVP_PKEY* raw = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!raw) {
        problem = KeyProblem::Unreadable;
        OpenSslError();
        error = kNotAPublicKey;
        return std::nullopt;
    }
    const bool ours = IsP256(raw);
    std::string point = ours ? PointOf(raw) : std::string();
    // raw is not wrapped, so it is freed by hand before the checks below.
    EVP_PKEY_free(raw);
    // An empty point covers both cases: a key that is not P-256, and a point that could not be
    // read.
    if (point.empty()) {
        problem = KeyProblem::Unreadable;
        error = kNotAPublicKey;
        return std::nullopt;
    }
    problem = KeyProblem::None;
    return point;
}

// Hashes the point and prints digest bytes 0 to 7 as upper-case hex. A dash goes before bytes 2, 4
// and 6, giving four groups of four digits.
std::string KeyFingerprint(std::string_view point)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(point.data()), point.size(), digest);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i > 0 && i % 2 == 0) text += '-';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

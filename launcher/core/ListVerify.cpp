/*
 * Checks an ECDSA P-256 signature over SHA-256 of prefix followed by content, by one of two builds
 * chosen at compile time. Both first refuse a point or signature of the wrong size, or a point not
 * starting with 0x04, before any cryptographic work. On Windows, Sha256 hashes the two texts with
 * CNG, the point's X and Y go into a CNG public key blob, and the raw 64-byte r and s signature is
 * verified against the digest. On other systems, OpenSSL builds the key from the point and checks
 * that it lies on the curve. DerSignature turns r and s into DER, and EVP_DigestVerify hashes and
 * verifies in one pass.
 */
#include "ListVerify.h"

#include "util/ListSignature.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace {

// The NTSTATUS value that every BCrypt call below is compared with; any other status counts as
// failure.
constexpr NTSTATUS kSuccess = 0;

// Owns a CNG algorithm provider for one scope. When opening fails, handle stays null, and callers
// must test it before use.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit Algorithm(LPCWSTR id) { if (BCryptOpenAlgorithmProvider(&handle, id, nullptr, 0) != kSuccess) handle = nullptr; }
    ~Algorithm() { if (handle) BCryptCloseAlgorithmProvider(handle, 0); }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
};

// Hashes prefix and then content as one stream, so the digest equals that of their concatenation.
// Returns false when any CNG step fails; digest is then not to be used.
bool Sha256(std::string_view prefix, std::string_view content, unsigned char (&digest)[32])
{
    Algorithm sha(BCRYPT_SHA256_ALGORITHM);
    if (!sha.handle) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(sha.handle, &hash, nullptr, 0, nullptr, 0, 0) != kSuccess) return false;
    bool ok = true;
    // BCryptHashData takes at most 4 GiB - 1 at a time; lists are far smaller, but feed in pieces.
    for (std::string_view part : {prefix, content}) {
        while (ok && !part.empty()) {
            // Each piece is at most 1 GiB, which always fits a ULONG. Example: 2.5 GiB of content
            // is fed as 1 GiB, 1 GiB, then 0.5 GiB.
            const ULONG piece = static_cast<ULONG>(part.size() < (1u << 30) ? part.size() : (1u << 30));
            ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())), piece, 0) == kSuccess;
            part.remove_prefix(piece);
        }
    }
    // Finishing runs only when every piece was hashed; the hash handle is destroyed on both paths.
    ok = ok && BCryptFinishHash(hash, digest, sizeof(digest), 0) == kSuccess;
    BCryptDestroyHash(hash);
    return ok;
}

} // namespace

bool VerifyListSignature(std::string_view point, std::string_view prefix, std::string_view content,
    std::string_view signature)
{
    if (point.size() != kPublicKeyPointSize || point[0] != '\x04' || signature.size() != kRawSignatureSize) return false;
    unsigned char digest[32];
    if (!Sha256(prefix, content, digest)) return false;

    Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa.handle) return false;
    // The blob is the header followed by X and then Y, 32 bytes each, the size the header's second
    // field gives. Skipping point[0] drops the 0x04 marker of the uncompressed form.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), point.data() + 1, 64);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
            static_cast<ULONG>(blob.size()), 0) != kSuccess)
        return false;
    // CNG takes the raw r and s directly, so no DER step is needed here. The key is destroyed
    // whatever the result.
    const NTSTATUS status = BCryptVerifySignature(key, nullptr, digest, sizeof(digest),
        reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())), static_cast<ULONG>(signature.size()), 0);
    BCryptDestroyKey(key);
    return status == kSuccess;
}

#else
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace {

// Binds an OpenSSL free function into a deleter type, so each unique_ptr alias below frees its
// object with the right call.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Builds a P-256 public key from the uncompressed point, or returns null on any failure. The group
// name and the point are copied into mutable buffers because the OSSL_PARAM constructors take
// non-const pointers.
PKey PublicKey(std::string_view point)
{
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    char group[] = "P-256";
    std::string pub(point);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
    // Ownership is taken before the curve check, so the key is freed when that check fails.
    PKey result(key);
    // A point that is not on the curve is refused here rather than trusted to fail later.
    PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return result;
}

// r and s as the DER structure OpenSSL verifies.
std::string DerSignature(std::string_view raw)
{
    Sig sig(ECDSA_SIG_new());
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    // The first 32 bytes are read big-endian as r, the next 32 as s. ECDSA_SIG_set0 takes
    // ownership of both only on success, which is why they are freed here on failure.
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // The first call only measures the DER length; the second writes into der and advances out.
    const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (size <= 0) return {};
    std::string der(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

} // namespace

bool VerifyListSignature(std::string_view point, std::string_view prefix, std::string_view content,
    std::string_view signature)
{
    if (point.size() != kPublicKeyPointSize || point[0] != '\x04' || signature.size() != kRawSignatureSize) return false;
    // Key, DER signature and context are all built before any is tested, so a failure in any one
    // of them gives false.
    const PKey key = PublicKey(point);
    const std::string der = DerSignature(signature);
    MdCtx md(EVP_MD_CTX_new());
    if (!key || der.empty() || !md) return false;
    // Prefix is fed before content, the same order the Windows build hashes them in.
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerifyUpdate(md.get(), prefix.data(), prefix.size()) == 1
        && EVP_DigestVerifyUpdate(md.get(), content.data(), content.size()) == 1
        && EVP_DigestVerifyFinal(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size()) == 1;
}
#endif

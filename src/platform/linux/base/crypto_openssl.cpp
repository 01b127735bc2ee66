// The crypto port on OpenSSL 3.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <climits>
#include <vector>

#include "platform/crypto.hpp"

namespace kivo {

namespace {

// Owners for the OpenSSL objects used below.
template <typename T, void (*F)(T*)>
struct Deleter {
    // Each alias below frees its object with the library's own matching call. BN_clear_free also
    // wipes the number first, which matters for the private scalar.
    void operator()(T* p) const { F(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// The same curve is named two ways here: the NID is for the EC_GROUP calls and the name is for the
// key parameter builder.
constexpr int CURVE_NID = NID_X9_62_prime256v1;
constexpr const char* CURVE_NAME = "prime256v1";

// SHA-256 fetched from the provider once, not at every digest.
const EVP_MD* sha256_md() {
    // The function-local static is initialised once, and that is thread-safe. If the fetch fails
    // it stays null, and the built-in `EVP_sha256` is used instead.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

}  // namespace

struct P256Key::Handles {
    std::shared_ptr<EVP_PKEY> key;
    // A signing context set up once; each signature works on a copy of it (thread-safe, and
    // much cheaper than setting one up per signature).
    std::shared_ptr<EVP_PKEY_CTX> signer;
};

// Fills `out` in chunks of at most INT_MAX bytes. A 5-byte span takes one call with n = 5, and an
// empty span makes no call and succeeds.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int count.
    std::size_t done = 0;
    while (done < out.size()) {
        int n = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
        if (RAND_bytes(out.data() + done, n) != 1)
            return std::unexpected(std::string("the random generator failed"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    Sha256 out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr);
    return out;
}

std::expected<P256Key, std::string> P256Key::from_scalar(std::span<const std::uint8_t, 32> d) {
    GroupPtr group(EC_GROUP_new_by_curve_name(CURVE_NID));
    BnCtxPtr bn_ctx(BN_CTX_new());
    // The 32 bytes are read as a big-endian unsigned number.
    BnPtr scalar(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    if (!group || !bn_ctx || !scalar) return std::unexpected(std::string("out of memory"));
    // Only scalars from 1 to order − 1 are accepted; zero or anything at or above the group order
    // is an error.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return std::unexpected(std::string("not a valid P-256 private scalar"));

    PointPtr point(EC_POINT_new(group.get()));
    std::array<std::uint8_t, 65> public_octets{};
    // The public point is d·G in uncompressed form: the byte 0x04, then x, then y, 65 bytes in
    // all. The length check insists on exactly that.
    if (!point ||
        EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bn_ctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           public_octets.data(), public_octets.size(),
                           bn_ctx.get()) != public_octets.size())
        return std::unexpected(std::string("cannot compute the public point"));

    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, CURVE_NAME, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_octets.data(),
                                         public_octets.size()) != 1)
        return std::unexpected(std::string("out of memory"));
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // The key is built as a full key pair from the group name, the private scalar and the public
    // octets pushed above.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return std::unexpected(std::string("cannot build the P-256 key"));
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    std::shared_ptr<EVP_PKEY_CTX> signer(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr),
                                         EVP_PKEY_CTX_free);
    // Signing is initialised once here, so `sign_es256` only needs to duplicate this prepared
    // context.
    if (!signer || EVP_PKEY_sign_init(signer.get()) != 1)
        return std::unexpected(std::string("cannot set up signing"));

    Coordinate x{};
    Coordinate y{};
    // The 0x04 prefix is skipped: bytes 1–32 are x and bytes 33–64 are y.
    std::copy(public_octets.begin() + 1, public_octets.begin() + 33, x.begin());
    std::copy(public_octets.begin() + 33, public_octets.end(), y.begin());
    return P256Key(std::make_shared<Handles>(std::move(key), std::move(signer)), x, y);
}

std::expected<P256Key, std::string> P256Key::generate() {
    std::array<std::uint8_t, 32> d{};
    // A draw at or above the order (or zero) is rare (about 2^-32); draw again, a bounded number
    // of times so that a broken generator cannot loop for ever.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (auto r = random_bytes(d); !r) return std::unexpected(r.error());
        auto key = from_scalar(d);
        OPENSSL_cleanse(d.data(), d.size());
        if (key) return key;
    }
    return std::unexpected(std::string("the random generator gives no valid P-256 scalar"));
}

std::expected<P256Key::Signature, std::string> P256Key::sign_es256(
    std::span<const std::uint8_t> message) const {
    // EVP_PKEY_sign takes an already hashed input, so the message's SHA-256 is computed here
    // first.
    const Sha256 digest = sha256(message);
    // Each signature works on its own duplicate of the shared signer, so concurrent calls never
    // share one context.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_dup(handles_->signer.get()));
    std::array<unsigned char, 80> der{};  // a P-256 DER signature is at most 72 bytes
    // `der_len` goes in as the buffer's capacity and comes back as the length written.
    std::size_t der_len = der.size();
    if (!ctx || EVP_PKEY_sign(ctx.get(), der.data(), &der_len, digest.data(), digest.size()) != 1)
        return std::unexpected(std::string("cannot sign"));
    const unsigned char* p = der.data();
    // The DER signature is parsed back into its r and s numbers.
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
    if (!sig) return std::unexpected(std::string("cannot read the signature"));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Signature out{};
    // BN_bn2binpad left-pads each number with zeros to 32 bytes; an r of 31 significant bytes gets
    // one leading zero. A number that does not fit returns −1, which fails the check.
    if (BN_bn2binpad(r, out.data(), 32) != 32 || BN_bn2binpad(s, out.data() + 32, 32) != 32)
        return std::unexpected(std::string("cannot read the signature"));
    return out;
}

bool P256Key::verify_es256(std::span<const std::uint8_t> message,
                           const Signature& signature) const {
    SigPtr sig(ECDSA_SIG_new());
    if (!sig) return false;
    // The fixed r || s layout is split back into two big-endian numbers.
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership only when it succeeds, so both numbers are freed here on
    // failure; BN_free of null does nothing.
    if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // With `der` null, i2d_ECDSA_SIG allocates the DER buffer itself; `der_owner` releases it with
    // OPENSSL_free.
    int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_len <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
        der, [](unsigned char* q) { OPENSSL_free(q); });
    MdCtxPtr md(EVP_MD_CTX_new());
    // EVP_DigestVerify hashes the message with SHA-256 itself and returns 1 only for a matching
    // signature. Any other result, including an error, gives false.
    return md &&
           EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, handles_->key.get()) ==
               1 &&
           EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len), message.data(),
                            message.size()) == 1;
}

}  // namespace kivo

// The crypto port on Windows' CNG (bcrypt.dll): the system's generator, SHA-256 and ECDSA P-256.
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/windows/base/p256_point.hpp"

namespace kivo {
namespace {

// NTSTATUS values from zero upward are success or informational and negative ones are warnings or
// errors, so every CNG result here is judged by sign.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// An algorithm provider opened once and kept for the life of the process: opening one is costly
// and the handles may be shared between threads.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // A failed open gives null, which sha256, from_scalar and generate each check before using the
    // provider.
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
    return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
    // The function-local static opens the provider on the first call only, thread-safely by the
    // language's rules; a null from a failed open is kept as well, so the open is never retried.
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM);
    return handle;
}

BCRYPT_ALG_HANDLE ecdsa_provider() {
    static const BCRYPT_ALG_HANDLE handle = provider(BCRYPT_ECDSA_P256_ALGORITHM);
    return handle;
}

struct KeyDeleter {
    void operator()(void* key) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using KeyPtr = std::unique_ptr<void, KeyDeleter>;

struct HashDeleter {
    void operator()(void* hash) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash)); }
};

// The group order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

}  // namespace

// Held through a shared_ptr, so KeyDeleter destroys the key when the last holder drops it, and
// every holder locks the same mutex.
struct P256Key::Handles {
    KeyPtr key;
    // CNG does not promise that one key handle signs on several threads at once.
    mutable std::mutex signing;
};

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // BCryptGenRandom takes a ULONG length, so the span is filled in slices of at most 2^30
        // bytes: 3 GiB takes three calls, and an empty span takes none and succeeds.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        if (!succeeded(
                BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return std::unexpected(std::string("the random generator failed"));
        done += n;
    }
    return {};
}

Sha256 sha256(std::span<const std::uint8_t> bytes) {
    // Every failure path returns this value still zeroed, since the function has no error channel.
    Sha256 out{};
    BCRYPT_HASH_HANDLE raw = nullptr;
    if (sha256_provider() == nullptr ||
        !succeeded(BCryptCreateHash(sha256_provider(), &raw, nullptr, 0, nullptr, 0, 0)))
        return out;
    std::unique_ptr<void, HashDeleter> hash(raw);
    std::size_t done = 0;
    // The do-while makes an empty span still issue one BCryptHashData call of length 0, so it gets
    // the digest of no bytes.
    do {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        // BCryptHashData declares its input as a non-const pointer, hence the cast.
        if (!succeeded(BCryptHashData(raw, const_cast<PUCHAR>(bytes.data() + done), n, 0)))
            return out;
        done += n;
    } while (done < bytes.size());
    BCryptFinishHash(raw, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

std::expected<P256Key, std::string> P256Key::from_scalar(std::span<const std::uint8_t, 32> d) {
    // Rejects d = 0 and any d ≥ n: on equal-length big-endian arrays lexicographic order is
    // numeric order, so d equal to kOrder is not "less" and is refused too.
    if (std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; }) ||
        !std::lexicographical_compare(d.begin(), d.end(), kOrder.begin(), kOrder.end()))
        return std::unexpected(std::string("not a valid P-256 private scalar"));
    if (ecdsa_provider() == nullptr)
        return std::unexpected(std::string("the system has no ECDSA P-256 provider"));
    // The software point multiplication runs here, once per import, before the blob is built.
    const platform::P256Point point = platform::p256_public_point(d);

    // BCRYPT_ECCPRIVATE_BLOB: the header, then X, Y and d, each 32 bytes big-endian.
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32);
    // The 32 is the byte length of each of X, Y and d, matching the three fields copied below.
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&header), sizeof header, blob.begin());
    auto at = blob.begin() + sizeof header;
    at = std::copy(point.x.begin(), point.x.end(), at);
    at = std::copy(point.y.begin(), point.y.end(), at);
    std::copy(d.begin(), d.end(), at);
    BCRYPT_KEY_HANDLE raw = nullptr;
    const NTSTATUS status =
        BCryptImportKeyPair(ecdsa_provider(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &raw, blob.data(),
                            static_cast<ULONG>(blob.size()), 0);
    // The blob holds d, so it is wiped before either return, whether or not the import worked.
    SecureZeroMemory(blob.data(), blob.size());
    if (!succeeded(status)) return std::unexpected(std::string("cannot build the P-256 key"));
    auto handles = std::make_shared<Handles>();
    handles->key.reset(raw);
    return P256Key(std::move(handles), point.x, point.y);
}

std::expected<P256Key, std::string> P256Key::generate() {
    if (ecdsa_provider() == nullptr)
        return std::unexpected(std::string("the system has no ECDSA P-256 provider"));
    BCRYPT_KEY_HANDLE raw = nullptr;
    // 256 is the key size in bits.
    if (!succeeded(BCryptGenerateKeyPair(ecdsa_provider(), &raw, 256, 0)))
        return std::unexpected(std::string("cannot make a P-256 key"));
    // Wrapped at once, so the handle is destroyed if finalising or exporting below fails.
    auto handles = std::make_shared<Handles>();
    handles->key.reset(raw);
    // A P-256 public blob is the header plus X and Y of 32 bytes each; any other exported length
    // is treated as failure.
    std::array<std::uint8_t, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
    ULONG length = 0;
    // A generated pair cannot be used or exported until it is finalised.
    if (!succeeded(BCryptFinalizeKeyPair(raw, 0)) ||
        !succeeded(BCryptExportKey(raw, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(),
                                   static_cast<ULONG>(blob.size()), &length, 0)) ||
        length != blob.size())
        return std::unexpected(std::string("cannot make a P-256 key"));
    Coordinate x{};
    Coordinate y{};
    std::copy_n(blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), 32, x.begin());
    std::copy_n(blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB) + 32, 32, y.begin());
    return P256Key(std::move(handles), x, y);
}

std::expected<P256Key::Signature, std::string> P256Key::sign_es256(
    std::span<const std::uint8_t> message) const {
    // BCryptSignHash takes the digest, not the message; ECDSA needs no padding information, hence
    // the null. The hashing runs before the lock so that it is not serialised.
    Sha256 digest = sha256(message);
    Signature out{};
    ULONG length = 0;
    std::lock_guard lock(handles_->signing);
    // CNG writes r || s, each 32 bytes big-endian: the JWS form as it is.
    if (!succeeded(BCryptSignHash(handles_->key.get(), nullptr, digest.data(),
                                  static_cast<ULONG>(digest.size()), out.data(),
                                  static_cast<ULONG>(out.size()), &length, 0)) ||
        length != out.size())
        return std::unexpected(std::string("cannot sign"));
    return out;
}

bool P256Key::verify_es256(std::span<const std::uint8_t> message,
                           const Signature& signature) const {
    Sha256 digest = sha256(message);
    // Copied because BCryptVerifySignature takes a non-const pointer while `signature` is const.
    Signature copy = signature;
    // Verification takes the signing mutex too, since both use the one key handle.
    std::lock_guard lock(handles_->signing);
    // Any failing status, a wrong signature included, gives false.
    return succeeded(BCryptVerifySignature(handles_->key.get(), nullptr, digest.data(),
                                           static_cast<ULONG>(digest.size()), copy.data(),
                                           static_cast<ULONG>(copy.size()), 0));
}

}  // namespace kivo

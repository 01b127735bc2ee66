// Small cryptographic facilities from the system's own library (OpenSSL on Linux, CNG on Windows):
// bytes from the OS generator, SHA-256, and a P-256 key pair that signs ES256 (ECDSA P-256 /
// SHA-256) in the JWS form, r and s as 32 bytes each.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kivo {

// Fills `out` from the operating system's cryptographic generator.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

using Sha256 = std::array<std::uint8_t, 32>;
Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view text);

// An ECDSA key pair on NIST P-256. Immutable once made; signing may run on any thread.
class P256Key {
  public:
    using Coordinate = std::array<std::uint8_t, 32>;
    using Signature = std::array<std::uint8_t, 64>;

    // A new key: 32 bytes from the OS generator, drawn again until they are a valid private
    // scalar (not zero, below the group order).
    static std::expected<P256Key, std::string> generate();
    // The key with this private scalar (big-endian); an error when it is zero or not below the
    // group order.
    static std::expected<P256Key, std::string> from_scalar(std::span<const std::uint8_t, 32> d);

    // The public point, each coordinate 32 bytes big-endian.
    const Coordinate& x() const { return x_; }
    const Coordinate& y() const { return y_; }

    // ES256 over `message`: r || s, 32 bytes each, big-endian (not DER).
    std::expected<Signature, std::string> sign_es256(std::span<const std::uint8_t> message) const;
    std::expected<Signature, std::string> sign_es256(std::string_view message) const;
    // Checks an r || s signature against this key's public point.
    bool verify_es256(std::span<const std::uint8_t> message, const Signature& signature) const;

    // The library's key objects, defined by each platform's implementation.
    struct Handles;

  private:
    P256Key(std::shared_ptr<const Handles> handles, const Coordinate& x, const Coordinate& y)
        : handles_(std::move(handles)), x_(x), y_(y) {}

    std::shared_ptr<const Handles> handles_;  // shared: copies of the key are cheap and read-only
    Coordinate x_{};
    Coordinate y_{};
};

}  // namespace kivo

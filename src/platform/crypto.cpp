// The text forms of the crypto calls, the same on every system: they hash and sign the bytes.
#include "platform/crypto.hpp"

namespace kivo {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256 sha256(std::string_view text) {
    return sha256(bytes_of(text));
}

std::expected<P256Key::Signature, std::string> P256Key::sign_es256(std::string_view message) const {
    return sign_es256(bytes_of(message));
}

}  // namespace kivo

// The crypto kit: SHA-256 and base64url against known vectors, P-256 scalars at the edges of the
// valid range, and ES256 signatures in the r || s form.
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include "kit/base64.hpp"

namespace kivo {
namespace {

std::array<std::uint8_t, 32> from_hex(std::string_view hex) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return out;
}

TEST(Crypto, Sha256AndBase64url) {
    EXPECT_EQ(sha256(std::string_view("abc")),
              from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(bridge::base64url_encode(sha256(std::string_view("abc"))),
              "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // "-" and "_" for "+" and "/", no padding.
    const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(bridge::base64url_encode(bytes), "-_-_");
    EXPECT_EQ(bridge::base64url_encode(std::string_view("a")), "YQ");
    EXPECT_EQ(bridge::base64url_encode(std::string_view("")), "");
}

TEST(Crypto, PrivateScalarRange) {
    // The group order n of P-256.
    const auto n = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    auto n_minus_1 = n;
    n_minus_1[31] -= 1;
    std::array<std::uint8_t, 32> zero{};
    std::array<std::uint8_t, 32> all_ones;
    all_ones.fill(0xff);
    EXPECT_FALSE(P256Key::from_scalar(zero));
    EXPECT_FALSE(P256Key::from_scalar(n));
    EXPECT_FALSE(P256Key::from_scalar(all_ones));
    EXPECT_TRUE(P256Key::from_scalar(n_minus_1));

    // d = 1: the public point is the generator.
    std::array<std::uint8_t, 32> one{};
    one[31] = 1;
    auto g = P256Key::from_scalar(one);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x(), from_hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"));
    EXPECT_EQ(g->y(), from_hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"));
}

TEST(Crypto, PublicPointsOfKnownScalars) {
    struct Vector {
        std::string_view d, x, y;
    };
    const Vector vectors[] = {
        // 2G: one doubling.
        {"0000000000000000000000000000000000000000000000000000000000000002",
         "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978",
         "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1"},
        // The P-256 key of RFC 6979, appendix A.2.5.
        {"c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
         "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",
         "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"},
        // n - 1: -G, the generator's mirror image.
        {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",
         "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
         "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a"},
    };
    const std::string message = "header.claims";
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.d);
        auto key = P256Key::from_scalar(from_hex(v.d));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->x(), from_hex(v.x));
        EXPECT_EQ(key->y(), from_hex(v.y));
        // The key signs with the scalar and verifies with the point: the two belong together.
        auto sig = key->sign_es256(message);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(key->verify_es256(bytes, *sig));
    }
}

TEST(Crypto, Es256SignsInRsFormAndVerifies) {
    auto key = P256Key::generate();
    ASSERT_TRUE(key);
    auto other = P256Key::generate();
    ASSERT_TRUE(other);
    EXPECT_NE(key->x(), other->x());

    const std::string message = "header.claims";
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    auto sig = key->sign_es256(message);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(key->verify_es256(bytes, *sig));
    EXPECT_FALSE(other->verify_es256(bytes, *sig));
    auto flipped = *sig;
    flipped[63] ^= 1;
    EXPECT_FALSE(key->verify_es256(bytes, flipped));
    // Random nonces: the same message signs differently each time, and both verify.
    auto again = key->sign_es256(message);
    ASSERT_TRUE(again);
    EXPECT_NE(*sig, *again);
    EXPECT_TRUE(key->verify_es256(bytes, *again));
}

}  // namespace
}  // namespace kivo

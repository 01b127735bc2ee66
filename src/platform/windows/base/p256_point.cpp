// Plain arithmetic on P-256: field elements as eight 32-bit limbs, points in Jacobian form. It is
// slow and simple on purpose (a product is 256 doublings and additions): it runs once per imported
// key, while key generation and signing stay with CNG.
#include "platform/windows/base/p256_point.hpp"

namespace kivo::platform {
namespace {

using Fe = std::array<std::uint32_t, 8>;  // least significant limb first

constexpr Fe kP = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                   0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr Fe kGx = {0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81,
                    0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2};
constexpr Fe kGy = {0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357,
                    0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B, 0x4FE342E2};

bool is_zero(const Fe& a) {
    std::uint32_t any = 0;
    for (std::uint32_t limb : a) any |= limb;
    return any == 0;
}

bool at_least_p(const Fe& a) {
    for (int i = 7; i >= 0; --i) {
        if (a[i] != kP[i]) return a[i] > kP[i];
    }
    return true;
}

// a - b over the limbs; returns the borrow.
std::uint32_t sub_limbs(Fe& out, const Fe& a, const Fe& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t d = std::uint64_t{a[i]} - b[i] - borrow;
        out[i] = static_cast<std::uint32_t>(d);
        borrow = (d >> 32) & 1;
    }
    return static_cast<std::uint32_t>(borrow);
}

Fe add(const Fe& a, const Fe& b) {
    Fe out{};
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t s = std::uint64_t{a[i]} + b[i] + carry;
        out[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    if (carry != 0 || at_least_p(out)) sub_limbs(out, out, kP);
    return out;
}

Fe sub(const Fe& a, const Fe& b) {
    Fe out{};
    if (sub_limbs(out, a, b) != 0) {
        std::uint64_t carry = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t s = std::uint64_t{out[i]} + kP[i] + carry;
            out[i] = static_cast<std::uint32_t>(s);
            carry = s >> 32;
        }
    }
    return out;
}

// a·b mod p by doubling and adding over the bits of b.
Fe mul(const Fe& a, const Fe& b) {
    Fe r{};
    for (int i = 255; i >= 0; --i) {
        r = add(r, r);
        if ((b[i / 32] >> (i % 32)) & 1) r = add(r, a);
    }
    return r;
}

// a^(p-2) = 1/a mod p (Fermat).
Fe inverse(const Fe& a) {
    Fe e{};
    sub_limbs(e, kP, Fe{2});
    Fe r{1};
    for (int i = 255; i >= 0; --i) {
        r = mul(r, r);
        if ((e[i / 32] >> (i % 32)) & 1) r = mul(r, a);
    }
    return r;
}

struct Jacobian {
    Fe x, y, z;
    bool infinity = true;
};

Jacobian twice(const Jacobian& p) {
    if (p.infinity || is_zero(p.y)) return {};
    const Fe delta = mul(p.z, p.z);
    const Fe gamma = mul(p.y, p.y);
    const Fe beta = mul(p.x, gamma);
    const Fe t = mul(sub(p.x, delta), add(p.x, delta));
    const Fe alpha = add(add(t, t), t);  // 3(x - z²)(x + z²), since a = -3
    const Fe beta4 = add(add(beta, beta), add(beta, beta));
    Jacobian r;
    r.infinity = false;
    r.x = sub(mul(alpha, alpha), add(beta4, beta4));
    const Fe yz = add(p.y, p.z);
    r.z = sub(sub(mul(yz, yz), gamma), delta);
    const Fe gamma2 = mul(gamma, gamma);
    const Fe gamma2_8 = add(add(add(gamma2, gamma2), add(gamma2, gamma2)),
                            add(add(gamma2, gamma2), add(gamma2, gamma2)));
    r.y = sub(mul(alpha, sub(beta4, r.x)), gamma2_8);
    return r;
}

// p + (x2, y2), the second point affine.
Jacobian plus_affine(const Jacobian& p, const Fe& x2, const Fe& y2) {
    if (p.infinity) return {x2, y2, Fe{1}, false};
    const Fe z1z1 = mul(p.z, p.z);
    const Fe u2 = mul(x2, z1z1);
    const Fe s2 = mul(y2, mul(p.z, z1z1));
    const Fe h = sub(u2, p.x);
    const Fe r = sub(s2, p.y);
    if (is_zero(h)) return is_zero(r) ? twice(p) : Jacobian{};
    const Fe hh = mul(h, h);
    const Fe hhh = mul(h, hh);
    const Fe v = mul(p.x, hh);
    Jacobian out;
    out.infinity = false;
    out.x = sub(sub(mul(r, r), hhh), add(v, v));
    out.y = sub(mul(r, sub(v, out.x)), mul(p.y, hhh));
    out.z = mul(p.z, h);
    return out;
}

std::array<std::uint8_t, 32> to_bytes(const Fe& a) {
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 32; ++i) out[31 - i] = static_cast<std::uint8_t>(a[i / 4] >> (8 * (i % 4)));
    return out;
}

}  // namespace

P256Point p256_public_point(std::span<const std::uint8_t, 32> d) {
    Jacobian acc;
    for (std::size_t byte = 0; byte < 32; ++byte) {
        for (int bit = 7; bit >= 0; --bit) {
            acc = twice(acc);
            if ((d[byte] >> bit) & 1) acc = plus_affine(acc, kGx, kGy);
        }
    }
    // 0 < d < n never gives the point at infinity.
    const Fe zi = inverse(acc.z);
    const Fe zi2 = mul(zi, zi);
    return {to_bytes(mul(acc.x, zi2)), to_bytes(mul(acc.y, mul(zi2, zi)))};
}

}  // namespace kivo::platform

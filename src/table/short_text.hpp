// Comparing the short texts that most cells hold without a library call: statistics
// compare a cell with another for nearly every row, and a call to compare a few bytes costs
// more than the comparing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brindlex {

// Unaligned loads, in the machine's byte order.
inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint32_t load32(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether n bytes at a and at b are the same: up to 16 bytes by two overlapping loads a
// side, longer ones by memcmp.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    return n == 0 || (a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1]);
}

// A text's first eight bytes as a big-endian number, zeros past its end. When two texts'
// keys differ, the texts compare the same way in byte order; equal keys tell nothing (the
// texts may differ past eight bytes, or one may hold zero bytes where the other ends).
inline std::uint64_t order_key(std::string_view t) noexcept {
    const char* p = t.data();
    const std::size_t n = t.size();
    if (n >= 8) return __builtin_bswap64(load64(p));
    if (n >= 4) {
        // The first and last four bytes, each at its place; where they overlap, the same bytes.
        const std::uint64_t hi = __builtin_bswap32(load32(p));
        const std::uint64_t lo = __builtin_bswap32(load32(p + n - 4));
        return (hi << 32) | (lo << (8 * (8 - n)));
    }
    if (n == 0) return 0;
    auto at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i); };
    return at(0) | at(n >> 1) | at(n - 1);
}

}  // namespace brindlex

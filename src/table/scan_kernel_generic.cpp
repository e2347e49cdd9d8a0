// The SSE2 scan kernel (every x86-64 processor), or plain C++ elsewhere.
#include <cstddef>
#include <cstdint>

#include "table/cpu_features.hpp"
#include "table/row_index.hpp"
#include "table/scan_kernel.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace brindlex {
namespace {
#if defined(__SSE2__) || defined(_M_X64)
// The bytes of every block ORed together in a register: one test at the end.
struct ByteSurvey {
    // Every loaded byte is ORed into v, so the top bit of some lane is set exactly when some byte
    // was 0x80 or above; this survey has no UTF-8 check, and maybe_invalid ignores the size.
    __m128i v = _mm_setzero_si128();
    bool any() const { return _mm_movemask_epi8(v) != 0; }
    bool maybe_invalid(std::uint64_t) const { return any(); }
};
#else
// Without SSE2 the bytes are ORed into one integer, and bit 0x80 tells the same thing.
struct ByteSurvey {
    unsigned v = 0;
    bool any() const { return (v & 0x80u) != 0; }
    bool maybe_invalid(std::uint64_t) const { return any(); }
};
#endif

// Reads the 64 bytes at d + blk and sets bit i of each mask when byte i is a quote, a CR or LF, or
// the delimiter.
inline void block_masks(const unsigned char* d, std::uint64_t blk, unsigned char delimiter, std::uint64_t& quote,
                        std::uint64_t& eol, std::uint64_t& delim, ByteSurvey& high) {
    const unsigned char* p = d + blk;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i q = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i dl = _mm_set1_epi8(static_cast<char>(delimiter));
    quote = eol = delim = 0;
    // Four 16-byte loads; each movemask's 16 bits go to place 16 * i, so a quote at byte 37 (load
    // 2, bit 5) ends up as bit 37.
    for (int i = 0; i < 4; ++i) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        high.v = _mm_or_si128(high.v, x);
        auto qm = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, q))));
        auto em = static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)))));
        auto dm = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, dl))));
        quote |= qm << (16 * i);
        eol |= em << (16 * i);
        delim |= dm << (16 * i);
    }
#else
    quote = eol = delim = 0;
    for (int i = 0; i < 64; ++i) {
        quote |= std::uint64_t{p[i] == '"'} << i;
        eol |= std::uint64_t{p[i] == '\r' || p[i] == '\n'} << i;
        delim |= std::uint64_t{p[i] == delimiter} << i;
        high.v |= p[i];
    }
#endif
}

// Bit i of the result is the XOR of bits 0 to i of x. For quotes at bits 2 and 5, 0b100100 becomes
// 0b011100: bits 2 to 4 lie after the opening quote and before the closing one.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}
}  // namespace

// Included once here, without BRINDLEX_KERNEL_SURVEY, so no UTF-8-checking generic kernel is
// built.
#define BRINDLEX_KERNEL_NAME scan_kernel_generic
#include "table/scan_kernel_impl.inc"
#undef BRINDLEX_KERNEL_NAME

// Generic first, then each vector pair the processor passes; at most five entries.
int runnable_scan_kernels(ScanKernel out[kMaxScanKernels]) noexcept {
    int n = 0;
    out[n++] = scan_kernel_generic;
    if (cpu_has_avx2_scan()) {
        out[n++] = scan_kernel_avx2;
        out[n++] = scan_kernel_avx2_utf8;
    }
    if (cpu_has_avx512_scan()) {
        out[n++] = scan_kernel_avx512;
        out[n++] = scan_kernel_avx512_utf8;
    }
    return n;
}

// Only plain kernels come from here; utf8_checking gives the checking variant.
ScanKernel best_scan_kernel() noexcept {
    if (cpu_has_avx512_scan()) return scan_kernel_avx512;
    if (cpu_has_avx2_scan()) return scan_kernel_avx2;
    return scan_kernel_generic;
}

// The generic kernel and any unknown one come back unchanged.
ScanKernel utf8_checking(ScanKernel k) noexcept {
    if (k == scan_kernel_avx2) return scan_kernel_avx2_utf8;
    if (k == scan_kernel_avx512) return scan_kernel_avx512_utf8;
    return k;
}

}  // namespace brindlex

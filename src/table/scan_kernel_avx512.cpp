// The AVX-512 scan kernel: one 64-byte load a block, and the byte classes compared
// straight into mask registers (no movemask and no shifts to join two halves). This file
// alone is compiled with AVX-512 F and BW (and the carry-less multiply, BMI1 and POPCNT)
// and is only called after the processor and the system were checked (best_scan_kernel).
#include <cstddef>
#include <cstdint>

#include "table/row_index.hpp"
#include "table/scan_kernel.hpp"

#if defined(__AVX512F__) && defined(__AVX512BW__)
#include <immintrin.h>

namespace brindlex {
namespace {
// The bytes of every block ORed together in a register: one test at the end, not a mask a block.
struct ByteSurvey {
    __m512i v = _mm512_setzero_si512();
    bool any() const { return _mm512_movepi8_mask(v) != 0; }
    bool maybe_invalid(std::uint64_t) const { return any(); }
};

inline void block_masks(const unsigned char* d, std::uint64_t blk, unsigned char delimiter, std::uint64_t& quote,
                        std::uint64_t& eol, std::uint64_t& delim, ByteSurvey& high) {
    const __m512i x = _mm512_loadu_si512(d + blk);
    quote = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('"'));
    eol = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n'));
    delim = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(delimiter)));
    high.v = _mm512_or_si512(high.v, x);
}

// One carry-less multiply by all ones.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0)));
}
}  // namespace

#define BRINDLEX_KERNEL_NAME scan_kernel_avx512
#include "table/scan_kernel_impl.inc"
#undef BRINDLEX_KERNEL_NAME

}  // namespace brindlex
#else
namespace brindlex {
// Built without AVX-512 support in the compiler: the AVX2 kernel stands in.
std::size_t scan_kernel_avx512(const ScanArgs& a, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                               std::size_t cap) {
    return scan_kernel_avx2(a, st, stop, out, cap);
}
}  // namespace brindlex
#endif

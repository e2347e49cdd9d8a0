// The AVX-512 scan kernels, plain and with the UTF-8 check: one 64-byte load a block, and
// the byte classes compared straight into mask registers (no movemask and no shifts to
// join two halves). This file alone is compiled with AVX-512 F and BW (and the carry-less
// multiply, BMI1 and POPCNT) and is only called after the processor and the system were
// checked (best_scan_kernel).
#include <cstddef>
#include <cstdint>

#include "table/row_index.hpp"
#include "table/scan_kernel.hpp"

#if defined(__AVX512F__) && defined(__AVX512BW__)
#include <immintrin.h>

#include "table/utf8_avx512_check.hpp"

namespace brindlex {
namespace {
// The bytes of every block ORed together in a register: one test at the end, not a mask a block.
struct ByteSurvey {
    __m512i v = _mm512_setzero_si512();
    bool any() const { return _mm512_movepi8_mask(v) != 0; }
    bool maybe_invalid(std::uint64_t) const { return any(); }
    void add(const unsigned char*, std::uint64_t, __m512i x) { v = _mm512_or_si512(v, x); }
};

// The same, with the encoding survey's UTF-8 check of each block while it is in registers
// for the scan. A block is checked with the block before it: the previous block when it
// was the last one checked, else read from the data. A sequence that the last block
// checked leaves unfinished is a fault only when no whole block follows in the data (the
// next block's check sees it otherwise, whichever call or thread checks it).
struct ByteSurveyUtf8 : ByteSurvey {
    __m512i err = _mm512_setzero_si512();
    __m512i last = _mm512_setzero_si512();  // the last block checked
    std::uint64_t next = 1;                 // the block after it (1: none checked yet)
    utf8_avx512::Tables t = utf8_avx512::make_tables();

    bool maybe_invalid(std::uint64_t size) const {
        if (_mm512_test_epi8_mask(err, err) != 0) return true;
        if (next == 1 || next + 64 <= size) return false;
        const __m512i open = utf8_avx512::incomplete(t, last);
        return _mm512_test_epi8_mask(open, open) != 0;
    }
    void add(const unsigned char* d, std::uint64_t blk, __m512i x) {
        ByteSurvey::add(d, blk, x);
        if (blk + 64 == next) return;  // the same block again (after a run of blocks broke off on it)
        // Blocks start at multiples of 64: one before this one is whole in the data.
        const __m512i before = blk == next ? last
                               : blk >= 64 ? _mm512_loadu_si512(d + blk - 64)
                                           : _mm512_setzero_si512();
        err = _mm512_or_si512(err, utf8_avx512::errors(t, x, before));
        last = x;
        next = blk + 64;
    }
};

template <class Survey>
inline void block_masks(const unsigned char* d, std::uint64_t blk, unsigned char delimiter, std::uint64_t& quote,
                        std::uint64_t& eol, std::uint64_t& delim, Survey& high) {
    const __m512i x = _mm512_loadu_si512(d + blk);
    quote = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('"'));
    eol = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n'));
    delim = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(delimiter)));
    high.add(d, blk, x);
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

#define BRINDLEX_KERNEL_NAME scan_kernel_avx512_utf8
#define BRINDLEX_KERNEL_SURVEY ByteSurveyUtf8
#include "table/scan_kernel_impl.inc"
#undef BRINDLEX_KERNEL_SURVEY
#undef BRINDLEX_KERNEL_NAME

}  // namespace brindlex
#else
namespace brindlex {
// Built without AVX-512 support in the compiler: the AVX2 kernel stands in.
std::size_t scan_kernel_avx512(const ScanArgs& a, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                               std::size_t cap) {
    return scan_kernel_avx2(a, st, stop, out, cap);
}
std::size_t scan_kernel_avx512_utf8(const ScanArgs& a, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                                    std::size_t cap) {
    return scan_kernel_avx2_utf8(a, st, stop, out, cap);
}
}  // namespace brindlex
#endif

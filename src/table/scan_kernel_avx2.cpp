// The AVX2 scan kernel. This file alone is compiled with AVX2 (and the carry-less multiply,
// BMI1 and POPCNT that every AVX2 processor has) enabled and is only called after the
// processor was checked (best_scan_kernel).
#include <cstddef>
#include <cstdint>

#include "table/row_index.hpp"
#include "table/scan_kernel.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include "table/utf8_avx2_check.hpp"

namespace brindlex {
namespace {
// The bytes of every block ORed together in a register: one test at the end, not a mask a block.
struct ByteSurvey {
    __m256i v = _mm256_setzero_si256();
    bool any() const { return _mm256_movemask_epi8(v) != 0; }
    bool maybe_invalid(std::uint64_t) const { return any(); }
    void add(const unsigned char*, std::uint64_t, __m256i a, __m256i b) {
        v = _mm256_or_si256(v, _mm256_or_si256(a, b));
    }
};

// The same, with the encoding survey's UTF-8 check of each block while it is in registers for
// the scan, which spares the survey a second pass over the bytes. A block is checked with
// the bytes before it: the previous block when it was the last one checked, else read from
// the data. A sequence that the last block checked leaves unfinished is a fault only when
// no whole block follows in the data (the next block's check sees it otherwise, whichever
// call or thread checks it).
struct ByteSurveyUtf8 : ByteSurvey {
    __m256i err = _mm256_setzero_si256();
    __m256i last = _mm256_setzero_si256();  // the second half of the last block checked
    std::uint64_t next = 1;                 // the block after it (1: none checked yet)
    utf8_avx2::Tables t = utf8_avx2::make_tables();

    bool maybe_invalid(std::uint64_t size) const {
        if (!_mm256_testz_si256(err, err)) return true;
        if (next == 1 || next + 64 <= size) return false;
        const __m256i open = utf8_avx2::incomplete(t, last);
        return !_mm256_testz_si256(open, open);
    }
    void add(const unsigned char* d, std::uint64_t blk, __m256i a, __m256i b) {
        ByteSurvey::add(d, blk, a, b);
        if (blk + 64 == next) return;  // the same block again (after a run of blocks broke off on it)
        __m256i before = last;
        if (blk != next)
            before =
                blk >= 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + blk - 32)) : _mm256_setzero_si256();
        err = _mm256_or_si256(err, _mm256_or_si256(utf8_avx2::errors(t, a, before), utf8_avx2::errors(t, b, a)));
        last = b;
        next = blk + 64;
    }
};

template <class Survey>
inline void block_masks(const unsigned char* d, std::uint64_t blk, unsigned char delimiter, std::uint64_t& quote,
                        std::uint64_t& eol, std::uint64_t& delim, Survey& high) {
    const unsigned char* p = d + blk;
    const __m256i q = _mm256_set1_epi8('"'), cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i dl = _mm256_set1_epi8(static_cast<char>(delimiter));
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto lo = [](__m256i m) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m))); };
    quote = lo(_mm256_cmpeq_epi8(a, q)) | (lo(_mm256_cmpeq_epi8(b, q)) << 32);
    eol = lo(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf))) |
          (lo(_mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, lf))) << 32);
    delim = lo(_mm256_cmpeq_epi8(a, dl)) | (lo(_mm256_cmpeq_epi8(b, dl)) << 32);
    high.add(d, blk, a, b);
}

// One carry-less multiply by all ones.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0)));
}
}  // namespace

#define BRINDLEX_KERNEL_NAME scan_kernel_avx2
#include "table/scan_kernel_impl.inc"
#undef BRINDLEX_KERNEL_NAME

#define BRINDLEX_KERNEL_NAME scan_kernel_avx2_utf8
#define BRINDLEX_KERNEL_SURVEY ByteSurveyUtf8
#include "table/scan_kernel_impl.inc"
#undef BRINDLEX_KERNEL_SURVEY
#undef BRINDLEX_KERNEL_NAME

}  // namespace brindlex
#else
namespace brindlex {
// Built without AVX2 support in the compiler: fall back to the generic kernel.
std::size_t scan_kernel_avx2(const ScanArgs& a, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                             std::size_t cap) {
    return scan_kernel_generic(a, st, stop, out, cap);
}
std::size_t scan_kernel_avx2_utf8(const ScanArgs& a, ScanState& st, std::uint64_t stop, std::uint64_t* out,
                                  std::size_t cap) {
    return scan_kernel_generic(a, st, stop, out, cap);
}
}  // namespace brindlex
#endif

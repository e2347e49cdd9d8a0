#include "table/utf8_simd.hpp"

#include <cstring>

#include "table/cpu_features.hpp"
#include "table/utf8.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "table/utf8_avx2_check.hpp"
#include "table/utf8_avx512_check.hpp"
#define BRINDLEX_UTF8_AVX2 1
#endif

namespace brindlex {

#ifdef BRINDLEX_UTF8_AVX2
namespace {

struct Avx2Checker {
    utf8_avx2::Tables t;
    __m256i error, prev_input, prev_incomplete;

    __attribute__((target("avx2"))) Avx2Checker() : t(utf8_avx2::make_tables()) {
        error = prev_input = prev_incomplete = _mm256_setzero_si256();
    }

    // Without the ASCII shortcut every block takes the full check (which also holds for
    // ASCII): on long text where ASCII and other characters alternate the shortcut's branch
    // mispredicts so often that the full check is faster.
    bool ascii_shortcut = true;

    __attribute__((target("avx2"))) void block(__m256i input) {
        if (ascii_shortcut && _mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, prev_incomplete);
            prev_incomplete = _mm256_setzero_si256();
        } else {
            error = _mm256_or_si256(error, utf8_avx2::errors(t, input, prev_input));
            prev_incomplete = utf8_avx2::incomplete(t, input);
        }
        prev_input = input;
    }

    __attribute__((target("avx2"))) bool run(const unsigned char* p, std::size_t n) {
        if (n < 32) {
            // Padded with zeros: at least one zero byte follows the data, so a sequence cut
            // short at the end shows as an error.
            alignas(32) unsigned char tail[32] = {};
            if (n) std::memcpy(tail, p, n);
            block(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
        } else {
            std::size_t i = 0;
            for (; i + 32 <= n; i += 32) block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
            if (i < n) {
                // The last 32 bytes again, overlapping what was checked: checking bytes twice
                // gives the same verdict as long as the block sees the three bytes before it
                // (all the context the tables use; zero stands for "before the input").
                const unsigned char* q = p + n - 32;
                auto before = [&](std::size_t k) {
                    return static_cast<char>(q - k >= p ? q[-static_cast<std::ptrdiff_t>(k)] : 0);
                };
                prev_input = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, before(3), before(2), before(1));
                block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)));
            }
        }
        // A sequence begun in the last bytes and not finished is an error.
        error = _mm256_or_si256(error, prev_incomplete);
        return _mm256_testz_si256(error, error) != 0;
    }
};

__attribute__((target("avx2"))) bool valid_utf8_avx2(const unsigned char* p, std::size_t n,
                                                     bool ascii_shortcut) noexcept {
    Avx2Checker c;
    c.ascii_shortcut = ascii_shortcut;
    return c.run(p, n);
}

// The same method 64 bytes at a time (AVX-512 F and BW), with the check the AVX-512 scan
// kernel shares.
#define BRINDLEX_AVX512 __attribute__((target("avx512f,avx512bw")))

struct Avx512Checker {
    utf8_avx512::Tables t;
    __m512i error, prev_input, prev_incomplete;
    bool ascii_shortcut = true;

    BRINDLEX_AVX512 Avx512Checker() : t(utf8_avx512::make_tables()) {
        error = prev_input = prev_incomplete = _mm512_setzero_si512();
    }

    BRINDLEX_AVX512 void block(__m512i input) {
        if (ascii_shortcut && _mm512_movepi8_mask(input) == 0) {
            error = _mm512_or_si512(error, prev_incomplete);
            prev_incomplete = _mm512_setzero_si512();
        } else {
            error = _mm512_or_si512(error, utf8_avx512::errors(t, input, prev_input));
            prev_incomplete = utf8_avx512::incomplete(t, input);
        }
        prev_input = input;
    }

    BRINDLEX_AVX512 bool run(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 64 <= n; i += 64) block(_mm512_loadu_si512(p + i));
        // The rest with zeros after it (a masked load reads none of the bytes past the end):
        // a sequence cut short by the end then shows as an error.
        if (i < n) block(_mm512_maskz_loadu_epi8(~std::uint64_t{0} >> (64 - (n - i)), p + i));
        error = _mm512_or_si512(error, prev_incomplete);
        return _mm512_test_epi8_mask(error, error) == 0;
    }
};

BRINDLEX_AVX512 bool valid_utf8_avx512(const unsigned char* p, std::size_t n, bool ascii_shortcut) noexcept {
    Avx512Checker c;
    c.ascii_shortcut = ascii_shortcut;
    return c.run(p, n);
}

}  // namespace
#endif

namespace {
// The widest validator this processor runs, the plain one where it runs none.
bool valid_utf8_widest(const unsigned char* p, std::size_t n, bool ascii_shortcut) noexcept {
#ifdef BRINDLEX_UTF8_AVX2
    if (cpu_has_avx512()) return valid_utf8_avx512(p, n, ascii_shortcut);
    if (cpu_has_avx2()) return valid_utf8_avx2(p, n, ascii_shortcut);
#else
    (void)ascii_shortcut;
#endif
    return valid_utf8(p, n);
}
}  // namespace

bool valid_utf8_fast(const unsigned char* p, std::size_t n) noexcept { return valid_utf8_widest(p, n, true); }

bool valid_utf8_mixed(const unsigned char* p, std::size_t n) noexcept { return valid_utf8_widest(p, n, false); }

bool valid_utf8_width(unsigned width, const unsigned char* p, std::size_t n, bool ascii_shortcut, bool& ran) noexcept {
    ran = false;
#ifdef BRINDLEX_UTF8_AVX2
    if (width == 64 && cpu_has_avx512()) {
        ran = true;
        return valid_utf8_avx512(p, n, ascii_shortcut);
    }
    if (width == 32 && cpu_has_avx2()) {
        ran = true;
        return valid_utf8_avx2(p, n, ascii_shortcut);
    }
#else
    (void)width, (void)p, (void)n, (void)ascii_shortcut;
#endif
    return false;
}

}  // namespace brindlex

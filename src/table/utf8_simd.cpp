#include "table/utf8_simd.hpp"

#include <cstring>

#include "table/cpu_features.hpp"
#include "table/utf8.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "table/utf8_avx2_check.hpp"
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

// The same method 64 bytes at a time (AVX-512 F and BW). The three tables are the AVX2
// checker's, repeated in every 128-bit lane; the bytes before each byte come from one
// lane-crossing permute a block and a byte shift within lanes, as in the AVX2 checker.
#define BRINDLEX_AVX512 __attribute__((target("avx512f,avx512bw")))

struct Avx512Checker {
    __m512i byte1_high, byte1_low, byte2_high, nibble, max_tail, lanes_back;
    __m512i error, prev_input, prev_incomplete;
    bool ascii_shortcut = true;

    BRINDLEX_AVX512 Avx512Checker() {
        const Avx2Checker narrow;
        byte1_high = twice(narrow.t.byte1_high);
        byte1_low = twice(narrow.t.byte1_low);
        byte2_high = twice(narrow.t.byte2_high);
        nibble = _mm512_set1_epi8(0x0F);
        // The last three bytes of a block may not start a sequence longer than what remains.
        alignas(64) unsigned char tail[64];
        std::memset(tail, 0xFF, sizeof tail);
        tail[61] = 0xF0 - 1;
        tail[62] = 0xE0 - 1;
        tail[63] = 0xC0 - 1;
        max_tail = _mm512_load_si512(tail);
        // 64-bit words 6 and 7 of the previous block, then words 0..5 of this one.
        lanes_back = _mm512_setr_epi64(6, 7, 8, 9, 10, 11, 12, 13);
        error = prev_input = prev_incomplete = _mm512_setzero_si512();
    }

    // An AVX2 table in both halves (stored and loaded again: GCC's broadcast and insert
    // warn of an uninitialised register).
    BRINDLEX_AVX512 static __m512i twice(__m256i t) {
        alignas(64) unsigned char both[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(both), t);
        _mm256_store_si256(reinterpret_cast<__m256i*>(both + 32), t);
        return _mm512_load_si512(both);
    }

    BRINDLEX_AVX512 void block(__m512i input) {
        if (ascii_shortcut && _mm512_movepi8_mask(input) == 0) {
            error = _mm512_or_si512(error, prev_incomplete);
            prev_incomplete = _mm512_setzero_si512();
        } else {
            // Each 128-bit lane of `back` is the lane before the same lane of `input`.
            const __m512i back = _mm512_permutex2var_epi64(prev_input, lanes_back, input);
            const __m512i prev1 = _mm512_alignr_epi8(input, back, 15);
            const __m512i prev2 = _mm512_alignr_epi8(input, back, 14);
            const __m512i prev3 = _mm512_alignr_epi8(input, back, 13);
            const __m512i b1h = _mm512_shuffle_epi8(byte1_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
            const __m512i b1l = _mm512_shuffle_epi8(byte1_low, _mm512_and_si512(prev1, nibble));
            const __m512i b2h = _mm512_shuffle_epi8(byte2_high, _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble));
            const __m512i special = _mm512_and_si512(_mm512_and_si512(b1h, b1l), b2h);
            const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m512i must23 =
                _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
            error = _mm512_or_si512(error, _mm512_xor_si512(must23, special));
            prev_incomplete = _mm512_subs_epu8(input, max_tail);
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

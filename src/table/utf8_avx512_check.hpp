// The AVX-512 UTF-8 check of 64 bytes, shared by the encoding survey's validator and the
// AVX-512 scan kernel (which checks each block as it loads it for the row scan). The
// method and tables are the AVX2 check's (utf8_avx2_check.hpp), each table repeated in
// every 128-bit lane; the bytes before each byte come from one lane-crossing permute a
// block and a byte shift within lanes. Every function is static and marked for AVX-512 F
// and BW: none of it runs before the caller has checked the processor.
#pragma once
#include <immintrin.h>

#include "table/utf8_avx2_check.hpp"

#define BRINDLEX_UTF8_AVX512_FN __attribute__((target("avx512f,avx512bw"))) static inline

namespace brindlex::utf8_avx512 {

struct Tables {
    __m512i byte1_high, byte1_low, byte2_high, nibble, max_tail, lanes_back;
};

// An AVX2 table in both halves (stored and loaded again: GCC's broadcast and insert warn of
// an uninitialised register).
BRINDLEX_UTF8_AVX512_FN __m512i twice(__m256i t) {
    alignas(64) unsigned char both[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(both), t);
    _mm256_store_si256(reinterpret_cast<__m256i*>(both + 32), t);
    return _mm512_load_si512(both);
}

BRINDLEX_UTF8_AVX512_FN Tables make_tables() {
    const utf8_avx2::Tables narrow = utf8_avx2::make_tables();
    Tables t;
    t.byte1_high = twice(narrow.byte1_high);
    t.byte1_low = twice(narrow.byte1_low);
    t.byte2_high = twice(narrow.byte2_high);
    t.nibble = _mm512_set1_epi8(0x0F);
    // The last three bytes of a block may not start a sequence longer than what remains.
    alignas(64) unsigned char tail[64];
    for (unsigned char& c : tail) c = 0xFF;
    tail[61] = 0xF0 - 1;
    tail[62] = 0xE0 - 1;
    tail[63] = 0xC0 - 1;
    t.max_tail = _mm512_load_si512(tail);
    // 64-bit words 6 and 7 of the previous block, then words 0..5 of this one.
    t.lanes_back = _mm512_setr_epi64(6, 7, 8, 9, 10, 11, 12, 13);
    return t;
}

// Non-zero where `input` (whose 64 bytes before are `prev_input`) breaks UTF-8, except for
// a sequence its last bytes begin (see incomplete).
BRINDLEX_UTF8_AVX512_FN __m512i errors(const Tables& t, __m512i input, __m512i prev_input) {
    // Each 128-bit lane of `back` is the lane before the same lane of `input`.
    const __m512i back = _mm512_permutex2var_epi64(prev_input, t.lanes_back, input);
    const __m512i prev1 = _mm512_alignr_epi8(input, back, 15);
    const __m512i prev2 = _mm512_alignr_epi8(input, back, 14);
    const __m512i prev3 = _mm512_alignr_epi8(input, back, 13);
    const __m512i b1h = _mm512_shuffle_epi8(t.byte1_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), t.nibble));
    const __m512i b1l = _mm512_shuffle_epi8(t.byte1_low, _mm512_and_si512(prev1, t.nibble));
    const __m512i b2h = _mm512_shuffle_epi8(t.byte2_high, _mm512_and_si512(_mm512_srli_epi16(input, 4), t.nibble));
    const __m512i special = _mm512_and_si512(_mm512_and_si512(b1h, b1l), b2h);
    const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m512i must23 = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
    return _mm512_xor_si512(must23, special);
}

// Non-zero when the last bytes of `input` begin a sequence longer than what is left of it.
BRINDLEX_UTF8_AVX512_FN __m512i incomplete(const Tables& t, __m512i input) {
    return _mm512_subs_epu8(input, t.max_tail);
}

}  // namespace brindlex::utf8_avx512

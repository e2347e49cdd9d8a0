// The AVX2 UTF-8 check of 32 bytes, shared by the encoding survey's validator and the AVX2
// scan kernel (which checks each block as it loads it for the row scan). Every function
// is static and marked for AVX2: no translation unit shares its code with another, and
// none of it runs before the caller has checked the processor.
#pragma once
#include <immintrin.h>

#define BRINDLEX_UTF8_AVX2_FN __attribute__((target("avx2"))) static inline

namespace brindlex::utf8_avx2 {

// The lookup method of Keiser and Lemire ("Validating UTF-8 in less than one instruction
// per byte", 2021): three 16-entry tables, indexed by the high nibble of the previous
// byte, its low nibble and the high nibble of the current byte, flag every error of a
// two-byte window; a separate test demands continuation bytes after three- and
// four-byte leads. Each bit of the tables is one kind of error.
constexpr unsigned char kTooShort = 1 << 0;   // lead or ASCII where a continuation must be
constexpr unsigned char kTooLong = 1 << 1;    // continuation after ASCII
constexpr unsigned char kOverlong3 = 1 << 2;  // E0 followed by 80..9F
constexpr unsigned char kTooLarge = 1 << 3;   // above U+10FFFF
constexpr unsigned char kSurrogate = 1 << 4;  // ED followed by A0..BF
constexpr unsigned char kOverlong2 = 1 << 5;  // C0, C1
constexpr unsigned char kTooLarge1000 = 1 << 6;
constexpr unsigned char kOverlong4 = 1 << 6;  // F0 followed by 80..8F
constexpr unsigned char kTwoConts = 1 << 7;   // continuation after continuation (checked apart)
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

BRINDLEX_UTF8_AVX2_FN __m256i table16(unsigned char a0, unsigned char a1, unsigned char a2, unsigned char a3,
                                      unsigned char a4, unsigned char a5, unsigned char a6, unsigned char a7,
                                      unsigned char a8, unsigned char a9, unsigned char a10, unsigned char a11,
                                      unsigned char a12, unsigned char a13, unsigned char a14, unsigned char a15) {
    return _mm256_setr_epi8(
        static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2), static_cast<char>(a3),
        static_cast<char>(a4), static_cast<char>(a5), static_cast<char>(a6), static_cast<char>(a7),
        static_cast<char>(a8), static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
        static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14), static_cast<char>(a15),
        static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2), static_cast<char>(a3),
        static_cast<char>(a4), static_cast<char>(a5), static_cast<char>(a6), static_cast<char>(a7),
        static_cast<char>(a8), static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
        static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14), static_cast<char>(a15));
}

struct Tables {
    __m256i byte1_high, byte1_low, byte2_high, nibble, max_tail;
};

BRINDLEX_UTF8_AVX2_FN Tables make_tables() {
    Tables t;
    t.byte1_high = table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
                           kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                           kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    t.byte1_low = table16(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                          kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                          kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                          kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                          kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                          kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
                          kCarry | kTooLarge | kTooLarge1000);
    t.byte2_high =
        table16(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort);
    t.nibble = _mm256_set1_epi8(0x0F);
    // A block whose last bytes start a sequence that needs more bytes than remain.
    t.max_tail = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                  static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return t;
}

// The 32 bytes that end `n` bytes before `input`'s last byte, taken across the block edge.
template <int N>
BRINDLEX_UTF8_AVX2_FN __m256i prev(__m256i input, __m256i prev_input) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_input, input, 0x21), 16 - N);
}

// Non-zero where `input` (whose 32 bytes before are `prev_input`) breaks UTF-8, except for
// a sequence its last bytes begin (see incomplete).
BRINDLEX_UTF8_AVX2_FN __m256i errors(const Tables& t, __m256i input, __m256i prev_input) {
    const __m256i prev1 = prev<1>(input, prev_input);
    const __m256i b1h = _mm256_shuffle_epi8(t.byte1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), t.nibble));
    const __m256i b1l = _mm256_shuffle_epi8(t.byte1_low, _mm256_and_si256(prev1, t.nibble));
    const __m256i b2h = _mm256_shuffle_epi8(t.byte2_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), t.nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
    const __m256i prev2 = prev<2>(input, prev_input);
    const __m256i prev3 = prev<3>(input, prev_input);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Non-zero when the last bytes of `input` begin a sequence longer than what is left of it.
BRINDLEX_UTF8_AVX2_FN __m256i incomplete(const Tables& t, __m256i input) { return _mm256_subs_epu8(input, t.max_tail); }

}  // namespace brindlex::utf8_avx2

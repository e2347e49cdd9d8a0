// Small byte-search kernels shared by the row reader and the indexer.
// Each returns the first position in [p, end) holding one of the wanted bytes, or end.
// SSE2 is part of every x86-64 processor, so it is used unconditionally there;
// other targets take the plain loop.
#pragma once
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define BRINDLEX_SSE2 1
#endif

namespace brindlex {

inline int ctz32(unsigned v) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long i;
    _BitScanForward(&i, v);
    return static_cast<int>(i);
#else
    return __builtin_ctz(v);
#endif
}

inline const unsigned char* find_byte(const unsigned char* p, const unsigned char* end, unsigned char a) noexcept {
    const void* r = std::memchr(p, a, static_cast<size_t>(end - p));
    return r ? static_cast<const unsigned char*>(r) : end;
}

inline const unsigned char* find_any3(const unsigned char* p, const unsigned char* end, unsigned char a,
                                      unsigned char b, unsigned char c) noexcept {
#ifdef BRINDLEX_SSE2
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (mask) return p + ctz32(mask);
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        unsigned char ch = *p;
        if (ch == a || ch == b || ch == c) return p;
    }
    return end;
}

// True when every byte in [p, end) is below 0x80.
inline bool all_ascii(const unsigned char* p, const unsigned char* end) noexcept {
#ifdef BRINDLEX_SSE2
    __m128i acc = _mm_setzero_si128();
    while (end - p >= 16) {
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
    }
    if (_mm_movemask_epi8(acc)) return false;
#endif
    unsigned char acc8 = 0;
    for (; p < end; ++p) acc8 |= *p;
    return acc8 < 0x80;
}

}  // namespace brindlex

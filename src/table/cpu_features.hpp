// What the processor offers beyond the build's baseline, asked once. The kernels compiled
// for AVX2 and AVX-512 (the indexer's scan, UTF-8 validation) run only where this says yes.
#pragma once

#include <cstdlib>
#include <cstring>

namespace brindlex {

// The most the process may use, lowered by BRINDLEX_CPU_LIMIT=sse2 or avx2 in the
// environment: the bench and the tests then measure and check, on one machine, the paths
// that processors without AVX-512 or AVX2 take. The answers are the same on every path.
inline int cpu_limit() noexcept {
    static const int limit = [] {
        const char* s = std::getenv("BRINDLEX_CPU_LIMIT");
        if (s && std::strcmp(s, "sse2") == 0) return 1;
        if (s && std::strcmp(s, "avx2") == 0) return 2;
        return 3;
    }();
    return limit;
}

inline bool cpu_has_avx2() noexcept {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    static const bool has = [] {
        __builtin_cpu_init();
        return cpu_limit() >= 2 && __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// AVX2 with the carry-less multiply, BMI1 and POPCNT, which the scan kernel also uses.
inline bool cpu_has_avx2_scan() noexcept {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    static const bool has = [] {
        __builtin_cpu_init();
        return cpu_has_avx2() && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("popcnt");
    }();
    return has;
#else
    return false;
#endif
}

// AVX-512 with byte and word instructions (F and BW; the system must also save the
// registers, which the check includes), for the UTF-8 validation and the scan kernel. Also
// VBMI2, which marks the processors (Ice Lake, Zen 4 and later) that run 512-bit integer
// code without lowering their clock; on the first ones with AVX-512 it slowed the code
// around it.
inline bool cpu_has_avx512() noexcept {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    static const bool has = [] {
        __builtin_cpu_init();
        return cpu_limit() >= 3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi2");
    }();
    return has;
#else
    return false;
#endif
}

// The same with what the scan kernel also uses.
inline bool cpu_has_avx512_scan() noexcept { return cpu_has_avx512() && cpu_has_avx2_scan(); }

}  // namespace brindlex

/*
 * Settles which level of vector kernels the process uses. simdLevel probes the processor through
 * cpuSimd, lowers the result by the environment's cap in simdCap, and keeps it in a static, so
 * later changes to the variable have no effect.
 */
#include "zpl/internal/bitmap/simd.h"

#include <cstdlib>

namespace zpl::bitmap {

Simd cpuSimd() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor model the compiler's run time reads at start also checks that the operating
    // system saves the wider registers.
    static const Simd level = [] {
        // Tested from the lowest level up: a processor lacking one of the four AVX-512 parts below
        // stays at Avx2.
        if (!__builtin_cpu_supports("avx2")) return Simd::Scalar;
        if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")))
            return Simd::Avx2;
        if (!(__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni"))) return Simd::Avx512;
        return Simd::Wide;
    }();
    return level;
#else
    return Simd::Scalar;
#endif
}

Simd simdCap(std::string_view value, Simd cpu) {
    Simd cap = cpu;
    if (value == "scalar") cap = Simd::Scalar;
    else if (value == "avx2") cap = Simd::Avx2;
    else if (value == "avx512") cap = Simd::Avx512;
    // Asking for avx512 on an Avx2 processor gives Avx2.
    return cap < cpu ? cap : cpu;
}

Simd simdLevel() {
    static const Simd level = [] {
        // getenv returns null when the variable is unset, and a string_view must not be built from
        // null.
        const char* v = std::getenv("OSTRELLE_SIMD");
        return simdCap(v ? std::string_view(v) : std::string_view(), cpuSimd());
    }();
    return level;
}

std::string_view simdName(Simd level) {
    switch (level) {
        case Simd::Avx2: return "avx2";
        case Simd::Avx512: return "avx512";
        case Simd::Wide: return "avx512-vbmi-gfni";
        default: return "scalar";
    }
}

}  // namespace zpl::bitmap

// Which vector kernels the raster's turns and mirrors run with: the best level this processor
// has, capped by the environment variable OSTRELLE_SIMD (scalar, avx2, avx512 or native, the
// default), so that every kernel can be run and measured on one machine.
#pragma once
#include <string_view>

namespace zpl::bitmap {

// Ordered: each level's processors have every lower level too.
enum class Simd : int {
    Scalar = 0,
    Avx2 = 1,    // AVX2
    Avx512 = 2,  // AVX-512 F, BW, DQ and VL
    Wide = 3,    // AVX-512 with VBMI byte permutes and GFNI affine steps
};

// cpuSimd is the best level this processor (and its operating system) runs.
Simd cpuSimd();

// simdCap is the level a value of OSTRELLE_SIMD allows on a processor of level cpu: a cap never
// raises the level; an empty, "native" or unknown value leaves cpu as it is.
Simd simdCap(std::string_view value, Simd cpu);

// simdLevel is the level the kernels run at: cpuSimd() capped by OSTRELLE_SIMD, read once.
Simd simdLevel();

// simdName names a level's kernels as the benchmarks print them.
std::string_view simdName(Simd level);

}  // namespace zpl::bitmap

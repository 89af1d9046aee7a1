// Turns and mirrors of a full label against copying it (the baseline, run in the same program),
// with the kernels of the level OSTRELLE_SIMD allows (scalar, avx2, avx512, native), named in
// the Goals block. Goals: with the wide kernels (AVX-512 VBMI and GFNI) every turn at most three
// copies; with AVX2 or AVX-512 alone a quarter turn at most six, a half turn or a mirror three.
// The portable kernels have no goal.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/goals.h"
#include "bench/label_fixture.h"
#include "zpl/internal/bitmap/simd.h"

namespace {

const zpl::bitmap::Bitmap& label() {
    static const zpl::bitmap::Bitmap l = ostbench::realisticLabel();
    return l;
}

void BM_RotateQuarter(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().Rotate(zpl::bitmap::Rotation::R);
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_RotateQuarter);

void BM_RotateThreeQuarters(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().Rotate(zpl::bitmap::Rotation::B);
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_RotateThreeQuarters);

void BM_RotateHalf(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().Rotate(zpl::bitmap::Rotation::I);
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_RotateHalf);

void BM_Mirror(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().MirrorX();
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_Mirror);

void BM_Baseline_Copy(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().Clone();
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_Baseline_Copy);

}  // namespace

int main(int argc, char** argv) {
    using zpl::bitmap::Simd;
    const Simd level = zpl::bitmap::simdLevel();
    const double quarter = level == Simd::Wide ? 3 : level == Simd::Scalar ? 0 : 6;
    const double half = level == Simd::Scalar ? 0 : 3;
    const std::string note = "kernels: " + std::string(zpl::bitmap::simdName(level)) + " (this processor: " +
                             std::string(zpl::bitmap::simdName(zpl::bitmap::cpuSimd())) + ")";
    return ostbench::runWithGoals(argc, argv,
                                  {{"quarter turn of an 812 x 1218 label / copying it", "BM_RotateQuarter",
                                    "BM_Baseline_Copy", "", quarter},
                                   {"three-quarter turn / copying it", "BM_RotateThreeQuarters", "BM_Baseline_Copy", "",
                                    quarter},
                                   {"half turn / copying it", "BM_RotateHalf", "BM_Baseline_Copy", "", half},
                                   {"mirror / copying it", "BM_Mirror", "BM_Baseline_Copy", "", half}},
                                  note);
}

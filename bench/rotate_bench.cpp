// A quarter turn of a full label against copying it (the baseline, run in the same program).
#include <benchmark/benchmark.h>

#include "bench/label_fixture.h"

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

void BM_Baseline_Copy(benchmark::State& st) {
    for (auto _ : st) {
        auto r = label().Clone();
        benchmark::DoNotOptimize(r.Pix.data());
    }
}
BENCHMARK(BM_Baseline_Copy);

}  // namespace

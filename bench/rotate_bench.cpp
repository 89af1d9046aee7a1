// A quarter turn of a full label against copying it (the baseline, run in the same program).
// Goal: a turn costs at most three copies.
#include <benchmark/benchmark.h>

#include "bench/goals.h"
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

OSTBENCH_GOALS({"quarter turn of an 812 x 1218 label / copying it", "BM_RotateQuarter", "BM_Baseline_Copy", "", 3.0},
               {"three-quarter turn / copying it", "BM_RotateThreeQuarters", "BM_Baseline_Copy", "", 3.0},
               {"half turn / copying it", "BM_RotateHalf", "BM_Baseline_Copy", "", 3.0})

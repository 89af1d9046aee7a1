// A field of 100,000 label-sized rounded boxes against the same label with only the boxes the
// drawing budget admits, which is the floor: past the budget a command costs little more than
// tokenising it. Goal: the hostile job well under a second, within 5x of the floor.
#include <benchmark/benchmark.h>

#include <string>

#include "zpl/zpl.h"

namespace {

std::string job(int boxes) {
    std::string s = "^XA^FO0,0";
    for (int i = 0; i < boxes; ++i) s += "^GB8000,8000,1,B,8";
    return s + "^FS^XZ";
}

void run(benchmark::State& state, const std::string& j) {
    auto p = zpl::NewPrinter({});
    if (!p) {
        state.SkipWithError("no printer");
        return;
    }
    for (auto _ : state) {
        auto r = (*p)->Render(j);
        benchmark::DoNotOptimize(r.Images);
    }
}

// 22 masks of 2438 x 2438 dots fit the budget of a 4 x 6 inch label.
void BM_BaselineBoxesWithinBudget(benchmark::State& state) { run(state, job(22)); }
void BM_HundredThousandBoxes(benchmark::State& state) { run(state, job(100000)); }

BENCHMARK(BM_BaselineBoxesWithinBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredThousandBoxes)->Unit(benchmark::kMillisecond);

}  // namespace

// What a label costs the history once it holds its limit: each new label drops the oldest.
// Goal: the same cost at a limit of 50 as at a limit of 10,000 (at most 1.3x).
#include <benchmark/benchmark.h>

#include "app/history.h"
#include "bench/goals.h"

namespace {

ostrelle::StoredLabel makeLabel(int64_t id, const std::shared_ptr<const std::string>& png) {
    ostrelle::StoredLabel l;
    l.meta.id = id;
    l.meta.jobID = id;
    l.meta.url = "/labels/" + std::to_string(id) + ".png";
    l.meta.warnings = {"^BC at byte 12: a warning"};
    l.png = png;
    return l;
}

void BM_AddLabelToFullHistory(benchmark::State& state) {
    const int64_t limit = state.range(0);
    auto png = std::make_shared<const std::string>(2048, 'p');
    auto h = ostrelle::NewHistory(limit);
    int64_t id = 0;
    for (; id < limit; ++id) h->AddLabels({makeLabel(id + 1, png)});
    // The new label's record is made in the loop too: the same work at both limits.
    for (auto _ : state) {
        std::vector<ostrelle::StoredLabel> one;
        one.push_back(makeLabel(++id, png));
        h->AddLabels(std::move(one));
    }
    if (!h->PNG(id) || h->PNG(id - limit)) state.SkipWithError("the history lost its newest or kept its oldest");
}
BENCHMARK(BM_AddLabelToFullHistory)->Arg(50)->Arg(10000)->UseRealTime()->MinTime(0.2);

}  // namespace

OSTBENCH_GOALS(ostbench::Goal{"add a label at a limit of 10,000 vs 50", "BM_AddLabelToFullHistory/10000/min_time:0.200/real_time",
                              "BM_AddLabelToFullHistory/50/min_time:0.200/real_time", "", 1.3})

// Goals printed beside the figures of the same run: a benchmark program that includes this
// header and names its goals with OSTBENCH_GOALS gets a main that runs every benchmark (five
// repetitions unless the command line or the benchmark says otherwise) and ends with one line
// per goal: the measured ratio or figure, the goal and whether it was met. Repetitions run in
// random interleaved order.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostbench {

struct Goal {
    std::string what;
    std::string run;       // the run name as printed, e.g. "BM_RotateQuarter" or "BM_X/1/real_time"
    std::string baseline;  // a run to divide by (real times), or empty for a counter of run
    std::string counter;   // with no baseline: the counter compared with the bound
    double atMost = 0;     // the bound: the ratio, or the counter's value; 0 for a figure with no goal
    std::string unit = "x";
};

// Collects the real time and the counters of every run (the median where there are
// repetitions) while the console shows them as usual.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double realTime = 0;  // in the run's own time unit, converted to ns below
        std::map<std::string, double> counters;
        double spread = 0;    // coefficient of variation of the real time, when known
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A skipped run has no figure: its goal reads "not run" instead of a ratio of zero.
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            const double ns = r.GetAdjustedRealTime() * multiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    Figures& f = medians_[name];
                    f.realTime = ns;
                    for (const auto& [k, c] : r.counters) f.counters[k] = c.value;
                } else if (r.aggregate_name == "cv") {
                    spread_[name] = r.real_accumulated_time;  // a fraction, not a time
                }
                continue;
            }
            Figures& f = singles_[name];
            f.realTime = ns;
            for (const auto& [k, c] : r.counters) f.counters[k] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figures* find(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return &it->second;
        if (auto it = singles_.find(name); it != singles_.end()) return &it->second;
        return nullptr;
    }
    double spread(const std::string& name) const {
        auto it = spread_.find(name);
        return it == spread_.end() ? -1 : it->second;
    }

private:
    static double multiplier(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
    std::map<std::string, Figures> medians_, singles_;
    std::map<std::string, double> spread_;
};

inline void printGoals(const GoalReporter& rep, const std::vector<Goal>& goals, const std::string& note = "") {
    std::printf("\nGoals (medians where the runs were repeated; cv is the spread of the real time):\n");
    if (!note.empty()) std::printf("  %s\n", note.c_str());
    for (const Goal& g : goals) {
        const auto* run = rep.find(g.run);
        const auto* base = g.baseline.empty() ? nullptr : rep.find(g.baseline);
        if (!run || (!g.baseline.empty() && !base)) {
            std::printf("  %-58s not run\n", g.what.c_str());
            continue;
        }
        double value = 0;
        if (base) {
            value = base->realTime > 0 ? run->realTime / base->realTime : 0;
        } else {
            auto it = run->counters.find(g.counter);
            if (it == run->counters.end()) {
                std::printf("  %-58s no counter %s\n", g.what.c_str(), g.counter.c_str());
                continue;
            }
            value = it->second;
        }
        char spread[64] = "";
        if (double cv = rep.spread(g.run); cv >= 0) {
            double bcv = base ? rep.spread(g.baseline) : -1;
            if (bcv >= 0) std::snprintf(spread, sizeof spread, "  (cv %.0f%% / %.0f%%)", cv * 100, bcv * 100);
            else std::snprintf(spread, sizeof spread, "  (cv %.0f%%)", cv * 100);
        }
        if (g.atMost <= 0) {
            std::printf("  %-58s %10.2f%s  no goal%s\n", g.what.c_str(), value, g.unit.c_str(), spread);
            continue;
        }
        std::printf("  %-58s %10.2f%s  goal at most %g%s  %s%s\n", g.what.c_str(), value, g.unit.c_str(), g.atMost,
                    g.unit.c_str(), value <= g.atMost ? "met" : "NOT MET", spread);
    }
}

// note, when given, heads the Goals block (what the figures were measured with).
inline int runWithGoals(int argc, char** argv, const std::vector<Goal>& goals, const std::string& note = "") {
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false, interleaving = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a.starts_with("--benchmark_repetitions")) repetitions = true;
        if (a.starts_with("--benchmark_enable_random_interleaving")) interleaving = true;
    }
    static char rep[] = "--benchmark_repetitions=5";
    if (!repetitions) args.push_back(rep);
    // Repetitions of a pair run interleaved, so that a change in the machine's load in the middle
    // of a run falls on both sides of a ratio instead of on one.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving) args.push_back(interleave);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printGoals(reporter, goals, note);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ostbench

// OSTBENCH_GOALS(goal, goal, ...) defines main.
#define OSTBENCH_GOALS(...)                                                \
    int main(int argc, char** argv) {                                      \
        return ostbench::runWithGoals(argc, argv, {__VA_ARGS__});          \
    }

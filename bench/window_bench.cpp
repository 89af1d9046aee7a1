// How soon a printed label reaches the screen: the time from sending a label to the print port
// to the first screen of a private X server (Xvfb) that shows its image, in the program's own
// window against the baseline, Debian's Chromium showing the program in browser mode on the same
// kind of display. Each run starts a fresh account, server and program and times four labels;
// only the send-to-visible time counts. Goal: the window at most 1.5x the browser. Without
// Xvfb, the built program or Chromium the benchmarks that need them say so and are skipped.
// Traffic goes to 127.0.0.1 only.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "bench/goals.h"

// Last: the X11 headers define macros (None, Status, Bool) that clash with other names.
#include "app/shell/testing/screen.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrelle::shell::testing;

// The labels a run times: the first four cards on the label wall stay in sight.
constexpr int kLabels = 4;

// Desk is a fresh account whose programs draw on a private X server, with its print server
// started at launch on a free port; problem says why it cannot be used, if it cannot.
struct Desk {
    Desk() {
        if (access(ProgramPath().c_str(), X_OK) != 0) {
            problem = "no built program at " + ProgramPath();
            return;
        }
        if (!xvfb.ok()) {
            problem = "Xvfb did not start";
            return;
        }
        env.onDisplay(xvfb.name());
        x = std::make_unique<X>(xvfb.name());
        if (!x->dpy) {
            problem = "the display " + xvfb.name() + " did not open";
            return;
        }
        if (auto saved = env.settings(false, printPort); !saved) problem = "settings: " + saved.error().message();
    }

    Xvfb xvfb;
    Env env;
    std::unique_ptr<X> x;
    int printPort = freePort();
    std::string problem;
};

// timeLabels times one label a loop turn, from sending it to the screen that shows it; the wait
// for the page to settle before it is not counted.
void timeLabels(benchmark::State& state, X& x, Window w, int port) {
    for (auto _ : state) {
        auto t = showTimes(x, w, port, 1);
        if (t.empty()) {
            state.SkipWithError("a label never showed");
            break;
        }
        state.SetIterationTime(t[0] / 1000);
    }
}

void BM_LabelInWindow(benchmark::State& state) {
    Desk d;
    if (!d.problem.empty()) return state.SkipWithError(d.problem.c_str());
    Child c = d.env.start("window");
    Window w = d.x->waitMain(60s);
    if (!w) return state.SkipWithError(("the window never showed: " + c.Err()).c_str());
    timeLabels(state, *d.x, w, d.printPort);
    d.x->close(w);
    c.Wait(30s);
}
BENCHMARK(BM_LabelInWindow)->Iterations(kLabels)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Baseline_LabelInBrowser(benchmark::State& state) {
    if (access(kChromium, X_OK) != 0) return state.SkipWithError(("no Chromium at " + std::string(kChromium)).c_str());
    Desk d;
    if (!d.problem.empty()) return state.SkipWithError(d.problem.c_str());
    Child door = d.env.startBrowserMode("door");
    std::string file = d.env.tmp.path + "/run/ostrelle-open.html";
    for (int i = 0; i < 300 && door.Out().find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    if (door.Out().find(file) == std::string::npos)
        return state.SkipWithError(("the program wrote no launch page: " + door.Err()).c_str());
    Child browser = OpenInChromium(d.env, "chromium", file);
    Window w = d.x->waitNamed("Ostrelle", 60s);
    if (!w) return state.SkipWithError(("the browser's window never showed: " + browser.Err()).c_str());
    timeLabels(state, *d.x, w, d.printPort);
    browser.Signal(SIGTERM);
    browser.Wait(20s);
    door.Signal(SIGTERM);
    door.Wait(30s);
}
BENCHMARK(BM_Baseline_LabelInBrowser)->Iterations(kLabels)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ostbench::runWithGoals(
        argc, argv,
        {{"label send-to-visible: window / browser", "BM_LabelInWindow/iterations:4/manual_time",
          "BM_Baseline_LabelInBrowser/iterations:4/manual_time", "", 1.5}},
        "under Xvfb; the window is WebKitGTK, the browser Chromium in app mode; " + std::to_string(kLabels) +
            " labels a run");
}

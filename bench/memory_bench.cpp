// What large jobs cost the program, measured on the service as the program runs it (its allocator
// set up as at start, jobs sent over TCP to the print port, timed until "job:done"):
// - a 64 MiB job that is one open format ("^XA" and one unterminated ^FD), and 64 MiB of repeated
//   ^GB: goal under 2 s each, with the peak resident size under 8x the job;
// - 500 jobs of 4 MiB, then "Clear all": goal, the resident size falls back close to what the
//   history holds (nothing after the clear), against the size before the first job.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/memory.h"
#include "app/service.h"
#include "app/sockets.h"
#include "bench/event_desktop.h"
#include "bench/free_port.h"
#include "bench/goals.h"

namespace {

using namespace std::chrono_literals;

int64_t statusKB(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
    }
    return 0;
}
double residentMB() { return static_cast<double>(statusKB("VmRSS:")) / 1024; }
double peakMB() { return static_cast<double>(statusKB("VmHWM:")) / 1024; }
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}
// The peak starts again from the current size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class DoneCounter : public ostbench::EventDesktop {
public:
    void Emit(std::string_view name, const nlohmann::json&) override {
        if (name != "job:done") return;
        std::lock_guard lock(mu);
        ++done;
        cv.notify_all();
    }
    void waitFor(int64_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 600s, [&] { return done >= n; });
    }

    std::mutex mu;
    std::condition_variable cv;
    int64_t done = 0;
};

// A running service with its print server on an ephemeral loopback port.
struct Program {
    Program() {
        ostrelle::TuneAllocator();  // as main does first
        dir = (std::filesystem::temp_directory_path() / "membench-XXXXXX").string();
        if (!mkdtemp(dir.data())) return;
        auto st = ostrelle::OpenStore(dir + "/Ostrelle.db");
        if (!st) return;
        store = std::move(*st);
        svc = ostrelle::NewEmulatorService(store);
        svc->Bind(desk);
        ostrelle::Settings s = svc->GetSettings();
        s.port = ostbench::freePort();
        if (s.port == 0) return;
        (void)svc->UpdateSettings(s);
        auto started = svc->Start();
        if (started) address = started->address;
    }
    ~Program() {
        if (svc) svc->ServiceShutdown();
        svc.reset();
        if (store) (void)store->Close();
        std::filesystem::remove_all(dir);
    }
    // send delivers the job `times` times, on one connection each, and waits until the service
    // has done them.
    void send(const std::string& job, int times = 1) {
        const int64_t want = desk->done + times;
        for (int i = 0; i < times; ++i) {
            auto c = ostrelle::net::dial(address, std::chrono::steady_clock::now() + 5s);
            if (!c) return;
            ostrelle::net::sendAll(c->fd(), job, std::chrono::steady_clock::now() + 120s);
        }
        desk->waitFor(want);
    }

    std::string dir, address;
    std::shared_ptr<ostrelle::Store> store;
    std::shared_ptr<ostrelle::EmulatorService> svc;
    std::shared_ptr<DoneCounter> desk = std::make_shared<DoneCounter>();
};

constexpr size_t kBig = size_t{64} << 20;

void hugeJob(benchmark::State& state, const std::string& job) {
    Program p;
    if (p.address.empty()) return state.SkipWithError("no print server");
    p.send("^XA^FO50,50^A0N,40^FDwarm up^FS^XZ");
    for (auto _ : state) {
        const double before = residentMB();
        resetPeak();
        const double cpu0 = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        p.send(job);
        state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The work itself, all threads: on a loaded machine the seconds above include waiting.
        state.counters["cpu_seconds"] = cpuSeconds() - cpu0;
        state.counters["peak_growth_MB"] = peakMB() - before;
    }
}

void BM_OpenFormatOf64MiB(benchmark::State& state) {
    std::string job = "^XA^FD";
    job.resize(kBig, 'A');
    hugeJob(state, job);
}
BENCHMARK(BM_OpenFormatOf64MiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RepeatedBoxesOf64MiB(benchmark::State& state) {
    std::string job = "^XA^FO0,0";
    while (job.size() + 24 < kBig) job += "^GB8000,8000,1,B,8";
    job += "^FS^XZ";
    hugeJob(state, job);
}
BENCHMARK(BM_RepeatedBoxesOf64MiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

// Square corners: no mask, a graphic of rectangles for each command.
void BM_RepeatedFramesOf64MiB(benchmark::State& state) {
    std::string job = "^XA^FO0,0";
    while (job.size() + 24 < kBig) job += "^GB8000,8000,1,B,0";
    job += "^FS^XZ";
    hugeJob(state, job);
}
BENCHMARK(BM_RepeatedFramesOf64MiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FiveHundredJobsOf4MiBThenClearAll(benchmark::State& state) {
    for (auto _ : state) {
        Program p;
        if (p.address.empty()) return state.SkipWithError("no print server");
        p.send("^XA^FO50,50^A0N,40^FDwarm up^FS^XZ");
        p.svc->History()->Clear();
        const double before = residentMB();
        // A label with some content and a 4 MiB comment, as a host's large job might carry.
        std::string job = "^XA^FO50,50^GB700,1100,4^FS^FO100,400^A0N,40^FDSHIP TO^FS^FX";
        job.resize((size_t{4} << 20) - 3, 'x');
        job += "^XZ";
        for (int i = 0; i < 10; ++i) p.send(job, 50);
        state.counters["rss_full_history_MB"] = residentMB() - before;
        // As the user's "Clear all" does it.
        (void)p.svc->Call("ClearLabels", nlohmann::json::array());
        // What the allocator gives back on its own, without being asked.
        std::this_thread::sleep_for(2s);
        state.counters["rss_after_clear_MB"] = residentMB() - before;
        state.counters["rss_start_MB"] = before;
        state.counters["history_MB"] = 0;  // what the history holds after the clear
    }
}
BENCHMARK(BM_FiveHundredJobsOf4MiBThenClearAll)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ostrelle::PreferHugePages(argv);  // as the program does at start
    const std::string open = "BM_OpenFormatOf64MiB/iterations:1/repeats:3/real_time";
    const std::string boxes = "BM_RepeatedBoxesOf64MiB/iterations:1/repeats:3/real_time";
    const std::string frames = "BM_RepeatedFramesOf64MiB/iterations:1/repeats:3/real_time";
    const std::string clear = "BM_FiveHundredJobsOf4MiBThenClearAll/iterations:1/repeats:1/real_time";
    return ostbench::runWithGoals(argc, argv,
                                  {{"64 MiB open format: seconds", open, "", "seconds", 2.0, " s"},
                                   {"64 MiB open format: peak growth (8x the job)", open, "", "peak_growth_MB", 512, " MB"},
                                   {"64 MiB of repeated ^GB: seconds", boxes, "", "seconds", 2.0, " s"},
                                   {"64 MiB of repeated ^GB: peak growth (8x the job)", boxes, "", "peak_growth_MB", 512,
                                    " MB"},
                                   {"64 MiB of repeated ^GB without rounding: seconds", frames, "", "seconds", 2.0,
                                    " s"},
                                   {"64 MiB of repeated ^GB without rounding: peak growth", frames, "",
                                    "peak_growth_MB", 512, " MB"},
                                   {"500 jobs of 4 MiB, Clear all: RSS over the start", clear, "", "rss_after_clear_MB",
                                    64, " MB"}});
}

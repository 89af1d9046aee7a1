// Small preview jobs sent over TCP from a second thread, timed end to end until the service
// reports them done, against the bare render-plus-PNG time of the same job. Goal: the pipeline
// (print server, queue, history, events) adds no more than 25% to the rendering.
// Bursts of one-job connections from 64 hosts at once: the program's CPU time per job in a burst
// of 2,000 connections against a burst of 100 in the same run (goal: within 1.3x), and the
// longest wait for a "~HS" answer during the large burst, on a host's open connection and on a
// fresh one, as hosts ask (goal: 50 ms each), and how many of the 2,000 hosts' jobs were
// recorded, once each, within a limit: a burst that does not get them all says how many came.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/memory.h"
#include "app/service.h"
#include "app/sockets.h"
#include "bench/event_desktop.h"
#include "bench/free_port.h"
#include "bench/goals.h"
#include "zpl/internal/base/format.h"
#include "zpl/zpl.h"

namespace {

using namespace std::chrono_literals;

const std::string Job =
    "^XA^FO40,40^GB720,300,4^FS^FO60,80^A0N,60,60^FDOstrelle 12345^FS"
    "^FO60,380^GB400,200,200^FS^FO500,400^GB200,200,8^FS^XZ";

class CountingDesktop : public ostbench::EventDesktop {
public:
    void Emit(std::string_view name, const nlohmann::json& payload) override {
        if (name != "job:done") return;
        std::lock_guard lock(mu);
        renderMs += payload["renderMs"].get<double>();
        ++bySource[payload["source"].get<std::string>()];
        ++done;
        doneCount.store(done, std::memory_order_release);
        cv.notify_all();
    }

    std::mutex mu;
    std::condition_variable cv;
    int64_t done = 0;
    std::atomic<int64_t> doneCount{0};  // done, for a client that polls instead of sleeping
    double renderMs = 0;
    std::map<std::string, int64_t> bySource;
};

void BM_PipelineOverTCP(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "svcbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return state.SkipWithError("mkdtemp");
    auto st = ostrelle::OpenStore(tmpl + "/Ostrelle.db");
    if (!st) return state.SkipWithError(st.error().message().c_str());
    std::shared_ptr<ostrelle::Store> store(std::move(*st));
    auto svc = ostrelle::NewEmulatorService(store);
    auto desk = std::make_shared<CountingDesktop>();
    svc->Bind(desk);
    ostrelle::Settings s = svc->GetSettings();
    s.port = ostbench::freePort();
    if (s.port == 0) return state.SkipWithError("no free port");
    (void)svc->UpdateSettings(s);
    auto started = svc->Start();
    if (!started) return state.SkipWithError(started.error().message().c_str());
    // One connection per job in flight: bytes arriving together on one connection would make one job.
    const int64_t inFlight = state.range(0);
    std::vector<ostrelle::net::Socket> conns;
    for (int64_t i = 0; i < inFlight; ++i) {
        auto c = ostrelle::net::dial(started->address, std::chrono::steady_clock::now() + 5s);
        if (!c) return state.SkipWithError(c.error().message().c_str());
        conns.push_back(std::move(*c));
    }

    std::vector<std::string> names;
    for (auto& c : conns) names.push_back(ostrelle::net::localAddress(c.fd()));

    // A polling client (one connection) sees each job done without a wake-up of its own: what
    // is left is the pipeline's. It costs two busy cores, so it is a measurement, not a client.
    if (state.range(1) != 0) {
        int64_t n = 0;
        for (auto _ : state) {
            ++n;
            ostrelle::net::sendAll(conns[0].fd(), Job, std::chrono::steady_clock::now() + 5s);
            while (desk->doneCount.load(std::memory_order_acquire) < n) {
            }
        }
        state.SetItemsProcessed(n);
        state.counters["renderUs"] = desk->renderMs * 1000 / static_cast<double>(n);
        svc->ServiceShutdown();
        svc.reset();
        (void)store->Close();
        std::filesystem::remove_all(tmpl);
        return;
    }
    // The sender keeps one job in flight on every connection: the next job goes out on a
    // connection as soon as the service has reported its previous one done.
    std::jthread sender([&](std::stop_token stop) {
        std::vector<int64_t> sent(conns.size(), 0);
        while (!stop.stop_requested()) {
            size_t ready = conns.size();
            {
                std::unique_lock lock(desk->mu);
                desk->cv.wait_for(lock, 100ms, [&] {
                    for (size_t i = 0; i < conns.size(); ++i)
                        if (desk->bySource[names[i]] == sent[i]) {
                            ready = i;
                            return true;
                        }
                    return false;
                });
            }
            if (ready == conns.size()) continue;
            ++sent[ready];
            ostrelle::net::sendAll(conns[ready].fd(), Job, std::chrono::steady_clock::now() + 5s);
        }
    });
    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        std::unique_lock lock(desk->mu);
        desk->cv.wait(lock, [&] { return desk->done >= n; });
    }
    sender.request_stop();
    sender.join();
    state.SetItemsProcessed(n);
    state.counters["jobs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    // The rendering part of the pipeline's time, per job, for comparison with the baseline.
    state.counters["renderUs"] = desk->renderMs * 1000 / static_cast<double>(n);
    svc->ServiceShutdown();
    svc.reset();
    (void)store->Close();
    std::filesystem::remove_all(tmpl);
}
// 1: one job at a time (latency); 4: four connections, each with a job in flight (throughput).
// A second argument of 1: one job at a time from a client that polls for the job's end.
BENCHMARK(BM_PipelineOverTCP)->Args({1, 0})->Args({4, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

// A service on a free port in a fresh folder, for the burst benchmark.
struct BurstService {
    explicit BurstService(benchmark::State& state) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "svcburst-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            state.SkipWithError("mkdtemp");
            return;
        }
        dir = tmpl;
        auto st = ostrelle::OpenStore(dir + "/Ostrelle.db");
        if (!st) {
            state.SkipWithError(st.error().message().c_str());
            return;
        }
        store = std::shared_ptr<ostrelle::Store>(std::move(*st));
        svc = ostrelle::NewEmulatorService(store);
        svc->Bind(desk);
        ostrelle::Settings s = svc->GetSettings();
        s.port = ostbench::freePort();
        if (s.port == 0) {
            state.SkipWithError("no free port");
            return;
        }
        (void)svc->UpdateSettings(s);
        auto started = svc->Start();
        if (!started) {
            state.SkipWithError(started.error().message().c_str());
            return;
        }
        address = started->address;
    }
    ~BurstService() {
        if (svc) svc->ServiceShutdown();
        svc.reset();
        if (store) (void)store->Close();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string dir, address;
    std::shared_ptr<ostrelle::Store> store;
    std::shared_ptr<ostrelle::EmulatorService> svc;
    std::shared_ptr<CountingDesktop> desk = std::make_shared<CountingDesktop>();
};

double cpuSeconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct BurstFigures {
    double cpuPerJobMs = 0;
    double slowestStatusMs = 0;  // on a connection held open from before the burst
    double slowestFreshMs = 0;   // on a fresh connection, which waits its turn in the backlog
    int64_t recorded = 0;        // jobs of the hosts' connections recorded, as many as were sent
    int64_t sent = 0;            // of the connections asked for, those whose job went out
};

// A burst's jobs are waited for this long after its hosts have sent them: a burst whose jobs do
// not all come ends with what it got instead of waiting for ever.
constexpr auto kBurstRecordLimit = 60s;

// statusTime is the time from sending "~HS" on c to the whole answer.
double statusTime(int fd) {
    auto t0 = std::chrono::steady_clock::now();
    ostrelle::net::sendAll(fd, "~HS", t0 + 30s);
    char buf[128];
    size_t got = 0;
    while (got < 82 && ostrelle::net::waitFor(fd, POLLIN, t0 + 30s) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// burst sends `conns` one-job connections from 64 host threads at once, each closed as soon as
// its job is written, and waits until the service has finished them all. The program's CPU time
// is the process's less the hosts' own. Meanwhile a further host asks "~HS" every 10 ms on the
// connection it holds, and about every 50 ms on a fresh one.
BurstFigures burst(BurstService& b, int64_t conns) {
    constexpr int kHosts = 64;
    const int64_t before = b.desk->doneCount.load();
    std::atomic<int64_t> next{0};
    std::atomic<bool> done{false};
    std::mutex mu;
    double hostsCPU = 0;
    BurstFigures f;
    auto held = ostrelle::net::dial(b.address, std::chrono::steady_clock::now() + 30s);
    if (!held) return f;
    statusTime(held->fd());
    std::map<std::string, int64_t> earlier;  // jobs by source before this burst
    {
        std::lock_guard lock(b.desk->mu);
        earlier = b.desk->bySource;
    }
    const double start = cpuSeconds(RUSAGE_SELF);
    std::vector<std::string> sources;  // of the hosts' connections
    std::vector<std::jthread> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.emplace_back([&] {
            std::vector<std::string> mine;
            for (int64_t i; (i = next.fetch_add(1)) < conns;) {
                auto c = ostrelle::net::dial(b.address, std::chrono::steady_clock::now() + 30s);
                if (!c) continue;
                ostrelle::net::sendAll(c->fd(), Job, std::chrono::steady_clock::now() + 30s);
                mine.push_back(ostrelle::net::localAddress(c->fd()));
            }
            std::lock_guard lk(mu);
            hostsCPU += threadCPUSeconds();
            sources.insert(sources.end(), mine.begin(), mine.end());
        });
    }
    std::jthread prober([&] {
        for (int k = 0; !done; ++k) {
            double ms = statusTime(held->fd());
            double fresh = 0;
            if (k % 5 == 0) {
                if (auto c = ostrelle::net::dial(b.address, std::chrono::steady_clock::now() + 30s)) {
                    fresh = statusTime(c->fd());
                }
            }
            {
                std::lock_guard lk(mu);
                f.slowestStatusMs = std::max(f.slowestStatusMs, ms);
                f.slowestFreshMs = std::max(f.slowestFreshMs, fresh);
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lk(mu);
        hostsCPU += threadCPUSeconds();
    });
    hosts.clear();  // joins
    const auto limit = std::chrono::steady_clock::now() + kBurstRecordLimit;
    bool all = false;
    {
        // The prober's "~HS" alone are no jobs: only the hosts' jobs are waited for.
        std::unique_lock lock(b.desk->mu);
        all = b.desk->cv.wait_until(lock, limit, [&] { return b.desk->done - before >= conns; });
    }
    done = true;
    prober.join();
    const double used = cpuSeconds(RUSAGE_SELF) - start;
    f.cpuPerJobMs = (used - hostsCPU) * 1000 / static_cast<double>(conns);
    // The wait above counts every job done: the hosts' jobs are looked for by their
    // sources, after the measurement, for a while. A source may come again, as the system may
    // give a loopback port in TIME_WAIT to a new connection.
    std::map<std::string, int64_t> sent;
    for (const auto& s : sources) ++sent[s];
    f.sent = static_cast<int64_t>(sources.size());
    // Past the limit, one count of what came.
    const auto until = all ? std::chrono::steady_clock::now() + 30s : std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(b.desk->mu);
            f.recorded = 0;
            for (const auto& [s, n] : sent) {
                auto it = b.desk->bySource.find(s);
                if (it == b.desk->bySource.end()) continue;
                auto e = earlier.find(s);
                f.recorded += std::min(n, it->second - (e == earlier.end() ? 0 : e->second));
            }
        }
        if (f.recorded == conns || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(10ms);
    }
    return f;
}

// One run: a burst of 100 connections, a pause, then a burst of 2,000, on one service.
void BM_BurstsOfOneJobConnections(benchmark::State& state) {
    for (auto _ : state) {
        BurstService b(state);
        if (b.address.empty()) return;
        // A burst that lost jobs, or held them past the limit, has no figures worth a goal: the
        // run ends there, saying what came.
        auto whole = [&](const BurstFigures& f, int64_t conns, const char* what) {
            if (f.recorded >= conns) return true;
            state.SkipWithError(zpl::base::format("%s: %d of %d jobs recorded within %d s of the hosts' sending (%d sent); "
                                                  "slowest ~HS on the held connection %d ms",
                                                  what, f.recorded, conns, static_cast<int64_t>(kBurstRecordLimit.count()),
                                                  f.sent, static_cast<int64_t>(f.slowestStatusMs))
                                    .c_str());
            return false;
        };
        // Warm-up: the first jobs make the printer and fill the caches.
        if (!whole(burst(b, 20), 20, "warm-up burst of 20")) return;
        std::this_thread::sleep_for(1500ms);
        BurstFigures small = burst(b, 100);
        if (!whole(small, 100, "burst of 100")) return;
        std::this_thread::sleep_for(1500ms);
        BurstFigures large = burst(b, 2000);
        if (!whole(large, 2000, "burst of 2,000")) return;
        state.counters["cpu_ms_per_job_100"] = small.cpuPerJobMs;
        state.counters["cpu_ms_per_job_2000"] = large.cpuPerJobMs;
        state.counters["cpu_ratio"] = large.cpuPerJobMs / small.cpuPerJobMs;
        state.counters["slowest_status_ms"] = large.slowestStatusMs;
        state.counters["slowest_fresh_status_ms"] = large.slowestFreshMs;
        state.counters["jobs_recorded_2000"] = static_cast<double>(large.recorded);
    }
}
BENCHMARK(BM_BurstsOfOneJobConnections)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Baseline: the same job rendered and encoded on one printer, nothing else.
void BM_Baseline_RenderPNG(benchmark::State& state) {
    zpl::Options o;
    o.DPMM = 8;
    o.Width = 4;
    o.Height = 6;
    auto p = zpl::NewPrinter(o);
    if (!p) return state.SkipWithError(p.error().message().c_str());
    int64_t n = 0;
    for (auto _ : state) {
        auto r = (*p)->RenderEach(Job, [&](const zpl::Image& img) -> zpl::Status {
            auto png = zpl::EncodePNGWith(img, 0);
            benchmark::DoNotOptimize(png);
            return {};
        });
        benchmark::DoNotOptimize(r);
        ++n;
    }
    state.counters["jobs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_RenderPNG)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ostrelle::PreferHugePages(argv);  // as the program does at start
    ostrelle::TuneAllocator();
    return ostbench::runWithGoals(
        argc, argv,
        {{"one job in flight: job in to PNG and history / bare render + PNG", "BM_PipelineOverTCP/1/0/real_time",
          "BM_Baseline_RenderPNG/real_time", "", 1.25},
         {"four in flight, per job / bare render + PNG", "BM_PipelineOverTCP/4/0/real_time",
          "BM_Baseline_RenderPNG/real_time", "", 1.25},
         {"one in flight, client polling (its wake-up not counted)", "BM_PipelineOverTCP/1/1/real_time",
          "BM_Baseline_RenderPNG/real_time", "", 1.25},
         {"burst of 2,000 / burst of 100 connections: CPU per job", "BM_BurstsOfOneJobConnections/iterations:1/real_time",
          "", "cpu_ratio", 1.3},
         {"slowest ~HS answer during the burst of 2,000", "BM_BurstsOfOneJobConnections/iterations:1/real_time", "",
          "slowest_status_ms", 50, " ms"},
         {"slowest ~HS answer on a fresh connection during the burst of 2,000",
          "BM_BurstsOfOneJobConnections/iterations:1/real_time", "", "slowest_fresh_status_ms", 50, " ms"},
         {"jobs of the 2,000 hosts recorded in the burst (each run's in its row)",
          "BM_BurstsOfOneJobConnections/iterations:1/real_time", "", "jobs_recorded_2000", 0, ""}});
}

// Hostile or heavy clients against the print port, measured as what they cost the program:
// twelve hosts that each send 63 MiB without "^XZ" and then trickle a byte every half second,
// while the worker takes one job at a time. Goal: the process grows by under 600 MB at its peak.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/jobs/intake.h"
#include "app/memory.h"
#include "app/printport/port.h"
#include "app/sockets.h"
#include "bench/memory_probe.h"

namespace {

using namespace std::chrono_literals;
using ostrelle::net::Clock;

// A worker like the program's behind the same intake: one job taken at a time.
class SlowWorker {
public:
    SlowWorker(std::shared_ptr<ostrelle::jobs::Intake> intake, std::chrono::milliseconds perJob) {
        thread_ = std::jthread([intake, perJob, this](std::stop_token st) {
            while (auto job = intake->Pop(st)) {
                std::this_thread::sleep_for(perJob);
                handled_ += static_cast<int64_t>(job->size());
            }
        });
    }
    int64_t handled() const { return handled_; }

private:
    std::atomic<int64_t> handled_{0};
    std::jthread thread_;
};

void BM_TwelveTricklingHostsOf63MiB(benchmark::State& state) {
    ostrelle::TuneAllocator();  // as the program does at start
    for (auto _ : state) {
        auto intake = ostrelle::jobs::NewIntake();
        auto worker = std::make_shared<SlowWorker>(intake, 500ms);
        auto port = ostrelle::printport::PrintPort::New(intake, {});
        auto addr = port->Start("127.0.0.1:0");
        if (!addr) {
            state.SkipWithError(addr.error().message().c_str());
            return;
        }
        const int64_t grew = ostbench::peakGrowth([&] {
            std::vector<std::jthread> hosts;
            for (int i = 0; i < 12; ++i) {
                hosts.emplace_back([addr = *addr] {
                    auto c = ostrelle::net::dial(addr, Clock::now() + 5s);
                    if (!c) return;
                    std::string chunk(1 << 20, 'A');
                    chunk.replace(0, 6, "^XA^FD");
                    for (int mb = 0; mb < 63; ++mb) {
                        if (ostrelle::net::sendAll(c->fd(), chunk, Clock::now() + 120s) != 0) return;
                        chunk[0] = 'A';
                    }
                    for (int k = 0; k < 10; ++k) {
                        std::this_thread::sleep_for(500ms);
                        if (ostrelle::net::sendAll(c->fd(), "A", Clock::now() + 120s) != 0) return;
                    }
                });
            }
            hosts.clear();  // joins
        }, 20ms);
        (void)port->Abandon();
        intake->Close();
        state.counters["peak_growth_MB"] = static_cast<double>(grew) / 1e6;
        state.counters["goal_MB"] = 600;
        state.counters["handed_on_MB"] = static_cast<double>(worker->handled()) / 1e6;
    }
}
BENCHMARK(BM_TwelveTricklingHostsOf63MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

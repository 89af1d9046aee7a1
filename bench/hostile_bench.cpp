// Hostile or heavy clients against the print port, measured as what they cost the program:
// twelve hosts that each send 63 MiB without "^XZ" and then trickle a byte every half second,
// while the worker takes one job at a time. Goal: the process grows by under 600 MB at its peak.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/memory.h"
#include "app/server.h"
#include "app/service.h"
#include "app/sockets.h"
#include "bench/memory_probe.h"

namespace {

using namespace std::chrono_literals;
using ostrelle::net::Clock;

// A worker like the program's: a queue bounded like its job queue, one job taken at a time.
class SlowWorker : public ostrelle::JobHandler {
public:
    explicit SlowWorker(std::chrono::milliseconds perJob) : perJob_(perJob) {
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    ~SlowWorker() override {
        {
            std::lock_guard lk(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    void HandleJob(std::string_view data, const std::string&) override {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return closed_ || room(data.size()); });
        take(data);
    }
    // Like the program's: a full queue leaves the job with the server.
    bool OfferJob(std::string_view data, const std::string&) override {
        std::lock_guard lk(mu_);
        if (!closed_ && !room(data.size())) return false;
        take(data);
        return true;
    }
    std::optional<std::string> HostResponse(std::string_view) override { return std::nullopt; }
    void RefuseJob(std::string_view, size_t, const std::string&) override {}
    int64_t handled() const { return handled_; }

private:
    bool room(size_t n) const {
        return queue_.empty() || (queue_.size() < ostrelle::JobQueueSize && bytes_ + n <= ostrelle::JobQueueBytes);
    }
    void take(std::string_view data) {  // under mu_
        if (closed_) return;
        bytes_ += data.size();
        queue_.push_back(std::make_shared<const std::string>(data));
        cv_.notify_all();
    }
    void run(std::stop_token st) {
        for (;;) {
            std::shared_ptr<const std::string> job;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return closed_ || st.stop_requested() || !queue_.empty(); });
                if (closed_ || st.stop_requested()) return;
                job = queue_.front();
            }
            std::this_thread::sleep_for(perJob_);
            {
                std::lock_guard lk(mu_);
                queue_.pop_front();
                bytes_ -= job->size();
                handled_ += static_cast<int64_t>(job->size());
            }
            cv_.notify_all();
        }
    }
    std::chrono::milliseconds perJob_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t bytes_ = 0;
    bool closed_ = false;
    std::atomic<int64_t> handled_{0};
    std::jthread thread_;
};

void BM_TwelveTricklingHostsOf63MiB(benchmark::State& state) {
    ostrelle::TuneAllocator();  // as the program does at start
    for (auto _ : state) {
        auto worker = std::make_shared<SlowWorker>(500ms);
        auto server = ostrelle::StartPrintServer("127.0.0.1:0", worker);
        if (!server) {
            state.SkipWithError(server.error().message().c_str());
            return;
        }
        const int64_t grew = ostbench::peakGrowth([&] {
            std::vector<std::jthread> hosts;
            for (int i = 0; i < 12; ++i) {
                hosts.emplace_back([addr = (*server)->Addr()] {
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
        (*server)->Stop();
        state.counters["peak_growth_MB"] = static_cast<double>(grew) / 1e6;
        state.counters["goal_MB"] = 600;
        state.counters["handed_on_MB"] = static_cast<double>(worker->handled()) / 1e6;
    }
}
BENCHMARK(BM_TwelveTricklingHostsOf63MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

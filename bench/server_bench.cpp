// The print port on loopback: the ~HS round trip beside the round trip of a bare echo socket
// (goal: within 2x), and a 64 MiB stream without "^XZ" handed on as one job beside the time a
// bare socket takes to drain the same bytes into one buffer, as the port must (goal: under a
// second).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <netinet/tcp.h>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/jobs/intake.h"
#include "app/printport/port.h"
#include "app/printport/replies.h"
#include "app/sockets.h"
#include "bench/goals.h"

namespace {

using namespace std::chrono_literals;
using ostrelle::net::Clock;
using ostrelle::net::Socket;

// A whole number of the 1 MiB chunks sendStream writes, so exactly this many bytes go out and
// waitBytes waits for the same amount.
constexpr size_t kStreamSize = 64u << 20;

// A print port on a free port whose worker counts the bytes of the jobs it takes.
class CountingPort {
public:
    CountingPort() : intake_(ostrelle::jobs::NewIntake()) {
        port_ = ostrelle::printport::PrintPort::New(intake_, {"", ostrelle::HostStatus(6, 8, "7490")});
        // Port 0 lets the system choose a free port, and Start reports the address. On failure
        // addr stays empty and error holds the reason, which the benchmarks test before
        // connecting.
        auto a = port_->Start("127.0.0.1:0");
        if (a) addr = *a;
        else error = a.error().message();
        worker_ = std::jthread([this](std::stop_token st) {
            while (auto job = intake_->Pop(st)) {
                std::lock_guard lk(mu_);
                bytes_ += job->size();
                cv_.notify_all();
            }
        });
    }
    void waitBytes(size_t n) {
        std::unique_lock lk(mu_);
        // Gives up after 30 s. The count then goes back to zero so that the next round waits for
        // its own bytes.
        cv_.wait_for(lk, 30s, [&] { return bytes_ >= n; });
        bytes_ = 0;
    }
    std::string addr, error;

private:
    std::shared_ptr<ostrelle::jobs::Intake> intake_;
    std::shared_ptr<ostrelle::printport::PrintPort> port_;
    std::mutex mu_;
    std::condition_variable cv_;
    size_t bytes_ = 0;
    // Declared last so that it is destroyed first: its destructor asks for a stop and joins while
    // the intake, mutex and counter it uses still exist.
    std::jthread worker_;
};

// A bare loopback server: echoes what it reads, or only drains and counts it.
class BareServer {
public:
    explicit BareServer(bool echo) : echo_(echo) {
        ln_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ln_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ln_.fd(), 16);
        // No port was set before bind, so the system chose one and it has to be read back from the
        // socket. The thread starts last, once the listener and address are in place.
        addr = ostrelle::net::localAddress(ln_.fd());
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    void waitBytes(size_t n) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 30s, [&] { return bytes_ >= n; });
        bytes_ = 0;
    }
    std::string addr;

private:
    // Serves one connection at a time. Each wait for input lasts at most 50 ms, so a stop request
    // is noticed even when no client connects or sends.
    void run(std::stop_token st) {
        while (!st.stop_requested()) {
            if (ostrelle::net::waitFor(ln_.fd(), POLLIN, Clock::now() + 50ms) <= 0) continue;
            Socket c(::accept4(ln_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            std::vector<char> buf(65536);
            std::string kept;
            while (!st.stop_requested()) {
                int w = ostrelle::net::waitFor(c.fd(), POLLIN, Clock::now() + 50ms);
                if (w == 0) continue;
                // A failed wait becomes -1 and ends the connection just as a receive error or the
                // peer's close (0) does; a mere timeout has already gone round again.
                ssize_t n = w < 0 ? -1 : ::recv(c.fd(), buf.data(), buf.size(), 0);
                if (n <= 0) break;
                if (echo_) {
                    ostrelle::net::sendAll(c.fd(), std::string_view(buf.data(), n), Clock::now() + 5s);
                } else {
                    // Kept, not dropped: the print port holds a job's bytes until it hands them on.
                    kept.append(buf.data(), static_cast<size_t>(n));
                    std::lock_guard lk(mu_);
                    bytes_ += static_cast<size_t>(n);
                    cv_.notify_all();
                }
            }
            kept = std::string();
        }
    }
    bool echo_;
    Socket ln_;
    std::mutex mu_;
    std::condition_variable cv_;
    size_t bytes_ = 0;
    // Last for the same reason as in CountingPort: it must be joined before the members that run
    // uses are destroyed.
    std::jthread thread_;
};

Socket connectTo(const std::string& addr) {
    auto s = ostrelle::net::dial(addr, Clock::now() + 5s);
    if (!s) return {};
    int one = 1;
    // Turns off Nagle's algorithm, which could hold a small query back while earlier data is
    // unacknowledged and so distort the round trip.
    setsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::move(*s);
}

void roundTrip(benchmark::State& state, const std::string& addr, std::string_view query, size_t replySize) {
    Socket c = connectTo(addr);
    char buf[256];
    for (auto _ : state) {
        ostrelle::net::sendAll(c.fd(), query, Clock::now() + 5s);
        size_t got = 0;
        // TCP may deliver the reply in pieces, so they are added up. replySize must be the reply's
        // exact length: set too high, recv waits for bytes that never come; too low, the rest may
        // be counted towards the next reply.
        while (got < replySize) {
            ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0) {
                state.SkipWithError("connection lost");
                return;
            }
            got += static_cast<size_t>(n);
        }
    }
}

void BM_BaselineEchoRoundTrip(benchmark::State& state) {
    // The library may call this function several times while settling the iteration count; being
    // static, one server serves them all.
    static BareServer echo(true);
    roundTrip(state, echo.addr, "~HS", 3);
}
BENCHMARK(BM_BaselineEchoRoundTrip)->UseRealTime();

void BM_HostStatusRoundTrip(benchmark::State& state) {
    CountingPort port;
    if (!port.error.empty()) {
        state.SkipWithError(port.error.c_str());
        return;
    }
    roundTrip(state, port.addr, "~HS", 82);
}
BENCHMARK(BM_HostStatusRoundTrip)->UseRealTime();

void sendStream(benchmark::State& state, const std::string& addr, const std::function<void()>& waitDone) {
    std::string chunk(1 << 20, 'A');
    const auto start = Clock::now();
    for (auto _ : state) {
        Socket c = connectTo(addr);
        for (size_t sent = 0; sent < kStreamSize; sent += chunk.size()) {
            ostrelle::net::sendAll(c.fd(), chunk, Clock::now() + 30s);
        }
        // c is still open here, so the receiver has to hand on the bytes without the close to mark
        // their end.
        waitDone();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
    // Average wall time of one round, connecting included; the max keeps the divisor from being
    // zero.
    state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - start).count() /
                                static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_BaselineDrainStream(benchmark::State& state) {
    static BareServer drain(false);
    sendStream(state, drain.addr, [] { drain.waitBytes(kStreamSize); });
}
BENCHMARK(BM_BaselineDrainStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamWithoutFormatEndHandedOn(benchmark::State& state) {
    CountingPort port;
    if (!port.error.empty()) {
        state.SkipWithError(port.error.c_str());
        return;
    }
    sendStream(state, port.addr, [&] { port.waitBytes(kStreamSize); });
}
BENCHMARK(BM_StreamWithoutFormatEndHandedOn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The second goal has no benchmark to compare with and tests the seconds counter against 1.0. The
// names carry /real_time because UseRealTime adds it to the registered name.
OSTBENCH_GOALS({"~HS round trip / bare echo round trip", "BM_HostStatusRoundTrip/real_time",
                "BM_BaselineEchoRoundTrip/real_time", "", 2.0},
               {"64 MiB stream without ^XZ handed on: seconds", "BM_StreamWithoutFormatEndHandedOn/real_time", "",
                "seconds", 1.0, " s"})

// Real peers of the print port for its socket tests: hosts on loopback addresses of their own, a
// worker that takes jobs from the intake, and a port started on a free port with fixed replies.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/jobs/intake.h"
#include "app/printport/port.h"
#include "app/sockets.h"

namespace ostrelle::printport::testing {

using namespace std::chrono_literals;

// The replies the test port gives: the program's own at its default settings.
extern const std::string kTestHI, kTestHS;

// HostClient is one connection to the port from 127.0.0.1, or from another loopback address so
// that it is another host.
class HostClient {
public:
    explicit HostClient(const std::string& address, const char* from = nullptr);
    bool ok() const { return bool(sock_); }
    int fd() const { return sock_.fd(); }
    std::string source() const { return net::localAddress(sock_.fd()); }
    void send(std::string_view data);
    void shutdownWrite();
    // readFor gathers what arrives within `wait`, returning early once `want` bytes are there.
    std::string readFor(std::chrono::milliseconds wait, size_t want = SIZE_MAX);
    // closedWithin: the port ends the stream (or resets it) before `wait` passes.
    bool closedWithin(std::chrono::milliseconds wait);
    void close() { sock_.reset(); }
    void reset();

private:
    net::Socket sock_;
};

// Worker takes the intake's jobs on a task of its own while it is not held, and keeps them.
class Worker {
public:
    // A worker that starts held takes nothing until it is released.
    explicit Worker(std::shared_ptr<jobs::Intake> intake, bool held = false);
    ~Worker();
    void release();
    // waitJobs waits until at least n jobs were taken, or the time passed; returns them.
    std::vector<jobs::Arrival> waitJobs(size_t n, std::chrono::milliseconds wait = 60s);
    // waitBytes waits until the jobs taken hold at least n bytes, or the time passed.
    std::vector<jobs::Arrival> waitBytes(size_t n, std::chrono::milliseconds wait = 60s);
    std::vector<jobs::Arrival> jobs();

private:
    std::shared_ptr<jobs::Intake> intake_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool held_ = false;
    std::vector<jobs::Arrival> jobs_;
    size_t bytes_ = 0;
    std::jthread task_;
};

// TestPort is a port on 127.0.0.1 and a free port, its intake and a worker.
struct TestPort {
    explicit TestPort(PortOptions options = {}, size_t intakeJobs = jobs::IntakeJobs, bool workerHeld = false);
    std::shared_ptr<jobs::Intake> intake;
    std::shared_ptr<PrintPort> port;
    std::unique_ptr<Worker> worker;
    std::string address;
};

// Options under which silence never hands bytes on while a test runs: what a test checks then
// cannot depend on how fast a busy machine schedules the port.
PortOptions NoSilence();

}  // namespace ostrelle::printport::testing

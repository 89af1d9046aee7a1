/*
 * Drives a print port over real loopback sockets. TestPort builds the intake, the port and the
 * Worker, then starts the port and keeps the address that tests pass to HostClient. The Worker's
 * thread pops jobs from the intake, and tests wait for them by count or by bytes. One mutex guards
 * its held flag, jobs and byte total, and one condition variable announces changes to them.
 */
#include "app/printport/testing/hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "app/printport/replies.h"

namespace ostrelle::printport::testing {

const std::string kTestHI = HostIdentification(ProgramVersion, 8);
const std::string kTestHS = HostStatus(6, 8, "7490");

HostClient::HostClient(const std::string& address, const char* from) {
    auto hp = net::splitHostPort(address);
    sock_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!hp || !sock_) return;
    // The source port stays 0, so the system picks one and only the address sets this host apart.
    if (from) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        if (::bind(sock_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            sock_.reset();
            return;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(hp->second)));
    inet_pton(AF_INET, hp->first.c_str(), &to.sin_addr);
    if (::connect(sock_.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) sock_.reset();
}

void HostClient::send(std::string_view data) { net::sendAll(sock_.fd(), data, net::Clock::now() + 60s); }

void HostClient::shutdownWrite() { ::shutdown(sock_.fd(), SHUT_WR); }

std::string HostClient::readFor(std::chrono::milliseconds wait, size_t want) {
    std::string out;
    const auto deadline = net::Clock::now() + wait;
    char buf[4096];
    // `want` is where reading stops, not a cap: with want 10 and 50 bytes waiting, one recv can
    // return all 50.
    while (out.size() < want && net::waitFor(sock_.fd(), POLLIN, deadline) > 0) {
        ssize_t n = ::recv(sock_.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool HostClient::closedWithin(std::chrono::milliseconds wait) {
    const auto deadline = net::Clock::now() + wait;
    char buf[4096];
    // Bytes that arrive before the end are read and dropped, so a later readFor cannot see them.
    while (net::waitFor(sock_.fd(), POLLIN, deadline) > 0)
        if (::recv(sock_.fd(), buf, sizeof buf, 0) <= 0) return true;
    return false;
}

void HostClient::reset() {
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    linger l{1, 0};
    setsockopt(sock_.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    sock_.reset();
}

Worker::Worker(std::shared_ptr<jobs::Intake> intake, bool held) : intake_(std::move(intake)), held_(held) {
    task_ = std::jthread([this](std::stop_token stop) {
        for (;;) {
            {
                // The inner scope drops the lock before Pop, which may wait; otherwise release()
                // and the wait methods would block behind it. A stop ends this wait even while
                // held.
                std::unique_lock lock(mu_);
                cv_.wait(lock, stop, [&] { return !held_; });
            }
            auto a = intake_->Pop(stop);
            if (!a) return;
            std::lock_guard lock(mu_);
            bytes_ += a->size();
            jobs_.push_back(std::move(*a));
            cv_.notify_all();
        }
    });
}

// task_ is declared last, so it is joined first, while the mutex, condition variable and jobs its
// thread uses still exist.
Worker::~Worker() {
    task_.request_stop();
    cv_.notify_all();
}

void Worker::release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
}

std::vector<jobs::Arrival> Worker::waitJobs(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    // Jobs are copied out and never removed, so n counts from the start: after two jobs, waiting
    // for one more takes n = 3. On a timeout the list is shorter than n.
    cv_.wait_for(lock, wait, [&] { return jobs_.size() >= n; });
    return jobs_;
}

std::vector<jobs::Arrival> Worker::waitBytes(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return bytes_ >= n; });
    return jobs_;
}

std::vector<jobs::Arrival> Worker::jobs() {
    std::lock_guard lock(mu_);
    return jobs_;
}

TestPort::TestPort(PortOptions options, size_t intakeJobs, bool workerHeld) : intake(jobs::NewIntake(intakeJobs)) {
    port = PrintPort::New(intake, HostAnswers{kTestHI, kTestHS}, options);
    worker = std::make_unique<Worker>(intake, workerHeld);
    // Port 0 asks the system for a free port. If the start fails, address stays empty.
    auto a = port->Start("127.0.0.1:0");
    if (a) address = *a;
}

PortOptions NoSilence() {
    PortOptions o;
    o.readDeadline = 60s;
    return o;
}

}  // namespace ostrelle::printport::testing

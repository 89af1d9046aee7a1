// The print port's event loop: the readiness of its sockets (epoll), a wake-up that other tasks
// raise, listening and accepting. It knows nothing of what the sockets carry.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/models.h"
#include "app/printport/connection.h"
#include "app/sockets.h"

namespace ostrelle::printport {

// Waker raises the loop's wake-up from any task, for as long as the loop is open.
class Waker {
public:
    void Wake();
    void Close();
    int fd() const { return fd_.fd(); }

private:
    friend class Loop;
    std::mutex mu_;
    net::Socket fd_;
};

struct Readiness {
    uint64_t tag;
    uint32_t events;
};

class Loop {
public:
    static constexpr uint64_t kWakeTag = ~uint64_t{0};

    static Result<std::unique_ptr<Loop>> Open();
    ~Loop();

    std::shared_ptr<Waker> waker() const { return waker_; }
    bool Add(int fd, uint64_t tag, uint32_t events);
    void Modify(int fd, uint64_t tag, uint32_t events);
    // Wait returns what became ready within the timeout; the wake-up is taken in passing.
    std::span<const Readiness> Wait(std::chrono::milliseconds timeout);

private:
    Loop() = default;
    net::Socket ep_;
    std::shared_ptr<Waker> waker_;
    std::vector<Readiness> ready_;
};

// Listen opens a listening socket on "ip:port" (port 0 picks a free one); the error of a failed
// listen names the address (kind AddressInUse when another socket holds it).
Result<net::Socket> Listen(std::string_view address);

struct Accepted {
    net::Socket sock;
    Host host;
    std::string source;  // "host:port"
};
// AcceptOne takes the next connection of the backlog: none when none waits, or on an error, which
// `err` then holds (0 when none waited).
std::optional<Accepted> AcceptOne(int listener, int& err);

// HoldBackNewHosts makes the listener take no new connection while it keeps those in its backlog
// and lets those half way through their handshake finish it: a new host's first packet goes
// unanswered, and the host tries again, reaching a listener started meanwhile on the port, or
// finding it closed.
void HoldBackNewHosts(int listener);

}  // namespace ostrelle::printport

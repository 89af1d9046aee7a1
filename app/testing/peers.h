// Real peers on 127.0.0.1 for the application's network tests: a blocking TCP client and a raw
// TCP sink that records what forwarding sends.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/sockets.h"

namespace ostrelle::testing {

using namespace std::chrono_literals;

// Client is one connection to a local port.
class Client {
public:
    explicit Client(const std::string& address);
    bool ok() const { return bool(sock_); }
    int fd() const { return sock_.fd(); }
    void send(std::string_view data);
    // readFor gathers what arrives within `wait` (returning early once `want` bytes are there).
    std::string readFor(std::chrono::milliseconds wait, size_t want = SIZE_MAX);
    // closedWithin: the peer ends the stream (or resets it) before `wait` passes.
    bool closedWithin(std::chrono::milliseconds wait);
    void shutdownWrite();
    void close() { sock_.reset(); }
    // reset closes the connection with a reset instead of an orderly end.
    void reset();

private:
    net::Socket sock_;
};

// RawSink listens on 127.0.0.1 and records the bytes of every connection until its peer closes.
class RawSink {
public:
    struct Options {
        bool neverRead = false;     // accept but never read (the send buffer fills up)
        std::string answer;         // sent right after accepting, like a printer answering ~HS
        int receiveBuffer = 0;      // SO_RCVBUF on the listener when set
        std::chrono::milliseconds readDelay{0};  // wait this long before the first read
        bool holdOpen = false;      // after the sender's end, keep our side open until the sink ends
        size_t resetAfter = 0;      // when set, reset the connection once this many bytes arrived
        bool resetUnread = false;   // reset each connection as it is accepted, reading nothing
        // When set, close each connection this long after accepting it, reading nothing.
        std::optional<std::chrono::milliseconds> closeUnreadAfter;
        // When set, take one connection at a time and print this long after each before the
        // next; the others wait in a listen backlog of `backlog`.
        std::optional<std::chrono::milliseconds> printing;
        int backlog = SOMAXCONN;
    };
    RawSink() : RawSink(Options{}) {}
    explicit RawSink(Options o);
    ~RawSink();
    const std::string& address() const { return addr_; }
    int port() const;
    // waitConnections waits until n connections have ended; returns what each sent.
    std::vector<std::string> waitConnections(size_t n, std::chrono::milliseconds wait);
    // inArrivalOrder is the same, in the order the connections were accepted.
    std::vector<std::string> inArrivalOrder(size_t n, std::chrono::milliseconds wait);

private:
    void run(std::stop_token stop);
    Options opt_;
    net::Socket ln_;
    std::string addr_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> done_;
    std::map<size_t, std::string> byArrival_;
    std::vector<net::Socket> held_;
    std::jthread thread_;
};

// FullListener listens on 127.0.0.1 but never accepts, and fills its backlog, so that a further
// connection attempt hangs until its time-out.
class FullListener {
public:
    FullListener();
    const std::string& address() const { return addr_; }

private:
    net::Socket ln_;
    std::vector<net::Socket> fillers_;
    std::string addr_;
};

// RefusingPort holds a port on 127.0.0.1 without listening on it: every connection to it is
// refused, and no other socket can take the port meanwhile (nor a connection's own end, which
// would connect to itself).
class RefusingPort {
public:
    RefusingPort();
    const std::string& address() const { return addr_; }

private:
    net::Socket sock_;
    std::string addr_;
};

// freePortEverywhere is a port that no address of this machine held a moment ago, IPv4 or IPv6
// (or 0), kept for a minute from other programs' connections: a port free on 127.0.0.1 alone may
// be held on another loopback address by some other program's connection, and then a server that
// listens on every interface, or on "localhost", cannot have it. A program that binds a given
// address and port of its own may still take it: binders retry.
int freePortEverywhere();

// freeLocalAddress is "127.0.0.1:<port>" of such a port.
std::string freeLocalAddress();

}  // namespace ostrelle::testing

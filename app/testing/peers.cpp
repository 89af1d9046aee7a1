/*
 * Sets up loopback TCP endpoints whose misbehaviour a test can choose: slow, silent, resetting,
 * full or refusing. RawSink accepts on one thread and normally reads each connection on another;
 * finished connections are recorded under a mutex, and a condition variable wakes the waiting
 * test. FullListener and RefusingPort do all their work in the constructor and then just keep
 * their sockets, so their addresses behave as intended only while the object lives. The free-port
 * functions keep no socket and rely on the TCP state that a closed connection leaves behind.
 */
#include "app/testing/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ostrelle::testing {

namespace {

// Returns an empty socket when the bind or listen fails. The port is left at 0 for the system to
// choose.
net::Socket listenLocal(int receiveBuffer, int backlog = SOMAXCONN) {
    net::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, because accepted sockets inherit the size and the TCP window scale is
    // settled during the handshake.
    if (receiveBuffer > 0) setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), backlog) != 0) {
        return {};
    }
    return s;
}

}  // namespace

Client::Client(const std::string& address) {
    auto s = net::dial(address, net::Clock::now() + 5s);
    // A failed dial leaves the socket empty, which ok() reports.
    if (s) sock_ = std::move(*s);
}

// The result is dropped, so a failed or timed-out send shows only in what the peer received.
void Client::send(std::string_view data) { net::sendAll(sock_.fd(), data, net::Clock::now() + 10s); }

// One deadline covers all reads together. The result can be longer than want, since a read takes
// whatever is there, and shorter when the stream ends or the time runs out.
std::string Client::readFor(std::chrono::milliseconds wait, size_t want) {
    std::string out;
    auto deadline = net::Clock::now() + wait;
    char buf[65536];
    while (out.size() < want && net::waitFor(sock_.fd(), POLLIN, deadline) > 0) {
        ssize_t n = ::recv(sock_.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Data that arrives meanwhile is read and thrown away, so a later readFor will not see it.
bool Client::closedWithin(std::chrono::milliseconds wait) {
    auto deadline = net::Clock::now() + wait;
    char buf[4096];
    while (net::waitFor(sock_.fd(), POLLIN, deadline) > 0) {
        ssize_t n = ::recv(sock_.fd(), buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

void Client::shutdownWrite() { ::shutdown(sock_.fd(), SHUT_WR); }

void Client::reset() {
    // Lingering for zero seconds makes the close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(sock_.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    sock_.reset();
}

// The listener is built from opt_, so opt_ has to stay declared before ln_ in the class.
RawSink::RawSink(Options o) : opt_(std::move(o)), ln_(listenLocal(opt_.receiveBuffer, opt_.backlog)) {
    addr_ = net::localAddress(ln_.fd());
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

RawSink::~RawSink() {
    thread_.request_stop();
    // run joins its readers before it returns, so nothing touches the records after this. The
    // connections in held_ close only afterwards, with the members.
    thread_.join();
}

int RawSink::port() const { return std::stoi(addr_.substr(addr_.rfind(':') + 1)); }

void RawSink::run(std::stop_token stop) {
    std::vector<std::jthread> readers;
    size_t accepted = 0;
    while (!stop.stop_requested()) {
        if (net::waitFor(ln_.fd(), POLLIN, net::Clock::now() + 50ms) <= 0) continue;
        net::Socket c(::accept4(ln_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        const size_t arrival = accepted++;
        // Sent from the accepting thread before any other option applies, so even a connection
        // about to be reset gets the answer first.
        if (!opt_.answer.empty()) net::sendAll(c.fd(), opt_.answer, net::Clock::now() + 5s);
        if (opt_.resetUnread || opt_.closeUnreadAfter) {
            if (opt_.resetUnread) {
                linger l{1, 0};
                ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                // Sleeps on the accepting thread, so later connections wait in the backlog and a
                // stop is noticed only afterwards. On Linux, closing with unread bytes pending
                // sends a reset instead of an orderly end.
                std::this_thread::sleep_for(*opt_.closeUnreadAfter);
            }
            // Closed before it is recorded, so a test woken by the record finds the connection
            // already gone.
            c.reset();
            std::lock_guard lk(mu_);
            byArrival_[arrival] = "";
            done_.push_back("");
            cv_.notify_all();
            continue;
        }
        if (opt_.neverRead) {
            std::lock_guard lk(mu_);
            // Never recorded as ended, so waitConnections does not count it.
            held_.push_back(std::move(c));
            continue;
        }
        auto read = [this](net::Socket c, size_t arrival, std::stop_token st) {
            std::string got;
            char buf[65536];
            std::this_thread::sleep_for(opt_.readDelay);
            while (!st.stop_requested()) {
                int w = net::waitFor(c.fd(), POLLIN, net::Clock::now() + 50ms);
                if (w == 0) continue;
                ssize_t n = w < 0 ? -1 : ::recv(c.fd(), buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
                // Checked after each read, so more than resetAfter bytes may be recorded. The
                // reset itself goes out when the socket closes, which is after the recording, and
                // with holdOpen only when the sink ends.
                if (opt_.resetAfter > 0 && got.size() >= opt_.resetAfter) {
                    linger l{1, 0};
                    ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    break;
                }
            }
            std::lock_guard lk(mu_);
            // Copied here first, because the next line moves the bytes away. A reader ended by a
            // stop still records what it had.
            byArrival_[arrival] = got;
            done_.push_back(std::move(got));
            cv_.notify_all();
            if (opt_.holdOpen) held_.push_back(std::move(c));
        };
        // Reading on the accepting thread is what makes connections take turns: with printing at
        // 300 ms, the next is accepted no sooner than 300 ms after this one was read.
        if (opt_.printing) {
            read(std::move(c), arrival, stop);
            const auto until = net::Clock::now() + *opt_.printing;
            while (!stop.stop_requested() && net::Clock::now() < until) {
                // Sleeps at most 20 ms at a time so that a stop cuts the printing short.
                std::this_thread::sleep_for(std::min<net::Clock::duration>(until - net::Clock::now(), 20ms));
            }
            continue;
        }
        readers.emplace_back([read, c = std::move(c), arrival](std::stop_token st) mutable {
            read(std::move(c), arrival, st);
        });
    }
}

// The results are in the order the connections ended, and there may be fewer than n after a
// time-out.
std::vector<std::string> RawSink::waitConnections(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return done_.size() >= n; });
    return done_;
}

std::vector<std::string> RawSink::inArrivalOrder(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return done_.size() >= n; });
    std::vector<std::string> out;
    // The map is sorted by arrival number, but a connection still open has no entry: with 0 and 2
    // ended and 1 open, the second result belongs to connection 2.
    for (const auto& [_, got] : byArrival_) out.push_back(got);
    return out;
}

FullListener::FullListener() {
    ln_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(ln_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ln_.fd(), 0);
    addr_ = net::localAddress(ln_.fd());
    // Fill the accept queue; attempts that no longer complete at once show it is full.
    for (int i = 0; i < 16; ++i) {
        // On loopback a connection normally completes at once, so 200 ms without success means the
        // queue is full.
        auto c = net::dial(addr_, net::Clock::now() + 200ms);
        if (!c) break;
        fillers_.push_back(std::move(*c));
    }
}

RefusingPort::RefusingPort() : sock_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a listen call the system refuses connections to the port. The address stays empty
    // when the bind fails.
    if (::bind(sock_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) addr_ = net::localAddress(sock_.fd());
}

namespace {

// reservedPort listens on the wildcard address of `family` (both families at once for IPv6), on
// the port the system gives, connects to it and closes the accepted side first; 0 when it cannot.
int reservedPort(int family) {
    net::Socket ln(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!ln) return 0;
    int one = 1, zero = 0;
    setsockopt(ln.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        // Has to be switched off before the bind for the socket to take the port for IPv4 as well.
        setsockopt(ln.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof *a;
    }
    // getsockname overwrites ss with the bound address, from which the chosen port is read below.
    if (::bind(ln.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(ln.fd(), 1) != 0 ||
        ::getsockname(ln.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return 0;
    }
    const int port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // The system completes the handshake from the backlog, so one thread can dial first and accept
    // afterwards. The IPv4 address also reaches the dual-stack listener.
    auto c = net::dial("127.0.0.1:" + std::to_string(port), net::Clock::now() + 5s);
    if (!c) return 0;
    net::Socket accepted(::accept4(ln.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) return 0;
    // TIME_WAIT falls to the side that closes first, and only the accepted side has the listener's
    // port as its own. Closing c first would hold c's temporary port instead.
    accepted.reset();
    char byte;
    (void)::recv(c->fd(), &byte, 1, 0);  // the end of stream: the accepted side has closed first
    return port;
}

}  // namespace

// The wildcard listener is given a port that no address holds (a dual-stack one conflicts with
// every holder, IPv4 or IPv6). Its accepted side, closed first, keeps the port in TIME_WAIT for a
// minute: meanwhile no other program's outgoing connection is given it, nor does a bind without
// SO_REUSEADDR take it, while a server that sets it (the program's and every peer's here) listens
// there as usual.
int freePortEverywhere() {
    // Falls back to IPv4 alone when the dual-stack attempt fails; 0 means that both failed, and
    // freeLocalAddress then ends in ":0".
    if (int p = reservedPort(AF_INET6)) return p;
    return reservedPort(AF_INET);
}

std::string freeLocalAddress() { return "127.0.0.1:" + std::to_string(freePortEverywhere()); }

}  // namespace ostrelle::testing

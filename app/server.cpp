#include "app/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "app/framing.h"
#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::Error;
using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;
using zpl::base::Result;

namespace {

constexpr char STX = 0x02, ETX = 0x03;
constexpr size_t kReadSize = 65536;
constexpr size_t kLargeJob = 1 << 20;
constexpr auto kReplyDeadline = std::chrono::seconds(5);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

void appendLine(std::string& out, std::string_view text) {
    out += STX;
    out += text;
    out += ETX;
    out += "\r\n";
}

struct Conn {
    explicit Conn(int fd) : sock(fd) {}
    net::Socket sock;                // closed by its own task only, under the server's lock
    std::atomic<bool> stopped{false};  // Stop shut it down: pending bytes are dropped
};

}  // namespace

std::string HostIdentification(std::string_view version, int64_t dpmm) {
    std::string out;
    appendLine(out, format("Ostrelle,V%s,%d,8192KB", version, dpmm));
    return out;
}

int64_t LabelLengthDots(double labelHeightInches, int64_t dpmm) {
    double v = std::trunc(25.4 * labelHeightInches * static_cast<double>(dpmm) + 0.5);
    if (!(v < 9999)) return 9999;  // also a value that is not a number
    if (v < 0) return 0;
    return static_cast<int64_t>(v);
}

std::string HostStatus(double labelHeightInches, int64_t dpmm, std::string_view password) {
    std::string out;
    out.reserve(82);
    appendLine(out, format("030,0,0,%04d,000,0,0,0,000,0,0,0", LabelLengthDots(labelHeightInches, dpmm)));
    appendLine(out, "001,0,0,0,1,2,6,0,00000000,1,000");
    appendLine(out, format("%s,0", password));
    return out;
}

std::optional<std::string> HostReply(std::string_view command, const Settings& settings) {
    if (command == "~HI") return HostIdentification(ProgramVersion, settings.dpmm);
    if (command == "~HS") return HostStatus(settings.labelHeight, settings.dpmm, settings.printerPassword);
    return std::nullopt;
}

struct PrintServer::State {
    std::shared_ptr<JobHandler> handler;
    ServerOptions opt;
    net::Socket ln;
    net::Socket wake;  // eventfd that interrupts the accept task's wait
    std::atomic<bool> quit{false};
    std::thread acceptor;

    std::mutex mu;
    std::condition_variable ended;
    std::set<std::shared_ptr<Conn>> conns;
    size_t running = 0;  // connection tasks not yet ended

    // Bytes held by all connections, read but not yet handed on, and reads under way.
    std::mutex budgetMu;
    std::condition_variable budgetFreed;
    size_t buffered = 0;

    void accept(const std::shared_ptr<State>& self);
    void serve(Conn& c);
    bool received(Conn& c, std::string& pending, size_t before, const std::string& source);
    bool reserve(size_t n, net::Deadline until, const Conn& c);
    void release(size_t n);
};

// reserve takes room for n more bytes, waiting for it until the deadline; false when none came
// (or the server is stopping).
bool PrintServer::State::reserve(size_t n, net::Deadline until, const Conn& c) {
    std::unique_lock lk(budgetMu);
    bool room = budgetFreed.wait_until(lk, until, [&] {
        return quit || c.stopped || buffered + n <= opt.bufferBudget;
    });
    if (!room || quit || c.stopped) return false;
    buffered += n;
    return true;
}

void PrintServer::State::release(size_t n) {
    if (n == 0) return;
    {
        std::lock_guard lk(budgetMu);
        buffered -= n;
    }
    budgetFreed.notify_all();
}

namespace {

void connectionTask(std::shared_ptr<PrintServer::State> st, std::shared_ptr<Conn> c);

}  // namespace

void PrintServer::State::accept(const std::shared_ptr<State>& self) {
    for (;;) {
        {
            // At the limit, further hosts wait in the listen backlog: none is refused.
            std::unique_lock lk(mu);
            ended.wait(lk, [&] { return quit || running < opt.maxConnections; });
        }
        if (quit) return;
        pollfd fds[2] = {{ln.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (quit) return;
        if (r < 0 && errno == EINTR) continue;
        int fd = r > 0 && (fds[0].revents & POLLIN) ? ::accept4(ln.fd(), nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (fd < 0) {
            if (quit) return;
            if (r > 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
                continue;
            }
            // Out of descriptors or memory: give the system a moment, but wake for Stop.
            pollfd w{wake.fd(), POLLIN, 0};
            ::poll(&w, 1, static_cast<int>(kAcceptRetry.count()));
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>(fd);
        {
            std::lock_guard lk(mu);
            conns.insert(c);
            ++running;
        }
        try {
            std::thread(connectionTask, self, c).detach();
        } catch (const std::system_error&) {
            std::lock_guard lk(mu);
            conns.erase(c);
            c->sock.reset();
            --running;
            ended.notify_all();
        }
    }
}

// received answers the queries in the bytes just read and hands on what is complete; true when
// it handed something on.
bool PrintServer::State::received(Conn& c, std::string& pending, size_t before, const std::string& source) {
    return FrameReceived(
        pending, before,
        [&](std::string_view query) {
            if (auto reply = handler->HostResponse(query)) {
                net::sendAll(c.sock.fd(), *reply, net::Clock::now() + kReplyDeadline);
            }
        },
        [&](std::string_view job) { handler->HandleJob(job, source); });
}

void PrintServer::State::serve(Conn& c) {
    const std::string source = net::peerAddress(c.sock.fd());
    std::unique_ptr<char[]> buf(new char[kReadSize]);
    std::string pending;
    size_t held = 0;  // this connection's share of the budget: pending.size()
    std::chrono::milliseconds idle{0};
    // settle returns the budget of bytes handed on, and their memory: a buffer that held a
    // large job must not keep its capacity for the rest of the connection.
    auto settle = [&](bool handed) {
        release(held - pending.size());
        held = pending.size();
        if (handed && pending.capacity() > 4 * kReadSize && pending.capacity() > 4 * pending.size()) {
            pending.shrink_to_fit();
        }
    };
    auto handOn = [&] {
        if (!BlankJob(pending)) handler->HandleJob(pending, source);
        pending.clear();
        settle(true);
    };
    // A job past a mebibyte takes room for the most a job can be at once: growing by doubling
    // would copy it again at every step and touch twice its pages. Untouched room costs nothing.
    auto grow = [&](size_t n) {
        if (pending.size() + n > pending.capacity() && pending.size() >= kLargeJob) {
            pending.reserve(std::max(pending.size() + n, MaxPendingJob + kReadSize));
        }
    };
    struct Returned {
        State& st;
        size_t& held;
        ~Returned() { st.release(held); }
    } returned{*this, held};
    for (;;) {
        int w = net::waitFor(c.sock.fd(), POLLIN, net::Clock::now() + opt.readDeadline);
        if (w == 0) {
            handOn();
            idle += opt.readDeadline;
            if (idle >= opt.idleLimit || quit) return;
            continue;
        }
        if (w > 0 && !reserve(kReadSize, net::Clock::now() + opt.readDeadline, c)) {
            if (c.stopped || quit) return;
            // No room for a read a whole read deadline long: to this host's jobs that is silence.
            handOn();
            continue;
        }
        ssize_t n = w < 0 ? -1 : ::recv(c.sock.fd(), buf.get(), kReadSize, 0);
        int err = n >= 0 ? 0 : (w < 0 ? -w : errno);
        if (w > 0) {
            held += kReadSize;
            grow(static_cast<size_t>(std::max<ssize_t>(n, 0)));
            pending.append(buf.get(), static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
        if (c.stopped) return;
        if (n > 0) {
            size_t before = pending.size() - static_cast<size_t>(n);
            settle(received(c, pending, before, source));
            idle = std::chrono::milliseconds(0);
            continue;
        }
        settle(false);
        if (n == 0) {
            handOn();
            return;
        }
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
        if (!quit) handOn();
        return;
    }
}

namespace {

void connectionTask(std::shared_ptr<PrintServer::State> st, std::shared_ptr<Conn> c) {
    st->serve(*c);
    {
        // Closing under the lock keeps Stop from shutting down a descriptor number that the
        // system has already given to someone else.
        std::lock_guard lk(st->mu);
        st->conns.erase(c);
        c->sock.reset();
        --st->running;
    }
    st->ended.notify_all();
}

}  // namespace

PrintServer::PrintServer(std::shared_ptr<State> st, std::string addr) : st_(std::move(st)), addr_(std::move(addr)) {}

PrintServer::~PrintServer() { Stop(); }

void PrintServer::Stop() {
    State& st = *st_;
    if (st.quit.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(st.wake.fd(), &one, sizeof one);
    {
        std::lock_guard lk(st.mu);
        st.ended.notify_all();  // an acceptor waiting for a free connection slot
    }
    {
        std::lock_guard lk(st.budgetMu);
        st.budgetFreed.notify_all();
    }
    if (st.acceptor.joinable()) st.acceptor.join();
    st.ln.reset();
    std::unique_lock lk(st.mu);
    for (const auto& c : st.conns) {
        c->stopped = true;
        ::shutdown(c->sock.fd(), SHUT_RDWR);
    }
    st.ended.wait_for(lk, st.opt.stopWait, [&] { return st.running == 0; });
}

Result<std::unique_ptr<PrintServer>> StartPrintServer(std::string_view address, std::shared_ptr<JobHandler> handler,
                                                      ServerOptions options) {
    auto listenError = [&](int code) {
        return fail(Error(format("listen on %s: %s", address, net::errnoText(code)),
                          code == EADDRINUSE ? ErrKind::AddressInUse : ErrKind::None));
    };
    auto hp = net::splitHostPort(address);
    if (!hp) return fail(zpl::base::errorf("listen on %s: %w", address, hp.error()));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int g = getaddrinfo(hp->first.empty() ? nullptr : hp->first.c_str(), hp->second.c_str(), &hints, &res);
    if (g != 0) return fail(format("listen on %s: %s", address, gai_strerror(g)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(res, freeaddrinfo);

    auto st = std::make_shared<PrintServer::State>();
    st->handler = std::move(handler);
    st->opt = options;
    st->ln = net::Socket(::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol));
    if (!st->ln) return listenError(errno);
    // A stop and start on the same port must not trip over connections still closing.
    int one = 1;
    setsockopt(st->ln.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(st->ln.fd(), res->ai_addr, res->ai_addrlen) != 0) return listenError(errno);
    if (::listen(st->ln.fd(), SOMAXCONN) != 0) return listenError(errno);
    st->wake = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!st->wake) return listenError(errno);
    std::string addr = net::localAddress(st->ln.fd());
    try {
        st->acceptor = std::thread([st] { st->accept(st); });
    } catch (const std::system_error& e) {
        return fail(format("listen on %s: %s", address, e.what()));
    }
    return std::make_unique<PrintServer>(std::move(st), std::move(addr));
}

}  // namespace ostrelle

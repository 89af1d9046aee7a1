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
#include <vector>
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
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

void appendLine(std::string& out, std::string_view text) {
    out += STX;
    out += text;
    out += ETX;
    out += "\r\n";
}

struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(int fd) : sock(fd) {}
    net::Socket sock;                  // closed by its own task only, under the server's lock
    std::atomic<bool> stopped{false};  // Stop shut it down: pending bytes are dropped
    std::atomic<bool> evicted{false};  // closed to make room for another host
    // Holds no unfinished job and waits for bytes: it may make room for another host.
    std::atomic<bool> idle{false};
    // When the host last sent more than white space (at first, when it was accepted).
    std::atomic<net::Clock::time_point> heard{net::Clock::now()};

    // The order of jobs between connections: the earlier connections whose hosts had already
    // ended their streams when this one was accepted. Set by the accept task before the
    // connection's task starts.
    std::vector<std::shared_ptr<Conn>> before;
    std::mutex mu;  // over ended and watchers
    std::condition_variable progressed;
    bool ended = false;
    int watchers = 0;                  // later connections waiting for this one to end
    std::atomic<bool> awaited{false};  // one does: it reads past the budget to its end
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
    mutable std::mutex budgetMu;
    std::condition_variable budgetFreed;
    size_t buffered = 0;
    size_t budgetWaiters = 0;
    // The one connection that may go on past the budget; written under budgetMu.
    std::atomic<const Conn*> lead{nullptr};

    void accept(const std::shared_ptr<State>& self);
    bool makeRoom();
    std::vector<std::shared_ptr<Conn>> earlierWork();
    void serve(Conn& c);
    bool reserve(size_t n, Conn& c, size_t holding);
    void release(size_t n);
    void leave(const Conn& c);
    void awaitEarlier(Conn& c);
};

// reserve takes room for a read of n more bytes, waiting for it as long as it takes; false when
// the server or the connection is stopping.
bool PrintServer::State::reserve(size_t n, Conn& c, size_t holding) {
    std::unique_lock lk(budgetMu);
    auto room = [&] {
        if (quit || c.stopped || buffered + n <= opt.bufferBudget || holding == 0) return true;
        // The rest of a stream a later connection waits for is read whatever the budget: that
        // connection may hold the room this one needs, and what is left is already here.
        if (c.awaited) return true;
        if (lead.load() == nullptr) lead = &c;
        return lead.load() == &c;
    };
    if (!room()) {
        ++budgetWaiters;
        budgetFreed.wait(lk, room);
        --budgetWaiters;
    }
    if (quit || c.stopped) return false;
    buffered += n;
    return true;
}

void PrintServer::State::release(size_t n) {
    if (n == 0) return;
    std::lock_guard lk(budgetMu);
    buffered -= n;
    if (budgetWaiters > 0) budgetFreed.notify_all();
}

// leave gives up the lead once the connection holds nothing, so another may finish its job.
void PrintServer::State::leave(const Conn& c) {
    if (lead.load() != &c) return;
    std::lock_guard lk(budgetMu);
    if (lead.load() != &c) return;
    lead = nullptr;
    if (budgetWaiters > 0) budgetFreed.notify_all();
}

size_t PrintServer::Buffered() const {
    std::lock_guard lk(st_->budgetMu);
    return st_->buffered;
}

namespace {

void connectionTask(std::shared_ptr<PrintServer::State> st, std::shared_ptr<Conn> c);

bool isBlankRead(const char* p, ssize_t n) { return BlankJob(std::string_view(p, static_cast<size_t>(n))); }

}  // namespace

// earlierWork lists the open connections whose hosts had ended their streams when this one was
// accepted. A job of the new connection goes on only after they have ended, so jobs of
// connections that follow one another keep their order, while connections that are open at the
// same time, silent or not, hold nobody up. Under mu.
std::vector<std::shared_ptr<Conn>> PrintServer::State::earlierWork() {
    std::vector<std::shared_ptr<Conn>> out;
    std::vector<pollfd> fds;
    std::vector<Conn*> of;
    fds.reserve(conns.size());
    of.reserve(conns.size());
    for (const auto& e : conns) {
        fds.push_back({e->sock.fd(), POLLRDHUP, 0});
        of.push_back(e.get());
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) < 0) return out;
    for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        std::lock_guard lk(of[i]->mu);
        if (!of[i]->ended) out.push_back(of[i]->shared_from_this());
    }
    return out;
}

// awaitEarlier waits until every connection in c's list has ended. A connection hands on its
// first job only after its own wait, so waiting on the latest one first mostly finds the others
// ended: each connection wakes about one waiter, not all of them.
void PrintServer::State::awaitEarlier(Conn& c) {
    for (auto it = c.before.rbegin(); it != c.before.rend(); ++it) {
        Conn& e = **it;
        if (!e.awaited.exchange(true)) {
            std::lock_guard b(budgetMu);
            if (budgetWaiters > 0) budgetFreed.notify_all();
        }
        std::unique_lock lk(e.mu);
        ++e.watchers;
        e.progressed.wait(lk, [&] { return e.ended || quit || c.stopped || e.stopped; });
        --e.watchers;
    }
    c.before.clear();
}

// makeRoom closes, at the connection limit, the connection that has been silent longest and holds
// no unfinished job; false when there is none. Under mu.
bool PrintServer::State::makeRoom() {
    std::vector<pollfd> fds;
    std::vector<Conn*> of;
    for (const auto& e : conns) {
        if (!e->idle || e->evicted) continue;
        fds.push_back({e->sock.fd(), POLLIN | POLLRDHUP, 0});
        of.push_back(e.get());
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) < 0) return false;
    Conn* victim = nullptr;
    for (size_t i = 0; i < fds.size(); ++i) {
        // Something arrived that its task has not read yet: it may be a job.
        if (fds[i].revents != 0 || !of[i]->idle) continue;
        if (!victim || of[i]->heard.load() < victim->heard.load()) victim = of[i];
    }
    if (!victim) return false;
    victim->evicted = true;
    ::shutdown(victim->sock.fd(), SHUT_RDWR);
    return true;
}

void PrintServer::State::accept(const std::shared_ptr<State>& self) {
    for (;;) {
        if (quit) return;
        pollfd fds[2] = {{ln.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (quit) return;
        if (r < 0 && errno == EINTR) continue;
        {
            // At the limit a host that waits takes the place of one that says nothing; when every
            // connection holds part of a job, hosts wait in the listen backlog until one is done.
            std::unique_lock lk(mu);
            if (running >= opt.maxConnections) {
                makeRoom();
                ended.wait_for(lk, kAcceptRetry, [&] { return quit || running < opt.maxConnections; });
                continue;
            }
        }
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
            c->before = earlierWork();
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

void PrintServer::State::serve(Conn& c) {
    const std::string source = net::peerAddress(c.sock.fd());
    std::unique_ptr<char[]> buf(new char[kReadSize]);
    std::string pending;
    size_t held = 0;      // this connection's share of the budget: pending.size()
    bool opened = false;  // the stream's opening was seen not to be an HTTP request
    bool deaf = false;    // a reply could not be written: no more are
    auto inOrder = [&] {
        if (!c.before.empty()) awaitEarlier(c);
    };
    auto handJob = [&](std::string_view job) {
        inOrder();
        handler->HandleJob(job, source);
    };
    // frame answers the queries in the bytes just read and hands on what is complete; true when
    // it handed something on.
    auto frame = [&](size_t before) {
        return FrameReceived(
            pending, before,
            [&](std::string_view query) {
                if (deaf) return;
                if (auto reply = handler->HostResponse(query)) {
                    // A host that does not read what it asks for gets no more answers: each would
                    // wait out the deadline, and its jobs (and hosts that follow it) with it.
                    deaf = net::sendAll(c.sock.fd(), *reply, net::Clock::now() + opt.replyDeadline) != 0;
                }
            },
            handJob);
    };
    // settle returns the budget of bytes handed on, and their memory: a buffer that held a
    // large job must not keep its capacity for the rest of the connection.
    auto settle = [&](bool handed) {
        release(held - pending.size());
        held = pending.size();
        if (handed && pending.capacity() > 4 * kReadSize && pending.capacity() > 4 * pending.size()) {
            pending.shrink_to_fit();
        }
        if (held == 0) leave(c);
    };
    auto handOn = [&] {
        if (!BlankJob(pending)) {
            opened = true;
            handJob(pending);
        }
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
        Conn& c;
        size_t& held;
        ~Returned() {
            st.release(held);
            st.leave(c);
        }
    } returned{*this, c, held};
    for (;;) {
        c.idle = BlankJob(pending);
        int w = net::waitFor(c.sock.fd(), POLLIN, net::Clock::now() + opt.readDeadline);
        c.idle = false;
        if (w == 0) {
            handOn();
            if (quit || net::Clock::now() - c.heard.load() >= opt.idleLimit) return;
            continue;
        }
        if (w > 0 && !reserve(kReadSize, c, held)) return;
        ssize_t n = -1;
        int err = -w;
        if (w > 0) {
            n = ::recv(c.sock.fd(), buf.get(), kReadSize, MSG_DONTWAIT);
            err = n >= 0 ? 0 : errno;
        }
        if (w > 0) {
            held += kReadSize;
            grow(static_cast<size_t>(std::max<ssize_t>(n, 0)));
            pending.append(buf.get(), static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
        if (c.stopped) return;
        if (n > 0) {
            // White space keeps no connection alive: it counts as silence.
            if (!isBlankRead(buf.get(), n)) c.heard = net::Clock::now();
            size_t before = pending.size() - static_cast<size_t>(n);
            if (!opened) {
                Opening o = OpeningOf(pending);
                if (o == Opening::HTTP) {
                    inOrder();
                    handler->RefuseJob(HTTPRefused, pending.size(), source);
                    return;
                }
                if (o == Opening::Undecided) {
                    settle(false);
                    continue;
                }
                opened = true;
                before = 0;
            }
            settle(frame(before));
            // A host that sends nothing but white space is as silent as one that sends nothing.
            if (net::Clock::now() - c.heard.load() >= opt.idleLimit) {
                handOn();
                return;
            }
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
        std::lock_guard lk(c->mu);
        c->ended = true;
        if (c->watchers > 0) c->progressed.notify_all();
    }
    {
        // Closing under the lock keeps Stop and the accept task from shutting down a descriptor
        // number that the system has already given to someone else.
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
        std::lock_guard clk(c->mu);  // a later connection waiting on this one gives up
        c->progressed.notify_all();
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

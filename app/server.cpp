#include "app/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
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
// How long a connection task that has served its connection waits for another.
constexpr auto kSpareWait = std::chrono::seconds(5);
// How long a task that is done tries the server's lock before it sleeps on it.
constexpr auto kLockTrying = std::chrono::microseconds(100);
// The most connections a task accepts at once.
constexpr size_t kAcceptBatch = 16;

void appendLine(std::string& out, std::string_view text) {
    out += STX;
    out += text;
    out += ETX;
    out += "\r\n";
}

struct Conn;

// A job waiting in the server's list for the handler.
struct WaitingJob {
    std::shared_ptr<Conn> conn;
    std::string data, source;
    std::string refused;  // why the connection was refused; then nothing of it is handed on
    size_t bytes = 0;     // what a refused connection had sent
};

// A run of the waiting list: the further jobs of one connection that later ones must follow,
// put there as they come until its task ends and closes it; or jobs put one after another.
struct Run {
    std::deque<WaitingJob> jobs;
    bool closed = false;
    const Conn* owner = nullptr;  // the connection whose jobs it waits for, while open
};

struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(int fd) : sock(fd) {}
    net::Socket sock;                  // closed by its own task only, once out of the server's set
    uint64_t seq = 0;                  // the order it was accepted in
    std::atomic<bool> stopped{false};  // Stop shut it down: pending bytes are dropped
    std::atomic<bool> evicted{false};  // closed to make room for another host
    // Holds no unfinished job and waits for bytes: it may make room for another host.
    std::atomic<bool> idle{false};
    // When the host last sent more than white space (at first, when it was accepted).
    std::atomic<net::Clock::time_point> heard{net::Clock::now()};

    // The order of jobs between connections: once one is accepted while this one's host has
    // ended its stream, this one's further jobs go into a run of the waiting list ahead of
    // anything of the later one. Under the server's outMu, with finished.
    std::shared_ptr<Run> run;
    bool finished = false;             // its task has ended
    std::atomic<bool> ended{false};    // the same, read without the lock
    std::atomic<bool> gone{false};     // the host was seen to have ended its stream (or reset it)
    std::atomic<bool> awaited{false};  // it has a run: it reads past the budget to its end
    // Bytes of its jobs in the server's waiting list; changed under the budget lock.
    std::atomic<size_t> listed{0};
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
    size_t running = 0;  // connections not yet ended
    uint64_t endedCount = 0;  // connections ended so far
    // A task that has served its connection waits a while for the next one, so that a burst of
    // short connections does not make and unmake a thread for each: accepted connections for
    // the waiting tasks, and how many tasks wait.
    std::deque<std::shared_ptr<Conn>> ready;
    size_t spare = 0;
    std::condition_variable readyFor;
    uint64_t accepted = 0;  // connections accepted so far
    // Tasks that are done and wait for mu to take their next connection.
    std::atomic<size_t> comers{0};

    // Bytes held by all connections, read but not yet handed on, and reads under way.
    mutable std::mutex budgetMu;
    std::condition_variable budgetFreed;
    size_t buffered = 0;
    size_t budgetWaiters = 0;
    // The one connection that may go on past the budget; written under budgetMu.
    std::atomic<const Conn*> lead{nullptr};
    // The connection whose open run heads the waiting list: the forwarder waits for its jobs,
    // and nothing ahead of them will free room. Set under outMu.
    std::atomic<const Conn*> firstRun{nullptr};
    size_t listed = 0;  // of buffered, the bytes of the waiting jobs

    // The jobs the handler could not take at once, and those that must follow an earlier
    // connection's, waiting for it in their order; one task, the forwarder, hands them on, so
    // that no connection waits in the handler or for another, and each closes as soon as its
    // host has ended its stream. While any wait, later jobs join them.
    mutable std::mutex outMu;
    std::condition_variable outReady;  // the forwarder waits for a job
    std::condition_variable outRoom;   // connections wait for room in the list
    std::deque<std::shared_ptr<Run>> waitList;
    size_t waiting = 0;            // jobs in the list
    uint64_t put = 0, handed = 0;  // jobs put into the list, and handed on from it
    size_t roomWaiters = 0;
    bool forwarderWaits = false;
    bool forwarderGone = false;  // stopped with nothing left: jobs go to the handler directly
    bool forwarding = true;      // under mu: the forwarder has not ended

    void accept(const std::shared_ptr<State>& self);
    std::shared_ptr<Conn> adopt(int fd);
    std::shared_ptr<Conn> adoptSome(size_t most);
    std::shared_ptr<Conn> takeNext(std::unique_lock<std::mutex>& lk, bool wait);
    bool makeRoom();
    void orderEarlier();
    void noteFirstRun();
    void serve(Conn& c);
    bool reserve(size_t n, Conn& c, size_t holding);
    void release(size_t n);
    void leave(const Conn& c);
    bool direct(const Conn& c);
    void finish(Conn& c);
    bool putWaiting(WaitingJob& w);
    void forward();
};

// reserve takes room for a read of n more bytes, waiting for it as long as it takes; false when
// the server or the connection is stopping.
bool PrintServer::State::reserve(size_t n, Conn& c, size_t holding) {
    std::unique_lock lk(budgetMu);
    auto room = [&] {
        // A connection whose jobs wait in the list holds their room too.
        if (quit || c.stopped || buffered + n <= opt.bufferBudget || holding + c.listed == 0) return true;
        if (lead.load() == &c) return true;
        // The rest of a stream a later connection waits for is read whatever the budget: the
        // jobs behind it may hold the room this one needs, and what is left is already here.
        // One such stream at a time, the one the list waits for now: jobs ahead of the others
        // will be handed on and free room without them.
        if (c.awaited && firstRun.load() == &c) return true;
        // Waiting jobs free their room as they are handed on, whatever the connections do: only
        // when none wait may connections that hold part of a job need to go past the budget.
        if (listed > 0) return false;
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

size_t PrintServer::Waiting() const {
    std::lock_guard lk(st_->outMu);
    return st_->waiting;
}

// direct: c's job may go to the handler itself, overtaking nothing: no job waits in the list or
// is being handed on from it, and no later connection must follow c's jobs.
bool PrintServer::State::direct(const Conn& c) {
    std::lock_guard lk(outMu);
    return forwarderGone || (!c.run && waitList.empty() && handed == put);
}

// finish closes the run of a connection whose task has ended: the jobs behind it may go on.
void PrintServer::State::finish(Conn& c) {
    std::lock_guard lk(outMu);
    c.finished = true;
    c.ended = true;
    if (c.run) {
        c.run->closed = true;
        c.run->owner = nullptr;
        c.run.reset();
        noteFirstRun();
        if (forwarderWaits) outReady.notify_one();
    }
}

// noteFirstRun updates firstRun after the front of the waiting list changed, and wakes the
// connections that wait for room: one of them may now read past the budget. Under outMu.
void PrintServer::State::noteFirstRun() {
    const Conn* first = waitList.empty() || waitList.front()->closed ? nullptr : waitList.front()->owner;
    if (firstRun.exchange(first) == first || first == nullptr) return;
    std::lock_guard b(budgetMu);
    if (budgetWaiters > 0) budgetFreed.notify_all();
}

// putWaiting leaves a job in the waiting list: in its connection's run, or at the end, waiting
// for room there; false when the forwarder has ended, and the job is still in w. A run takes its
// jobs without waiting: the forwarder may be waiting for them, and they are few, as that host has
// ended its stream.
bool PrintServer::State::putWaiting(WaitingJob& w) {
    Conn& c = *w.conn;
    std::unique_lock lk(outMu);
    auto room = [&] { return forwarderGone || c.run || waiting < opt.waitingJobs; };
    if (!room()) {
        ++roomWaiters;
        outRoom.wait(lk, room);
        --roomWaiters;
    }
    if (forwarderGone) return false;
    {
        // Already within the budget, as the connection's: it gives its share back once put here.
        std::lock_guard b(budgetMu);
        buffered += w.data.size();
        listed += w.data.size();
        w.conn->listed += w.data.size();
    }
    if (c.run) {
        c.run->jobs.push_back(std::move(w));
    } else {
        // Behind a run that is still open it would go before that connection's later jobs.
        if (waitList.empty() || !waitList.back()->closed) {
            waitList.push_back(std::make_shared<Run>());
            waitList.back()->closed = true;
        }
        waitList.back()->jobs.push_back(std::move(w));
    }
    ++waiting;
    ++put;
    if (forwarderWaits) outReady.notify_one();
    return true;
}

// forward hands the waiting jobs on, one at a time, in their order. Once the server stops, it
// ends when none are left.
void PrintServer::State::forward() {
    std::unique_lock lk(outMu);
    for (;;) {
        if (waitList.empty() && quit) break;
        Run* r = waitList.empty() ? nullptr : waitList.front().get();
        if (r && r->jobs.empty() && r->closed) {
            waitList.pop_front();
            noteFirstRun();
            continue;
        }
        if (!r || r->jobs.empty()) {
            // Nothing yet, or a run whose connection has not ended: its host has ended its
            // stream, so it will.
            forwarderWaits = true;
            outReady.wait(lk);
            forwarderWaits = false;
            continue;
        }
        WaitingJob w = std::move(r->jobs.front());
        r->jobs.pop_front();
        --waiting;
        if (roomWaiters > 0) outRoom.notify_one();
        lk.unlock();
        if (w.refused.empty()) {
            handler->HandleJob(w.data, w.source);
        } else {
            handler->RefuseJob(w.refused, w.bytes, w.source);
        }
        const size_t n = w.data.size();
        {
            std::lock_guard b(budgetMu);
            buffered -= n;
            listed -= n;
            w.conn->listed -= n;
            if (budgetWaiters > 0) budgetFreed.notify_all();
        }
        w = {};
        lk.lock();
        ++handed;
    }
    forwarderGone = true;
    outRoom.notify_all();
    lk.unlock();
    std::lock_guard m(mu);
    forwarding = false;
    ended.notify_all();
}

namespace {

void connectionTask(std::shared_ptr<PrintServer::State> st, std::shared_ptr<Conn> c);

bool isBlankRead(const char* p, ssize_t n) { return BlankJob(std::string_view(p, static_cast<size_t>(n))); }

// lockSoon takes the lock as lock() does, but tries it for a while first. In a burst the tasks
// that are done take it in turn for a few microseconds each; one that sleeps on it is woken only
// after far longer (tens of microseconds, more on a virtual machine), and every host still in the
// backlog waits for each such wake-up in turn.
void lockSoon(std::unique_lock<std::mutex>& lk) {
    const auto until = net::Clock::now() + kLockTrying;
    for (unsigned i = 1; !lk.try_lock(); ++i) {
        if (i % 16 == 0 && net::Clock::now() >= until) {
            lk.lock();
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

// orderEarlier gives each open connection whose host has ended its stream, when a new one is
// accepted, a run of the waiting list ahead of anything the new one will hand on, in the order
// they were accepted: so jobs of connections that follow one another keep their order, while
// connections open at the same time, silent or not, hold nobody up, and no connection waits for
// another. Under mu.
void PrintServer::State::orderEarlier() {
    std::vector<Conn*> done;
    std::vector<pollfd> fds;
    std::vector<Conn*> of;
    // In a burst most are known to have ended: only the others need asking.
    for (const auto& e : conns) {
        if (e->ended || e->awaited) continue;
        if (e->gone) {
            done.push_back(e.get());
            continue;
        }
        fds.push_back({e->sock.fd(), POLLRDHUP, 0});
        of.push_back(e.get());
    }
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) >= 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
            of[i]->gone = true;
            done.push_back(of[i]);
        }
    }
    if (done.empty()) return;
    std::sort(done.begin(), done.end(), [](const Conn* a, const Conn* b) { return a->seq < b->seq; });
    {
        std::lock_guard lk(outMu);
        for (Conn* e : done) {
            if (e->finished) continue;
            e->run = std::make_shared<Run>();
            e->run->owner = e;
            waitList.push_back(e->run);
            e->awaited = true;
        }
        noteFirstRun();
        // One of them may wait for room that its run does not need.
        if (roomWaiters > 0) outRoom.notify_all();
    }
    std::lock_guard b(budgetMu);
    if (budgetWaiters > 0) budgetFreed.notify_all();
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

// adopt registers a connection just accepted, after the earlier ones it must follow. Accepting
// and adopting under one hold of mu keeps the order of connections the order of the backlog.
std::shared_ptr<Conn> PrintServer::State::adopt(int fd) {
    auto c = std::make_shared<Conn>(fd);
    c->seq = accepted++;
    orderEarlier();
    conns.insert(c);
    ++running;
    return c;
}

// adoptSome accepts up to `most` connections from the backlog, in its order, and adopts them.
// Whether the hosts of the earlier ones have ended their streams is asked once for all of them,
// as the last is adopted: a moment later than one at a time would ask, which can order more
// connections behind them, never fewer. In a burst this keeps the time each task holds mu, which
// every host in the backlog waits for in turn, to a fraction. The first is returned; the others
// are left ready for the tasks that wait for mu. Under mu.
std::shared_ptr<Conn> PrintServer::State::adoptSome(size_t most) {
    int fds[kAcceptBatch];
    size_t n = 0;
    most = std::min({most, kAcceptBatch, opt.maxConnections - running});
    while (n < most) {
        int fd = ::accept4(ln.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        fds[n++] = fd;
    }
    if (n == 0) return nullptr;
    std::shared_ptr<Conn> first;
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<Conn> c;
        if (i + 1 < n) {
            c = std::make_shared<Conn>(fds[i]);
            c->seq = accepted++;
            conns.insert(c);
            ++running;
        } else {
            c = adopt(fds[i]);
        }
        if (i == 0) {
            first = std::move(c);
        } else {
            ready.push_back(std::move(c));
        }
    }
    return first;
}

// takeNext gives a task that has served its connection the next one: one the accept task has
// put aside for it, or one it accepts itself, so that in a burst every task that is done takes
// the next host from the backlog (with hosts for the tasks that wait for the lock behind it); or,
// when `wait`, after a while without any, none. Under mu.
std::shared_ptr<Conn> PrintServer::State::takeNext(std::unique_lock<std::mutex>& lk, bool wait) {
    if (ready.empty() && !quit && running < opt.maxConnections) {
        if (auto c = adoptSome(1 + comers.load())) return c;
    }
    if (ready.empty() && wait) {
        ++spare;
        readyFor.wait_for(lk, kSpareWait, [&] { return quit || !ready.empty(); });
        --spare;
    }
    // A connection accepted while stopping still needs its task, to end it.
    if (ready.empty()) return nullptr;
    auto c = std::move(ready.front());
    ready.pop_front();
    return c;
}

void PrintServer::State::accept(const std::shared_ptr<State>& self) {
    // After a connection the next is taken without waiting first: in a burst, the backlog is
    // worked through at the speed of accepting alone.
    bool more = false;
    for (;;) {
        if (quit) return;
        const bool waits = !more;  // a host is known to wait
        if (waits) {
            pollfd fds[2] = {{ln.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (quit) return;
            if (r <= 0 || (fds[0].revents & POLLIN) == 0) continue;
        }
        more = false;
        std::shared_ptr<Conn> c;
        int err = 0;
        {
            // At the limit a host that waits takes the place of one that says nothing; when every
            // connection holds part of a job, hosts wait in the listen backlog until one is done.
            std::unique_lock lk(mu);
            if (running >= opt.maxConnections) {
                if (!waits) continue;
                makeRoom();
                // A task that is done may take the room itself, with the next host in the backlog.
                const uint64_t before = endedCount;
                ended.wait_for(lk, kAcceptRetry,
                               [&] { return quit || running < opt.maxConnections || endedCount != before; });
                continue;
            }
            int fd = ::accept4(ln.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                c = adopt(fd);
                if (spare > ready.size()) {
                    ready.push_back(std::move(c));
                    readyFor.notify_one();
                }
            } else {
                err = errno;
            }
        }
        if (err != 0) {
            if (quit) return;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
            // Out of descriptors or memory: give the system a moment, but wake for Stop.
            pollfd w{wake.fd(), POLLIN, 0};
            ::poll(&w, 1, static_cast<int>(kAcceptRetry.count()));
            continue;
        }
        more = true;
        if (!c) continue;  // a waiting task has it
        try {
            std::thread(connectionTask, self, c).detach();
        } catch (const std::system_error&) {
            finish(*c);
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
    bool replied = false; // small writes go out at once from the first answer on
    // pass hands on a job, or the refusal of the connection: to the handler when it takes it at
    // once and nothing waits before it, else into the waiting list, so that the connection goes
    // on (or closes) while the job waits. `whole` is the buffer that holds just the job, when it
    // may be taken.
    auto pass = [&](std::string_view job, std::string* whole, std::string_view refused, size_t bytes) {
        if (direct(c)) {
            if (!refused.empty()) {
                handler->RefuseJob(refused, bytes, source);
                return;
            }
            if (handler->OfferJob(job, source)) return;
        }
        WaitingJob w;
        w.conn = c.shared_from_this();
        w.data = whole ? std::move(*whole) : std::string(job);
        w.source = source;
        w.refused = std::string(refused);
        w.bytes = bytes;
        if (putWaiting(w)) return;
        if (w.refused.empty()) {
            handler->HandleJob(w.data, source);
        } else {
            handler->RefuseJob(w.refused, bytes, source);
        }
    };
    auto handJob = [&](std::string_view job) { pass(job, nullptr, {}, 0); };
    // frame answers the queries in the bytes just read and hands on what is complete; true when
    // it handed something on.
    auto frame = [&](size_t before) {
        return FrameReceived(
            pending, before,
            [&](std::string_view query) {
                if (deaf) return;
                if (auto reply = handler->HostResponse(query)) {
                    if (!replied) {
                        int one = 1;
                        setsockopt(c.sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        replied = true;
                    }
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
            pass(pending, &pending, {}, 0);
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
    // A new connection, and one that has just handed on all it was sent, mostly has more (or
    // its end) waiting already: it is read without asking first. One that holds part of a job
    // waits for bytes as before, so that its silence is seen while it waits for buffer room.
    bool readNow = true;
    for (;;) {
        int w = 1;
        if (!readNow || held != 0) {
            c.idle = BlankJob(pending);
            w = net::waitFor(c.sock.fd(), POLLIN, net::Clock::now() + opt.readDeadline);
            c.idle = false;
        }
        readNow = false;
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
            readNow = true;
            // White space keeps no connection alive: it counts as silence.
            if (!isBlankRead(buf.get(), n)) c.heard = net::Clock::now();
            size_t before = pending.size() - static_cast<size_t>(n);
            if (!opened) {
                Opening o = OpeningOf(pending);
                if (o == Opening::HTTP) {
                    pass({}, nullptr, HTTPRefused, pending.size());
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
    for (;;) {
        st->serve(*c);
        st->finish(*c);
        std::shared_ptr<Conn> next;
        {
            std::unique_lock lk(st->mu, std::defer_lock);
            ++st->comers;
            lockSoon(lk);
            --st->comers;
            st->conns.erase(c);
            --st->running;
            ++st->endedCount;
            st->ended.notify_all();
            next = st->takeNext(lk, false);
        }
        // Out of the set, nobody else shuts the descriptor down or polls it (they do so under the
        // lock, over the set), so it closes outside the lock, where in a burst every task that
        // is done would wait for each close in turn.
        c->sock.reset();
        c.reset();
        if (!next) {
            std::unique_lock lk(st->mu);
            next = st->takeNext(lk, true);
            if (!next) return;
        }
        c = std::move(next);
    }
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
        st.readyFor.notify_all();
    }
    {
        std::lock_guard lk(st.budgetMu);
        st.budgetFreed.notify_all();
    }
    {
        std::lock_guard lk(st.outMu);
        st.outReady.notify_all();
    }
    if (st.acceptor.joinable()) st.acceptor.join();
    std::unique_lock lk(st.mu);
    st.ln.reset();  // under the lock: a connection task may be accepting
    for (const auto& c : st.conns) {
        c->stopped = true;
        ::shutdown(c->sock.fd(), SHUT_RDWR);
    }
    st.ended.wait_for(lk, st.opt.stopWait, [&] { return st.running == 0 && !st.forwarding; });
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
        std::thread([st] { st->forward(); }).detach();
    } catch (const std::system_error& e) {
        return fail(format("listen on %s: %s", address, e.what()));
    }
    try {
        st->acceptor = std::thread([st] { st->accept(st); });
    } catch (const std::system_error& e) {
        std::lock_guard lk(st->outMu);
        st->quit = true;
        st->outReady.notify_all();
        return fail(format("listen on %s: %s", address, e.what()));
    }
    return std::make_unique<PrintServer>(std::move(st), std::move(addr));
}

}  // namespace ostrelle

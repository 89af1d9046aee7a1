#include "app/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
// The most connections accepted in one turn, so that reading the others goes on during a burst.
constexpr size_t kAcceptBatch = 64;
// Answers a host has not read beyond what its connection holds: past it, it gets no more.
constexpr size_t kMaxUnsent = 1 << 20;
// How soon a job the handler had no room for is offered again.
constexpr auto kOfferRetry = std::chrono::milliseconds(2);
constexpr int kMaxEvents = 512;
constexpr uint64_t kListenerTag = ~uint64_t{0};
constexpr uint64_t kWakeTag = ~uint64_t{0} - 1;

using Time = net::Clock::time_point;

void appendLine(std::string& out, std::string_view text) {
    out += STX;
    out += text;
    out += ETX;
    out += "\r\n";
}

// One job, refusal or job ended by the server, held for the handler.
struct Entry {
    std::string data, source;
    std::string reason;  // not empty: refused (no data) or ended by the server (with data)
    size_t bytes = 0;    // what the connection had sent, for a refusal
    // Bytes of its connection's jobs in the list, shared with the task that hands them on.
    std::shared_ptr<std::atomic<size_t>> listed;
};

// The host part of a peer's address (an IPv4 address mapped into IPv6 as IPv4).
struct HostKey {
    int family = 0;
    std::array<uint8_t, 16> addr{};
    bool operator==(const HostKey&) const = default;
};

// queryFirst: what a connection waiting for a place has sent holds a host query: it is served.
bool queryFirst(int fd) {
    char head[64];
    ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    for (ssize_t i = 0; i + 2 < n; ++i) {
        if (head[i] != '~' || (head[i + 1] != 'H' && head[i + 1] != 'h')) continue;
        const char k = head[i + 2];
        if (k == 'S' || k == 's' || k == 'I' || k == 'i') return true;
    }
    return false;
}

HostKey hostOf(const sockaddr_storage& ss) {
    HostKey k;
    if (ss.ss_family == AF_INET) {
        k.family = AF_INET;
        memcpy(k.addr.data(), &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, 4);
    } else if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            k.family = AF_INET;
            memcpy(k.addr.data(), a.s6_addr + 12, 4);
        } else {
            k.family = AF_INET6;
            memcpy(k.addr.data(), a.s6_addr, 16);
        }
    }
    return k;
}

// One connection, kept by the reading task only. It stays until everything it made has gone
// into the list: a connection whose host has ended its stream but whose jobs must still wait
// closes its socket early when the list's bound leaves room for them (it is "parked").
struct Conn {
    uint64_t seq = 0;  // accept order, from 1
    net::Socket sock;
    HostKey host;
    std::string source;
    Time accepted, heard, lastData, jobStart;  // heard: last bytes that were not white space
    uint64_t acceptStamp = 0, endedStamp = 0;
    bool spoke = false;     // it has sent more than white space
    bool readable = true;   // bytes (or the end) may be waiting to be read
    bool finSeen = false;   // the host has ended its stream (or reset it)
    bool eof = false;       // nothing more will be read
    bool closing = false;   // closed to make room: our end is shut, the rest is read a while
    Time closingUntil;
    bool opened = false;    // the stream was seen not to open as an HTTP request
    bool deaf = false;      // a reply could not be written: no more are
    bool replied = false;   // small writes go out at once from the first answer on
    bool nonBlank = false;  // pending holds more than white space: an unfinished job
    bool queued = false;    // in the put queue
    bool parked = false;    // socket closed, jobs counted among the waiting ones
    bool inEnded = false;   // in the set of connections whose hosts ended their streams
    bool live = false;      // in the list of connections with a socket
    bool inActive = false;  // in the list of connections that may have bytes to read
    bool inRoom = false;    // accepted past the served ones, not read until there is a place
    size_t liveAt = 0;
    std::string pending;
    std::deque<Entry> outbox;  // jobs made and not yet in the list, in stream order
    std::vector<uint64_t> gates;  // earlier connections of the same host its jobs must follow
    std::string out;              // answers not yet written
    Time outSince;
    std::shared_ptr<std::atomic<size_t>> listed = std::make_shared<std::atomic<size_t>>(0);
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
    net::Socket wake;  // eventfd that wakes the reading task
    net::Socket ep;
    std::atomic<bool> quit{false};
    // Bytes held: pending, in outboxes, in the list and in hand.
    std::atomic<size_t> held{0};
    // Jobs in the list and in parked connections' outboxes.
    std::atomic<size_t> waiting{0};
    // The reading task waits for room: the forwarder wakes it when it frees some.
    std::atomic<bool> wantRoom{false};

    // Between the reading task, the forwarder and Stop.
    std::mutex mu;
    std::condition_variable listReady;  // the forwarder waits for a job, Stop for the tasks
    std::deque<Entry> list;
    bool inHand = false;
    bool ioDone = false, fwdDone = false;

    // The reading task's own.
    std::map<uint64_t, std::unique_ptr<Conn>> conns;  // every connection, by accept order
    std::vector<Conn*> liveConns;                     // those with a socket
    std::vector<Conn*> active;                        // those that may have bytes to read
    std::deque<uint64_t> putQueue;  // connections with jobs for the list, in the order they came
    std::set<uint64_t> ended;       // connections whose hosts have ended their streams, not done
    uint64_t nextSeq = 1, stamp = 0;
    size_t served = 0;   // live connections not closing, nor waiting to be read
    std::deque<uint64_t> room;  // accepted past the ceiling, in order, not read yet
    size_t inRoom = 0;
    size_t closingCount = 0;
    uint64_t leadSeq = 0;  // 0: none
    bool listening = true;
    Time listenAgain{};
    bool dirty = false;  // something changed that may let jobs into the list
    bool roomWanted = false;  // the last flush left jobs out for the list's bound

    size_t ceiling() const { return opt.maxConnections + std::max<size_t>(opt.maxConnections / 4, 1); }
    // Past the ceiling hosts are still accepted, up to this many, but not read: a host asking for
    // status is answered from there, and the others wait for a place in their order.
    size_t roomCap() const { return 4 * opt.maxConnections; }
    bool mayAccept() const { return served < ceiling() || inRoom < roomCap(); }
    void promote(Conn& c);
    void promoteWaiting();
    std::chrono::milliseconds leadStall() const { return std::max(opt.readDeadline / 4, std::chrono::milliseconds(1)); }

    void run();
    void note(const epoll_event* evs, int n, bool& acceptNow);
    void acceptSome();
    void adopt(int fd, const sockaddr_storage& ss, Time now, bool wait);
    bool makeRoom(Time now, uint64_t spare);
    void evictIdle(Conn& c, Time now);
    void cut(Conn& c, Time now);
    bool canRead(const Conn& c) const;
    void readOnce(Conn& c, char* buf);
    void received(Conn& c, const char* buf, size_t n);
    void refuse(Conn& c);
    void handOnPending(Conn& c);
    void endStream(Conn& c);
    void finish(Conn& c);
    uint64_t oldestHeld() const;
    bool mayPark(const Conn& c, size_t moving, uint64_t oldest) const;
    void addEntry(Conn& c, Entry e);
    void reply(Conn& c, const std::string& r);
    void writeOut(Conn& c);
    void closeSocket(Conn& c);
    void remove(Conn& c);
    bool sending(const Conn& c, Time now) const;
    bool hostGated(Conn& c, Time now);
    bool gated(Conn& c, Time now);
    void flush(Time now);
    void manageLead(Time now);
    bool candidate(const Conn& c) const;
    void scan(Time now);
    void setListening(bool on);
    void shutdownAll();
    void forward();
    bool offer(Entry& e);
    void handed(const Entry& e);
    void wakeReader();
    void activate(Conn& c) {
        if (c.inActive) return;
        c.inActive = true;
        active.push_back(&c);
    }
    Conn* find(uint64_t seq) {
        auto it = conns.find(seq);
        return it == conns.end() ? nullptr : it->second.get();
    }
};

size_t PrintServer::Buffered() const { return st_->held.load(); }

size_t PrintServer::Waiting() const { return st_->waiting.load(); }

void PrintServer::State::wakeReader() {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake.fd(), &one, sizeof one);
}

// ---- the forwarder: hands the list on, one job at a time, in order ----------------------------

// offer hands one entry to the handler without waiting; false when it has no room yet.
bool PrintServer::State::offer(Entry& e) {
    if (!handler) return true;
    if (e.reason.empty()) return handler->OfferJob(e.data, e.source);
    // A refusal carries no bytes to make room for.
    if (e.data.empty()) {
        handler->TakeOver({}, e.source, e.reason, e.bytes);
        return true;
    }
    return handler->OfferCutJob(e.data, e.source, e.reason);
}

void PrintServer::State::handed(const Entry& e) {
    held -= e.data.size();
    if (e.listed) *e.listed -= e.data.size();
    if (wantRoom.exchange(false)) wakeReader();
}

void PrintServer::State::forward() {
    std::unique_lock lk(mu);
    for (;;) {
        listReady.wait(lk, [&] { return quit || !list.empty(); });
        if (quit) break;
        Entry e = std::move(list.front());
        list.pop_front();
        --waiting;
        inHand = true;
        bool taken = false;
        for (;;) {
            lk.unlock();
            taken = offer(e);
            lk.lock();
            // The handler tells no one when it has room again: ask again soon, or hand the job
            // over with the rest once the server stops.
            if (taken || listReady.wait_for(lk, kOfferRetry, [&] { return quit.load(); })) break;
        }
        inHand = false;
        if (!taken) {
            list.push_front(std::move(e));
            ++waiting;
            break;
        }
        lk.unlock();
        handed(e);
        e = {};
        lk.lock();
    }
    // Stopping: once the reading task has put in what its connections had made, everything goes
    // to the handler in order, without waiting for room.
    listReady.wait(lk, [&] { return ioDone; });
    while (!list.empty()) {
        Entry e = std::move(list.front());
        list.pop_front();
        --waiting;
        lk.unlock();
        const size_t n = e.data.size();
        auto listed = e.listed;
        if (handler) handler->TakeOver(std::move(e.data), e.source, e.reason, e.bytes);
        held -= n;
        if (listed) *listed -= n;
        lk.lock();
    }
    fwdDone = true;
    listReady.notify_all();
}

// ---- the reading task ---------------------------------------------------------------------------

void PrintServer::State::setListening(bool on) {
    if (listening == on || !ln) return;
    epoll_event ev{};
    ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
    ev.data.u64 = kListenerTag;
    epoll_ctl(ep.fd(), EPOLL_CTL_MOD, ln.fd(), &ev);
    listening = on;
}

void PrintServer::State::run() {
    std::unique_ptr<char[]> buf(new char[kReadSize]);
    std::vector<epoll_event> evs(kMaxEvents);
    // Timers are looked at a few times per read deadline: silence, the idle limit, reply
    // deadlines, stalls, and the connections a host's later ones wait for.
    const auto tick = std::clamp(opt.readDeadline / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
    Time nextScan = net::Clock::now() + tick;
    bool canWork = false;
    while (!quit) {
        Time now = net::Clock::now();
        int timeout = 0;
        if (!canWork) {
            Time until = nextScan;
            if (!listening && listenAgain != Time{}) until = std::min(until, listenAgain);
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        }
        int n = epoll_wait(ep.fd(), evs.data(), kMaxEvents, timeout);
        bool acceptNow = false;
        if (n > 0) note(evs.data(), n, acceptNow);
        if (quit) break;
        now = net::Clock::now();
        if (!listening && listenAgain != Time{} && now >= listenAgain) {
            listenAgain = {};
            if (mayAccept()) setListening(true);
        }
        if (acceptNow) acceptSome();
        // One read per connection per turn, so that one fast host does not starve the others.
        canWork = false;
        bool blocked = false;
        for (size_t i = 0; i < active.size();) {
            Conn* c = active[i];
            if (!c->readable || !c->sock) {
                c->inActive = false;
                active[i] = active.back();
                active.pop_back();
                continue;
            }
            if (!canRead(*c)) {
                blocked = true;
                ++i;
                continue;
            }
            const uint64_t seq = c->seq;
            readOnce(*c, buf.get());
            // The connection may be gone; look again at this place.
            Conn* again = find(seq);
            if (i < active.size() && active[i] == c && again && again->readable && again->sock) {
                canWork = canWork || canRead(*again);
                ++i;
            }
        }
        if (quit) break;
        now = net::Clock::now();
        if (dirty) flush(now);
        manageLead(now);
        if (now >= nextScan) {
            scan(now);
            flush(now);
            manageLead(now);
            nextScan = now + tick;
        }
        promoteWaiting();
        if (!listening && listenAgain == Time{} && mayAccept()) setListening(true);
        for (Conn* c : active)
            if (c->readable && c->sock && canRead(*c)) canWork = true;
        if (canWork || dirty) {
            canWork = true;
            continue;
        }
        // The forwarder frees room as it hands jobs on and wakes this task when asked to; room
        // that came before the ask is seen by looking again after it.
        if (blocked || roomWanted) {
            wantRoom = true;
            for (Conn* c : active)
                if (c->readable && c->sock && canRead(*c)) canWork = true;
            if (roomWanted && waiting.load() < opt.waitingJobs) canWork = dirty = true;
        }
    }
    shutdownAll();
}

// note takes the events: a connection's readiness is kept in its flags and acted on in turn.
void PrintServer::State::note(const epoll_event* evs, int n, bool& acceptNow) {
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = evs[i].data.u64;
        const uint32_t e = evs[i].events;
        if (tag == kListenerTag) {
            acceptNow = true;
            continue;
        }
        if (tag == kWakeTag) {
            uint64_t v;
            [[maybe_unused]] auto r = ::read(wake.fd(), &v, sizeof v);
            dirty = true;
            continue;
        }
        Conn* c = find(tag);
        if (!c || !c->sock || c->eof) continue;
        if (e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            c->finSeen = true;
            if (!c->inEnded) {
                c->inEnded = true;
                c->endedStamp = ++stamp;
                ended.insert(c->seq);
            }
        }
        if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            c->readable = true;
            if (c->inRoom && (e & EPOLLIN) && queryFirst(c->sock.fd())) promote(*c);
            if (!c->inRoom) activate(*c);
        }
        if ((e & EPOLLOUT) && !c->out.empty()) writeOut(*c);
    }
}

void PrintServer::State::acceptSome() {
    struct Fresh {
        int fd;
        sockaddr_storage ss;
        bool wait;
    };
    std::vector<Fresh> fresh;
    size_t servedFresh = 0, waitFresh = 0;
    const Time now = net::Clock::now();
    for (size_t i = 0; i < kAcceptBatch; ++i) {
        // Room is made for a host that has come, never ahead of one: it closes a connection.
        const bool atCeiling = served + servedFresh >= ceiling();
        bool made = false;
        if (atCeiling && inRoom + waitFresh >= roomCap()) {
            pollfd p{ln.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            if (!makeRoom(now, 0)) {
                setListening(false);
                break;
            }
            made = true;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(ln.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: give the system a moment.
                setListening(false);
                listenAgain = now + kAcceptRetry;
            }
            break;
        }
        const bool wait = atCeiling && !made && !makeRoom(now, 0);
        fresh.push_back({fd, ss, wait});
        ++(wait ? waitFresh : servedFresh);
    }
    if (fresh.empty()) return;
    // Hosts that ended their streams just before these connections came, and bytes that came
    // meanwhile, are known before the order between connections is taken; a moment later than
    // exact can order more connections behind others, never fewer.
    epoll_event evs[kMaxEvents];
    bool more = false;
    int n = epoll_wait(ep.fd(), evs, kMaxEvents, 0);
    if (n > 0) note(evs, n, more);
    for (auto& f : fresh) {
        adopt(f.fd, f.ss, now, f.wait);
        if (!f.wait && served > opt.maxConnections) makeRoom(now, nextSeq - 1);
    }
}

void PrintServer::State::promote(Conn& c) {
    if (!c.inRoom) return;
    c.inRoom = false;
    --inRoom;
    ++served;
    if (c.readable) activate(c);
}

// promoteWaiting gives the places that came free to the hosts accepted past the ceiling, in order.
void PrintServer::State::promoteWaiting() {
    while (served < ceiling() && !room.empty()) {
        Conn* c = find(room.front());
        room.pop_front();
        if (c && c->inRoom && c->sock) promote(*c);
    }
}


void PrintServer::State::adopt(int fd, const sockaddr_storage& ss, Time now, bool wait) {
    auto owned = std::make_unique<Conn>();
    Conn& c = *owned;
    c.seq = nextSeq++;
    c.sock = net::Socket(fd);
    c.host = hostOf(ss);
    c.source = net::sockaddrText(reinterpret_cast<const sockaddr*>(&ss), sizeof ss);
    c.accepted = c.heard = c.lastData = c.jobStart = now;
    // The earlier connections of this host still sending, or with jobs to put: this one's jobs
    // follow theirs. Those of hosts that have ended their streams are in `ended`.
    for (Conn* p : liveConns) {
        if (p->inEnded || !(p->host == c.host)) continue;
        if (!p->outbox.empty() || sending(*p, now)) c.gates.push_back(p->seq);
    }
    c.acceptStamp = ++stamp;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = c.seq;
    if (epoll_ctl(ep.fd(), EPOLL_CTL_ADD, fd, &ev) != 0) return;  // closes it
    c.live = true;
    c.liveAt = liveConns.size();
    liveConns.push_back(&c);
    conns.emplace(c.seq, std::move(owned));
    if (wait) {
        c.inRoom = true;
        ++inRoom;
        room.push_back(c.seq);
        if (queryFirst(fd)) promote(c);
        return;
    }
    ++served;
    // Most new connections have their bytes waiting already.
    activate(c);
}

// sending: the connection may still bring bytes that a later connection of its host must follow.
bool PrintServer::State::sending(const Conn& c, Time now) const {
    return c.nonBlank || (c.readable && !c.eof) || (c.spoke && now - c.heard < opt.readDeadline);
}

// makeRoom closes one connection to make room for another host; false when none may go.
// `spare` is the connection that room is made for.
bool PrintServer::State::makeRoom(Time now, uint64_t spare) {
    Conn* idle = nullptr;
    Conn* stalled = nullptr;
    for (Conn* c : liveConns) {
        if (c->closing || c->inRoom || c->eof || c->seq == spare || c->readable || !c->outbox.empty() || c->seq == leadSeq)
            continue;
        if (!c->nonBlank) {
            // Those that never said anything go first, the longest open first; then the one
            // silent longest.
            if (!idle || (c->spoke != idle->spoke ? !c->spoke : (c->spoke ? c->heard < idle->heard : c->seq < idle->seq)))
                idle = c;
        } else if (now - c->lastData >= leadStall()) {
            if (!stalled || c->jobStart < stalled->jobStart) stalled = c;
        }
    }
    if (idle) {
        evictIdle(*idle, now);
        return true;
    }
    if (stalled) {
        cut(*stalled, now);
        return true;
    }
    return false;
}

// evictIdle shuts our end of an idle connection: its host sees the end and closes, and bytes it
// sent at that moment are still read and handed on.
void PrintServer::State::evictIdle(Conn& c, Time now) {
    ::shutdown(c.sock.fd(), SHUT_WR);
    c.closing = true;
    c.closingUntil = now + opt.readDeadline;
    --served;
    ++closingCount;
    if (closingCount > ceiling() - opt.maxConnections) {
        Conn* oldest = nullptr;
        for (Conn* o : liveConns)
            if (o->closing && o != &c && (!oldest || o->closingUntil < oldest->closingUntil)) oldest = o;
        if (oldest) {
            handOnPending(*oldest);
            oldest->eof = true;
            finish(*oldest);
        }
    }
}

// cut closes a connection whose job has stalled unfinished: what it had sent goes on as a job,
// with the reason.
void PrintServer::State::cut(Conn& c, Time now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - c.jobStart).count();
    Entry e;
    e.source = c.source;
    e.reason = format(std::string(CutAtLimitFormat), static_cast<int64_t>(secs));
    e.bytes = c.pending.size();
    e.data = std::move(c.pending);
    c.pending = {};
    c.nonBlank = false;
    addEntry(c, std::move(e));
    ::shutdown(c.sock.fd(), SHUT_RDWR);
    c.eof = true;
    c.readable = false;
    // Its job is taken: it waits with the others, whatever the list's bound says, so that the
    // room it makes is room.
    closeSocket(c);
    c.parked = true;
    waiting += c.outbox.size();
    finish(c);
}

bool PrintServer::State::canRead(const Conn& c) const {
    // A connection with jobs waiting is not read, so its host waits, unless the host has ended
    // its stream: what is left is in hand already, and its end lets later connections go.
    if (quit || c.eof || c.inRoom || (!c.outbox.empty() && !c.finSeen)) return false;
    const size_t h = held.load();
    if (h + kReadSize <= opt.bufferBudget) return true;
    if (!c.nonBlank && c.pending.size() < kReadSize && c.listed->load() == 0) return true;
    // The lead finishes its job past the budget, within one job more.
    if (c.seq == leadSeq) return h + kReadSize <= opt.bufferBudget + MaxPendingJob;
    // The last of a stream whose host has ended it is read, so that its job ends.
    int unread = 0;
    return c.finSeen && ioctl(c.sock.fd(), FIONREAD, &unread) == 0 && unread < static_cast<int>(kReadSize);
}

void PrintServer::State::readOnce(Conn& c, char* buf) {
    ssize_t n = ::recv(c.sock.fd(), buf, kReadSize, MSG_DONTWAIT);
    if (n > 0) {
        received(c, buf, static_cast<size_t>(n));
        return;
    }
    if (n == 0) {
        endStream(c);
        return;
    }
    const int err = errno;
    if (err == EINTR) return;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        c.readable = false;
        return;
    }
    endStream(c);
}

void PrintServer::State::received(Conn& c, const char* buf, size_t n) {
    const Time now = net::Clock::now();
    held += n;
    // A job past a mebibyte takes room for the most a job can be at once: growing by doubling
    // would copy it again at every step and touch twice its pages. Untouched room costs nothing.
    if (c.pending.size() + n > c.pending.capacity() && c.pending.size() >= kLargeJob) {
        c.pending.reserve(std::max(c.pending.size() + n, MaxPendingJob + kReadSize));
    }
    c.pending.append(buf, n);
    c.lastData = now;
    // White space keeps no connection alive: it counts as silence.
    if (!BlankJob(std::string_view(buf, n))) {
        c.heard = now;
        c.spoke = true;
        if (!c.nonBlank) c.jobStart = now;
        c.nonBlank = true;
    }
    size_t before = c.pending.size() - n;
    if (!c.opened) {
        Opening o = OpeningOf(c.pending);
        if (o == Opening::HTTP) {
            refuse(c);
            return;
        }
        if (o == Opening::Undecided) return;
        c.opened = true;
        before = 0;
    }
    const size_t had = c.pending.size();
    size_t made = 0;
    const bool cutSome = FrameReceived(
        c.pending, before,
        [&](std::string_view query) {
            if (c.deaf || !handler) return;
            if (auto r = handler->HostResponse(query)) reply(c, *r);
        },
        [&](std::string_view job) {
            made += job.size();
            Entry e;
            e.data = std::string(job);
            e.source = c.source;
            addEntry(c, std::move(e));
        });
    if (!cutSome) return;
    // White space between jobs is not handed on.
    held -= had - c.pending.size() - made;
    c.nonBlank = !BlankJob(c.pending);
    if (c.nonBlank) c.jobStart = now;
    // A buffer that held a large job must not keep its capacity for the rest of the connection.
    if (c.pending.capacity() > 4 * kReadSize && c.pending.capacity() > 4 * c.pending.size()) c.pending.shrink_to_fit();
}

void PrintServer::State::refuse(Conn& c) {
    Entry e;
    e.source = c.source;
    e.reason = std::string(HTTPRefused);
    e.bytes = c.pending.size();
    held -= c.pending.size();
    c.pending = {};
    c.nonBlank = false;
    addEntry(c, std::move(e));
    c.eof = true;
    c.readable = false;
    closeSocket(c);
    finish(c);
}

// handOnPending makes what the connection holds a job, unless it is white space only.
void PrintServer::State::handOnPending(Conn& c) {
    if (c.pending.empty()) return;
    if (c.nonBlank) {
        Entry e;
        e.source = c.source;
        e.data = std::move(c.pending);
        addEntry(c, std::move(e));
    } else {
        held -= c.pending.size();
    }
    c.pending = {};
    c.nonBlank = false;
}

// endStream: the host ended its stream or reset it. A reset is also what a host's close looks
// like when it left a reply unread, so what came before it goes on as at the end of the stream.
void PrintServer::State::endStream(Conn& c) {
    handOnPending(c);
    c.eof = true;
    c.readable = false;
    if (!c.inEnded) {
        c.inEnded = true;
        c.endedStamp = ++stamp;
        ended.insert(c.seq);
    }
    finish(c);
}

// finish: nothing more will be read from the connection. It goes once its jobs are in the list;
// until then it holds its socket, unless the list's bound has room to count them as waiting.
void PrintServer::State::finish(Conn& c) {
    if (c.seq == leadSeq) leadSeq = 0;
    dirty = true;
    if (c.outbox.empty()) {
        remove(c);
        return;
    }
    if (mayPark(c, 0, oldestHeld())) {
        closeSocket(c);
        c.parked = true;
        waiting += c.outbox.size();
    }
}

// oldestHeld is the earliest connection that holds its socket with jobs waiting for the list.
uint64_t PrintServer::State::oldestHeld() const {
    uint64_t oldest = ~uint64_t{0};
    for (uint64_t seq : putQueue) {
        auto it = conns.find(seq);
        if (it != conns.end() && !it->second->parked && !it->second->outbox.empty()) oldest = std::min(oldest, seq);
    }
    return oldest;
}

// mayPark: the connection, whose host has ended its stream, may close its socket and let its
// jobs be counted among the waiting ones: the bound has room for them, and no earlier connection
// still needs that room (it would wait for the later ones, which wait for it).
bool PrintServer::State::mayPark(const Conn& c, size_t moving, uint64_t oldest) const {
    return !c.parked && c.eof && waiting.load() + moving + c.outbox.size() <= opt.waitingJobs && c.seq <= oldest;
}

void PrintServer::State::addEntry(Conn& c, Entry e) {
    e.listed = c.listed;
    if (c.parked) ++waiting;
    c.outbox.push_back(std::move(e));
    if (!c.queued) {
        c.queued = true;
        putQueue.push_back(c.seq);
    }
    if (c.seq == leadSeq) leadSeq = 0;  // its job has ended
    dirty = true;
}

void PrintServer::State::reply(Conn& c, const std::string& r) {
    if (!c.sock) return;
    if (!c.replied) {
        int one = 1;
        setsockopt(c.sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c.replied = true;
    }
    if (!c.out.empty()) {
        // A host that does not read what it asks for gets no more answers.
        if (c.out.size() + r.size() > kMaxUnsent) {
            c.deaf = true;
            c.out = {};
            return;
        }
        c.out += r;
        return;
    }
    ssize_t n = ::send(c.sock.fd(), r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(r.size())) return;
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.deaf = true;
            return;
        }
        n = 0;
    }
    c.out.assign(r, static_cast<size_t>(n));
    c.outSince = net::Clock::now();
}

void PrintServer::State::writeOut(Conn& c) {
    while (!c.out.empty()) {
        ssize_t n = ::send(c.sock.fd(), c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            c.outSince = net::Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            c.deaf = true;
            c.out = {};
        }
        return;
    }
}

void PrintServer::State::closeSocket(Conn& c) {
    if (!c.sock) return;
    c.sock.reset();  // also leaves the epoll set
    c.readable = false;
    if (c.live) {
        Conn* last = liveConns.back();
        liveConns[c.liveAt] = last;
        last->liveAt = c.liveAt;
        liveConns.pop_back();
        c.live = false;
        if (c.closing) {
            --closingCount;
        } else if (c.inRoom) {
            c.inRoom = false;
            --inRoom;
        } else {
            --served;
        }
    }
    if (c.inActive) {
        c.inActive = false;
        for (size_t i = 0; i < active.size(); ++i) {
            if (active[i] == &c) {
                active[i] = active.back();
                active.pop_back();
                break;
            }
        }
    }
    if (!listening && listenAgain == Time{} && mayAccept()) setListening(true);
}

void PrintServer::State::remove(Conn& c) {
    closeSocket(c);
    if (c.parked) waiting -= c.outbox.size();
    held -= c.pending.size();
    if (c.seq == leadSeq) leadSeq = 0;
    ended.erase(c.seq);
    conns.erase(c.seq);  // the put queue forgets it lazily
}

// hostGated: the connection's jobs wait for an earlier connection of its host.
bool PrintServer::State::hostGated(Conn& c, Time now) {
    std::erase_if(c.gates, [&](uint64_t p) {
        const Conn* e = find(p);
        if (!e) return true;
        if (!e->outbox.empty()) return false;
        return e->eof || !sending(*e, now);
    });
    return !c.gates.empty();
}

// gated: the connection's jobs must wait for an earlier connection's: one of its host's that
// was still sending when it was accepted, or one whose host had ended its stream by then, until
// that one has read all it was sent and put its jobs in the list. A job of the latter that waits
// for its own host's earlier connection holds up no other host.
bool PrintServer::State::gated(Conn& c, Time now) {
    if (hostGated(c, now)) return true;
    for (uint64_t p : ended) {
        if (p >= c.seq) break;
        Conn* e = find(p);
        if (!e || e->endedStamp >= c.acceptStamp) continue;
        if (!e->eof) return true;
        if (!e->outbox.empty() && !hostGated(*e, now)) return true;
    }
    return false;
}

// flush puts the jobs that may go into the list, in the order they came, within its bound.
void PrintServer::State::flush(Time now) {
    dirty = false;
    roomWanted = false;
    std::vector<Entry> moving;
    uint64_t oldest = oldestHeld();
    for (auto it = putQueue.begin(); it != putQueue.end();) {
        Conn* c = find(*it);
        if (!c || c->outbox.empty()) {
            if (c) c->queued = false;
            it = putQueue.erase(it);
            continue;
        }
        const bool full = !c->parked && waiting.load() + moving.size() >= opt.waitingJobs;
        if (full || gated(*c, now)) {
            if (full) roomWanted = true;
            // Waiting for an earlier connection: once its host has ended its stream, it may give
            // up its socket while the bound leaves room.
            if (mayPark(*c, moving.size(), oldest)) {
                closeSocket(*c);
                c->parked = true;
                waiting += c->outbox.size();
                if (c->seq == oldest) oldest = oldestHeld();
            }
            ++it;
            continue;
        }
        while (!c->outbox.empty() && (c->parked || waiting.load() + moving.size() < opt.waitingJobs)) {
            Entry& e = c->outbox.front();
            *c->listed += e.data.size();
            if (c->parked) --waiting;
            moving.push_back(std::move(e));
            c->outbox.pop_front();
        }
        if (!c->outbox.empty()) {
            roomWanted = true;
            ++it;
            continue;
        }
        c->queued = false;
        it = putQueue.erase(it);
        // Those that follow it may go now.
        dirty = true;
        if (c->eof) {
            remove(*c);
        } else if (c->readable && c->sock) {
            activate(*c);
        }
    }
    if (!moving.empty()) {
        std::lock_guard lk(mu);
        for (auto& e : moving) list.push_back(std::move(e));
        waiting += moving.size();
        listReady.notify_all();
    }
    // A connection that went may let those behind it go.
    if (dirty && !moving.empty() && !putQueue.empty()) flush(now);
    dirty = false;
}

// candidate: held back by the budget with part of a job in hand and more waiting to be read.
bool PrintServer::State::candidate(const Conn& c) const {
    return c.sock && c.readable && c.nonBlank && c.outbox.empty() && !c.eof;
}

// manageLead lets one connection finish its job past the budget when nothing in the list will
// free room, and passes that on when its job ends or it stalls while others wait.
void PrintServer::State::manageLead(Time now) {
    if (held.load() + kReadSize <= opt.bufferBudget) {
        leadSeq = 0;
        return;
    }
    if (leadSeq != 0) {
        Conn* l = find(leadSeq);
        if (!l || !l->sock || !l->nonBlank || !l->outbox.empty() || l->eof) {
            leadSeq = 0;
        } else if (!l->readable && now - l->lastData >= leadStall()) {
            for (Conn* c : liveConns) {
                if (c != l && candidate(*c)) {
                    leadSeq = 0;
                    break;
                }
            }
        }
    }
    if (leadSeq != 0) return;
    {
        std::lock_guard lk(mu);
        if (!list.empty() || inHand) return;
    }
    Conn* best = nullptr;
    for (Conn* c : liveConns)
        if (candidate(*c) && (!best || c->seq < best->seq)) best = c;
    if (!best) return;
    leadSeq = best->seq;
    activate(*best);
}

void PrintServer::State::scan(Time now) {
    std::vector<Conn*> all(liveConns);
    for (Conn* c : all) {
        if (!c->sock) continue;
        if (!c->out.empty() && now - c->outSince >= opt.replyDeadline) {
            c->deaf = true;
            c->out = {};
        }
        // Bytes that wait unread, or jobs that wait for room, are the server's doing: the host
        // is not silent.
        if (c->readable || !c->outbox.empty()) continue;
        if (c->inRoom) {
            // One that has sent nothing at all while it waited is as idle as any.
            if (now - c->accepted >= opt.idleLimit) {
                c->eof = true;
                finish(*c);
            }
            continue;
        }
        if (!c->pending.empty() && now - c->lastData >= opt.readDeadline) {
            const bool was = c->nonBlank;
            handOnPending(*c);
            if (was && c->seq == leadSeq) leadSeq = 0;
            dirty = true;
        }
        const bool lingered = c->closing && now >= c->closingUntil;
        const bool idle = now - c->heard >= opt.idleLimit;
        if (lingered || idle) {
            handOnPending(*c);
            c->eof = true;
            finish(*c);
        }
    }
    // A host waiting in the backlog at the ceiling takes the place of one that has stalled since.
    if (!listening && listenAgain == Time{} && !mayAccept() && ln) {
        pollfd p{ln.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && makeRoom(now, 0)) setListening(true);
    }
}

// shutdownAll ends the reading task at Stop: bytes of unfinished jobs are dropped, every job
// made is put into the list in an order that keeps the rules, and every connection closes.
void PrintServer::State::shutdownAll() {
    ln.reset();
    std::vector<Entry> rest;
    // Every gate points to an earlier connection: accept order keeps them all.
    for (auto& [seq, c] : conns) {
        held -= c->pending.size();
        c->pending = {};
        if (c->sock) ::shutdown(c->sock.fd(), SHUT_RDWR);
        c->sock.reset();
        if (c->parked) waiting -= c->outbox.size();
        for (auto& e : c->outbox) {
            *c->listed += e.data.size();
            rest.push_back(std::move(e));
        }
        c->outbox.clear();
    }
    conns.clear();
    liveConns.clear();
    active.clear();
    std::lock_guard lk(mu);
    for (auto& e : rest) list.push_back(std::move(e));
    waiting += rest.size();
    ioDone = true;
    listReady.notify_all();
}

PrintServer::PrintServer(std::shared_ptr<State> st, std::string addr, std::thread forwarder, std::thread reader)
    : st_(std::move(st)), addr_(std::move(addr)), forwarder_(std::move(forwarder)), reader_(std::move(reader)) {}

PrintServer::~PrintServer() {
    Stop();
    // Once stopped the tasks only return, and are waited for, so that none outlives the program;
    // a task still in a handler that blocks goes on alone, with what it uses.
    bool done = false;
    {
        std::lock_guard lk(st_->mu);
        done = st_->ioDone && st_->fwdDone;
    }
    for (auto* t : {&forwarder_, &reader_}) {
        if (!t->joinable()) continue;
        if (done && t->get_id() != std::this_thread::get_id()) t->join();
        else t->detach();
    }
}

void PrintServer::Stop() {
    State& st = *st_;
    if (st.quit.exchange(true)) return;
    st.wakeReader();
    std::unique_lock lk(st.mu);
    st.listReady.notify_all();
    st.listReady.wait_for(lk, st.opt.stopWait, [&] { return st.ioDone && st.fwdDone; });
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
    st->opt.maxConnections = std::max<size_t>(st->opt.maxConnections, 1);
    st->opt.waitingJobs = std::max<size_t>(st->opt.waitingJobs, 1);
    st->ln = net::Socket(::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol));
    if (!st->ln) return listenError(errno);
    // A stop and start on the same port must not trip over connections still closing.
    int one = 1;
    setsockopt(st->ln.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(st->ln.fd(), res->ai_addr, res->ai_addrlen) != 0) return listenError(errno);
    if (::listen(st->ln.fd(), SOMAXCONN) != 0) return listenError(errno);
    st->wake = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!st->wake) return listenError(errno);
    st->ep = net::Socket(::epoll_create1(EPOLL_CLOEXEC));
    if (!st->ep) return listenError(errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag;
    if (epoll_ctl(st->ep.fd(), EPOLL_CTL_ADD, st->ln.fd(), &ev) != 0) return listenError(errno);
    ev.data.u64 = kWakeTag;
    if (epoll_ctl(st->ep.fd(), EPOLL_CTL_ADD, st->wake.fd(), &ev) != 0) return listenError(errno);
    std::string addr = net::localAddress(st->ln.fd());
    std::thread forwarder, reader;
    try {
        forwarder = std::thread([st] { st->forward(); });
    } catch (const std::system_error& e) {
        return fail(format("listen on %s: %s", address, e.what()));
    }
    try {
        reader = std::thread([st] { st->run(); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard lk(st->mu);
            st->quit = true;
            st->ioDone = true;
            st->listReady.notify_all();
        }
        forwarder.join();
        return fail(format("listen on %s: %s", address, e.what()));
    }
    return std::make_unique<PrintServer>(std::move(st), std::move(addr), std::move(forwarder), std::move(reader));
}

}  // namespace ostrelle

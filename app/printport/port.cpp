// The print port's task: one loop reads every connection and does what the reception decides.
#include "app/printport/port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/printport/loop.h"
#include "app/printport/reception.h"

namespace ostrelle::printport {

namespace {

constexpr uint64_t kListenerTag = ~uint64_t{0} - 1;
constexpr uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// The most connections accepted in one turn, so that reading the others goes on during a burst.
constexpr size_t kAcceptBatch = 64;
// Answers a host has not read beyond what its connection holds: past it, it gets no more.
constexpr size_t kMaxUnsent = 1 << 20;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// What the loop keeps of a connection's socket.
struct Link {
    net::Socket sock;
    std::string out;  // answers not yet written
    Time outSince{};
    bool deaf = false;     // an answer could not be written: no more are
    bool replied = false;  // small writes go out at once from the first answer on
    bool unread = true;
    bool finSeen = false;
};

enum class Command { None, Stop, Abandon };

}  // namespace

struct PrintPort::State {
    std::shared_ptr<jobs::Intake> intake;
    PortOptions opt;
    Status opened;

    // The loop's own.
    std::unique_ptr<Loop> loop;
    std::unique_ptr<Reception> rec;
    std::map<ConnId, Link> links;
    net::Socket listener;
    bool listenerOn = false;
    Time listenAgain{};
    bool woken = false;

    // Between the callers and the loop.
    std::mutex callMu;  // one command at a time
    std::mutex mu;
    std::condition_variable cv;
    Command cmd = Command::None;
    uint64_t posted = 0, done = 0;  // commands posted and carried out
    // A listener Start handed over, taken by the loop before any command.
    net::Socket handedListener;
    std::optional<HostAnswers> handedAnswers;
    std::vector<jobs::Unprocessed> abandoned;
    bool listening = false, ended = false;
    std::atomic<size_t> held{0}, waiting{0};
    std::thread thread;

    void run();
    bool command(Time now);  // false: the loop ends
    void note(std::span<const Readiness> ready);
    void acceptSome(Time now);
    ConnId adopt(Accepted a, Time now);
    void peek(ConnId id, Link& l);
    bool readOnce(ConnId id, Link& l, char* buf, Time now);  // true: more may wait
    bool readSome(char* buf, Time now);
    void apply(Time now);
    void reply(Link& l, const std::string& bytes, Time now);
    void writeOut(Link& l, Time now);
    void stop(char* buf);
    void setListening(bool on);
    void publish();
};

void PrintPort::State::publish() {
    held = rec->Held();
    waiting = rec->WaitingJobs() + rec->UncutEnds();
    if (held == 0) {
        std::lock_guard lock(mu);
        cv.notify_all();
    }
}

void PrintPort::State::setListening(bool on) {
    if (!listener || listenerOn == on) return;
    loop->Modify(listener.fd(), kListenerTag, on ? static_cast<uint32_t>(EPOLLIN) : 0u);
    listenerOn = on;
}

void PrintPort::State::note(std::span<const Readiness> ready) {
    for (const auto& r : ready) {
        if (r.tag == Loop::kWakeTag) {
            woken = true;
            continue;
        }
        if (r.tag == kListenerTag) continue;
        auto it = links.find(r.tag);
        if (it == links.end()) continue;
        Link& l = it->second;
        if (r.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            const bool fin = r.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            l.unread = true;
            l.finSeen = l.finSeen || fin;
            rec->Readable(r.tag, fin);
            if (const Connection* c = rec->Find(r.tag); c && c->phase == Phase::Waiting) peek(r.tag, l);
        }
        if ((r.events & EPOLLOUT) && !l.out.empty()) writeOut(l, net::Clock::now());
    }
}

void PrintPort::State::peek(ConnId id, Link& l) {
    char head[Reception::PeekSize];
    ssize_t n = ::recv(l.sock.fd(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        rec->Peeked(id, std::string_view(head, static_cast<size_t>(n)));
    } else if (n == 0) {
        rec->Ended(id, net::Clock::now());  // it sent nothing and left
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        l.unread = false;
        rec->Drained(id);
    }
}

ConnId PrintPort::State::adopt(Accepted a, Time now) {
    const ConnId id = rec->Opened(a.host, std::move(a.source), now);
    Link& l = links[id];
    l.sock = std::move(a.sock);
    if (!loop->Add(l.sock.fd(), id, kConnEvents)) {
        // Without readiness it cannot be served: it is taken as ended now, with nothing sent.
        links.erase(id);
        rec->Ended(id, now);
        return id;
    }
    if (const Connection* c = rec->Find(id); c && c->phase == Phase::Waiting) peek(id, l);
    return id;
}

void PrintPort::State::acceptSome(Time now) {
    std::vector<Accepted> fresh;
    while (fresh.size() < kAcceptBatch) {
        // Past the served ones, one at a time: each may take the place of another.
        if (!fresh.empty() && rec->Seats().served + fresh.size() >= rec->Seats().max) break;
        if (fresh.empty() && !rec->MayAccept(now)) break;
        int err = 0;
        auto a = AcceptOne(listener.fd(), err);
        if (!a) {
            if (err != 0) {
                // Out of descriptors or memory: give the system a moment.
                setListening(false);
                listenAgain = now + kAcceptRetry;
            }
            break;
        }
        fresh.push_back(std::move(*a));
    }
    if (fresh.empty()) return;
    // Hosts that ended their streams just before these connections came, and bytes that came
    // meanwhile, are known before the order between connections is taken; a moment later than
    // exact can order more connections behind others, never fewer.
    note(loop->Wait(std::chrono::milliseconds(0)));
    for (auto& a : fresh) adopt(std::move(a), now);
}

bool PrintPort::State::readOnce(ConnId id, Link& l, char* buf, Time now) {
    ssize_t n = ::recv(l.sock.fd(), buf, ReadSize, MSG_DONTWAIT);
    if (n > 0) {
        rec->Received(id, std::string_view(buf, static_cast<size_t>(n)), now);
        return true;
    }
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        l.unread = false;
        rec->Drained(id);
        return false;
    }
    // The end of the stream, or a reset: a reset is also what a host's close looks like when it
    // left an answer unread, so what came before it goes on as at an end.
    l.unread = false;
    rec->Ended(id, now);
    return false;
}

bool PrintPort::State::readSome(char* buf, Time now) {
    bool more = false;
    // One read per connection per turn, so that one fast host does not starve the others.
    for (auto& [id, l] : links) {
        if (!l.unread || !l.sock) continue;
        bool may = rec->WantsRead(id);
        if (!may && l.finSeen) {
            int unread = 0;
            if (ioctl(l.sock.fd(), FIONREAD, &unread) == 0) may = rec->WantsRead(id, static_cast<size_t>(unread));
        }
        if (may && readOnce(id, l, buf, now)) more = more || rec->WantsRead(id);
    }
    return more;
}

void PrintPort::State::reply(Link& l, const std::string& r, Time now) {
    if (!l.sock || l.deaf) return;
    if (!l.replied) {
        int one = 1;
        setsockopt(l.sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        l.replied = true;
    }
    if (!l.out.empty()) {
        // A host that does not read what it asks for gets no more answers.
        if (l.out.size() + r.size() > kMaxUnsent) {
            l.deaf = true;
            l.out = {};
            return;
        }
        l.out += r;
        return;
    }
    ssize_t n = ::send(l.sock.fd(), r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(r.size())) return;
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            l.deaf = true;
            return;
        }
        n = 0;
    }
    l.out.assign(r, static_cast<size_t>(n));
    l.outSince = now;
}

void PrintPort::State::writeOut(Link& l, Time now) {
    while (!l.out.empty() && l.sock) {
        ssize_t n = ::send(l.sock.fd(), l.out.data(), l.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            l.out.erase(0, static_cast<size_t>(n));
            l.outSince = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            l.deaf = true;
            l.out = {};
        }
        return;
    }
}

void PrintPort::State::apply(Time now) {
    for (auto& r : rec->TakeReplies()) {
        auto it = links.find(r.id);
        if (it != links.end()) reply(it->second, r.bytes, now);
    }
    for (const auto& c : rec->TakeCloses()) {
        auto it = links.find(c.id);
        if (it == links.end()) continue;
        if (c.how == Reception::Close::Shut) {
            ::shutdown(it->second.sock.fd(), SHUT_WR);
        } else {
            links.erase(it);  // closing the socket also leaves the epoll set
        }
    }
}

void PrintPort::State::stop(char* buf) {
    if (!listener) return;
    rec->BeginStop();
    HoldBackNewHosts(listener.fd());
    const Time deadline = net::Clock::now() + opt.stopRead;
    // What every connection and the backlog had delivered when the stop came is the program's:
    // that much is read, and no more, so that a host still sending cannot make the stop last. A
    // connection that had delivered nothing yet (one just taken from the backlog, say) is read
    // until its host ends it, within the limit: what it sends meanwhile is in this machine too,
    // and closing over it would throw it away.
    struct Due {
        size_t quota = 0;
        bool toEnd = false;
    };
    std::map<ConnId, Due> due;
    auto delivered = [&](ConnId id) {
        auto it = links.find(id);
        if (it == links.end() || !it->second.sock) return;
        int n = 0;
        if (ioctl(it->second.sock.fd(), FIONREAD, &n) != 0) n = 0;
        due[id] = Due{static_cast<size_t>(std::max(n, 0)), n <= 0};
    };
    for (auto& [id, l] : links) delivered(id);
    int err = 0;
    while (auto a = AcceptOne(listener.fd(), err)) delivered(adopt(std::move(*a), net::Clock::now()));
    listener.reset();
    listenerOn = false;
    // One read each a round, so that no connection waits for all of another's.
    while (net::Clock::now() < deadline) {
        bool progress = false, waiting = false;
        for (auto& [id, d] : due) {
            auto it = links.find(id);
            if ((d.quota == 0 && !d.toEnd) || it == links.end() || !it->second.sock) continue;
            if (net::Clock::now() >= deadline) break;
            const size_t want = d.quota > 0 ? std::min(d.quota, ReadSize) : ReadSize;
            ssize_t n = ::recv(it->second.sock.fd(), buf, want, MSG_DONTWAIT);
            if (n > 0) {
                if (d.quota > 0) d.quota -= static_cast<size_t>(n);
                rec->Received(id, std::string_view(buf, static_cast<size_t>(n)), net::Clock::now());
                progress = true;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && d.toEnd) {
                waiting = true;
                continue;
            } else {
                d.quota = 0;
                d.toEnd = false;
                if (n <= 0) rec->Ended(id, net::Clock::now());
            }
            // A host that had ended its stream ends here, as at any end.
            if (d.quota == 0 && !d.toEnd && it->second.finSeen) rec->Ended(id, net::Clock::now());
        }
        apply(net::Clock::now());
        if (progress) continue;
        if (!waiting) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - net::Clock::now());
        note(loop->Wait(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(5))));
    }
    rec->EndStop(net::Clock::now());
    apply(net::Clock::now());
    links.clear();
}

bool PrintPort::State::command(Time now) {
    std::unique_lock lock(mu);
    if (handedListener) {
        listener = std::move(handedListener);
        listenerOn = loop->Add(listener.fd(), kListenerTag, EPOLLIN);
    }
    if (handedAnswers) rec->UseAnswers(std::move(*std::exchange(handedAnswers, std::nullopt)));
    const Command c = std::exchange(cmd, Command::None);
    if (c == Command::None) return true;
    std::unique_ptr<char[]> buf;
    switch (c) {
        case Command::Stop:
            lock.unlock();
            buf.reset(new char[ReadSize]);
            stop(buf.get());
            lock.lock();
            listening = false;
            break;
        case Command::Abandon:
            lock.unlock();
            abandoned = rec->Abandon();
            apply(now);
            links.clear();
            listener.reset();
            lock.lock();
            listening = false;
            ended = true;
            break;
        case Command::None: break;
    }
    lock.unlock();
    publish();
    lock.lock();
    done = posted;
    cv.notify_all();
    return c != Command::Abandon;
}

void PrintPort::State::run() {
    std::unique_ptr<char[]> buf(new char[ReadSize]);
    // Timers are looked at a few times per read deadline: silence, the idle limit, reply
    // deadlines, stalls, lingering, and the connections a host's later ones wait for.
    const auto tick = std::clamp(opt.readDeadline / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
    Time nextTick = net::Clock::now() + tick;
    bool more = false;
    for (;;) {
        Time now = net::Clock::now();
        auto wait = more ? std::chrono::milliseconds(0)
                         : std::max(std::chrono::milliseconds(0),
                                    std::chrono::ceil<std::chrono::milliseconds>(nextTick - now));
        auto ready = loop->Wait(wait);
        const bool acceptable =
            std::any_of(ready.begin(), ready.end(), [](const Readiness& r) { return r.tag == kListenerTag; });
        note(ready);
        now = net::Clock::now();
        if (woken) {
            woken = false;
            if (!command(now)) break;
            rec->RoomFreed(now);
        }
        if (listenAgain != Time{} && now >= listenAgain) listenAgain = {};
        if (acceptable && listener) acceptSome(now);
        more = readSome(buf.get(), now);
        now = net::Clock::now();
        if (now >= nextTick) {
            rec->Tick(now);
            for (auto& [id, l] : links) {
                if (!l.out.empty() && now - l.outSince >= opt.replyDeadline) {
                    l.deaf = true;
                    l.out = {};
                }
            }
            nextTick = now + tick;
        }
        apply(now);
        if (listener) setListening(listenAgain == Time{} && rec->MayAccept(now));
        publish();
    }
    publish();
}

// ---- the interface ---------------------------------------------------------------------------

std::shared_ptr<PrintPort> PrintPort::New(std::shared_ptr<jobs::Intake> intake, HostAnswers answers,
                                          PortOptions options) {
    auto st = std::make_shared<State>();
    st->intake = intake;
    st->opt = options;
    st->rec = std::make_unique<Reception>(intake, std::move(answers), options);
    auto loop = Loop::Open();
    if (!loop) {
        st->opened = std::unexpected(loop.error());
        st->ended = true;
    } else {
        st->loop = std::move(*loop);
        std::weak_ptr<Waker> waker = st->loop->waker();
        if (intake) intake->OnRoom([waker] {
            if (auto w = waker.lock()) w->Wake();
        });
        st->thread = std::thread([st] { st->run(); });
    }
    return std::shared_ptr<PrintPort>(new PrintPort(std::move(st)));
}

PrintPort::~PrintPort() { (void)Abandon(); }

namespace {

// post hands the loop a command and waits until it is carried out.
void post(PrintPort::State& st, Command c);

}  // namespace

Result<std::string> PrintPort::Start(std::string_view address) {
    std::lock_guard call(st_->callMu);
    if (!st_->opened) return std::unexpected(st_->opened.error());
    {
        std::lock_guard lock(st_->mu);
        if (st_->ended) return zpl::base::fail("the print port is closed");
        if (st_->listening) return zpl::base::fail("the print port is listening already");
    }
    auto ln = Listen(address);
    if (!ln) return std::unexpected(ln.error());
    std::string addr = net::localAddress(ln->fd());
    // The loop takes it on its next turn.
    {
        std::lock_guard lock(st_->mu);
        st_->handedListener = std::move(*ln);
        st_->listening = true;
    }
    st_->loop->waker()->Wake();
    return addr;
}

void PrintPort::Stop() {
    std::lock_guard call(st_->callMu);
    {
        std::lock_guard lock(st_->mu);
        if (!st_->listening || st_->ended) return;
    }
    post(*st_, Command::Stop);
}

void PrintPort::UseAnswers(HostAnswers answers) {
    {
        std::lock_guard lock(st_->mu);
        if (st_->ended) return;
        st_->handedAnswers = std::move(answers);
    }
    st_->loop->waker()->Wake();
}

bool PrintPort::Listening() const {
    std::lock_guard lock(st_->mu);
    return st_->listening;
}

bool PrintPort::WaitHandedOn(Clock::time_point deadline) {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_until(lock, deadline, [&] { return st_->ended || st_->held.load() == 0; });
}

std::vector<jobs::Unprocessed> PrintPort::Abandon() {
    std::lock_guard call(st_->callMu);
    {
        std::lock_guard lock(st_->mu);
        if (st_->ended && !st_->thread.joinable()) return std::exchange(st_->abandoned, {});
    }
    if (st_->thread.joinable()) {
        post(*st_, Command::Abandon);
        if (st_->thread.get_id() == std::this_thread::get_id()) st_->thread.detach();
        else st_->thread.join();
    }
    std::lock_guard lock(st_->mu);
    return std::exchange(st_->abandoned, {});
}

size_t PrintPort::Held() const { return st_->held.load(); }

size_t PrintPort::Waiting() const { return st_->waiting.load(); }

namespace {

void post(PrintPort::State& st, Command c) {
    if (std::this_thread::get_id() == st.thread.get_id()) {
        // Called from the port's own task (its last owner let go during a reply): the task
        // carries it out once it is back from the reply, and nobody waits for it.
        std::lock_guard lock(st.mu);
        st.cmd = c;
        st.loop->waker()->Wake();
        return;
    }
    std::unique_lock lock(st.mu);
    st.cmd = c;
    const uint64_t seq = ++st.posted;
    st.loop->waker()->Wake();
    st.cv.wait(lock, [&] { return st.done >= seq; });
}

}  // namespace

}  // namespace ostrelle::printport

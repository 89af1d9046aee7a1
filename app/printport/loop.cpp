#include "app/printport/loop.h"

#include <algorithm>
#include <utility>

#include "app/printport/admission.h"

namespace ostrelle::printport {

namespace {

// Timers are looked at a few times per read deadline: silence, the idle limit, reply deadlines,
// stalls, lingering, and the connections a host's later ones wait for.
std::chrono::milliseconds tickOf(const PortOptions& o) {
    return std::clamp(o.readDeadline / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
}

}  // namespace

PortLoop::PortLoop(PortIO& io, Reception& rec, PortOptions options)
    : io_(io), rec_(rec), opt_(options), tick_(tickOf(options)), buf_(new char[ReadSize]) {
    nextTick_ = io_.Now() + tick_;
}

Time PortLoop::Due() const {
    Time due = nextTick_;
    if (acceptAgain_ != Time{}) due = std::min(due, acceptAgain_);
    return due;
}

PortLoop::Turned PortLoop::Turn() {
    moved_ = false;
    Time now = io_.Now();
    note(io_.Wait(more_ ? now : Due()));
    Turned t;
    now = io_.Now();
    if (acceptAgain_ != Time{} && now >= acceptAgain_) acceptAgain_ = {};
    if (drainUntil_ != Time{}) {
        if (acceptAgain_ == Time{}) drainBacklog(now);
    } else if (std::exchange(backlog_, false) && io_.HasListener()) {
        acceptSome(now);
    }
    more_ = readSome(now);
    now = io_.Now();
    if (now >= nextTick_) {
        rec_.Tick(now);
        std::vector<ConnId> given;
        for (auto& [id, l] : links_) {
            Expire(l.outbox, now, opt_.replyDeadline);
            if (l.closing && Out(l.outbox)) given.push_back(id);
        }
        for (ConnId id : given) closeWhenOut(id);
        nextTick_ = now + tick_;
    }
    apply(now);
    if (Listening()) io_.WatchBacklog(acceptAgain_ == Time{} && rec_.MayAccept(now));
    t.moved = moved_ || more_;
    t.woken = std::exchange(woken_, false);
    return t;
}

void PortLoop::RoomFreed() {
    rec_.RoomFreed(io_.Now());
    apply(io_.Now());
}

// ---- readiness ----------------------------------------------------------------------------------

void PortLoop::note(const Woken& w) {
    woken_ = woken_ || w.wake;
    backlog_ = backlog_ || w.backlog;
    for (const auto& r : w.ready) {
        auto it = links_.find(r.id);
        if (it == links_.end()) continue;
        if (r.readable) {
            rec_.Readable(r.id, r.ended);
            if (const Connection* c = rec_.Find(r.id); c && c->phase == Phase::Waiting) peek(r.id);
        }
        if (r.writable && !Out(it->second.outbox)) {
            writeOut(r.id, it->second, io_.Now());
            closeWhenOut(r.id);
        }
    }
}

void PortLoop::peek(ConnId id) {
    char head[Reception::PeekSize];
    Moved m = io_.Peek(id, head);
    if (m.outcome == Outcome::Done) {
        rec_.Peeked(id, std::string_view(head, m.n));
    } else if (m.outcome == Outcome::End) {
        rec_.Ended(id, io_.Now());  // it sent nothing and left
    } else if (m.outcome == Outcome::WouldBlock) {
        rec_.Drained(id);
    }
}

// ---- accepting ----------------------------------------------------------------------------------

ConnId PortLoop::adopt(Accepted a, Time now) {
    const ConnId id = rec_.Opened(a.host, std::move(a.source), now);
    moved_ = true;
    if (!io_.Watch(a.handle, id)) {
        // Without readiness it cannot be served: it is taken as ended now, with nothing sent.
        rec_.Ended(id, now);
        return id;
    }
    links_[id];
    if (const Connection* c = rec_.Find(id); c && c->phase == Phase::Waiting) peek(id);
    return id;
}

void PortLoop::acceptSome(Time now) {
    std::vector<Accepted> fresh;
    while (AcceptMore(rec_.Seats(), fresh.size(), rec_.MayAccept(now))) {
        int err = 0;
        auto a = io_.Accept(err);
        if (!a) {
            if (err != 0) {
                // Out of descriptors or memory: give the system a moment.
                io_.WatchBacklog(false);
                acceptAgain_ = now + AcceptRetry;
            }
            break;
        }
        fresh.push_back(std::move(*a));
    }
    if (fresh.empty()) return;
    // Hosts that ended their streams just before these connections came, and bytes that came
    // meanwhile, are known before the order between connections is taken; a moment later than
    // exact can order more connections behind others, never fewer.
    note(io_.Wait(now));
    for (auto& a : fresh) adopt(std::move(a), now);
}

// ---- reading ------------------------------------------------------------------------------------

bool PortLoop::readOnce(ConnId id, Time now) {
    const Connection* c = rec_.Find(id);
    size_t want = rec_.ReadWant(id);
    if (want == 0 && c->finSeen) want = rec_.ReadWant(id, io_.Unread(id));
    if (want == 0) return false;
    Moved m = io_.Read(id, std::span<char>(buf_.get(), want));
    switch (m.outcome) {
        case Outcome::Done:
            moved_ = true;
            rec_.Received(id, std::string_view(buf_.get(), m.n), now);
            return rec_.ReadWant(id) > 0;
        case Outcome::WouldBlock: rec_.Drained(id); return false;
        case Outcome::End:
        case Outcome::Failed:
            // A reset is also what a host's close looks like when it left an answer unread, so
            // what came before it goes on as at an end.
            moved_ = true;
            rec_.Ended(id, now);
            return false;
    }
    return false;
}

bool PortLoop::readSome(Time now) {
    bool more = false;
    // One read per connection per turn, so that one fast host does not starve the others.
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        const Connection* c = rec_.Find(it->first);
        if (!c || !c->open() || !c->unread) continue;
        more = readOnce(it->first, now) || more;
    }
    return more;
}

// ---- writing and closing ------------------------------------------------------------------------

void PortLoop::answer(ConnId id, Link& l, const std::string& bytes, Time now) {
    const bool idle = Out(l.outbox);
    if (!Queue(l.outbox, bytes, now)) return;
    if (idle) writeOut(id, l, now);
}

void PortLoop::writeOut(ConnId id, Link& l, Time now) {
    while (!Out(l.outbox)) {
        Moved m = io_.Write(id, l.outbox.waiting);
        if (m.outcome == Outcome::Done) {
            Took(l.outbox, m.n, now);
            moved_ = true;
            continue;
        }
        if (m.outcome == Outcome::Failed) GiveUp(l.outbox);
        return;
    }
}

void PortLoop::apply(Time now) {
    for (auto& r : rec_.TakeReplies()) {
        auto it = links_.find(r.id);
        if (it != links_.end()) answer(r.id, it->second, r.bytes, now);
    }
    for (const auto& c : rec_.TakeCloses()) {
        auto it = links_.find(c.id);
        if (it == links_.end()) continue;
        moved_ = true;
        if (c.how == Reception::Close::Shut) {
            io_.Shut(c.id);
        } else {
            // Every query read is answered before its connection closes.
            it->second.closing = true;
            closeWhenOut(c.id);
        }
    }
}

void PortLoop::closeWhenOut(ConnId id) {
    auto it = links_.find(id);
    if (it == links_.end() || !it->second.closing || !Out(it->second.outbox)) return;
    io_.Close(id);
    links_.erase(it);
    moved_ = true;
}

void PortLoop::closeAll() {
    for (auto& [id, l] : links_) io_.Close(id);
    links_.clear();
}

// ---- starting and stopping ----------------------------------------------------------------------

Result<std::string> PortLoop::Start(std::string_view address) {
    if (drainUntil_ != Time{}) {
        // The last stop's backlog gets one more try; a new port cannot wait for it.
        drainUntil_ = io_.Now();
        drainBacklog(io_.Now());
    }
    return io_.Listen(address);
}

void PortLoop::BeginStop() {
    if (!Listening()) return;
    const Time now = io_.Now();
    const Time until = now + opt_.stopRead;
    io_.HoldBackNewHosts();
    // What every connection and the backlog had delivered when the stop came is the program's:
    // that much is read, and no more, so that a host still sending cannot make the stop last.
    for (auto& [id, l] : links_) rec_.StopReading(id, io_.Unread(id), until);
    moved_ = true;
    drainUntil_ = until;
    drainBacklog(now);
}

// The backlog is taken whole, past the connection limit if need be: its hosts' handshakes were
// answered, and closing the listener over them would throw away what they sent.
bool PortLoop::takeBacklog(Time now, Time until, int& err) {
    while (auto a = io_.Accept(err)) {
        const ConnId id = adopt(std::move(*a), now);
        rec_.StopReading(id, io_.Unread(id), until);
    }
    return err == 0;
}

void PortLoop::drainBacklog(Time now) {
    int err = 0;
    if (takeBacklog(now, drainUntil_, err) || now >= drainUntil_) {
        io_.CloseListener();
        drainUntil_ = {};
        acceptAgain_ = {};
        return;
    }
    // Out of descriptors or memory: the backlog is tried again in a moment.
    io_.WatchBacklog(false);
    acceptAgain_ = now + AcceptRetry;
}

std::vector<jobs::Unprocessed> PortLoop::Abandon(const std::function<void(const jobs::Arrival&)>& each) {
    // What was delivered is read whole, so that the quit can name it: of a stopping connection
    // what it owed the stop, of any other all it has delivered.
    rec_.Abandoning();
    const Time now = io_.Now();
    if (drainUntil_ != Time{}) {
        drainUntil_ = now;
        drainBacklog(now);
    }
    for (auto& [id, l] : links_) {
        const Connection* c = rec_.Find(id);
        if (!c || !c->open()) continue;
        size_t left = c->stopping ? rec_.StopLeft(id) : io_.Unread(id);
        while (left > 0) {
            Moved m = io_.Read(id, std::span<char>(buf_.get(), std::min(left, ReadSize)));
            if (m.outcome != Outcome::Done) break;
            rec_.Received(id, std::string_view(buf_.get(), m.n), now);
            left -= std::min(left, m.n);
        }
    }
    auto out = rec_.Abandon(each);
    (void)rec_.TakeReplies();
    (void)rec_.TakeCloses();
    closeAll();
    io_.CloseListener();
    return out;
}

}  // namespace ostrelle::printport

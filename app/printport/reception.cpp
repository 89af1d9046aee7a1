// The reception's events and questions: connections come, send and end; time passes; places.
#include "app/printport/reception.h"

#include <algorithm>

#include "app/printport/replies.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::printport {

namespace {

std::chrono::milliseconds stallOf(const PortOptions& o) {
    return std::max(o.readDeadline / 4, std::chrono::milliseconds(1));
}

}  // namespace

Reception::Reception(std::shared_ptr<jobs::Intake> intake, HostAnswers answers, PortOptions options)
    : intake_(std::move(intake)), answers_(std::move(answers)), opt_(options),
      budget_(options.bufferBudget, stallOf(options)) {
    places_.max = std::max<size_t>(options.maxConnections, 1);
}

Connection* Reception::find(ConnId id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : &it->second;
}

const Connection* Reception::Find(ConnId id) const {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : &it->second;
}

// ---- places -------------------------------------------------------------------------------------

size_t& Reception::seatCount(Connection::Seat s) {
    switch (s) {
        case Connection::Seat::Waiting: return places_.waiting;
        case Connection::Seat::Closing: return places_.closing;
        case Connection::Seat::Done: return places_.done;
        case Connection::Seat::Served:
        case Connection::Seat::None: break;
    }
    return places_.served;
}

void Reception::reseat(Connection& c) {
    using Seat = Connection::Seat;
    Seat now = Seat::Served;
    if (c.phase == Phase::Waiting) now = Seat::Waiting;
    else if (c.phase == Phase::Closing) now = Seat::Closing;
    else if (c.phase == Phase::Done && !c.restDue && !c.stream.Blocked()) now = Seat::Done;
    if (now == c.seat) return;
    if (c.seat != Seat::None) --seatCount(c.seat);
    ++seatCount(now);
    c.seat = now;
}

void Reception::setPhase(Connection& c, Phase p) {
    if (c.placed) {
        if (c.open() && p == Phase::Done && --perHost_[c.host] == 0) perHost_.erase(c.host);
    } else {
        ++perHost_[c.host];
    }
    c.phase = p;
    c.placed = true;
    touch(c);
}

// forget: it leaves its place and the port's records.
void Reception::forget(Connection& c) {
    if (c.placed) {
        if (c.seat != Connection::Seat::None) --seatCount(c.seat);
        if (c.open() && --perHost_[c.host] == 0) perHost_.erase(c.host);
    }
    ordering_.Gone(c);
    budget_.Ended(c.id);
    conns_.erase(c.id);
}

std::optional<Victim> Reception::victim(Time now) const {
    return ChooseVictim(conns_, places_, perHost_, now, opt_.readDeadline, stallOf(opt_), budget_.Lead());
}

void Reception::promoteWaiting() {
    while (!waitRoom_.empty() && places_.served < places_.ceiling()) {
        Connection* c = find(waitRoom_.front());
        waitRoom_.pop_front();
        if (c && c->phase == Phase::Waiting) setPhase(*c, Phase::Reading);
    }
}

// promoteUpTo serves the connection and every one waiting before it with something to send, so
// that no connection is served ahead of an earlier one its jobs may have to wait for.
void Reception::promoteUpTo(ConnId id) {
    for (auto it = waitRoom_.begin(); it != waitRoom_.end();) {
        Connection* c = find(*it);
        const bool last = *it == id;
        if (!c || c->phase != Phase::Waiting) {
            it = waitRoom_.erase(it);
        } else if (last || c->comesWithWork()) {
            setPhase(*c, Phase::Reading);
            it = waitRoom_.erase(it);
        } else {
            ++it;
        }
        if (last) return;
    }
}

void Reception::makeRoomForWaiting(Time now) {
    if (places_.served < places_.ceiling()) return;
    // Room is made for a host that has come with something to send, never ahead of one; those
    // that have sent nothing, or only white space, keep their turn.
    std::vector<ConnId> sending;
    for (ConnId id : waitRoom_)
        if (const Connection* c = Find(id); c && c->comesWithWork()) sending.push_back(id);
    for (ConnId id : sending) {
        auto v = victim(now);
        if (!v) return;
        promoteUpTo(id);  // first, so that the place the victim leaves is not given to another
        Connection& out = conns_.at(v->id);
        if (v->stalled) cutAtLimit(out, now);
        else evict(out, now);
    }
}

void Reception::evict(Connection& c, Time now) {
    c.closingUntil = now + Lingering(c, opt_.readDeadline);
    setPhase(c, Phase::Closing);
    closes_.push_back({c.id, Close::Shut});
}

void Reception::cutAtLimit(Connection& c, Time now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - c.jobStart).count();
    c.endReason = zpl::base::format(std::string(CutAtLimitFormat), static_cast<int64_t>(secs));
    finish(c);
}

// ---- connections come and go --------------------------------------------------------------------

ConnId Reception::Opened(const Host& host, std::string source, Time now) {
    Connection c;
    c.id = nextId_++;
    c.host = host;
    c.source = std::move(source);
    c.accepted = c.heard = c.heldAt = c.lastData = c.jobStart = now;
    c.acceptStamp = ++stamp_;
    bool cut = false;
    // At the limit, or with every place for connections taken (waiting ones among them).
    if (places_.served >= places_.max || places_.served + places_.waiting >= places_.cap()) {
        // Room is made for a host that has come, never ahead of one.
        if (auto v = victim(now)) {
            Connection& out = conns_.at(v->id);
            cut = v->stalled;
            if (v->stalled) cutAtLimit(out, now);
            else evict(out, now);
        }
    }
    const bool waits = places_.served >= places_.ceiling() ||
                       std::any_of(waitRoom_.begin(), waitRoom_.end(), [&](ConnId w) {
                           const Connection* o = Find(w);
                           return o && o->comesWithWork();
                       });
    const ConnId id = c.id;
    Connection& in = conns_.emplace(id, std::move(c)).first->second;
    setPhase(in, waits ? Phase::Waiting : Phase::Reading);
    if (waits) waitRoom_.push_back(id);
    if (cut) flush();
    return id;
}

void Reception::Peeked(ConnId id, std::string_view head) {
    Connection* c = find(id);
    if (!c || c->phase != Phase::Waiting) return;
    c->blankWaiting = head.size() < PeekSize && BlankJob(head);
    touch(*c);
    // A host asking for status is answered at once, whatever waits.
    if (HoldsQuery(head)) promoteUpTo(id);
}

void Reception::Readable(ConnId id, bool ended) {
    Connection* c = find(id);
    if (!c || !c->open()) return;
    c->unread = true;
    c->blankWaiting = false;  // until what it sent is seen
    if (ended && !c->finSeen) {
        c->finSeen = true;
        if (c->endedStamp == 0) {
            c->endedStamp = ++stamp_;
            ordering_.Ended(*c);
        }
    }
    touch(*c);
}

void Reception::Drained(ConnId id) {
    if (Connection* c = find(id)) {
        c->unread = false;
        touch(*c);
    }
}

void Reception::finish(Connection& c) {
    if (!c.open()) return;
    c.unread = false;
    setPhase(c, Phase::Done);
    c.closeDue = true;
    budget_.Ended(c.id);
    if (c.opening == Opening::Undecided) {
        // It never became a request: what it sent is print data.
        c.opening = Opening::Print;
        scan(c);
    }
    cutRest(c);
    closeIfAnswered(c);
    if (c.hasJobs()) enqueue(c);
    promoteWaiting();
    retireIfThrough(c.id);
}

void Reception::closeIfAnswered(Connection& c) {
    if (!c.closeDue || c.stream.Blocked()) return;
    c.closeDue = false;
    closes_.push_back({c.id, Close::Now});
}

void Reception::Received(ConnId id, std::string_view bytes, Time now) {
    Connection* c = find(id);
    if (!c || !c->open() || bytes.empty()) return;
    c->lastData = now;
    c->stopQuota -= std::min(c->stopQuota, bytes.size());
    // White space keeps no connection alive: it counts as silence.
    if (!BlankJob(bytes)) {
        if (!c->holdsPartOfJob()) c->jobStart = now;
        c->heard = now;
        c->spoke = true;
    }
    onStream(*c, [&] { c->stream.Append(bytes); });
    if (c->opening == Opening::Undecided) {
        c->opening = OpeningOf(c->stream.Rest());
        if (Refused(c->opening)) {
            refuse(*c);
            flush();
            return;
        }
        if (c->opening == Opening::Undecided) return;
    }
    scan(*c);
    checkStopped(*c, now);
    flush();
    steer(now);
}

void Reception::Ended(ConnId id, Time now) {
    Connection* c = find(id);
    if (!c || !c->open()) return;
    if (!c->finSeen) {
        c->finSeen = true;
        if (c->endedStamp == 0) {
            c->endedStamp = ++stamp_;
            ordering_.Ended(*c);
        }
    }
    finish(*c);
    flush();
    steer(now);
}

void Reception::steer(Time now) {
    // Over the budget with nobody let past it, a lead is chosen at once rather than at the tick.
    if (held_ + ReadSize > opt_.bufferBudget && budget_.Lead() == 0)
        budget_.Steer(now, conns_, held_, [&](const Connection& c) { return HeldUp(c); });
}

// ---- time -----------------------------------------------------------------------------------------

void Reception::Tick(Time now) {
    // Ending one connection may hand on and forget others: each is looked up afresh.
    std::vector<ConnId> ids;
    ids.reserve(conns_.size());
    for (const auto& [id, c] : conns_) ids.push_back(id);
    for (ConnId id : ids) {
        Connection* found = find(id);
        if (!found) continue;
        Connection& c = *found;
        if (c.unread || c.hasJobs()) c.heldAt = now;
        const bool quiet = !c.unread && !c.hasJobs();
        if (c.stopping) {
            // A stop ends the connection itself, an unfinished job with the stop's reason.
            checkStopped(c, now);
            continue;
        }
        switch (c.phase) {
            case Phase::Reading:
                if (quiet && !c.stream.Rest().empty() && now - c.lastData >= opt_.readDeadline) {
                    // Silence hands on what the connection holds.
                    if (c.opening == Opening::Undecided) c.opening = Opening::Print;
                    scan(c);
                    cutRest(c);
                }
                if (quiet && now - std::max(c.heard, c.heldAt) >= opt_.idleLimit) finish(c);
                break;
            case Phase::Closing:
                if (c.unread || now < c.closingUntil) break;
                // What its host began while it was let go was cut by the limit.
                if (c.holdsPartOfJob()) cutAtLimit(c, now);
                else finish(c);
                break;
            case Phase::Waiting:
                // One that has sent nothing at all while it waited is as idle as any.
                if (!c.unread && now - c.accepted >= opt_.idleLimit) finish(c);
                break;
            case Phase::Done: break;
        }
    }
    budget_.Steer(now, conns_, held_, [&](const Connection& c) { return HeldUp(c); });
    promoteWaiting();
    // Those that have sent something while they waited take the places of connections silent since.
    makeRoomForWaiting(now);
    // The intake says when it has room; looking again now and then costs little.
    intakeFull_ = false;
    flush();
}

void Reception::RoomFreed(Time) {
    intakeFull_ = false;
    flush();
}

// ---- questions ------------------------------------------------------------------------------------

bool Reception::MayAccept(Time now) const {
    const bool full = places_.served + places_.waiting >= places_.cap();
    return printport::MayAccept(places_, full && victim(now).has_value());
}

size_t Reception::ReadWant(ConnId id, size_t unreadWhenEnded) const {
    const Connection* c = Find(id);
    if (!c || !c->open() || c->phase == Phase::Waiting) return 0;
    if (abandoning_) return ReadSize;
    size_t want = budget_.MayRead(*c, held_, unreadWhenEnded) ? ReadSize : 0;
    if (c->stopping) {
        // A stop reads what was delivered when it came, and an end that follows it.
        if (c->stopQuota > 0) want = std::min(want, c->stopQuota);
        else if (!c->stopToEnd && !c->finSeen) want = 0;
    }
    return want;
}

}  // namespace ostrelle::printport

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

template <class Fn>
void Reception::onStream(Connection& c, Fn&& fn) {
    const size_t held = c.stream.Held(), jobs = c.stream.Jobs();
    fn();
    held_ = held_ - held + c.stream.Held();
    waiting_ = waiting_ - jobs + c.stream.Jobs();
    touch(c);
}

void Reception::touch(Connection& c) {
    ordering_.Touch(c, ++stamp_);
    const bool uncut = !c.open() && !c.stream.Rest().empty();
    if (uncut != c.restCounted) {
        c.restCounted = uncut;
        if (uncut) ++uncutEnds_;
        else --uncutEnds_;
    }
}

size_t Reception::cutRoom() const {
    if (stopping_) return SIZE_MAX;
    return waiting_ < opt_.waitingJobs ? opt_.waitingJobs - waiting_ : 0;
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
    if (!stopping_ && places_.served >= places_.max) {
        // Room is made for a host that has come, never ahead of one.
        if (auto v = ChooseVictim(conns_, places_, now, opt_.readDeadline, stallOf(opt_), budget_.Lead())) {
            Connection& victim = conns_.at(v->id);
            cut = v->stalled;
            if (v->stalled) cutAtLimit(victim, now);
            else evict(victim, now);
        }
    }
    if (stopping_ || Place(places_) == Placement::Serve) {
        c.phase = Phase::Reading;
        ++places_.served;
    } else {
        c.phase = Phase::Waiting;
        ++places_.waiting;
        waitRoom_.push_back(c.id);
    }
    const ConnId id = c.id;
    auto [it, added] = conns_.emplace(id, std::move(c));
    touch(it->second);
    if (cut) flush();
    return id;
}

void Reception::Peeked(ConnId id, std::string_view head) {
    Connection* c = find(id);
    if (!c || c->phase != Phase::Waiting) return;
    c->blankWaiting = head.size() < PeekSize && BlankJob(head);
    if (HoldsQuery(head)) {
        // A host asking for status is answered at once, whatever waits.
        c->phase = Phase::Reading;
        --places_.waiting;
        ++places_.served;
    }
    touch(*c);
}

void Reception::Readable(ConnId id, bool ended) {
    Connection* c = find(id);
    if (!c || !c->open()) return;
    c->unread = true;
    c->blankWaiting = false;  // until what it sent is seen
    if (ended && !c->finSeen) {
        c->finSeen = true;
        c->endedStamp = ++stamp_;
        ordering_.Ended(*c);
    }
    touch(*c);
}

void Reception::Drained(ConnId id) {
    if (Connection* c = find(id)) {
        c->unread = false;
        touch(*c);
    }
}

void Reception::leave(Connection& c) {
    switch (c.phase) {
        case Phase::Reading: --places_.served; break;
        case Phase::Waiting: --places_.waiting; break;
        case Phase::Closing: --places_.closing; break;
        case Phase::Done: break;
    }
}

void Reception::promoteWaiting() {
    while (!waitRoom_.empty() && (stopping_ || places_.served < places_.ceiling())) {
        Connection* c = find(waitRoom_.front());
        waitRoom_.pop_front();
        if (!c || c->phase != Phase::Waiting) continue;
        c->phase = Phase::Reading;
        --places_.waiting;
        ++places_.served;
        touch(*c);
    }
}

void Reception::makeRoomForWaiting(Time now) {
    if (stopping_ || places_.served < places_.ceiling()) return;
    // Room is made for a host that has come with something to send, never ahead of one; those
    // that have sent nothing, or only white space, keep their turn.
    std::vector<ConnId> sending;
    for (ConnId id : waitRoom_)
        if (const Connection* c = Find(id); c && c->phase == Phase::Waiting && c->unread && !c->blankWaiting)
            sending.push_back(id);
    for (ConnId id : sending) {
        auto v = ChooseVictim(conns_, places_, now, opt_.readDeadline, stallOf(opt_), budget_.Lead());
        if (!v) return;
        // Placed first, so that the place the victim leaves is not given to another.
        Connection& c = conns_.at(id);
        c.phase = Phase::Reading;
        --places_.waiting;
        ++places_.served;
        touch(c);
        Connection& victim = conns_.at(v->id);
        if (v->stalled) cutAtLimit(victim, now);
        else evict(victim, now);
    }
}

void Reception::evict(Connection& c, Time now) {
    leave(c);
    c.phase = Phase::Closing;
    ++places_.closing;
    c.closingUntil = now + opt_.readDeadline;
    closes_.push_back({c.id, Close::Shut});
}

void Reception::cutAtLimit(Connection& c, Time now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - c.jobStart).count();
    c.endReason = zpl::base::format(std::string(CutAtLimitFormat), static_cast<int64_t>(secs));
    finish(c, now);
}

void Reception::finish(Connection& c, Time now) {
    (void)now;
    if (!c.open()) return;
    leave(c);
    c.phase = Phase::Done;
    c.unread = false;
    touch(c);
    closes_.push_back({c.id, Close::Now});
    budget_.Ended(c.id);
    if (c.opening == Opening::Undecided) {
        // It never became a request: what it sent is print data.
        c.opening = Opening::Print;
        scan(c);
    }
    cutRest(c);
    if (c.hasJobs()) enqueue(c);
    promoteWaiting();
    retireIfThrough(c.id);
}

void Reception::cutRest(Connection& c) {
    if (c.stream.Rest().empty()) {
        c.restDue = false;
        return;
    }
    // The rest is one job more: it waits for room like the others.
    if (c.stream.Blocked() || (cutRoom() == 0 && !c.stream.RestBlank())) {
        c.restDue = true;
        touch(c);
        enqueue(c);
        return;
    }
    const bool part = c.holdsPartOfJob();
    const size_t before = c.stream.Jobs();
    c.restDue = false;
    onStream(c, [&] { c.stream.CutRest(); });
    if (part && !c.endReason.empty() && !c.open() && c.stream.Jobs() > before) c.lastJobEnded = true;
    budget_.Ended(c.id);
    if (c.hasJobs()) enqueue(c);
}

void Reception::retireIfThrough(ConnId id) {
    Connection* c = find(id);
    if (!c || c->queued || !Through(*c)) return;
    if (c->restCounted) --uncutEnds_;
    ordering_.Gone(*c);
    budget_.Ended(id);
    conns_.erase(id);
}

// ---- bytes ----------------------------------------------------------------------------------------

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
        if (c->opening == Opening::HTTP) {
            refuse(*c);
            flush();
            return;
        }
        if (c->opening == Opening::Undecided) return;
    }
    scan(*c);
    flush();
    steer(now);
}

void Reception::steer(Time now) {
    // Over the budget with nobody let past it, a lead is chosen at once rather than at the tick.
    if (held_ + ReadSize > opt_.bufferBudget && budget_.Lead() == 0) budget_.Steer(now, conns_, held_, waiting_ > 0);
}

void Reception::scan(Connection& c) {
    size_t made = 0;
    onStream(c, [&] {
        made = c.stream.Scan(cutRoom(), [&](std::string_view query) {
            // A connection being closed by a stop is asked nothing more of.
            if (stopping_) return;
            if (auto r = answers_.For(query)) replies_.push_back({c.id, std::move(*r)});
        });
    });
    if (made > 0) budget_.Ended(c.id);  // a lead's job has ended
    if (c.hasJobs()) enqueue(c);
}

void Reception::refuse(Connection& c) {
    c.refusal = true;
    touch(c);
    c.refusedBytes = static_cast<int64_t>(c.stream.Held());
    onStream(c, [&] { c.stream = Stream{}; });
    finish(c, Time{});
    enqueue(c);
}

void Reception::Ended(ConnId id, Time now) {
    Connection* c = find(id);
    if (!c || !c->open()) return;
    if (!c->finSeen) {
        c->finSeen = true;
        c->endedStamp = ++stamp_;
        ordering_.Ended(*c);
    }
    finish(*c, now);
    flush();
    steer(now);
}

// ---- time -----------------------------------------------------------------------------------------

void Reception::Tick(Time now) {
    // A stop ends every connection itself, an unfinished job with the stop's reason.
    for (auto it = conns_.begin(); !stopping_ && it != conns_.end();) {
        auto next = std::next(it);
        Connection& c = it->second;
        if (c.unread || c.hasJobs()) c.heldAt = now;
        const bool quiet = !c.unread && !c.hasJobs();
        switch (c.phase) {
            case Phase::Reading:
                if (quiet && !c.stream.Rest().empty() && now - c.lastData >= opt_.readDeadline) {
                    // Silence hands on what the connection holds.
                    if (c.opening == Opening::Undecided) c.opening = Opening::Print;
                    scan(c);
                    cutRest(c);
                }
                if (quiet && now - std::max(c.heard, c.heldAt) >= opt_.idleLimit) finish(c, now);
                break;
            case Phase::Closing:
                if (!c.unread && now >= c.closingUntil) finish(c, now);
                break;
            case Phase::Waiting:
                // One that has sent nothing at all while it waited is as idle as any.
                if (!c.unread && now - c.accepted >= opt_.idleLimit) finish(c, now);
                break;
            case Phase::Done: break;
        }
        it = next;
    }
    budget_.Steer(now, conns_, held_, waiting_ > 0);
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

// ---- handing on -----------------------------------------------------------------------------------

void Reception::enqueue(Connection& c) {
    if (c.queued) return;
    c.queued = true;
    queue_.push_back(c.id);
}

jobs::Arrival Reception::arrivalOf(Connection& c) {
    jobs::Arrival a;
    a.source = c.source;
    if (c.refusal) {
        a.data = std::make_shared<const std::string>();
        a.error = std::string(HTTPRefused);
        a.sent = c.refusedBytes;
        return a;
    }
    a.data = std::make_shared<const std::string>(c.stream.FirstJob());
    if (c.lastJobEnded && !c.open() && c.stream.Jobs() == 1) a.error = c.endReason;
    return a;
}

bool Reception::handOn(Connection& c) {
    for (;;) {
        while (c.refusal || c.stream.Jobs() > 0) {
            const size_t size = c.refusal ? 0 : c.stream.FirstJob().size();
            if (!intake_->RoomFor(size)) return false;
            jobs::Arrival a = arrivalOf(c);
            if (!intake_->TryPush(a)) return false;
            if (c.refusal) {
                c.refusal = false;
                touch(c);
            } else {
                onStream(c, [&] { c.stream.PopJob(); });
            }
        }
        if (c.stream.Blocked()) {
            // Its jobs are in: what it sent behind them can be cut now.
            scan(c);
            if (c.stream.Jobs() > 0) continue;
            break;
        }
        if (c.restDue || (!c.open() && !c.stream.Rest().empty())) {
            cutRest(c);
            if (c.stream.Jobs() > 0) continue;
        }
        break;
    }
    return true;
}

void Reception::flush() {
    if (intakeFull_) return;
    for (auto it = queue_.begin(); it != queue_.end();) {
        Connection* c = find(*it);
        if (!c) {
            it = queue_.erase(it);
            continue;
        }
        if (ordering_.Blocked(*c, conns_)) {
            ++it;
            continue;
        }
        if (!handOn(*c)) {
            intakeFull_ = true;
            return;
        }
        if (c->hasJobs()) {  // no room to cut more yet
            ++it;
            continue;
        }
        c->queued = false;
        const ConnId id = c->id;
        it = queue_.erase(it);
        retireIfThrough(id);
    }
}

// ---- questions ------------------------------------------------------------------------------------

bool Reception::MayAccept(Time now) const {
    if (stopping_) return true;
    // Jobs the port holds past its bound slow the hosts where they come in.
    if (waiting_ + uncutEnds_ >= opt_.waitingJobs) return false;
    const bool full = places_.served >= places_.ceiling() && places_.waiting >= places_.waitCap();
    const bool victim =
        full && ChooseVictim(conns_, places_, now, opt_.readDeadline, stallOf(opt_), budget_.Lead()).has_value();
    return printport::MayAccept(places_, victim);
}

size_t Reception::ReadWant(ConnId id, size_t unreadWhenEnded) const {
    const Connection* c = Find(id);
    if (!c || !c->open()) return 0;
    if (stopping_) {
        if (c->stopQuota > 0) return std::min(c->stopQuota, ReadSize);
        // One that has ended its stream is read once more, to its end.
        return c->stopToEnd || c->finSeen ? ReadSize : 0;
    }
    if (c->phase == Phase::Waiting) return 0;
    return budget_.MayRead(*c, held_, unreadWhenEnded) ? ReadSize : 0;
}

// ---- stopping -------------------------------------------------------------------------------------

void Reception::BeginStop() {
    stopping_ = true;
    promoteWaiting();
}

void Reception::StopQuota(ConnId id, size_t delivered) {
    if (Connection* c = find(id)) {
        c->stopQuota = delivered;
        c->stopToEnd = delivered == 0;
    }
}

bool Reception::StopDue() const {
    for (const auto& [id, c] : conns_)
        if (c.open() && (c.stopQuota > 0 || c.stopToEnd || c.finSeen)) return true;
    return false;
}

void Reception::EndStop(Time now) {
    for (auto it = conns_.begin(); it != conns_.end();) {
        auto next = std::next(it);
        Connection& c = it->second;
        if (c.open()) {
            // Those that come after a Start follow everything taken before it.
            if (!c.finSeen) {
                c.finSeen = true;
                c.endedStamp = ++stamp_;
                ordering_.Ended(c);
            }
            if (c.opening != Opening::Undecided) scan(c);
            if (c.holdsPartOfJob()) c.endReason = std::string(StoppedUnfinished);
            finish(c, now);
        } else {
            scan(c);
        }
        it = next;
    }
    stopping_ = false;
    flush();
}

std::vector<jobs::Unprocessed> Reception::Abandon(const std::function<void(const jobs::Arrival&)>& each) {
    stopping_ = true;
    // In the order connections came: every rule between them points to an earlier one.
    std::vector<ConnId> order;
    for (const auto& [id, c] : conns_) order.push_back(id);
    std::vector<jobs::Unprocessed> out;
    for (ConnId id : order) {
        Connection* c = find(id);
        if (!c) continue;
        if (c->opening == Opening::Undecided) c->opening = Opening::Print;
        if (c->open() && c->holdsPartOfJob() && c->endReason.empty()) c->endReason = std::string(StoppedUnfinished);
        if (c->open()) {
            leave(*c);
            c->phase = Phase::Done;
            closes_.push_back({c->id, Close::Now});
        }
        scan(*c);
        cutRest(*c);
        const int64_t jobs = static_cast<int64_t>(c->stream.Jobs()) + (c->refusal ? 1 : 0);
        if (jobs > 0) out.push_back({c->source, 0, jobs});
        if (!each) continue;
        if (c->refusal) each(arrivalOf(*c));
        c->refusal = false;
        while (c->stream.Jobs() > 0) {
            each(arrivalOf(*c));
            c->stream.PopJob();
        }
    }
    conns_.clear();
    queue_.clear();
    waitRoom_.clear();
    ordering_.Clear();
    held_ = waiting_ = uncutEnds_ = 0;
    places_.served = places_.waiting = places_.closing = 0;
    return out;
}

}  // namespace ostrelle::printport

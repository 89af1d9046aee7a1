// How the reception cuts what connections sent into jobs and hands them to the intake, in the
// order the rules give and within the bound of jobs waiting.
#include "app/printport/reception.h"

namespace ostrelle::printport {

void Reception::touch(Connection& c) {
    ordering_.Touch(c, ++stamp_);
    if (c.placed) reseat(c);
}

size_t Reception::cutRoom(bool handingOn) const {
    if (abandoning_) return SIZE_MAX;
    const size_t room = waiting_ < opt_.waitingJobs ? opt_.waitingJobs - waiting_ : 0;
    return handingOn ? std::max<size_t>(room, 1) : room;
}

void Reception::scan(Connection& c, bool handingOn) {
    size_t made = 0;
    onStream(c, [&] {
        made = c.stream.Scan(cutRoom(handingOn), [&](std::string_view query) {
            if (auto r = answers_.For(query)) replies_.push_back({c.id, std::move(*r)});
        });
    });
    if (made > 0) budget_.Ended(c.id);  // a lead's job has ended
    closeIfAnswered(c);
    if (c.hasJobs()) enqueue(c);
}

void Reception::refuse(Connection& c) {
    c.refusal = true;
    c.refusedBytes = static_cast<int64_t>(c.stream.Held());
    onStream(c, [&] { c.stream = Stream{}; });
    finish(c);
    enqueue(c);
}

void Reception::cutRest(Connection& c, bool handingOn) {
    if (c.stream.Rest().empty()) {
        c.restDue = false;
        touch(c);
        return;
    }
    // The rest is one job more: it waits for room like the others.
    if (c.stream.Blocked() || (cutRoom(handingOn) == 0 && !c.stream.RestQueriesOnly())) {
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
    forget(*c);
    promoteWaiting();
}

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
        a.error = std::string(c.opening == Opening::TLS ? TLSRefused : HTTPRefused);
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
        // Its jobs are in, and no earlier connection holds it up: what it sent behind them is cut
        // now, past the bound if need be, since it goes on at once.
        if (c.stream.Blocked()) {
            scan(c, true);
            if (c.stream.Jobs() > 0) continue;
            break;
        }
        if (c.restDue || (!c.open() && !c.stream.Rest().empty())) {
            cutRest(c, true);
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
        if (HeldUp(*c)) {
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

}  // namespace ostrelle::printport

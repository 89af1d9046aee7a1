// How the reception stops its connections, within its bounds, and what it hands back at a quit.
#include "app/printport/reception.h"

namespace ostrelle::printport {

void Reception::StopReading(ConnId id, size_t delivered, Time until) {
    Connection* c = find(id);
    if (!c || !c->open() || c->stopping) return;
    c->stopping = true;
    c->stopQuota = delivered;
    c->stopToEnd = delivered == 0;
    c->stopUntil = until;
    // Those that come after a start follow everything taken before it.
    if (c->endedStamp == 0) {
        c->endedStamp = ++stamp_;
        ordering_.Ended(*c);
    }
    touch(*c);
}

bool Reception::Stopping() const {
    for (const auto& [id, c] : conns_)
        if (c.stopping && c.open()) return true;
    return false;
}

size_t Reception::StopLeft(ConnId id) const {
    const Connection* c = Find(id);
    return c && c->stopping && c->open() ? c->stopQuota : 0;
}

// checkStopped ends a stopping connection once what it owed is read: its host's end, when it came
// with it, is read as any end.
void Reception::checkStopped(Connection& c, Time now) {
    if (!c.stopping || !c.open() || c.stopQuota > 0 || c.finSeen) return;
    if (c.stopToEnd && now < c.stopUntil) return;
    endStopped(c);
    flush();
}

void Reception::endStopped(Connection& c) {
    if (c.opening != Opening::Undecided) scan(c);
    if (c.holdsPartOfJob()) c.endReason = std::string(StoppedUnfinished);
    finish(c);
}

std::vector<jobs::Unprocessed> Reception::Abandon(const std::function<void(const jobs::Arrival&)>& each) {
    abandoning_ = true;
    // In the order connections came: every rule between them points to an earlier one.
    std::vector<ConnId> order;
    for (const auto& [id, c] : conns_) order.push_back(id);
    std::vector<jobs::Unprocessed> out;
    for (ConnId id : order) {
        Connection* c = find(id);
        if (!c) continue;
        if (c->opening == Opening::Undecided) c->opening = Opening::Print;
        if (c->open() && c->holdsPartOfJob() && c->endReason.empty()) c->endReason = std::string(StoppedUnfinished);
        if (c->open()) setPhase(*c, Phase::Done);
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
    perHost_.clear();
    held_ = waiting_ = 0;
    places_.served = places_.waiting = places_.closing = places_.done = 0;
    return out;
}

}  // namespace ostrelle::printport

#include "app/printport/budget.h"

namespace ostrelle::printport {

// One let go at the limit is read as a served one until its host stops sending: without the lead
// it could wait for room for ever.
bool Budget::read(const Connection& c) { return c.phase == Phase::Reading || c.phase == Phase::Closing; }

bool Budget::candidate(const Connection& c) {
    return read(c) && c.unread && !c.hasJobs() && c.holdsPartOfJob();
}

bool Budget::MayRead(const Connection& c, size_t held, size_t unreadWhenEnded) const {
    // A connection with jobs waiting is not read, so its host waits, unless the host has ended
    // its stream: what is left is in hand already, and its end lets later connections go.
    if (c.hasJobs() && !c.finSeen) return false;
    if (held + ReadSize <= limit_) return true;
    if (!c.holdsPartOfJob() && !c.hasJobs() && c.stream.Held() < ReadSize) return true;
    if (c.id == lead_) return held + ReadSize <= limit_ + MaxPendingJob;
    return c.finSeen && unreadWhenEnded < ReadSize;
}

void Budget::Steer(Time now, const Connections& all, size_t held, const HeldUp& heldUp) {
    if (held + ReadSize <= limit_) {
        lead_ = 0;
        return;
    }
    if (lead_ != 0) {
        auto it = all.find(lead_);
        const Connection* l = it == all.end() ? nullptr : &it->second;
        if (!l || !read(*l) || l->hasJobs() || !l->holdsPartOfJob()) {
            lead_ = 0;
        } else if (!it->second.unread && now - it->second.lastData >= stall_) {
            for (const auto& [id, c] : all) {
                if (id != lead_ && candidate(c) && !heldUp(c)) {
                    lead_ = 0;
                    break;
                }
            }
        }
    }
    if (lead_ != 0) return;
    for (const auto& [id, c] : all) {
        if (candidate(c) && !heldUp(c)) {
            lead_ = id;
            return;
        }
    }
}

}  // namespace ostrelle::printport

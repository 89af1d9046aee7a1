/*
 * Decides whether a connection must wait by comparing event stamps: when others began to hold up
 * or ended against when it was accepted. Touch and Ended fill two sets sorted by stamp, Blocked
 * only reads them, and Gone removes a connection's entries using the stamps it still carries.
 */
#include "app/printport/ordering.h"

namespace ostrelle::printport {

bool HoldsUp(const Connection& c) {
    // Bytes unread may be part of a job, unless all of them were seen and are white space.
    const bool unreadMayHoldJob = c.unread && !(c.phase == Phase::Waiting && c.blankWaiting);
    return (c.open() && unreadMayHoldJob) || c.hasJobs() || c.holdsPartOfJob();
}

bool Through(const Connection& c) { return !c.open() && !c.hasJobs() && c.stream.Rest().empty(); }

void Ordering::Ended(const Connection& c) { ended_.emplace(c.endedStamp, c.id); }

void Ordering::Touch(Connection& c, uint64_t stamp) {
    const bool holds = HoldsUp(c);
    // While it goes on holding up, the first stamp stays, so more bytes cannot move it behind
    // connections accepted since.
    if (holds == (c.holdingSince != 0)) return;
    auto& host = holding_[c.host];
    if (holds) {
        c.holdingSince = stamp;
        host.emplace(stamp, c.id);
        return;
    }
    // The old stamp is part of the key, so the entry is erased before the stamp is reset to 0,
    // which means not holding.
    host.erase({c.holdingSince, c.id});
    c.holdingSince = 0;
    if (host.empty()) holding_.erase(c.host);
}

void Ordering::Gone(const Connection& c) {
    if (c.holdingSince != 0) {
        if (auto it = holding_.find(c.host); it != holding_.end()) {
            it->second.erase({c.holdingSince, c.id});
            if (it->second.empty()) holding_.erase(it);
        }
    }
    if (c.endedStamp != 0) ended_.erase({c.endedStamp, c.id});
}

void Ordering::Clear() {
    holding_.clear();
    ended_.clear();
}

// Held: another connection of its host began holding up before it came and holds up still.
bool Ordering::heldByOwnHost(const Connection& c, const Connections&) const {
    auto host = holding_.find(c.host);
    if (host == holding_.end()) return false;
    for (const auto& [since, p] : host->second) {
        // Held since 3 blocks a connection accepted at 5; held since 7 does not, nor does any
        // later entry.
        if (since >= c.acceptStamp) break;
        if (p != c.id) return true;
    }
    return false;
}

bool Ordering::Blocked(const Connection& c, const Connections& all) const {
    if (heldByOwnHost(c, all)) return true;
    for (const auto& [stamp, e] : ended_) {
        if (stamp >= c.acceptStamp) break;
        if (e == c.id) continue;
        auto it = all.find(e);
        // An ended connection stays in the set until Gone, so one already through is passed over
        // here.
        if (it == all.end() || Through(it->second)) continue;
        if (!heldByOwnHost(it->second, all)) return true;
    }
    return false;
}

}  // namespace ostrelle::printport

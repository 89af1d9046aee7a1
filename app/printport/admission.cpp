#include "app/printport/admission.h"

#include <algorithm>

namespace ostrelle::printport {

std::optional<Victim> ChooseVictim(const Connections& all, const Places& places, const HostCounts& perHost,
                                   Time now, std::chrono::milliseconds readDeadline, std::chrono::milliseconds stall,
                                   ConnId lead) {
    auto countOf = [&](const Connection& c) {
        auto it = perHost.find(c.host);
        return it == perHost.end() ? size_t{0} : it->second;
    };
    const Connection* idle = nullptr;
    size_t idleCount = 0;
    const Connection* stalled = nullptr;
    for (const auto& [id, c] : all) {
        const bool served = c.phase == Phase::Reading;
        // One waiting for a place that has sent nothing is as idle as a served one.
        if ((!served && c.phase != Phase::Waiting) || c.unread || c.hasJobs() || c.stopping || id == lead) continue;
        if (!c.holdsPartOfJob()) {
            // A connection just opened may be about to send: only silence makes it idle.
            if (!places.mayClose() || now - c.heard < readDeadline || now - c.accepted < readDeadline) continue;
            const size_t n = countOf(c);
            const bool better =
                !idle || (n != idleCount ? n > idleCount
                                         : c.spoke != idle->spoke ? !c.spoke
                                                                  : (c.spoke ? c.heard < idle->heard : id < idle->id));
            if (better) {
                idle = &c;
                idleCount = n;
            }
        } else if (served && now - c.lastData >= stall) {
            if (!stalled || c.jobStart < stalled->jobStart) stalled = &c;
        }
    }
    if (idle) return Victim{idle->id, false};
    if (stalled) return Victim{stalled->id, true};
    return std::nullopt;
}

std::chrono::milliseconds Lingering(const Connection& c, std::chrono::milliseconds readDeadline) {
    return c.spoke ? readDeadline : std::max(readDeadline / 8, std::chrono::milliseconds(1));
}

bool MayAccept(const Places& places, bool victimExists) {
    const size_t held = places.served + places.waiting;
    // Past the bound only by one: the room a victim would make may be gone when the newcomer comes.
    return held < places.cap() || (held == places.cap() && victimExists);
}

bool AcceptMore(const Places& places, size_t fresh, bool mayAccept) {
    if (fresh >= AcceptBatch) return false;
    if (fresh == 0) return mayAccept;
    return places.served + fresh < places.max && places.served + places.waiting + fresh < places.cap();
}

}  // namespace ostrelle::printport

#include "app/printport/admission.h"

#include <algorithm>

namespace ostrelle::printport {

std::optional<Victim> ChooseVictim(const Connections& all, const Places& places, Time now,
                                   std::chrono::milliseconds readDeadline, std::chrono::milliseconds stall,
                                   ConnId lead) {
    const Connection* idle = nullptr;
    const Connection* stalled = nullptr;
    for (const auto& [id, c] : all) {
        if (c.phase != Phase::Reading || c.unread || c.hasJobs() || id == lead) continue;
        if (!c.holdsPartOfJob()) {
            // A connection just opened may be about to send: only silence makes it idle.
            if (!places.mayClose() || now - c.heard < readDeadline || now - c.accepted < readDeadline) continue;
            if (!idle || (c.spoke != idle->spoke ? !c.spoke : (c.spoke ? c.heard < idle->heard : id < idle->id)))
                idle = &c;
        } else if (now - c.lastData >= stall) {
            if (!stalled || c.jobStart < stalled->jobStart) stalled = &c;
        }
    }
    if (idle) return Victim{idle->id, false};
    if (stalled) return Victim{stalled->id, true};
    return std::nullopt;
}

Placement Place(const Places& places) {
    return places.served < places.ceiling() ? Placement::Serve : Placement::Wait;
}

bool MayAccept(const Places& places, bool victimExists) {
    return places.served < places.ceiling() || places.waiting < places.waitCap() || victimExists;
}

bool AcceptMore(const Places& places, size_t fresh, bool mayAccept) {
    if (fresh >= AcceptBatch) return false;
    if (fresh == 0) return mayAccept;
    return places.served + fresh < places.max;
}

}  // namespace ostrelle::printport

// The bytes the print port holds, read and not yet in the intake, and who may read more of them.
// Past the budget, connections that hold part of a job are not read (their hosts wait) until
// there is room; waiting never ends a job. While no job waits to be handed on (which would free
// room), one of them at a time, the lead, may finish its job past the budget, so that connections
// that all hold part of one cannot wait on one another for ever; the lead passes on when its job
// ends, or when it stalls while another waits. A connection that holds nothing may always read
// once, so that a new host is heard, and so may one whose host has ended its stream when one read
// takes the rest of it.
#pragma once
#include <chrono>
#include <cstddef>

#include "app/printport/ordering.h"

namespace ostrelle::printport {

// The most one read takes.
inline constexpr size_t ReadSize = 65536;

class Budget {
public:
    Budget(size_t limit, std::chrono::milliseconds stall) : limit_(limit), stall_(stall) {}

    // MayRead: one more read of the connection fits. `unreadWhenEnded` is what its host still has
    // unread once it has ended its stream (unknown otherwise).
    bool MayRead(const Connection& c, size_t held, size_t unreadWhenEnded) const;

    // Steer picks the lead or passes it on, from the connections as they stand; `jobsWaiting`
    // says whether jobs wait to be handed on (their leaving will make room).
    void Steer(Time now, const Connections& all, size_t held, bool jobsWaiting);

    ConnId Lead() const { return lead_; }
    // Ended: the lead's job ended, or the lead went; it is chosen again at the next Steer.
    void Ended(ConnId c) {
        if (c == lead_) lead_ = 0;
    }

private:
    static bool candidate(const Connection& c);

    const size_t limit_;
    const std::chrono::milliseconds stall_;
    ConnId lead_ = 0;
};

}  // namespace ostrelle::printport

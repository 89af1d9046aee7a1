// The bytes the print port holds, read and not yet in the intake, and who may read more of them.
// Past the budget, connections that hold part of a job are not read (their hosts wait) until
// there is room; waiting never ends a job. One of them at a time, the lead, may finish its job
// past the budget, so that connections that all hold part of one cannot wait on one another for
// ever; it is one whose jobs may go on (no earlier connection holds them up), and it passes on
// when its job ends, or when it stalls while another waits. A connection that holds nothing may
// always read once, so that a new host is heard, and so may one whose host has ended its stream
// when one read takes the rest of it.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>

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

    // Steer picks the lead or passes it on, from the connections as they stand; `heldUp` tells a
    // connection whose jobs must wait for an earlier one's.
    using HeldUp = std::function<bool(const Connection&)>;
    void Steer(Time now, const Connections& all, size_t held, const HeldUp& heldUp);

    ConnId Lead() const { return lead_; }
    // Ended: the lead's job ended, or the lead went; it is chosen again at the next Steer.
    void Ended(ConnId c) {
        if (c == lead_) lead_ = 0;
    }

private:
    static bool read(const Connection& c);
    static bool candidate(const Connection& c);

    size_t limit_;
    std::chrono::milliseconds stall_;
    ConnId lead_ = 0;
};

}  // namespace ostrelle::printport

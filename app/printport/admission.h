// Who the print port accepts, serves, keeps waiting or closes. Up to maxConnections are served;
// a new host past that makes room: a connection that has been silent for the read deadline and
// holds no part of a job (served, or waiting with nothing sent) is asked to close (our end is
// shut, what its host still sends is read),
// first one of the host that holds the most connections, then those that never said anything,
// the longest open first, then the one silent longest; failing that, the one whose unfinished job
// is oldest and has stalled is closed, and what it had sent goes on as a job with the reason.
// Where none can go, a quarter more are still served; past that, up to four times as many are
// accepted and wait, unread, for a place in their order (one whose first bytes ask for status is
// served at once, and so is every connection that came before it with something to send); past
// that hosts wait in the listen backlog. A connection that was accepted is read before it is
// closed. One whose host has ended and whose jobs are all cut takes no place: the bound of jobs
// holds it, and a host that comes meanwhile (asking for status, say) is accepted.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>

#include "app/printport/ordering.h"

namespace ostrelle::printport {

struct Places {
    size_t max = 256;
    size_t served = 0;   // Reading
    size_t waiting = 0;  // Waiting
    size_t closing = 0;  // Closing
    // Done with jobs still to go on: their sockets are closed, and their jobs count against the
    // bound of jobs, so they take no place from a host that comes, a status query among them.
    size_t done = 0;

    size_t ceiling() const { return max + std::max<size_t>(max / 4, 1); }
    size_t waitCap() const { return 4 * max; }
    // The connections the port keeps at most, past which hosts wait in the backlog.
    size_t cap() const { return ceiling() + waitCap(); }
    // Closing connections are bounded: each is one more open socket.
    bool mayClose() const { return closing < waitCap(); }
};

struct Victim {
    ConnId id = 0;
    bool stalled = false;  // false: idle, asked to close; true: its unfinished job is cut
};

// Open connections of each host.
using HostCounts = std::map<Host, size_t>;

// ChooseVictim is the connection that makes room for a new host now, or none.
std::optional<Victim> ChooseVictim(const Connections& all, const Places& places, const HostCounts& perHost,
                                   Time now, std::chrono::milliseconds readDeadline, std::chrono::milliseconds stall,
                                   ConnId lead);

// Lingering: how long a connection asked to close is read for what its host still sends. One
// that never said anything gets a moment only, so that a host holding many makes room quickly.
std::chrono::milliseconds Lingering(const Connection& c, std::chrono::milliseconds readDeadline);

// MayAccept: a connection waiting in the backlog would find a place, or, with every place taken,
// room can be made.
bool MayAccept(const Places& places, bool victimExists);

// The most connections accepted in one turn, so that reading the others goes on during a burst.
inline constexpr size_t AcceptBatch = 64;
// AcceptMore: one more connection is taken from the backlog this turn, `fresh` taken so far. Past
// the served ones, or the places, they come one at a time: each may take the place of another.
bool AcceptMore(const Places& places, size_t fresh, bool mayAccept);
// After an accept fails for want of descriptors or memory, the backlog waits this long.
inline constexpr std::chrono::milliseconds AcceptRetry{50};

}  // namespace ostrelle::printport

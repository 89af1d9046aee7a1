// One host connection as the print port's rules see it: where it stands, what it has sent, and
// the jobs cut from it that wait to be handed on. The sockets are the loop's; this is the record.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/printport/framing.h"

namespace ostrelle::printport {

using Time = std::chrono::steady_clock::time_point;
using ConnId = uint64_t;  // accept order, from 1

// The host part of a peer's address (an IPv4 address mapped into IPv6 counts as IPv4).
struct Host {
    int family = 0;
    std::array<uint8_t, 16> addr{};
    auto operator<=>(const Host&) const = default;
};

enum class Phase {
    Waiting,  // accepted past the ceiling: not read until a place comes free
    Reading,  // served
    Closing,  // made room: our end is shut, and what the host still sends is read for a while
    // Nothing more is read (its host ended, reset, was refused or cut, or the port stopped it);
    // its record stays until its jobs have gone on, counted against the bound of jobs, not the
    // places.
    Done,
};

struct Connection {
    ConnId id = 0;
    Host host;
    std::string source;  // "host:port"
    // Set through Reception::setPhase only, which keeps the count of places.
    Phase phase = Phase::Waiting;
    bool placed = false;  // counted among the places
    // The place it is counted in: its phase's, but one Done with bytes not yet cut into jobs
    // still takes a served one (those bytes count against no bound of jobs).
    enum class Seat { None, Served, Waiting, Closing, Done } seat = Seat::None;
    Stream stream;
    Opening opening = Opening::Undecided;

    // heard: its last bytes that were not white space; heldAt: the last time the port held it back
    // (bytes unread, jobs waiting), which its idle time does not count.
    Time accepted{}, heard{}, heldAt{}, lastData{}, jobStart{}, closingUntil{};
    bool spoke = false;    // it has sent more than white space
    bool unread = true;    // bytes, or the end, may wait to be read (new ones mostly have some)
    bool finSeen = false;  // its host has ended its stream (it may still have bytes unread)
    // When its host ended its stream (or the port began to stop it), on the port's own count of
    // events; 0 while it has not.
    uint64_t endedStamp = 0, acceptStamp = 0;
    // When it began to hold up its host's later connections (see Ordering), 0 while it does not.
    uint64_t holdingSince = 0;
    // Why the port ended it while its last job was unfinished: that job carries it.
    std::string endReason;

    // A refused connection's refusal waits to be handed on in its turn, like a job.
    bool refusal = false;
    int64_t refusedBytes = 0;
    bool queued = false;  // in the port's list of connections with something to hand on
    // The last job waiting is the one the port ended: it carries endReason.
    bool lastJobEnded = false;
    // What follows its last cut is to be a job once there is room for one more.
    bool restDue = false;
    // Nothing more is read, and its socket closes once the queries it sent are all answered:
    // those behind jobs not cut yet are answered when the jobs are.
    bool closeDue = false;
    // Waiting, with nothing but white space unread: it has not come with anything to send.
    bool blankWaiting = false;
    // Stopping: the port stops, and reads what it had delivered then (stopQuota) and no more; one
    // that had delivered nothing is read until its host ends it, or until stopUntil.
    bool stopping = false;
    size_t stopQuota = 0;
    bool stopToEnd = false;
    Time stopUntil{};

    bool open() const { return phase != Phase::Done; }
    // HoldsPartOfJob: what it has sent since its last cut is more than white space and queries.
    bool holdsPartOfJob() const { return stream.RestHoldsFormat(); }
    // HasJobs: jobs (or its refusal) wait to be handed on, or are still to be cut from what it sent.
    bool hasJobs() const { return stream.Jobs() > 0 || stream.Blocked() || refusal || restDue; }
    // ComesWithWork: waiting for a place with something unread that is not white space.
    bool comesWithWork() const { return phase == Phase::Waiting && unread && !blankWaiting; }
};

}  // namespace ostrelle::printport

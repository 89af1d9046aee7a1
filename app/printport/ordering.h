// Which connection's jobs go before which. Within a connection, jobs go in the order they were
// sent. Between connections they go in the order they were cut, except that a connection's jobs
// follow those of its own host's earlier connections that were holding up when it came, until
// they no longer do (a host that downloads a graphic on one connection and recalls it on the next
// gets its recall second; connections a host opens side by side before sending go their own
// ways), and
// those of any connection whose host had ended its stream before it came and whose bytes are not
// all handed on (they came first, whoever follows; one that itself waits for its own host's
// earlier connection holds up no other host). A connection that only asks for status, or holds
// only finished jobs already cut, holds up nobody.
#pragma once
#include <map>
#include <set>
#include <utility>

#include "app/printport/connection.h"

namespace ostrelle::printport {

using Connections = std::map<ConnId, Connection>;

// HoldsUp: a later connection of the same host must wait for this one: it may have bytes unread
// (other than white space seen while it waits), it holds jobs not yet handed on, or it holds part
// of a job.
bool HoldsUp(const Connection& c);

// Through: nothing more of it will be read or handed on.
bool Through(const Connection& c);

class Ordering {
public:
    // Ended: its host has ended its stream (its endedStamp is set). Gone: it is through and
    // forgotten. Touch: something of it changed; `stamp` is the port's count of events, which
    // marks when it began to hold up.
    void Ended(const Connection& c);
    void Touch(Connection& c, uint64_t stamp);
    void Gone(const Connection& c);
    void Clear();

    // Blocked: the connection's jobs must wait.
    bool Blocked(const Connection& c, const Connections& all) const;

private:
    bool heldByOwnHost(const Connection& c, const Connections& all) const;

    // Each host's connections that hold up, by when they began to; those whose hosts ended them,
    // by when.
    std::map<Host, std::set<std::pair<uint64_t, ConnId>>> holding_;
    std::set<std::pair<uint64_t, ConnId>> ended_;
};

}  // namespace ostrelle::printport

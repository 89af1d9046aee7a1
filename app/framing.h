// How the print server cuts one connection's stream as it arrives: a host query is answered once
// its three bytes are in, and everything up to the last "^XZ" read so far is one job.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrelle {

// A stream that holds this much without a "^XZ" is handed on as it is.
inline constexpr size_t MaxPendingJob = size_t{64} << 20;

// BlankJob: empty, or white space only (ASCII and Unicode); such bytes are never handed on.
bool BlankJob(std::string_view data);

// LastFormatEnd is the position just after the last "^XZ" (X and Z in either case) that starts
// at or after `from`, or 0.
size_t LastFormatEnd(std::string_view p, size_t from);

// FrameReceived scans pending after a read: its first `before` bytes were scanned by the previous
// call. It calls query("~HI" or "~HS") for each query (H, I and S in either case) whose last byte
// came in with this read, then job(bytes) with everything up to the last "^XZ" (or with all of
// it at MaxPendingJob) unless those bytes are blank, and erases what it handed on. True when
// bytes were taken out of pending.
template <class Query, class Job>
bool FrameReceived(std::string& pending, size_t before, Query&& query, Job&& job) {
    // Starting two bytes back finds a query or a "^XZ" split between reads; everything earlier
    // was scanned before, and held no "^XZ" since it would have been cut.
    const size_t from = before >= 2 ? before - 2 : 0;
    for (size_t j = from; j + 2 < pending.size(); ++j) {
        const void* hit = memchr(pending.data() + j, '~', pending.size() - 2 - j);
        if (!hit) break;
        j = static_cast<const char*>(hit) - pending.data();
        char h = pending[j + 1], k = pending[j + 2];
        if (h != 'H' && h != 'h') continue;
        std::string_view q;
        if (k == 'I' || k == 'i') q = "~HI";
        if (k == 'S' || k == 's') q = "~HS";
        if (!q.empty()) query(q);
    }
    auto handOn = [&](std::string_view b) {
        if (!BlankJob(b)) job(b);
    };
    if (size_t end = LastFormatEnd(pending, from); end > 0) {
        handOn(std::string_view(pending).substr(0, end));
        pending.erase(0, end);
        return true;
    }
    if (pending.size() >= MaxPendingJob) {
        handOn(pending);
        pending.clear();
        return true;
    }
    return false;
}

}  // namespace ostrelle

// How the print server cuts one connection's stream as it arrives: a host query is answered once
// its three bytes are in, and everything up to the last "^XZ" read so far is handed on, in jobs of
// at most MaxJobFormats formats. It also tells a stream that opens as an HTTP request.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrelle {

// A stream that holds this much without a "^XZ" is handed on as it is.
inline constexpr size_t MaxPendingJob = size_t{64} << 20;

// A job holds at most this many formats (no more than a job keeps labels), so a batch of any
// size is rendered whole, in jobs that follow one another, wherever the reads end.
inline constexpr size_t MaxJobFormats = 500;

// BlankJob: empty, or white space only (ASCII and Unicode); such bytes are never handed on.
bool BlankJob(std::string_view data);

// NextFormatEnd is the position just after the first "^XZ" (X and Z in either case) that starts
// at or after `from`, or npos.
size_t NextFormatEnd(std::string_view p, size_t from);

// How a connection's stream opens: as print data, as an HTTP request line (a method in capitals,
// a target and "HTTP/1.x" up to the line's end), or not known yet because the bytes so far could
// still become one.
enum class Opening { Print, HTTP, Undecided };
Opening OpeningOf(std::string_view start);

// FrameReceived scans pending after a read: its first `before` bytes were scanned by the previous
// call. It calls query("~HI" or "~HS") for each query (H, I and S in either case) whose last byte
// came in with this read, and job(bytes) for everything up to the last "^XZ", cut after every
// MaxJobFormats-th format (or with all of it at MaxPendingJob) unless those bytes are blank, and
// erases what it handed on. The formats complete before a query are handed on before it is
// answered: a host that has the answer knows they are in, ahead of what it sends next, on this
// connection or another. True when bytes were taken out of pending.
template <class Query, class Job>
bool FrameReceived(std::string& pending, size_t before, Query&& query, Job&& job) {
    const std::string_view p(pending);
    // Starting two bytes back finds a query or a "^XZ" split between reads; everything earlier
    // was scanned before, and held no "^XZ" since it would have been cut.
    const size_t from = before >= 2 ? before - 2 : 0;
    size_t start = 0, last = 0, formats = 0;
    auto handOn = [&](size_t end) {
        const std::string_view b = p.substr(start, end - start);
        if (!BlankJob(b)) job(b);
        start = end;
        formats = 0;
    };
    size_t end = NextFormatEnd(p, from);
    auto formatsUpTo = [&](size_t upto) {
        for (; end != std::string_view::npos && end <= upto; end = NextFormatEnd(p, end)) {
            last = end;
            if (++formats == MaxJobFormats) handOn(end);
        }
    };
    for (size_t j = from; j + 2 < pending.size(); ++j) {
        const void* hit = memchr(pending.data() + j, '~', pending.size() - 2 - j);
        if (!hit) break;
        j = static_cast<const char*>(hit) - pending.data();
        char h = pending[j + 1], k = pending[j + 2];
        if (h != 'H' && h != 'h') continue;
        std::string_view q;
        if (k == 'I' || k == 'i') q = "~HI";
        if (k == 'S' || k == 's') q = "~HS";
        if (q.empty()) continue;
        formatsUpTo(j);
        if (last > start) handOn(last);
        query(q);
    }
    formatsUpTo(std::string_view::npos);
    if (last > start) handOn(last);
    if (last > 0) {
        pending.erase(0, last);
        return true;
    }
    if (pending.size() >= MaxPendingJob) {
        handOn(pending.size());
        pending.clear();
        return true;
    }
    return false;
}

}  // namespace ostrelle

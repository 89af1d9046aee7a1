// How the print port cuts one connection's stream as it arrives: a host query is answered once
// its three bytes are in; everything up to the last "^XZ" read so far is a job, in jobs of at most
// MaxJobFormats formats, and the formats complete before a query form a job of their own ahead of
// it. The bytes stay in the stream's buffer until their job is handed on, so that what the port
// holds is counted in one place. It also tells a stream that opens as an HTTP request.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace ostrelle::printport {

// A stream that holds this much without a "^XZ" is handed on as it is.
inline constexpr size_t MaxPendingJob = size_t{64} << 20;

// A job holds at most this many formats (no more than a job keeps labels), so a batch of any size
// is rendered whole, in jobs that follow one another, wherever the reads end.
inline constexpr size_t MaxJobFormats = 500;

// BlankJob: empty, or white space only (ASCII and Unicode); such bytes are never handed on.
bool BlankJob(std::string_view data);

// How a connection's stream opens: as print data, as an HTTP request (a method a browser sends, a
// space and a request target), as a TLS handshake (a handshake record of TLS 1.0 to 1.3, or SSL
// 3.0: 0x16 0x03 0x00-0x04), or not known yet because the bytes so far could still become one.
// The last two are refused whole: nothing in them is a host's print data.
enum class Opening { Print, HTTP, TLS, Undecided };
Opening OpeningOf(std::string_view start);
inline bool Refused(Opening o) { return o == Opening::HTTP || o == Opening::TLS; }

// The query a host asks at the start of `p`, "~HI" or "~HS" (H, I and S in either case), or empty.
std::string_view QueryAt(std::string_view p);

// HoldsQuery: the bytes hold a host query.
bool HoldsQuery(std::string_view p);

// QueriesOnly: white space and whole host queries, nothing else. A host that sends only these
// (a status monitor) is answered and meant nothing to be printed: they are never handed on.
bool QueriesOnly(std::string_view data);

class Stream {
public:
    // Append takes bytes read from the connection.
    void Append(std::string_view bytes);

    // Scan goes over the bytes not scanned yet: it calls query("~HI" or "~HS") for each query and
    // cuts the jobs they hold, at most maxJobs of them; past that it stops before the next cut, and
    // the rest waits for the next call. A query whose last byte has not come yet waits too.
    template <class Query>
    size_t Scan(size_t maxJobs, Query&& query);

    // CutRest makes what follows the last cut a job (at silence, at the end of the stream, or when
    // the port ends the connection), unless it holds only white space and queries; a query not
    // yet whole is a part of it.
    // Not while Blocked.
    void CutRest();

    // Jobs: cut and not yet handed on, oldest first. PopJob drops the oldest.
    size_t Jobs() const { return jobs_.size(); }
    std::string_view FirstJob() const;
    void PopJob();

    // Blocked: the last Scan stopped for want of room for another job; what is left waits for it.
    bool Blocked() const { return blocked_; }
    // Rest: what follows the last cut (scanned or not).
    std::string_view Rest() const { return std::string_view(buf_).substr(start_); }
    // RestHoldsFormat: the rest holds more than white space and host queries: part of a job.
    bool RestHoldsFormat() const;
    bool RestQueriesOnly() const;
    // Held: the bytes the stream holds, jobs waiting among them.
    size_t Held() const { return buf_.size() - head_; }
    size_t Size() const { return buf_.size(); }

private:
    bool cut(size_t end);
    void compact();

    std::string buf_;
    size_t head_ = 0;     // bytes before it are handed on (or were blank)
    size_t scanned_ = 0;  // bytes before it are scanned
    size_t start_ = 0;    // the job being gathered begins here
    size_t lastEnd_ = 0;  // end of its last complete format (start_ when none)
    size_t formats_ = 0;  // its complete formats
    bool blocked_ = false;
    std::deque<std::pair<size_t, size_t>> jobs_;
    // What is known of the rest: [start_, plainTo_) is white space and queries only, unless unplain_.
    mutable size_t plainStart_ = 0, plainTo_ = 0;
    mutable bool unplain_ = false;
};

template <class Query>
size_t Stream::Scan(size_t maxJobs, Query&& query) {
    const char* p = buf_.data();
    const size_t n = buf_.size();
    size_t made = 0;
    size_t pos = scanned_;
    // The next "^" and "~" at or after pos, each looked for again only once passed, so that a
    // stream rich in one and poor in the other is still read once.
    auto find = [&](char c) {
        const void* hit = memchr(p + pos, c, n - pos);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
    };
    size_t caret = find('^'), tilde = find('~');
    blocked_ = false;
    while (pos < n) {
        if (caret < pos) caret = find('^');
        if (tilde < pos) tilde = find('~');
        const size_t j = std::min(caret, tilde);
        if (j == n) {
            pos = n;
            break;
        }
        if (j + 2 >= n) {  // its command's letters have not come yet
            pos = j;
            break;
        }
        const char a = static_cast<char>(p[j + 1] | 0x20), b = static_cast<char>(p[j + 2] | 0x20);
        if (p[j] == '^' && a == 'x' && b == 'z') {
            if (formats_ + 1 == MaxJobFormats && made == maxJobs) {
                blocked_ = true;
                pos = j;
                break;
            }
            ++formats_;
            lastEnd_ = j + 3;
            if (formats_ == MaxJobFormats && cut(j + 3)) ++made;
            pos = j + 3;
            continue;
        }
        if (p[j] == '~' && a == 'h' && (b == 'i' || b == 's')) {
            // The formats before a query are in before it is answered: a host that has the answer
            // may count on them, ahead of what it sends next on any connection.
            if (lastEnd_ > start_) {
                if (made == maxJobs) {
                    blocked_ = true;
                    pos = j;
                    break;
                }
                if (cut(lastEnd_)) ++made;
            }
            query(b == 'i' ? std::string_view("~HI") : std::string_view("~HS"));
            pos = j + 3;
            continue;
        }
        pos = j + 1;
    }
    scanned_ = pos;
    if (blocked_) {
        compact();
        return made;
    }
    const bool endCut = lastEnd_ > start_;
    const bool wholeCut = !endCut && n - start_ >= MaxPendingJob;
    if ((endCut || wholeCut) && made == maxJobs) {
        blocked_ = true;
        return made;
    }
    if (endCut && cut(lastEnd_)) ++made;
    if (wholeCut) {
        scanned_ = n;
        if (cut(n)) ++made;
    }
    compact();
    return made;
}

}  // namespace ostrelle::printport

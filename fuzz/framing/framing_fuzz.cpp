// The print server's framing and host-query scan, fed the input in reads of random sizes with
// silences between some of them, exactly as a connection's task drives it. Every byte must reach
// exactly one job or a blank piece, in order; jobs must end at a "^XZ" and hold at most
// MaxJobFormats formats, what is left must hold none, and every query must be answered once,
// whatever the reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/framing.h"

using namespace ostrelle;

namespace {

bool isFormatEnd(std::string_view s, size_t i) {
    return i + 3 <= s.size() && s[i] == '^' && (s[i + 1] == 'X' || s[i + 1] == 'x') &&
           (s[i + 2] == 'Z' || s[i + 2] == 'z');
}

size_t formatEnds(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (isFormatEnd(s, i)) ++n;
    return n;
}

// The queries of one stretch of stream between silences, read naively.
void queriesIn(std::string_view s, std::vector<std::string>& out) {
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] != '~' || (s[i + 1] != 'H' && s[i + 1] != 'h')) continue;
        char k = s[i + 2];
        if (k == 'I' || k == 'i') out.emplace_back("~HI");
        if (k == 'S' || k == 's') out.emplace_back("~HS");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    // The read sizes and silences come from the input, so a mutation moves them too.
    uint32_t rng = 2166136261u;
    for (size_t i = 0; i < size && i < 8; ++i) rng = (rng ^ data[size - 1 - i]) * 16777619u;
    auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };

    std::string pending;
    size_t consumed = 0, appended = 0, segment = 0;
    std::vector<std::string> queries, expected;
    // Jobs handed on by one call follow one another from the start of what was pending.
    auto takeJob = [&](std::string_view job) {
        if (BlankJob(job) || job != stream.substr(consumed, job.size())) abort();
        consumed += job.size();
    };
    auto silence = [&] {
        if (!BlankJob(pending)) takeJob(pending);
        else consumed += pending.size();
        pending.clear();
        queriesIn(stream.substr(segment, appended - segment), expected);
        segment = appended;
    };
    while (appended < size) {
        uint32_t r = next();
        size_t n = (r & 0x300) == 0x300 ? 1 + r % 65536 : 1 + r % 16;
        n = std::min(n, size - appended);
        const size_t before = pending.size();
        pending.append(stream.substr(appended, n));
        appended += n;
        const size_t start = consumed;
        bool last = false;
        FrameReceived(
            pending, before,
            [&](std::string_view q) {
                queries.emplace_back(q);
                last = false;
            },
            [&](std::string_view job) {
                // Only the last job of a read, or one a query follows, may hold fewer formats
                // than the limit.
                if (last) abort();
                takeJob(job);
                if (job.size() < 3 || !isFormatEnd(job, job.size() - 3)) abort();
                size_t n = formatEnds(job);
                if (n == 0 || n > MaxJobFormats) abort();
                last = n < MaxJobFormats;
            });
        if (consumed != appended - pending.size() && consumed != start) abort();
        consumed = appended - pending.size();
        if (pending != stream.substr(consumed, appended - consumed)) abort();
        if (formatEnds(pending) != 0) abort();  // what stays holds no complete "^XZ"
        if ((next() & 15) == 0) silence();
    }
    silence();
    if (queries != expected) abort();
    return 0;
}

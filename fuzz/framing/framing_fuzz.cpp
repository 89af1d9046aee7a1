// The print port's framing and host-query scan, fed the input in reads of random sizes with
// silences between some of them, and with room for a random number of jobs at a time, as the
// port drives it. Every byte must reach exactly one job, in order, or lie between jobs in white
// space and queries alone, which make none; jobs must end at a "^XZ" and hold at most
// MaxJobFormats formats, what is left once all is cut must hold none, and every query must be
// answered once, whatever the reads and the room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/printport/framing.h"

using namespace ostrelle::printport;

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
    // The read sizes, silences and room come from the input, so a mutation moves them too.
    uint32_t rng = 2166136261u;
    for (size_t i = 0; i < size && i < 8; ++i) rng = (rng ^ data[size - 1 - i]) * 16777619u;
    auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };

    Stream st;
    size_t consumed = 0, appended = 0, segment = 0;
    std::vector<std::string> queries, expected;
    // Jobs follow one another in the stream, with only white space and queries between them.
    auto takeJobs = [&](bool cutRest) {
        while (st.Jobs() > 0) {
            std::string_view job = st.FirstJob();
            const size_t at = stream.find(job, consumed);
            if (QueriesOnly(job) || at == std::string_view::npos || !QueriesOnly(stream.substr(consumed, at - consumed)))
                abort();
            if (!cutRest || st.Jobs() > 1) {
                if (job.size() < 3 || !isFormatEnd(job, job.size() - 3)) abort();
                size_t n = formatEnds(job);
                if (n == 0 || n > MaxJobFormats) abort();
            }
            consumed = at + job.size();
            st.PopJob();
        }
    };
    auto scan = [&] {
        // As the port does: cut what there is room for, hand it on, and go on while blocked.
        for (int rounds = 0;; ++rounds) {
            const size_t room = (next() & 3) == 0 ? 1 + next() % 3 : SIZE_MAX;
            st.Scan(room, [&](std::string_view q) { queries.emplace_back(q); });
            takeJobs(false);
            if (!st.Blocked()) break;
            if (rounds > 100000) abort();
        }
    };
    auto silence = [&] {
        st.CutRest();
        takeJobs(true);
        if (!QueriesOnly(stream.substr(consumed, appended - consumed)) || st.Held() != 0) abort();
        consumed = appended;
        queriesIn(stream.substr(segment, appended - segment), expected);
        segment = appended;
    };
    while (appended < size) {
        uint32_t r = next();
        size_t n = (r & 0x300) == 0x300 ? 1 + r % 65536 : 1 + r % 16;
        n = std::min(n, size - appended);
        st.Append(stream.substr(appended, n));
        appended += n;
        scan();
        if (st.Rest() != stream.substr(appended - st.Rest().size(), st.Rest().size())) abort();
        if (formatEnds(st.Rest()) != 0) abort();  // what stays holds no complete "^XZ"
        if ((next() & 15) == 0) silence();
    }
    silence();
    if (queries != expected) abort();
    return 0;
}

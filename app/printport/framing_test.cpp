/*
 * Feeds byte strings through a Stream and compares what comes out: the jobs, the queries reported
 * and the bytes left over. Tests of arriving data go through feed, which appends a read, scans it
 * and pops the jobs before the next read; the others call Scan, PopJob and CutRest themselves,
 * where the moment of each call matters. Expected jobs are whole byte strings, so a lost, repeated
 * or reordered byte shows up. OpeningOf and BlankJob keep no state and are checked from plain
 * tables of inputs.
 */
#include "app/printport/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelle::printport {
namespace {

// The outcome of one feed. It owns copies of everything, because FirstJob and Rest return views
// into the stream's buffer, which PopJob may move and which ends with feed.
struct Framed {
    std::vector<std::string> jobs, queries;
    std::string left;
};

// feed hands the stream on in reads cut at the given positions, as a connection receives it, and
// takes each job as soon as it is cut; maxJobs bounds the jobs one scan may cut.
Framed feed(std::string_view stream, const std::vector<size_t>& cuts, size_t maxJobs = SIZE_MAX) {
    Framed f;
    Stream s;
    size_t at = 0;
    auto take = [&] {
        // A scan bounded by maxJobs may stop Blocked with bytes still to go over, so it is called
        // again once its jobs are popped. With maxJobs of 1 or more, a blocked scan has cut at
        // least one job, so a scan that leaves none waiting has nothing more to cut. With 0 the
        // loop would end at once, whatever the stream holds.
        for (;;) {
            s.Scan(maxJobs, [&](std::string_view q) { f.queries.emplace_back(q); });
            if (s.Jobs() == 0) break;
            while (s.Jobs() > 0) {
                f.jobs.emplace_back(s.FirstJob());
                s.PopJob();
            }
        }
    };
    // Positions count from the start of the stream, not from the last read, and must ascend: an
    // end before `at` would wrap the unsigned length and append all that remains.
    auto read = [&](size_t end) {
        s.Append(stream.substr(at, end - at));
        at = end;
        take();
    };
    for (size_t c : cuts) read(c);
    read(stream.size());
    // CutRest is not called here, so this keeps an unfinished format, blank bytes and also queries
    // already answered: a query's bytes are reported but not taken out of the stream.
    f.left = std::string(s.Rest());
    return f;
}

// Counts "^XZ" in either case; the 0x20 bit folds the letters to lower case, as Scan does.
// Comparing p + 3 with the size, not p with size - 3, keeps input under three bytes from wrapping.
size_t formatsIn(std::string_view j) {
    size_t n = 0;
    for (size_t p = 0; p + 3 <= j.size(); ++p)
        if (j[p] == '^' && (j[p + 1] | 0x20) == 'x' && (j[p + 2] | 0x20) == 'z') ++n;
    return n;
}

TEST(Framing, EverySplitOfAStreamFramesAlike) {
    struct Case {
        std::string_view stream;
        std::vector<std::string> jobs, queries;
        std::string_view left;
    };
    const Case cases[] = {
        {"^XA^FDa^FS^XZ", {"^XA^FDa^FS^XZ"}, {}, ""},
        {"~HS^xa^xz~hi", {"~HS^xa^xz"}, {"~HS", "~HI"}, "~hi"},
        {"^XA^FD~HS^FS^XZtail", {"^XA^FD~HS^FS^XZ"}, {"~HS"}, "tail"},
        {" \r\n^XZ", {" \r\n^XZ"}, {}, ""},
        {"~H~HX~HSS^X^Z", {}, {"~HS"}, "~H~HX~HSS^X^Z"},
        {"^XA^XZ  \r\n", {"^XA^XZ"}, {}, "  \r\n"},
    };
    for (const auto& c : cases) {
        // Whole, then cut once at every position, then one byte a read.
        std::vector<std::vector<size_t>> splits{{}};
        // Position 0 is left out: it would only add an empty read before the whole stream.
        for (size_t i = 1; i < c.stream.size(); ++i) splits.push_back({i});
        std::vector<size_t> bytes;
        for (size_t i = 1; i < c.stream.size(); ++i) bytes.push_back(i);
        splits.push_back(bytes);
        for (const auto& cuts : splits) {
            // A bound of 1 makes Scan stop and resume between jobs, while SIZE_MAX never blocks;
            // both must frame alike.
            for (size_t maxJobs : {size_t{1}, SIZE_MAX}) {
                Framed f = feed(c.stream, cuts, maxJobs);
                std::string where = std::string(c.stream) + " cut " + std::to_string(cuts.size());
                // A split "^XZ" ends the job at the read that completes it, so only the bytes matter.
                std::string joined, want;
                for (const auto& j : f.jobs) joined += j;
                for (const auto& j : c.jobs) want += j;
                EXPECT_EQ(joined, want) << where;
                EXPECT_EQ(f.queries, c.queries) << where;
                EXPECT_EQ(f.left, c.left) << where;
            }
        }
    }
}

// A host that has the answer to a query may go on on another connection: the formats it
// completed before asking are a job of their own, cut before it is answered, and those after it
// are not.
TEST(Framing, AQueryComesAfterTheFormatsBeforeIt) {
    struct Case {
        std::string_view stream;
        std::vector<std::string> jobs;
        // For each query in turn, how many jobs had been cut when it was reported. In the first
        // case "~HS" comes after one job and "~hi" after two.
        std::vector<size_t> jobsBeforeQuery;
        std::string_view left;
    };
    // A query's bytes stay with the format after it, as the printer sees them.
    const Case cases[] = {
        {"^XA^FDa^FS^XZ~HS^XA^FDb^FS^XZ~hi", {"^XA^FDa^FS^XZ", "~HS^XA^FDb^FS^XZ"}, {1, 2}, "~hi"},
        {"^XA^FD~HS^FS^XZ", {"^XA^FD~HS^FS^XZ"}, {0}, ""},
        {"^XA^XZ^XA^XZ~HS", {"^XA^XZ^XA^XZ"}, {1}, "~HS"},
        {"  ~HS^XA^XZ", {"  ~HS^XA^XZ"}, {0}, ""},
    };
    for (const auto& c : cases) {
        for (size_t maxJobs : {size_t{1}, SIZE_MAX}) {
            Stream s;
            s.Append(c.stream);
            std::vector<std::string> jobs;
            std::vector<size_t> before;
            for (;;) {
                // Jobs already taken plus those still waiting, so the count is the same whether
                // maxJobs lets one scan cut both jobs or makes it stop before the second.
                s.Scan(maxJobs, [&](std::string_view) { before.push_back(jobs.size() + s.Jobs()); });
                if (s.Jobs() == 0) break;
                while (s.Jobs() > 0) {
                    jobs.emplace_back(s.FirstJob());
                    s.PopJob();
                }
            }
            EXPECT_EQ(jobs, c.jobs) << c.stream;
            EXPECT_EQ(before, c.jobsBeforeQuery) << c.stream;
            EXPECT_EQ(s.Rest(), c.left) << c.stream;
        }
    }
}

TEST(Framing, JobsHoldAtMostFiveHundredFormatsWhereverTheReadsEnd) {
    std::string stream;
    for (int i = 0; i < 1234; ++i) stream += "^XA^FD" + std::to_string(i) + "^FS^xz";
    stream += "^XA^FDtail";
    // Besides the single read, the cuts fall inside the first format, around a one-byte read, and
    // inside the unfinished tail. A read's end also ends a job, so the number of jobs differs from
    // split to split and only the totals are compared. In one read the 1234 formats make jobs of
    // 500, 500 and 234.
    for (const std::vector<size_t>& cuts :
         std::vector<std::vector<size_t>>{{}, {7}, {4000, 4001, 9000}, {stream.size() - 2}}) {
        Framed f = feed(stream, cuts);
        std::string joined;
        size_t formats = 0;
        for (const auto& j : f.jobs) {
            size_t n = formatsIn(j);
            EXPECT_GE(n, 1u);
            EXPECT_LE(n, MaxJobFormats);
            formats += n;
            joined += j;
        }
        EXPECT_EQ(formats, 1234u) << cuts.size();
        // Jobs and rest joined must give back the stream byte for byte, in order.
        EXPECT_EQ(joined + f.left, stream) << cuts.size();
        EXPECT_EQ(f.left, "^XA^FDtail") << cuts.size();
    }
    // One read of them all: as few jobs as the limit allows.
    EXPECT_EQ(feed(stream, {}).jobs.size(), 3u);
}

TEST(Framing, AScanCutsNoMoreJobsThanItMayAndGoesOnWhereItStopped) {
    std::string stream;
    for (int i = 0; i < 50; ++i) stream += "^XA^FD" + std::to_string(i) + "^FS^XZ~HI";
    Stream s;
    s.Append(stream);
    std::vector<std::string> queries;
    auto q = [&](std::string_view x) { queries.emplace_back(x); };
    // With no room at all, the scan passes the first "^XZ" but stops at the "~HI" behind it, since
    // that format would have to be cut first.
    EXPECT_EQ(s.Scan(0, q), 0u);
    EXPECT_TRUE(s.Blocked());
    EXPECT_TRUE(queries.empty()) << "a query waits behind the job before it";
    EXPECT_EQ(s.Scan(20, q), 20u);
    EXPECT_EQ(s.Jobs(), 20u);
    EXPECT_EQ(queries.size(), 20u);
    EXPECT_TRUE(s.Blocked());
    while (s.Jobs() > 0) s.PopJob();
    // The scan resumes at the query it stopped before and cuts the remaining 30 jobs. Each job
    // after the first begins with the "~HI" answered before it, so only the last one is left as
    // the rest.
    EXPECT_EQ(s.Scan(100, q), 30u);
    EXPECT_FALSE(s.Blocked());
    EXPECT_EQ(queries.size(), 50u);
    while (s.Jobs() > 0) s.PopJob();
    EXPECT_EQ(s.Rest(), "~HI");
    EXPECT_EQ(s.Held(), 3u);
}

TEST(Framing, TheRestIsCutAtSilenceAndSaysWhetherItHoldsPartOfAJob) {
    struct Case {
        std::string_view stream;
        // What RestHoldsFormat says after the scan and before CutRest. A lone "~H" gives false, as
        // it may still become a query, yet CutRest makes it a job because it is not a whole one.
        bool partOfJob;
        std::vector<std::string> jobs;  // after CutRest
    };
    const Case cases[] = {
        {"", false, {}},
        {" \r\n", false, {}},
        {"~HS", false, {}},
        {"~hs\r\n~HI ~HS", false, {}},
        {"~H", false, {"~H"}},
        {"~HSx", true, {"~HSx"}},
        {"^XA^FO10,10^FDa", true, {"^XA^FO10,10^FDa"}},
        {"^XA^XZ~HS^XA", true, {"^XA^XZ", "~HS^XA"}},
        {"^XA^XZ~HS", false, {"^XA^XZ"}},
        {"~DGR:A,2,1,FF", true, {"~DGR:A,2,1,FF"}},
        {"\xe3\x80\x80", false, {}},
    };
    for (const auto& c : cases) {
        Stream s;
        s.Append(c.stream);
        // The scan has to come before CutRest, which cuts everything after the last cut as one
        // job: without it "^XA^XZ~HS^XA" would give one job, not two.
        s.Scan(SIZE_MAX, [](std::string_view) {});
        std::vector<std::string> jobs;
        while (s.Jobs() > 0) {
            jobs.emplace_back(s.FirstJob());
            s.PopJob();
        }
        EXPECT_EQ(s.RestHoldsFormat(), c.partOfJob) << c.stream;
        s.CutRest();
        while (s.Jobs() > 0) {
            jobs.emplace_back(s.FirstJob());
            s.PopJob();
        }
        EXPECT_EQ(jobs, c.jobs) << c.stream;
        // Blank bytes and queries that make no job are dropped by CutRest as well, so nothing
        // stays held.
        EXPECT_EQ(s.Held(), 0u) << c.stream;
    }
}

TEST(Framing, ALongStreamIsHeldOnlyForWhatIsNotHandedOn) {
    Stream s;
    const std::string format = "^XA^FO10,10^GB100,100,3^FS^XZ";
    size_t jobs = 0;
    for (int i = 0; i < 20000; ++i) {
        s.Append(format);
        // These six bytes stay behind after the scan and open the next read's job, which is then
        // 35 bytes long instead of 29.
        if (i % 7 == 0) s.Append("^XA^FD");  // a format split between reads
        s.Scan(SIZE_MAX, [](std::string_view) {});
        while (s.Jobs() > 0) {
            EXPECT_GE(formatsIn(s.FirstJob()), 1u);
            ++jobs;
            s.PopJob();
        }
        // Once the jobs are popped only 0 or 6 bytes should remain, well under the bound of 64.
        // Held leaves out handed-on bytes that the buffer has not yet erased.
        ASSERT_LT(s.Held(), 2 * format.size() + 6);
    }
    EXPECT_GT(jobs, 10000u);
}

TEST(Framing, TellsAnHTTPRequestFromPrintData) {
    struct Case {
        std::string_view start;
        Opening want;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\n", Opening::HTTP},
        {"GET /status?x=1 HTTP/1.0\n", Opening::HTTP},
        {"GET /", Opening::HTTP},
        {"HEAD /x", Opening::HTTP},
        {"OPTIONS /", Opening::HTTP},
        {"PUT /", Opening::HTTP},
        {"DELETE /", Opening::HTTP},
        {"PATCH /", Opening::HTTP},
        {"GET http://127.0.0.1:9100/ HTTP/1.1\r\n", Opening::HTTP},
        {"", Opening::Undecided},
        {"P", Opening::Undecided},
        {"POST", Opening::Undecided},
        {"POST ", Opening::Undecided},
        {"GET htt", Opening::Undecided},
        {"^XA^FDGET / HTTP/1.1\r\n", Opening::Print},
        {"~HS", Opening::Print},
        {" GET / HTTP/1.1\r\n", Opening::Print},
        {"\r\n^XA", Opening::Print},
        {"CT~~CD,~CC^~CT~", Opening::Print},
        {"get / HTTP/1.1\r\n", Opening::Print},
        {"GET  / HTTP/1.1\r\n", Opening::Print},
        {"GETS /", Opening::Print},
        {"GET ftp://x", Opening::Print},
        {"Hello printer", Opening::Print},
    };
    for (const auto& c : cases) EXPECT_EQ(OpeningOf(c.start), c.want) << c.start;
    // Whatever the length of the target.
    for (size_t n : {size_t{8 << 10}, size_t{64 << 10}, size_t{1 << 20}})
        EXPECT_EQ(OpeningOf("GET /" + std::string(n, 'a')), Opening::HTTP) << n;
}

TEST(Framing, BlankBytesAreNotAJob) {
    EXPECT_TRUE(BlankJob(""));
    // One-, two- and three-byte white space together, so each character must be stepped over by
    // its full length.
    EXPECT_TRUE(BlankJob(" \t\r\n\xe2\x80\x83\xc2\xa0\xe3\x80\x80"));
    EXPECT_FALSE(BlankJob("\xa0"));  // a lone byte is not UTF-8 space
    EXPECT_FALSE(BlankJob(" x "));
    EXPECT_EQ(feed("  \r\n^XZ", {}).jobs, std::vector<std::string>{"  \r\n^XZ"});
    // The middle read brings only a line break, which makes no job; it waits as the rest and opens
    // the next one.
    EXPECT_EQ(feed("^XA^XZ\r\n\r\n^XA^XZ", {6, 8}).jobs, (std::vector<std::string>{"^XA^XZ", "\r\n\r\n^XA^XZ"}));
}

}  // namespace
}  // namespace ostrelle::printport

#include "app/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelle {
namespace {

struct Framed {
    std::vector<std::string> jobs, queries;
    std::string left;
};

// feed hands the stream on in reads cut at the given positions, as a connection receives it.
Framed feed(std::string_view stream, const std::vector<size_t>& cuts) {
    Framed f;
    size_t at = 0;
    auto read = [&](size_t end) {
        size_t before = f.left.size();
        f.left.append(stream.substr(at, end - at));
        at = end;
        FrameReceived(
            f.left, before, [&](std::string_view q) { f.queries.emplace_back(q); },
            [&](std::string_view j) { f.jobs.emplace_back(j); });
    };
    for (size_t c : cuts) read(c);
    read(stream.size());
    return f;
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
    };
    for (const auto& c : cases) {
        // Whole, then cut once at every position, then one byte a read.
        std::vector<std::vector<size_t>> splits{{}};
        for (size_t i = 1; i < c.stream.size(); ++i) splits.push_back({i});
        std::vector<size_t> bytes;
        for (size_t i = 1; i < c.stream.size(); ++i) bytes.push_back(i);
        splits.push_back(bytes);
        for (const auto& cuts : splits) {
            Framed f = feed(c.stream, cuts);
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

// A host that has the answer to a query may go on on another connection: the formats it
// completed before asking must be handed on by then, and those after it not yet.
TEST(Framing, AQueryIsAnsweredAfterTheFormatsBeforeIt) {
    struct Case {
        std::string_view stream;
        std::vector<std::string> events;
        std::string_view left;
    };
    // A query's bytes stay with the format after it, as the printer sees them.
    const Case cases[] = {
        {"^XA^FDa^FS^XZ~HS^XA^FDb^FS^XZ~hi",
         {"job ^XA^FDa^FS^XZ", "query ~HS", "job ~HS^XA^FDb^FS^XZ", "query ~HI"},
         "~hi"},
        {"^XA^FD~HS^FS^XZ", {"query ~HS", "job ^XA^FD~HS^FS^XZ"}, ""},
        {"^XA^XZ^XA^XZ~HS", {"job ^XA^XZ^XA^XZ", "query ~HS"}, "~HS"},
        {"  ~HS^XA^XZ", {"query ~HS", "job   ~HS^XA^XZ"}, ""},
    };
    for (const auto& c : cases) {
        std::string pending(c.stream);
        std::vector<std::string> events;
        FrameReceived(
            pending, 0, [&](std::string_view q) { events.push_back("query " + std::string(q)); },
            [&](std::string_view j) { events.push_back("job " + std::string(j)); });
        EXPECT_EQ(events, c.events) << c.stream;
        EXPECT_EQ(pending, c.left) << c.stream;
    }
}

TEST(Framing, JobsHoldAtMostFiveHundredFormatsWhereverTheReadsEnd) {
    std::string stream;
    for (int i = 0; i < 1234; ++i) stream += "^XA^FD" + std::to_string(i) + "^FS^xz";
    stream += "^XA^FDtail";
    for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{}, {7}, {4000, 4001, 9000}, {stream.size() - 2}}) {
        Framed f = feed(stream, cuts);
        std::string joined;
        size_t formats = 0;
        for (const auto& j : f.jobs) {
            size_t n = 0;
            for (size_t p = NextFormatEnd(j, 0); p != std::string::npos; p = NextFormatEnd(j, p)) ++n;
            EXPECT_GE(n, 1u);
            EXPECT_LE(n, MaxJobFormats);
            formats += n;
            joined += j;
        }
        EXPECT_EQ(formats, 1234u) << cuts.size();
        EXPECT_EQ(joined + f.left, stream) << cuts.size();
        EXPECT_EQ(f.left, "^XA^FDtail") << cuts.size();
    }
    // One read of them all: as few jobs as the limit allows.
    EXPECT_EQ(feed(stream, {}).jobs.size(), 3u);
}

TEST(Framing, TellsAnHTTPRequestLineFromPrintData) {
    struct Case {
        std::string_view start;
        Opening want;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\n", Opening::HTTP},
        {"GET /status?x=1 HTTP/1.0\n", Opening::HTTP},
        {"OPTIONS * HTTP/1.1\r\n", Opening::HTTP},
        {"", Opening::Undecided},
        {"P", Opening::Undecided},
        {"POST", Opening::Undecided},
        {"POST /", Opening::Undecided},
        {"POST / HT", Opening::Undecided},
        {"POST / HTTP/1.1", Opening::Undecided},
        {"POST / HTTP/1.1\r", Opening::Undecided},
        {"^XA^FDGET / HTTP/1.1\r\n", Opening::Print},
        {"~HS", Opening::Print},
        {" GET / HTTP/1.1\r\n", Opening::Print},
        {"\r\n^XA", Opening::Print},
        {"CT~~CD,~CC^~CT~", Opening::Print},
        {"get / HTTP/1.1\r\n", Opening::Print},
        {"GET  / HTTP/1.1\r\n", Opening::Print},
        {"GET / HTTP/2.0\r\n", Opening::Print},
        {"GET / HTTP/1.1 extra\r\n", Opening::Print},
        {"GET / HTTP/1.x\r\n", Opening::Print},
        {"GET /a\tb HTTP/1.1\r\n", Opening::Print},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ / HTTP/1.1\r\n", Opening::Print},
    };
    for (const auto& c : cases) EXPECT_EQ(OpeningOf(c.start), c.want) << c.start;
    // A target longer than any request line: print data after all.
    EXPECT_EQ(OpeningOf("GET /" + std::string(10000, 'a')), Opening::Print);
}

TEST(Framing, BlankBytesAreNotAJob) {
    EXPECT_TRUE(BlankJob(""));
    EXPECT_TRUE(BlankJob(" \t\r\n\xe2\x80\x83\xc2\xa0\xe3\x80\x80"));
    EXPECT_FALSE(BlankJob("\xa0"));  // a lone byte is not UTF-8 space
    EXPECT_FALSE(BlankJob(" x "));
    Framed f = feed("  \r\n^XZ", {});
    EXPECT_EQ(f.jobs, std::vector<std::string>{"  \r\n^XZ"});
}

}  // namespace
}  // namespace ostrelle

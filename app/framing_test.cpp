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

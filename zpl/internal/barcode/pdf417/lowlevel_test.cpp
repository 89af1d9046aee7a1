// Rows: the pattern tables against the reference files and their structure, the row indicators,
// and the row layout in its normal and truncated forms.
#include <gtest/gtest.h>

#include <set>

#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::pdf417 {
namespace {

// Element widths of a run of modules, the first one dark.
std::vector<int> widthsOf(const Row& r) {
    std::vector<int> w;
    for (size_t i = 0; i < r.size(); ++i) {
        // The first module and every change of colour open a new run; otherwise the current one
        // grows.
        if (i == 0 || r[i] != r[i - 1]) w.push_back(0);
        ++w.back();
    }
    return w;
}

Row rowOf(uint32_t bits, int n) {
    Row r;
    AppendBits(r, bits, n);
    return r;
}

TEST(Rows, CodewordPatternsMatchTheReference) {
    const auto rows = testutil::readTable("pdf417_codeword_patterns.txt");
    // Three clusters of 929 codewords each.
    ASSERT_EQ(rows.size(), 2787u);
    std::set<uint16_t> seen[3];
    for (const auto& r : rows) {
        const int idx = std::stoi(r[0]), cw = std::stoi(r[2]);
        const auto want = static_cast<uint16_t>(std::stoul(r[3], nullptr, 16));
        ASSERT_EQ(CodewordPattern(idx, cw), want) << idx << " " << cw;
        Row m;
        AppendCodeword(m, want);
        ASSERT_EQ(m.size(), 17u);
        const auto w = widthsOf(m);
        // The light module that AppendCodeword adds belongs to the last space, so the widths sum
        // to 17 without adding a ninth run.
        ASSERT_EQ(w.size(), 8u) << "4 bars and 4 spaces";
        std::string digits;
        for (int x : w) digits += static_cast<char>('0' + x);
        EXPECT_EQ(digits, r[4]);
        // The even entries are the bars, and their alternating sum modulo 9 is 0, 3 or 6 by
        // cluster. Adding 9 covers a negative difference. 0xEAE0 has bars 3, 1, 1, 3, so 3 - 1 + 1
        // - 3 = 0, cluster 0.
        EXPECT_EQ((w[0] - w[2] + w[4] - w[6] + 9) % 9, 3 * idx) << "cluster of " << cw;
        seen[idx].insert(want);
    }
    // A full set per cluster proves that no two codewords share a pattern there.
    for (const auto& s : seen) EXPECT_EQ(s.size(), 929u);
    EXPECT_EQ(CodewordPattern(0, 0), 0xEAE0);
    EXPECT_EQ(CodewordPattern(3, 0), 0);
    EXPECT_EQ(CodewordPattern(0, 929), 0);
    EXPECT_EQ(CodewordPattern(-1, 5), 0);
}

TEST(Rows, StartStopAndRowAddressPatternsMatchTheReference) {
    for (const auto& r : testutil::readTable("pdf417_start_stop.txt")) {
        Row got;
        if (r[0] == "START") AppendStart(got);
        else AppendStop(got);
        // The table gives the module count and the pattern in hex; comparing whole rows checks the
        // length as well as the bits.
        EXPECT_EQ(got, rowOf(static_cast<uint32_t>(std::stoul(r[2], nullptr, 16)), std::stoi(r[1]))) << r[0];
    }
    const auto raps = testutil::readTable("micropdf417_rap_patterns.txt");
    // 52 side patterns and 52 centre patterns.
    ASSERT_EQ(raps.size(), 104u);
    for (const auto& r : raps) {
        const int n = std::stoi(r[1]);
        Row got;
        if (r[0] == "SIDE") AppendSideRAP(got, n);
        else AppendCentreRAP(got, n);
        Row want;
        for (char c : r[3]) want.push_back(c == '1');
        EXPECT_EQ(got, want) << r[0] << " " << n;
        // Any number wraps into 1..52.
        Row wrapped;
        // The two kinds wrap in opposite directions: n + 52 passes the upper end, while n - 52
        // runs from -51 to 0 and tests negative remainders.
        if (r[0] == "SIDE") AppendSideRAP(wrapped, n + 52);
        else AppendCentreRAP(wrapped, n - 52);
        EXPECT_EQ(wrapped, want) << r[0] << " " << n;
    }
}

TEST(Rows, RowIndicators) {
    struct Case {
        int row, rows, columns, level;
        Indicators want;
    };
    // The last case is the highest row: 30 * (89 / 3) = 870 is the base, and 870 + 29 = 899 still
    // lies within the codeword range.
    const Case cases[] = {
        {0, 3, 1, 0, {0, 0}}, {1, 3, 1, 0, {2, 0}}, {2, 3, 1, 0, {0, 2}},
        {3, 5, 1, 0, {31, 30}},  // row 3 starts a new group of three: 30 more
        {0, 90, 30, 8, {29, 29}}, {1, 90, 30, 8, {26, 29}}, {2, 90, 30, 8, {29, 26}},
        {89, 90, 30, 8, {870 + 29, 870 + 26}},
    };
    for (const auto& c : cases) {
        const Indicators got = RowIndicators(c.row, c.rows, c.columns, c.level);
        EXPECT_EQ(got.Left, c.want.Left) << c.row << "/" << c.rows;
        EXPECT_EQ(got.Right, c.want.Right) << c.row << "/" << c.rows;
    }
}

TEST(Rows, LayoutNormalAndTruncated) {
    std::vector<int> cw(4 * 6);
    // The step of 41 gives neighbouring cells different codewords, and the modulo keeps them
    // valid: the last, 23 * 41 = 943, wraps to 14.
    for (size_t i = 0; i < cw.size(); ++i) cw[i] = static_cast<int>(i * 41 % 929);
    auto normal = Layout(cw, 4, 6, 2, false);
    auto truncated = Layout(cw, 4, 6, 2, true);
    ASSERT_TRUE(normal && truncated);
    ASSERT_EQ(normal->Height(), 6);
    ASSERT_EQ(truncated->Height(), 6);
    EXPECT_TRUE(normal->RowHeights.empty());
    for (int r = 0; r < 6; ++r) {
        const Row& n = normal->Rows[static_cast<size_t>(r)];
        const Row& t = truncated->Rows[static_cast<size_t>(r)];
        ASSERT_EQ(n.size(), 17u * 4 + 69);
        ASSERT_EQ(t.size(), 17u * 4 + 35);
        // Start, left indicator and codewords are shared; then the stop or one dark module.
        EXPECT_TRUE(std::equal(t.begin(), t.end() - 1, n.begin()));
        EXPECT_TRUE(t.back());
        // The module before the closing dark one is the light end of the last codeword.
        EXPECT_FALSE(t[t.size() - 2]);
        Row stop;
        AppendStop(stop);
        // The stop is 18 modules wide and must end flush with the row.
        EXPECT_TRUE(std::equal(stop.begin(), stop.end(), n.end() - 18));
        const int cluster = r % 3;
        const Indicators ind = RowIndicators(r, 6, 4, 2);
        // Layout writes at offsets into a cleared row, while the Append functions grow a row piece
        // by piece. Building the expected row this way catches a wrong offset or a missing light
        // module.
        Row want;
        AppendStart(want);
        AppendCodeword(want, CodewordPattern(cluster, ind.Left));
        for (int j = 0; j < 4; ++j) AppendCodeword(want, CodewordPattern(cluster, cw[static_cast<size_t>(r * 4 + j)]));
        AppendCodeword(want, CodewordPattern(cluster, ind.Right));
        AppendStop(want);
        EXPECT_EQ(n, want) << "row " << r;
    }
}

// Each case breaks one condition that Layout demands of its caller. The empty one has a matching
// count, 0 = 0 * 0, so it is refused for its zero columns and rows. With level 400 the codewords
// are valid and the failure comes from the indicator of row 1, 1200 + 2 = 1202.
TEST(Rows, LayoutRefusesBrokenInvariants) {
    struct Case {
        std::vector<int> cw;
        int columns, rows, level;
    };
    const Case cases[] = {
        {std::vector<int>(5, 1), 2, 3, 0},    // one codeword short
        {std::vector<int>(7, 1), 2, 3, 0},    // one too many
        {{1, 2, 929}, 1, 3, 0},               // no such codeword
        {{1, -1, 2}, 1, 3, 0},
        {{}, 0, 0, 0},
        {std::vector<int>(3, 1), 1, 3, 400},  // indicators beyond the table
    };
    for (const auto& c : cases) {
        auto m = Layout(c.cw, c.columns, c.rows, c.level, false);
        ASSERT_FALSE(m) << c.cw.size();
        // The kind matters as well as the failure: a broken precondition is reported as an
        // internal error, not as invalid data.
        EXPECT_TRUE(m.error().is(ErrKind::Internal)) << m.error().message();
    }
}

}  // namespace
}  // namespace zpl::barcode::pdf417

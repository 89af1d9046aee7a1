/*
 * Tests the MaxiCode text encoder from its tables up to whole messages. The first tests check the
 * code set tables, latches and shifts; the next pins short messages to exact codewords. Random
 * data then goes through encodeText and a slower search kept here, and textCost is held to the
 * length encodeText gives. The slower search calls valueIn, fval, latchSeq and canShift from the
 * encoder's own side, so it checks the choice of path, while the early tests check those helpers.
 * Seeds are fixed, so a reported trial number can be reproduced.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::maxicode {
namespace {

TEST(CodeSets, MatchReferenceTable) {
    const std::map<std::string, int> functions = {
        {"ECI", FnECI},           {"PAD", FnPAD},         {"NS", FnNS},
        {"SHIFT_A", FnShiftA},    {"SHIFT_B", FnShiftB},  {"SHIFT_C", FnShiftC},
        {"SHIFT_D", FnShiftD},    {"SHIFT_E", FnShiftE},  {"TWO_SHIFT_A", FnTwoShiftA},
        {"THREE_SHIFT_A", FnThreeShiftA}, {"LATCH_A", FnLatchA}, {"LATCH_B", FnLatchB},
        {"LOCK_IN", FnLockIn},
    };
    const auto rows = testutil::readTable("maxicode_code_sets.txt");
    // Five sets of 64 values each.
    ASSERT_EQ(rows.size(), 320u);
    for (const auto& r : rows) {
        const int set = r[0][0] - 'A', v = std::stoi(r[1]);
        const auto f = functions.find(r[2]);
        // The table holds function f as -f - 1, so even id 0 becomes -1 and stays apart from byte
        // 0.
        const int want = f != functions.end() ? -f->second - 1 : std::stoi(r[2]);
        EXPECT_EQ(CodeSet(set)[v], want) << r[0] << " " << r[1];
    }
}

TEST(CodeSets, MapsCoverEveryByte) {
    for (int b = 0; b < 256; ++b) {
        int sets = 0;
        for (int s = 0; s < 5; ++s) {
            const uint8_t v = valueIn(s, static_cast<uint8_t>(b));
            // 255 means the set lacks the byte; it cannot clash with a codeword, as those stop at
            // 63.
            if (v == 255) continue;
            ++sets;
            EXPECT_EQ(CodeSet(s)[v], b) << s << " " << b;
        }
        // A byte found in no set could not be encoded at all.
        EXPECT_GE(sets, 1) << b;
    }
    // Where a set holds a function twice, the lowest value is the one written.
    EXPECT_EQ(fval(SetB, FnPAD), 33);
    EXPECT_EQ(fval(SetE, FnPAD), 28);
    EXPECT_EQ(fval(SetC, FnLatchA), 58);
    EXPECT_EQ(valueIn(SetA, 29), 29);
    EXPECT_EQ(valueIn(SetE, 27), 30);
    EXPECT_EQ(valueIn(SetA, 'a'), 255);
}

TEST(CodeSets, LatchesAndShifts) {
    struct Case {
        int from, to;
        std::vector<int> want;
    };
    // A and B reach each other with one codeword, while C, D and E are entered by writing 60, 61
    // or 62 twice: the first alone would only shift, as in the {62, 30} case below.
    const Case cases[] = {
        {SetA, SetA, {}},       {SetA, SetB, {63}},     {SetB, SetA, {63}},     {SetC, SetA, {58}},
        {SetE, SetB, {63}},     {SetA, SetC, {60, 60}}, {SetB, SetD, {61, 61}}, {SetC, SetE, {62, 62}},
        {SetE, SetC, {60, 60}}, {SetD, SetC, {60, 60}}, {SetA, SetE, {62, 62}},
    };
    for (const auto& c : cases) {
        const auto got = latchSeq(c.from, c.to);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.want) << c.from << "->" << c.to;
    }
    // Rows are the current set, columns the borrowed one. C, D and E cannot borrow from A or B, so
    // going back there takes a latch.
    const bool shifts[5][5] = {
        {false, true, true, true, true},   {true, false, true, true, true}, {false, false, false, true, true},
        {false, false, true, false, true}, {false, false, true, true, false},
    };
    for (int s = 0; s < 5; ++s)
        for (int o = 0; o < 5; ++o) EXPECT_EQ(canShift(s, o), shifts[s][o]) << s << " " << o;
}

TEST(EncodeText, ShortestSequences) {
    struct Case {
        std::string data;
        std::vector<int> want;
        int set;
    };
    // "aBc" costs 5 both by shifting twice from A and by latching to B and shifting once, and the
    // tie goes to the path ending in A. "abABCd" takes one triple shift (4 codewords) over
    // latching to A and back (5).
    const Case cases[] = {
        {"ABC", {1, 2, 3}, SetA},
        {"abc", {63, 1, 2, 3}, SetB},
        {"aBc", {59, 1, 2, 59, 3}, SetA},
        {"123456789", {31, 7, 22, 60, 52, 21}, SetA},
        {"12345678", {49, 50, 51, 52, 53, 54, 55, 56}, SetA},
        {"a1234567890", {59, 1, 49, 31, 13, 62, 51, 35, 18}, SetA},
        {"abABCd", {63, 1, 2, 57, 1, 2, 3, 4}, SetB},
        {"abABd", {63, 1, 2, 56, 1, 2, 4}, SetB},
        {"\xE0\xE1", {61, 0, 61, 1}, SetA},
        {"", {}, SetA},
        {"AB\x1d" "CD", {1, 2, 29, 3, 4}, SetA},
        {"\x1b", {62, 30}, SetA},
        {"\x01\x02\x03", {62, 62, 1, 2, 3}, SetE},
        {"\xC0\xC1\xC2", {60, 60, 0, 1, 2}, SetC},
    };
    for (const auto& c : cases) {
        const Text t = encodeText(c.data);
        EXPECT_EQ(std::vector<int>(t.codewords.begin(), t.codewords.end()), c.want) << c.data;
        EXPECT_EQ(t.set, c.set) << c.data;
    }
}

// The search written plainly, cell by cell over all five sets, as the reference for the
// encoder's faster one.
Text referenceText(std::string_view data) {
    constexpr int64_t inf = int64_t{1} << 30;
    const int64_t n = static_cast<int64_t>(data.size());
    // The cheapest way to have written the first p bytes and stand in set s. The step began at
    // byte from in set prev, latched to s, then applied op: 0 plain, 1 one shifted byte from
    // target, 2 or 3 that many bytes from set A, 4 nine digits.
    struct Cell {
        int64_t cost = inf, from = 0;
        int prev = 0, op = -1, target = 0;
    };
    std::vector<std::array<Cell, 5>> cells(static_cast<size_t>(n + 1));
    // A message starts in set A, so any other set has to be paid for with a latch.
    cells[0][SetA].cost = 0;
    // False past the end, which lets the shift tests below look ahead freely.
    const auto in = [&](int set, int64_t i) { return i < n && valueIn(set, static_cast<uint8_t>(data[i])) != 255; };
    const auto offer = [&](int64_t p, int s, int64_t c, Cell st) {
        Cell& cell = cells[p][s];
        const bool shiftA = cell.op == 2 || cell.op == 3, offeredShiftA = st.op == 2 || st.op == 3;
        // On equal cost the earlier offer stays, except that a double or triple shift gives way to
        // another step. The order of the offers below therefore decides which of several equally
        // short results comes out.
        if (c < cell.cost || (c == cell.cost && shiftA && !offeredShiftA)) {
            st.cost = c;
            cell = st;
        }
    };
    // Each step moves forward by at least one byte, so the cells at i are final once the loop gets
    // there.
    for (int64_t i = 0; i < n; ++i) {
        int64_t run = 0;
        while (i + run < n && data[i + run] >= '0' && data[i + run] <= '9') ++run;
        for (int j = 0; j < 5; ++j) {
            int64_t entry = inf;
            int prev = 0;
            for (int k = 0; k < 5; ++k) {
                if (cells[i][k].cost >= inf) continue;
                const int64_t c = cells[i][k].cost + static_cast<int64_t>(latchSeq(k, j).size());
                if (c < entry) {
                    entry = c;
                    prev = k;
                }
            }
            if (entry >= inf) continue;
            const Cell st{.from = i, .prev = prev};
            auto with = [&](int op, int target) {
                Cell c = st;
                c.op = op;
                c.target = target;
                return c;
            };
            // Nine digits cost six codewords from whichever set is current, and leave that set
            // unchanged.
            if (run >= 9) offer(i + 9, j, entry + 6, with(4, 0));
            if (in(j, i)) offer(i + 1, j, entry + 1, with(0, 0));
            for (int k = 0; k < 5; ++k)
                if (k != j && canShift(j, k) && in(k, i)) offer(i + 1, j, entry + 2, with(1, k));
            if (j == SetB && in(SetA, i) && in(SetA, i + 1)) {
                offer(i + 2, j, entry + 3, with(2, 0));
                if (in(SetA, i + 2)) offer(i + 3, j, entry + 4, with(3, 0));
            }
        }
    }
    Text out;
    int64_t best = inf;
    // Strict comparison in this order settles ties between final sets: A, B, E, C, D.
    for (int s : {SetA, SetB, SetE, SetC, SetD})
        if (cells[n][s].cost < best) {
            best = cells[n][s].cost;
            out.set = s;
        }
    std::vector<std::vector<Codeword>> groups;
    // Follows the back links from the end, so groups come out last first and are reversed below.
    // Within a group the latch comes before the data.
    for (int64_t p = n, s = out.set; p > 0;) {
        const Cell& st = cells[p][s];
        std::vector<Codeword> g = latchSeq(st.prev, static_cast<int>(s));
        const auto byte = [&](int64_t k) { return static_cast<uint8_t>(data[st.from + k]); };
        if (st.op == 0) g.push_back(valueIn(static_cast<int>(s), byte(0)));
        if (st.op == 1) {
            // Relies on the shift function ids being consecutive in set order.
            g.push_back(fval(static_cast<int>(s), FnShiftA + st.target));
            g.push_back(valueIn(st.target, byte(0)));
        }
        if (st.op == 2 || st.op == 3) {
            g.push_back(fval(SetB, st.op == 2 ? FnTwoShiftA : FnThreeShiftA));
            for (int k = 0; k < st.op; ++k) g.push_back(valueIn(SetA, byte(k)));
        }
        if (st.op == 4) {
            int64_t v = 0;
            for (int k = 0; k < 9; ++k) v = v * 10 + (byte(k) - '0');
            g.push_back(31);
            // Nine digits stay below 2^30, so five six-bit parts hold them: 123456789 gives 7, 22,
            // 60, 52, 21.
            for (int sh = 24; sh >= 0; sh -= 6) g.push_back(static_cast<Codeword>((v >> sh) & 63));
        }
        groups.push_back(g);
        p = st.from;
        s = st.prev;
    }
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        out.codewords.insert(out.codewords.end(), it->begin(), it->end());
    return out;
}

TEST(EncodeText, AgreesWithThePlainSearch) {
    std::mt19937 rng(16023);
    // Byte classes that pull the search into every set and shift.
    const std::vector<std::string> pools = {
        "ABCXYZ", "abcxyz", "0123456789", " ,./:", "\x1c\x1d\x1e\r", "\x01\x1b\x1f\x7f",
        "\xC0\xC9\xDF\xAA\x80", "\xE0\xE9\xFF\xA1\x8A", "\x9F\xA0\xB6\x95", "{}~|`@[]^_!",
    };
    for (int trial = 0; trial < 400; ++trial) {
        std::string data;
        const size_t len = rng() % 40;
        const size_t a = rng() % pools.size(), b = rng() % pools.size();
        while (data.size() < len) {
            // Two pools dominate each trial, so the data keeps switching between the same sets,
            // where latch and shift costs compete.
            const auto& pool = pools[rng() % 3 == 0 ? rng() % pools.size() : (rng() % 2 ? a : b)];
            // Runs of 1 to 12 put digit runs on both sides of the nine-digit limit.
            const size_t runLen = 1 + rng() % 12;
            for (size_t k = 0; k < runLen; ++k) data += pool[rng() % pool.size()];
        }
        const Text want = referenceText(data), got = encodeText(data);
        // Compares the codewords themselves, so tie-breaking must agree as well as length.
        ASSERT_EQ(got.codewords, want.codewords) << trial << " " << testing::PrintToString(data);
        ASSERT_EQ(got.set, want.set) << trial;
    }
}

TEST(EncodeText, CostPassAgreesWithTheSearch) {
    // The bounded cost pass must give the length of the full search on any data.
    std::mt19937 rng(20);
    const std::string alphabet = std::string("AZaz09 ,.\x1d\x1b\x01\xC0\xE0\xA0\x80\xFF") + "0123456789";
    for (int trial = 0; trial < 300; ++trial) {
        std::string data(rng() % 60, ' ');
        // A quarter of the bytes are drawn from all 256 values.
        for (char& ch : data) ch = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        EXPECT_EQ(textCost(data), static_cast<int64_t>(encodeText(data).codewords.size())) << trial;
    }
}

}  // namespace
}  // namespace zpl::barcode::maxicode

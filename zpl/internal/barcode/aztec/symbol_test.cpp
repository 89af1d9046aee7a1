/*
 * Checks the Aztec encoder from the bottom up: field tables, check codewords, bit stuffing, mode
 * messages and size formulas first, then whole matrices. The matrix tests call build with all-ones
 * or all-zero data, so that the colour of a module tells whether a data bit reached it. Helpers
 * recompute the core and grid positions from the side length alone and read the mode message back
 * as bits, which ties the drawing to the bits that went in.
 */
#include <gtest/gtest.h>

#include "zpl/internal/barcode/aztec/aztec.h"

namespace zpl::barcode::aztec {
namespace {

// Packs bits into 4-bit words, high bit first, so 1, 0, 1, 0 gives 10. A tail of fewer than four
// bits is dropped.
std::vector<int> words(const Bits& bits) {
    std::vector<int> out;
    for (size_t i = 0; i + 4 <= bits.size(); i += 4)
        out.push_back(bits[i] << 3 | bits[i + 1] << 2 | bits[i + 2] << 1 | bits[i + 3]);
    return out;
}

TEST(AztecSymbol, GaloisFields) {
    const gf& f = field(4);
    // Each entry doubles the one before and is reduced by 19 on reaching 16: 8 becomes 16 ^ 19 =
    // 3. The sixteenth entry is a^15, back at 1.
    const std::vector<int> exp16 = {1, 2, 4, 8, 3, 6, 12, 11, 5, 10, 7, 14, 15, 13, 9, 1};
    EXPECT_EQ(std::vector<int>(f.exp.begin(), f.exp.begin() + 16), exp16);
    // Every field is a cyclic group of its non-zero elements under its polynomial.
    for (int w : {4, 6, 8, 10, 12}) {
        const gf& g = field(w);
        ASSERT_EQ(g.size, 1 << w);
        std::vector<bool> seen(static_cast<size_t>(g.size));
        for (int j = 0; j < g.size - 1; ++j) {
            EXPECT_FALSE(seen[g.exp[j]]) << w << " repeats at " << j;
            seen[g.exp[j]] = true;
            EXPECT_EQ(g.log[g.exp[j]], j);
            // The powers repeat past size - 1 so that the sum of two logs, at most 2 * size - 4,
            // can index the table without a modulo.
            EXPECT_EQ(g.exp[j + g.size - 1], g.exp[j]);
        }
        // Zero has no logarithm, and log[0] holds 0 just as log[1] does, so the tables alone would
        // take 0 for 1.
        EXPECT_EQ(g.mul(0, 5), 0);
        EXPECT_EQ(g.mul(1, g.size - 1), g.size - 1);
    }
}

TEST(AztecSymbol, ReedSolomonChecksVanishAtTheRoots) {
    // Data followed by its checks is a codeword: it evaluates to zero at a^1..a^n. The counts
    // take the generators built at start (up to 128) and those built for the call.
    for (int w : {4, 6, 8, 10, 12})
    for (int n : {1, 9, 128, 129, 300}) {
        const gf& f = field(w);
        std::vector<int> data;
        for (int i = 0; i < 20; ++i) data.push_back((i * 37 + 11) % f.size);
        std::vector<int> cw = data;
        const auto ec = rsEncode(w, data, n);
        ASSERT_EQ(ec.size(), static_cast<size_t>(n));
        cw.insert(cw.end(), ec.begin(), ec.end());
        for (int i = 1; i <= n; ++i) {
            // The powers of a repeat with period size - 1, so a^16 equals a^1 in GF(16). The
            // modulo also keeps the index inside the table, which has 32 entries there while i
            // runs to 300.
            const int a = f.exp[i % (f.size - 1)];
            int acc = 0;
            // Horner's rule with the first codeword as the highest power; addition in these fields
            // is XOR.
            for (int v : cw) acc = f.mul(acc, a) ^ v;
            EXPECT_EQ(acc, 0) << "w " << w << " n " << n << " root " << i;
        }
    }
}

TEST(AztecSymbol, BitStuffing) {
    struct Case {
        Bits bits;
        int w;
        std::vector<int> want;
    };
    // In the last case the first seven bits are zero, so the word becomes 1 and only those seven
    // are used up. The eighth bit, itself a 1, is read again and opens the next word, where the
    // padding makes the head all ones and the final bit is forced to 0.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 6, {0b000001}},
        {{1, 1, 1, 1, 1}, 6, {0b111110}},
        {{0, 0, 0, 0, 0, 0}, 6, {0b000001, 0b011111}},  // the stuffed bit consumes no stream bit
        {{1, 1, 1, 1, 1, 1}, 6, {0b111110, 0b111110}},
        {{1, 0, 1}, 6, {0b101111}},  // padded with ones
        {{1, 1, 1}, 6, {0b111110}},  // padding that makes the head all ones is stuffed too
        {{0, 1, 0, 1, 0, 1, 1, 0}, 8, {0b01010110}},
        {{0, 0, 0, 0, 0, 0, 0, 1, 1}, 8, {0b00000001, 0b11111110}},
    };
    for (const auto& c : cases) EXPECT_EQ(stuffBits(c.bits, c.w), c.want);
}

TEST(AztecSymbol, ModeMessages) {
    // One layer and five words pack to 0 * 64 + 4, hence the words 0 and 4, and five checks
    // follow. The menu flag adds 32, which turns them into 2 and 4.
    EXPECT_EQ(words(modeMessage(true, 1, 5, false)), (std::vector<int>{0, 4, 10, 3, 11, 8, 4}));
    EXPECT_EQ(words(modeMessage(true, 1, 5, true)), (std::vector<int>{2, 4, 3, 8, 2, 0, 1}));
    EXPECT_EQ(words(modeMessage(false, 1, 5, false)), (std::vector<int>{0, 0, 0, 4, 15, 2, 12, 5, 14, 5}));
    // The largest values just fill their fields: 3 * 64 + 63 = 255 takes 8 bits and 31 * 2048 +
    // 2047 = 65535 takes 16. With the checks that makes 7 and 10 words of four bits.
    EXPECT_EQ(modeMessage(true, 4, 64, false).size(), 28u);
    EXPECT_EQ(modeMessage(false, 32, 2048, false).size(), 40u);
    // The layer count and the word count share the message: 32 layers, 1664 words.
    EXPECT_EQ(std::vector<int>(words(modeMessage(false, 32, 1664, false))).at(0), (31 * 2048 + 1663) >> 12);
}

TEST(AztecSymbol, SizesAndCapacities) {
    const int64_t compact[] = {15, 19, 23, 27};
    for (int64_t l = 1; l <= 4; ++l) EXPECT_EQ(symbolSize(true, l), compact[l - 1]);
    const int64_t full[] = {19, 23, 27, 31, 37, 41, 45, 49, 53, 57, 61, 67, 71, 75, 79, 83,
                            87, 91, 95, 101, 105, 109, 113, 117, 121, 125, 131, 135, 139, 143, 147, 151};
    // A layer adds four modules, or six where another pair of grid lines comes in: four layers
    // give 30 + 1 = 31, five give 34 + 1 + 2 = 37.
    for (int64_t l = 1; l <= 32; ++l) EXPECT_EQ(symbolSize(false, l), full[l - 1]) << l;

    struct Cap {
        bool compact;
        int64_t layers, words, wordBits, spare;
    };
    // One compact layer has (88 + 16) * 1 = 104 bits, which is 17 words of 6 with 2 bits to spare.
    const Cap caps[] = {
        {true, 1, 17, 6, 2},   {true, 2, 40, 6, 0},   {false, 1, 21, 6, 2},   {true, 3, 51, 8, 0},
        {true, 4, 76, 8, 0},   {false, 4, 88, 8, 0},  {false, 9, 230, 10, 4}, {false, 22, 1020, 10, 8},
        {false, 23, 920, 12, 0}, {false, 32, 1664, 12, 0},
    };
    for (const auto& c : caps) {
        const int64_t t = totalBits(c.compact, c.layers), w = wordSize(c.layers);
        EXPECT_EQ(w, c.wordBits) << c.layers;
        EXPECT_EQ(t / w, c.words) << c.layers;
        EXPECT_EQ(t % w, c.spare) << c.layers;
    }

    // The automatic order: by side length, compact first, every full-range size included.
    int64_t last = 0;
    int full_count = 0;
    for (const candidate& c : candidates) {
        const int64_t side = symbolSize(c.compact, c.layers);
        EXPECT_GE(side, last);
        // Sides 19, 23 and 27 exist in both kinds, so when a side repeats, the second entry must
        // be the full-range one.
        if (side == last) {
            EXPECT_FALSE(c.compact);
        }
        last = side;
        full_count += !c.compact;
    }
    EXPECT_EQ(full_count, 32);
    EXPECT_TRUE(candidates[0].compact);
    EXPECT_EQ(candidates[35].layers, 32);
}

// The core is a square of 11 or 15 modules, counting the ring that holds the mode message and the
// orientation marks.
bool inCore(bool compact, int64_t side, int64_t r, int64_t c) {
    const int64_t mid = side / 2, half = compact ? 5 : 7;
    return std::abs(r - mid) <= half && std::abs(c - mid) <= half;
}
bool onReference(bool compact, int64_t side, int64_t r, int64_t c) {
    if (compact) return false;
    const int64_t mid = side / 2;
    // Left of or above the centre the difference is negative, but its remainder is still 0 on a
    // line, so one test serves both sides.
    return (r - mid) % 16 == 0 || (c - mid) % 16 == 0;
}

TEST(AztecSymbol, EveryModuleOutsideTheCoreCarriesOneDataBit) {
    // totalBits data bits land on as many modules outside the core and the reference lines, and
    // all ones dark every one of them: each bit has a module of its own.
    for (const candidate& c : candidates) {
        const int64_t t = totalBits(c.compact, c.layers), side = symbolSize(c.compact, c.layers);
        const Matrix ones = build(c.compact, c.layers, Bits(static_cast<size_t>(t), 1), Bits(40, 0));
        const Matrix zeros = build(c.compact, c.layers, Bits(static_cast<size_t>(t), 0), Bits(40, 0));
        ASSERT_EQ(ones.Height(), side);
        ASSERT_EQ(ones.Width(), side);
        int64_t slots = 0;
        // Collects the result for the whole matrix, so that a misplaced layer reports one failure
        // and not one for each module.
        bool ok = true;
        for (int64_t r = 0; r < side; ++r) {
            for (int64_t col = 0; col < side; ++col) {
                const bool data = !inCore(c.compact, side, r, col) && !onReference(c.compact, side, r, col);
                slots += data;
                if (data && (!ones.Rows[r][col] || zeros.Rows[r][col])) ok = false;
                // The core and the grid must not depend on the data: a data bit that strayed onto
                // a light module there would make the two matrices differ.
                if (!data && ones.Rows[r][col] != zeros.Rows[r][col]) ok = false;
            }
        }
        EXPECT_TRUE(ok) << (c.compact ? "C" : "F") << c.layers;
        EXPECT_EQ(slots, t) << (c.compact ? "C" : "F") << c.layers;
    }
}

TEST(AztecSymbol, ReferenceGrid) {
    struct Case {
        int64_t layers, side;
        std::vector<int64_t> lines;
    };
    const Case cases[] = {
        {1, 19, {9}},
        {5, 37, {2, 18, 34}},
        {12, 67, {1, 17, 33, 49, 65}},
    };
    for (const auto& c : cases) {
        const int64_t t = totalBits(false, c.layers);
        // Data all dark: the modules of the grid lines that are not grid still stay light.
        const Matrix m = build(false, c.layers, Bits(static_cast<size_t>(t), 1), Bits(40, 1));
        ASSERT_EQ(m.Width(), c.side);
        const int64_t mid = c.side / 2;
        for (int64_t line : c.lines) {
            for (int64_t p = 0; p < c.side; ++p) {
                // Only the centre line passes through the core, which reaches 7 modules from the
                // middle while the next line is 16 away.
                if (std::abs(p - mid) <= 7 && std::abs(line - mid) <= 7) continue;  // inside the core
                const bool crossing = std::find(c.lines.begin(), c.lines.end(), p) != c.lines.end();
                // Grid modules are dark where their position has the parity of the centre.
                // Crossings lie a multiple of 16 from it, so they are dark as well.
                const bool want = (p % 2 == mid % 2) || crossing;
                EXPECT_EQ(m.Rows[line][p], want) << c.side << " row " << line << " col " << p;
                EXPECT_EQ(m.Rows[p][line], want) << c.side << " col " << line << " row " << p;
            }
        }
        // Next to the lines, data.
        EXPECT_TRUE(m.Rows[0][0]);
    }
}

// The ring of a core read clockwise from its top-left mode-message module.
Bits ring(const Matrix& m, bool compact) {
    const int64_t c = m.Width() / 2;
    Bits out;
    const int64_t d = compact ? 5 : 7, n = compact ? 7 : 10;
    std::vector<int64_t> ps;
    // In full-range symbols i / 5 steps over the centre line: i = 4 gives c - 1 and i = 5 gives c
    // + 1.
    for (int64_t i = 0; i < n; ++i) ps.push_back(compact ? c - 3 + i : c - 5 + i + i / 5);
    for (int64_t p : ps) out.push_back(m.Rows[c - d][p]);
    for (int64_t p : ps) out.push_back(m.Rows[p][c + d]);
    // Clockwise order runs right to left along the bottom and upwards on the left, so both sides
    // are read in reverse.
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) out.push_back(m.Rows[c + d][*it]);
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) out.push_back(m.Rows[*it][c - d]);
    return out;
}

// Expects dark square rings at even distances from the centre, up to s - 1. The ring at distance s
// carries mode bits, so only its corners are checked; each entry of marks pairs a condition that
// must hold with one that must not.
void expectBullsEye(const Matrix& m, int64_t s) {
    const int64_t c = m.Width() / 2;
    for (int64_t r = c - s + 1; r < c + s; ++r)
        for (int64_t col = c - s + 1; col < c + s; ++col)
            EXPECT_EQ(m.Rows[r][col], std::max(std::abs(r - c), std::abs(col - c)) % 2 == 0) << r << "," << col;
    // Orientation marks: three at the top left, two at the top right, one at the bottom right.
    const bool marks[4][2] = {
        {m.Rows[c - s][c - s] && m.Rows[c - s][c - s + 1] && m.Rows[c - s + 1][c - s], false},
        {m.Rows[c - s][c + s] && m.Rows[c - s + 1][c + s], m.Rows[c - s][c + s - 1]},
        {m.Rows[c + s - 1][c + s], m.Rows[c + s][c + s] || m.Rows[c + s][c + s - 1]},
        {!m.Rows[c + s][c - s] && !m.Rows[c + s - 1][c - s] && !m.Rows[c + s][c - s + 1], false},
    };
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(marks[k][0]) << "corner " << k;
        EXPECT_FALSE(marks[k][1]) << "corner " << k;
    }
}

TEST(AztecSymbol, CoreAndModeMessage) {
    for (bool compact : {true, false}) {
        const Bits mode = modeMessage(compact, 1, 5, false);
        const int64_t t = totalBits(compact, 1);
        const Matrix m = build(compact, 1, Bits(static_cast<size_t>(t), 0), mode);
        EXPECT_EQ(ring(m, compact), mode);
        expectBullsEye(m, compact ? 5 : 7);
    }
}

TEST(AztecSymbol, Runes) {
    auto zero = EncodeRune(0);
    ASSERT_TRUE(zero);
    ASSERT_EQ(zero->Width(), 11);
    ASSERT_EQ(zero->Height(), 11);
    Bits alternating;
    // Value 0 has zero data words and therefore zero checks. Inverting every second bit from the
    // first leaves 1, 0, 1, 0 and so on.
    for (int i = 0; i < 28; ++i) alternating.push_back(i % 2 == 0);
    EXPECT_EQ(ring(*zero, true), alternating);
    expectBullsEye(*zero, 5);

    for (int v : {1, 65, 170, 255}) {
        auto r = EncodeRune(v);
        ASSERT_TRUE(r);
        Bits want = runeBits(v);
        EXPECT_EQ(ring(*r, true), want) << v;
        // Undo the inversion: the value's two words, then their GF(16) checks.
        for (size_t i = 0; i < want.size(); i += 2) want[i] ^= 1;
        const std::vector<int> w = words(want);
        // For example, 65 splits into the words 4 and 1.
        EXPECT_EQ(w[0], v >> 4);
        EXPECT_EQ(w[1], v & 15);
        EXPECT_EQ(std::vector<int>(w.begin() + 2, w.end()), rsEncode(4, std::vector<int>{v >> 4, v & 15}, 5));
        expectBullsEye(*r, 5);
    }
}

}  // namespace
}  // namespace zpl::barcode::aztec

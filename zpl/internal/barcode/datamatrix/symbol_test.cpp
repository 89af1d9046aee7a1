// Sizes, error correction and placement: the size a stream gets, automatic and forced, the
// Reed-Solomon check codewords, and the module grid of every size.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace zpl::barcode::datamatrix {
namespace {

// The tests compare whole messages, so this prefix has to match what errf puts before its text.
const std::string symbolErrorPrefix = "barcode: invalid data: datamatrix: ";

// A stream of k single ASCII codewords and nothing to drop.
stream plain(int k) {
    stream s;
    for (int i = 0; i < k; ++i) s.add({66});
    return s;
}

// Goes through the real encoder, for cases that need an unlatch to drop. The unsigned char keeps
// bytes above 127 from turning negative.
stream encoded(std::string_view data) {
    stream s;
    std::vector<item> items;
    for (unsigned char c : data) items.push_back(item{itemKind::Data, c});
    encodeItems(s, items);
    return s;
}

// Checks the relations that the drawing and the interleaving rely on, so that a mistyped row of
// the table shows up here.
TEST(Sizes, TableHoldsTogether) {
    int squares = 0;
    for (const auto& z : sizes) {
        squares += !z.rect();
        EXPECT_EQ(z.regionsV() * (z.regionRows + 2), z.rows);
        EXPECT_EQ(z.regionsH() * (z.regionCols + 2), z.cols);
        // interleave gives each block eccWords / blocks check codewords, so a remainder would
        // leave slots unfilled.
        EXPECT_EQ(z.eccWords % z.blocks, 0);
        // The data area carries every codeword's eight bits, with at most the 2 x 2 corner left.
        const int area = z.regionsV() * z.regionRows * z.regionsH() * z.regionCols;
        const int bits = 8 * (z.dataWords + z.eccWords);
        EXPECT_TRUE(area == bits || area == bits + 4) << z.rows << "x" << z.cols;
    }
    // The other six of the 30 sizes are rectangles.
    EXPECT_EQ(squares, 24);
}

// Covers both modes of chooseSize. "ABCDEFGHIJ" encodes to nine codewords and still gets 14 x 14,
// which holds eight, because the unlatch before the J may go. Nine plain codewords as a rectangle
// pass over 8 x 18, which holds five, and take 8 x 32.
TEST(Sizes, Choice) {
    struct Case {
        std::string name;
        stream s;
        Options opt;
        int rows, cols;     // 0: an error
        std::string error;  // after the prefix
    };
    // Takes columns before rows, while the expected size in a case is given as rows before
    // columns: opt(48, 16, false) goes with 16, 48.
    auto opt = [](int64_t cols, int64_t rows, bool rect) {
        Options o;
        o.Columns = cols;
        o.Rows = rows;
        o.Rectangular = rect;
        return o;
    };
    const Case cases[] = {
        {"3 codewords", plain(3), opt(0, 0, false), 10, 10, ""},
        {"4 codewords", plain(4), opt(0, 0, false), 12, 12, ""},
        {"1558 codewords", plain(1558), opt(0, 0, false), 144, 144, ""},
        {"1559 codewords", plain(1559), opt(0, 0, false), 0, 0, "data too long (1559 codewords, max 1558)"},
        {"rectangle wanted", plain(9), opt(0, 0, true), 8, 32, ""},
        {"no rectangle holds 50", plain(50), opt(0, 0, true), 32, 32, ""},
        {"droppable unlatch", encoded("ABCDEFGHIJ"), opt(0, 0, false), 14, 14, ""},
        {"rows 12, square", plain(5), opt(0, 12, false), 12, 12, ""},
        {"rows 12, rectangle", plain(5), opt(0, 12, true), 12, 26, ""},
        {"rows 12, rectangle, larger", plain(20), opt(0, 12, true), 12, 36, ""},
        {"rows 8 has no square", plain(5), opt(0, 8, false), 8, 18, ""},
        {"rows 8 has no square, larger", plain(8), opt(0, 8, false), 8, 32, ""},
        {"columns 26, square", plain(5), opt(26, 0, false), 26, 26, ""},
        {"columns 26, rectangle", plain(5), opt(26, 0, true), 12, 26, ""},
        {"rows 16 passes the rectangles over", plain(13), opt(0, 16, false), 0, 0,
         "data (13 codewords) does not fit the forced symbol size"},
        {"both forced", plain(30), opt(48, 16, false), 16, 48, ""},
        {"no such size", plain(1), opt(20, 10, false), 0, 0, "no ECC 200 symbol with 20 columns × 10 rows"},
        {"only rows, no such size", plain(1), opt(0, 11, false), 0, 0, "no ECC 200 symbol with 0 columns × 11 rows"},
        {"forced too small", plain(4), opt(10, 10, false), 0, 0, "data (4 codewords) does not fit the forced symbol size"},
    };
    for (const auto& c : cases) {
        auto got = chooseSize(c.s, c.opt);
        if (c.rows == 0) {
            // ASSERT rather than EXPECT, since error() may only be read when there is no value.
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), symbolErrorPrefix + c.error) << c.name;
            EXPECT_TRUE(got.error().is(ErrKind::InvalidData)) << c.name;
            // An error case has no size to compare, and reading got-> without a value is
            // undefined.
            continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->rows, c.rows) << c.name;
        EXPECT_EQ(got->cols, c.cols) << c.name;
    }
}

TEST(ReedSolomon, CheckCodewords) {
    // The 10 x 10 symbol of "123456".
    const std::vector<uint8_t> data{142, 164, 186};
    EXPECT_EQ(rsECC(data, 5), (std::vector<uint8_t>{114, 25, 5, 88, 102}));
    // Any block with its check codewords is a multiple of the generator: it has a remainder of 0.
    std::vector<uint8_t> block(100);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    // The first four lengths use the generators built at compile time, which end at 68; 70 makes
    // rsECC build its own.
    for (int n : {7, 28, 62, 68, 70}) {
        auto ecc = rsECC(block, n);
        ASSERT_EQ(ecc.size(), static_cast<size_t>(n));
        std::vector<uint8_t> whole = block;
        whole.insert(whole.end(), ecc.begin(), ecc.end());
        // rsECC returns the remainder after a shift by n places. The shift shares no factor with
        // the generator, so the result is zero exactly when whole is a multiple of it. This also
        // pins the order of the check codewords, highest degree first.
        const auto rem = rsECC(whole, n);
        EXPECT_EQ(rem, std::vector<uint8_t>(static_cast<size_t>(n), 0)) << n;
    }
}

// Rebuilds single blocks by hand and looks for their check codewords in the slots where interleave
// should put them.
TEST(Interleave, BlocksAndThe144Slots) {
    const symbolSize& big = sizes[23];
    ASSERT_EQ(big.rows, 144);
    std::vector<uint8_t> data(static_cast<size_t>(big.dataWords));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto all = big.interleave(data);
    ASSERT_EQ(all.size(), 1558u + 620u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
    for (int b = 0; b < 10; ++b) {
        std::vector<uint8_t> block;
        for (int d = b; d < 1558; d += 10) block.push_back(data[static_cast<size_t>(d)]);
        // 1558 data codewords do not divide by ten: eight blocks of 156 and two of 155 make 1248 +
        // 310.
        EXPECT_EQ(block.size(), b < 8 ? 156u : 155u);
        const auto ecc = rsECC(block, 62);
        const int slot = (b + 2) % 10;  // block 0's check codewords stand in block 2's slot
        for (int j = 0; j < 62; ++j) EXPECT_EQ(all[static_cast<size_t>(1558 + j * 10 + slot)], ecc[static_cast<size_t>(j)]);
    }
    // Everywhere else the slot is the block.
    const symbolSize& mid = sizes[16];
    ASSERT_EQ(mid.rows, 72);
    std::vector<uint8_t> d72(368, 9);
    // The data is otherwise all 9, so this one value sets block 1 apart from the other three.
    // Without it their check codewords would be equal and a wrong slot would go unnoticed.
    d72[1] = 200;
    const auto all72 = mid.interleave(d72);
    std::vector<uint8_t> block1;
    for (int d = 1; d < 368; d += 4) block1.push_back(d72[static_cast<size_t>(d)]);
    // 144 check codewords over 4 blocks make 36 for each.
    const auto ecc1 = rsECC(block1, 36);
    for (int j = 0; j < 36; ++j) EXPECT_EQ(all72[static_cast<size_t>(368 + j * 4 + 1)], ecc1[static_cast<size_t>(j)]);
}

// Runs placement on the data area of each size, which is the symbol without its finder and timing
// modules.
TEST(Placement, EveryBitOnceAndTheCorner) {
    for (const auto& z : sizes) {
        const int r = z.regionsV() * z.regionRows, c = z.regionsH() * z.regionCols;
        const auto map = placement(r, c);
        std::set<int> seen;
        int fixed = 0;
        for (int v : map) {
            if (v < 0) ++fixed;
            else EXPECT_TRUE(seen.insert(v).second) << z.rows << "x" << z.cols << " twice " << v;
        }
        const int total = z.dataWords + z.eccWords;
        // No entry twice, 8 * total of them, the least 0 and the greatest 8 * total - 1: together
        // these prove that each bit of each codeword has exactly one module.
        EXPECT_EQ(static_cast<int>(seen.size()), 8 * total) << z.rows << "x" << z.cols;
        // begin and rbegin of an empty set must not be dereferenced; an empty set has already
        // failed the count above.
        if (!seen.empty()) {
            EXPECT_EQ(*seen.begin(), 0);
            EXPECT_EQ(*seen.rbegin(), 8 * total - 1);
        }
        // These squares have data areas four modules larger than their bits, such as 14 x 14 = 196
        // against 8 * 24 = 192 for 16 x 16. Rectangles are excluded by shape, because 12 x 26 and
        // 16 x 36 share a row count with them but fill up exactly.
        const bool corner = !z.rect() && (z.rows == 12 || z.rows == 16 || z.rows == 20 || z.rows == 24);
        EXPECT_EQ(fixed, corner ? 4 : 0) << z.rows << "x" << z.cols;
        if (corner) {
            const size_t last = map.size() - 1;
            EXPECT_EQ(map[last], -2);
            // One row up and one column left of the last module, so the two dark modules lie on a
            // diagonal.
            EXPECT_EQ(map[last - static_cast<size_t>(c) - 1], -2);
            EXPECT_EQ(map[last - 1], -1);
            EXPECT_EQ(map[last - static_cast<size_t>(c)], -1);
        }
    }
    // The first codeword of the 8 x 8 area sits on the standard shape at row 4, column 0, which
    // wraps its left modules to the right edge.
    const auto m8 = placement(8, 8);
    // Bit 0 belongs at row 2, column -2. With 8 columns the wrap adds 8 to the column and shifts
    // the row by 4 - 12 % 8 = 0, which gives row 2, column 6.
    EXPECT_EQ(m8[2 * 8 + 6], 0);
    // Bit 4 lies directly above the anchor and bit 7 on it, so neither wraps.
    EXPECT_EQ(m8[3 * 8 + 0], 4);
    EXPECT_EQ(m8[4 * 8 + 0], 7);
}

// With zero codewords each dark module comes from the borders, as neither size drawn here has the
// fixed corner pattern.
TEST(Render, FinderAndTiming) {
    const symbolSize& z = sizes[0];
    // 10 x 10 carries 3 data and 5 check codewords.
    const auto rows = z.render(std::vector<uint8_t>(8, 0));
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rows[0][static_cast<size_t>(i)], i % 2 == 0) << "top " << i;
        EXPECT_EQ(rows[static_cast<size_t>(i)][9], i % 2 == 1) << "right " << i;
        EXPECT_TRUE(rows[9][static_cast<size_t>(i)]) << "bottom " << i;
        EXPECT_TRUE(rows[static_cast<size_t>(i)][0]) << "left " << i;
    }
    // All-zero codewords leave the data area light.
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 9; ++x) EXPECT_FALSE(rows[static_cast<size_t>(y)][static_cast<size_t>(x)]);

    // Regions of a 32 x 32 symbol meet in two-module alignment bars.
    const auto big = sizes[9].render(std::vector<uint8_t>(98, 0));
    // Each region is 14 data modules plus two border lines, 16 in all, so the upper regions end at
    // row 15 and the lower ones start at row 16.
    ASSERT_EQ(big.size(), 32u);
    for (int x = 0; x < 32; ++x) {
        EXPECT_TRUE(big[15][static_cast<size_t>(x)]) << x;               // bottom of the upper regions
        EXPECT_EQ(big[16][static_cast<size_t>(x)], x % 16 % 2 == 0) << x;  // top of the lower regions
    }
}

}  // namespace
}  // namespace zpl::barcode::datamatrix

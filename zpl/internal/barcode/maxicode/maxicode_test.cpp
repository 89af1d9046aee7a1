/*
 * Checks the encoder stage by stage: the placement table, the drawing of codewords into modules,
 * the parsing of field data, the codeword layout, and finally the whole path through Encode.
 * Expected values are mostly literal numbers, so a change in packing or order shows up at the
 * position where it happens. Where a literal would be unwieldy, the tests recompute the part with
 * encodeText or rsEncode and check only how Codewords arranges it. Many codeword tests set
 * LatchPad, which makes the padding 63 followed by 33s whatever set the text ends in.
 */
#include "zpl/internal/barcode/maxicode/maxicode.h"

#include <gtest/gtest.h>

#include <set>

#include "zpl/internal/barcode/maxicode/placement.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::maxicode {
namespace {

const std::string header = "[)>\x1e" "01\x1d";
constexpr std::string_view errPrefix = "barcode: invalid data: maxicode: ";

// Takes the half-open range [from, to). The values become int so that they compare with plain
// lists of numbers.
std::vector<int> slice(const Symbol& cw, size_t from, size_t to) { return {cw.begin() + from, cw.begin() + to}; }

// Compares the compiled table cell by cell with a data file. The size assertions come first
// because the loops index rows by the expected dimensions.
TEST(Placement, MatchesReferenceTable) {
    const auto rows = testutil::readTable("maxicode_placement.txt");
    ASSERT_EQ(rows.size(), size_t(Rows));
    for (int i = 0; i < Rows; ++i) {
        ASSERT_EQ(rows[i].size(), size_t(Columns)) << i;
        for (int j = 0; j < Columns; ++j) EXPECT_EQ(Placement[i][j], std::stoi(rows[i][j])) << i << "," << j;
    }
}

// 144 codewords of six bits make 864 entries, and each must occur exactly once. The grid has 33 *
// 30 = 990 modules, which leaves the 126 zeros.
TEST(Placement, Invariants) {
    std::vector<int> seen(865, 0);
    int zeros = 0;
    for (int i = 0; i < Rows; ++i) {
        for (int j = 0; j < Columns; ++j) {
            const int v = Placement[i][j];
            ASSERT_LE(v, 864);
            if (v > 0) {
                ++seen[v];
                // Entries 1 to 120 are the bits of codewords 0 to 19, the primary message with its
                // correction, and they must lie close around the centre.
                if (v <= 120) {
                    EXPECT_TRUE(i >= 9 && i <= 23 && j >= 6 && j <= 21) << v << " at " << i << "," << j;
                }
                // Above 816 come the bits of the last eight codewords, 136 to 143, which fill the
                // right-hand columns.
                if (v > 816) {
                    EXPECT_GE(j, 28) << v;
                }
                continue;
            }
            ++zeros;
            // Modules without data at the rim are the two at the top right and the last one in
            // each odd row.
            const bool edge = (i == 0 && j >= 28) || (i % 2 == 1 && j == 29);
            // Every other zero lies under the bullseye or is an orientation module.
            if (!edge) {
                EXPECT_TRUE(i >= 9 && i <= 23 && j >= 7 && j <= 21) << i << "," << j;
            }
        }
    }
    // Together with the upper bound asserted above, this proves that no bit is lost or drawn
    // twice.
    for (int v = 1; v <= 864; ++v) EXPECT_EQ(seen[v], 1) << v;
    EXPECT_EQ(zeros, 126);
    for (int i = 1; i < Rows; i += 2) EXPECT_EQ(Placement[i][29], 0) << i;
    const std::array<uint16_t, 30> row0 = {122, 121, 128, 127, 134, 133, 140, 139, 146, 145, 152, 151, 158, 157, 164,
                                           163, 170, 169, 176, 175, 182, 181, 188, 187, 194, 193, 200, 199, 0,   0};
    const std::array<uint16_t, 30> row1 = {124, 123, 130, 129, 136, 135, 142, 141, 148, 147, 154, 153, 160, 159, 166,
                                           165, 172, 171, 178, 177, 184, 183, 190, 189, 196, 195, 202, 201, 817, 0};
    const std::array<uint16_t, 30> row9 = {410, 409, 404, 403, 398, 397, 392, 391, 80, 79, 0,   0,   14,  13,  38,
                                           37,  3,   0,   45,  44,  110, 109, 386, 385, 380, 379, 374, 373, 829, 0};
    EXPECT_EQ(Placement[0], row0);
    EXPECT_EQ(Placement[1], row1);
    EXPECT_EQ(Placement[9], row9);
}

TEST(Place, BitsFixedModulesAndTheRightEdge) {
    // The list is written out again instead of being taken from the encoder, so an accidental
    // change there is caught.
    const std::set<std::pair<int, int>> fixed = {{0, 28},  {0, 29},  {9, 10},  {9, 11},  {10, 11}, {15, 7}, {16, 8},
                                                 {16, 20}, {17, 20}, {22, 10}, {23, 10}, {22, 17}, {23, 17}};
    // These seven must stay light even when every data bit is set.
    const std::set<std::pair<int, int>> light = {{9, 17}, {10, 17}, {10, 18}, {16, 7}, {16, 21}, {22, 11}, {23, 16}};
    // With all codewords zero, the fixed modules alone may be dark.
    Symbol none{};
    const Matrix blank = Place(none);
    ASSERT_EQ(blank.Height(), 33);
    ASSERT_EQ(blank.Width(), 30);
    EXPECT_TRUE(blank.RowHeights.empty());
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 30; ++j) EXPECT_EQ(blank.Rows[i][j], fixed.contains({i, j})) << i << "," << j;

    Symbol all;
    // 63 sets all six bits, so each module that carries data turns dark.
    all.fill(63);
    const Matrix full = Place(all);
    for (int i = 0; i < 33; ++i) {
        for (int j = 0; j < 30; ++j) {
            const bool dark = Placement[i][j] != 0 || fixed.contains({i, j});
            EXPECT_EQ(full.Rows[i][j], dark) << i << "," << j;
            if (light.contains({i, j})) {
                EXPECT_FALSE(full.Rows[i][j]);
            }
        }
        if (i % 2 == 1) {
            EXPECT_FALSE(full.Rows[i][29]) << i;
        }
    }

    // Bit number 0 of a codeword is its most significant: value 32 of codeword 5 is entry 31.
    Symbol one{};
    // Entry 31 is the first bit of codeword 5, since 5 * 6 + 1 = 31. A reversed bit order would
    // darken entry 36 instead.
    one[5] = 32;
    const Matrix m = Place(one);
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 30; ++j)
            if (!fixed.contains({i, j})) {
                EXPECT_EQ(m.Rows[i][j], Placement[i][j] == 31) << i << "," << j;
            }
}

// Covers both written forms for modes 2 and 3. The postal code gains four zeros just in the row
// with mode 2, country 840 and five digits; the neighbouring rows each change one condition. Row
// five also shows that letters in a postal code pass the parser.
TEST(ParseZPL, Forms) {
    struct Case {
        int64_t mode;
        std::string data;
        std::string postal;
        int64_t country, cls;
        std::string secondary;
    };
    const Case cases[] = {
        {2, header + "9612345\x1d" "840\x1d" "001", "123450000", 840, 1, header + "96"},
        {2, header + "9612345\x1d" "124\x1d" "001", "12345", 124, 1, header + "96"},
        {3, header + "9612345\x1d" "840\x1d" "001", "12345", 840, 1, header + "96"},  // mode 3 keeps it
        {2, header + "96123\x1d" "840\x1d" "002\x1dTRACK\x1dMORE", "123", 840, 2, header + "96TRACK\x1dMORE"},
        {0, header + "01ab1\x1d" "276\x1d" "999\x1d", "ab1", 276, 999, header + "01"},
        {2, "001840123456789HELLO", "123456789", 840, 1, "HELLO"},
        {2, "001840123456789", "123456789", 840, 1, ""},
        {3, "001276AB#C  rest", "AB#C  ", 276, 1, "rest"},
    };
    for (const auto& c : cases) {
        auto m = ParseZPL(c.mode, c.data);
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->Mode, c.mode == 0 ? 2 : c.mode);
        EXPECT_EQ(m->Postal, c.postal) << c.data;
        EXPECT_EQ(m->Country, c.country) << c.data;
        EXPECT_EQ(m->Class, c.cls) << c.data;
        EXPECT_EQ(m->Secondary, c.secondary) << c.data;
    }
    // The header has no meaning in these modes: it stays in the text, and the trailing separator
    // is kept.
    for (int64_t mode : {4, 5, 6}) {
        auto m = ParseZPL(mode, header + "anything\x1d");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Secondary, header + "anything\x1d");
        EXPECT_TRUE(m->Postal.empty());
    }
}

// The whole message is compared, so the rows also fix the order of the checks. Length is tested
// before the columns are read, and the high priority form reports a bad class before a bad
// country.
TEST(ParseZPL, Errors) {
    struct Case {
        int64_t mode;
        std::string data;
        std::string want;
    };
    const Case cases[] = {
        {1, "x", "mode 1 out of range 2-6"},
        {7, "x", "mode 7 out of range 2-6"},
        {2, header + "9612345\x1d" "840", "structured carrier message lacks postal code, country and class fields"},
        {2, header + "9612345\x1d" "84\x1d" "001", "country code \"84\": must be 3 digits"},
        {2, header + "9612345\x1d" "840\x1d" "0a1", "class of service \"0a1\": must be 3 digits"},
        {2, "00184012345678", "mode 2 high priority message needs 15 characters, have 14"},
        {3, "00127612345", "mode 3 high priority message needs 12 characters, have 11"},
        {2, "", "mode 2 high priority message needs 15 characters, have 0"},
        {2, "0x1840123456789", "class of service \"0x1\": must be 3 digits"},
        {2, "0018x0123456789", "country code \"8x0\": must be 3 digits"},
        // The header followed by non-digits is read in the high-priority form.
        {2, header + "9A\x1d" "840\x1d" "001", "class of service \"[)>\": must be 3 digits"},
    };
    for (const auto& c : cases) {
        auto m = ParseZPL(c.mode, c.data);
        ASSERT_FALSE(m) << c.data;
        EXPECT_EQ(m.error().message(), std::string(errPrefix) + c.want);
        EXPECT_TRUE(m.error().is(ErrKind::InvalidData));
    }
}

// Positions 0 to 9 are the packed data and 10 to 19 their correction. In the first row the postal
// number leaves 2 when divided by four, so the first codeword is 2 * 16 + 2 = 34.
TEST(Codewords, PrimaryMessage) {
    struct Case {
        Message m;
        std::vector<int> want;  // positions 0-19
    };
    // The empty mode 4 message shows the mode itself at position 0, then the latch 63 and eight
    // PADs.
    const Case cases[] = {
        {{.Mode = 2, .Postal = "152382802", .Country = 840, .Class = 1, .Secondary = "HELLO"},
         {34, 20, 45, 20, 17, 18, 2, 18, 7, 0, 61, 53, 12, 1, 38, 55, 55, 6, 31, 40}},
        {{.Mode = 4, .Secondary = ""}, {4, 63, 33, 33, 33, 33, 33, 33, 33, 33, 29, 26, 30, 12, 29, 1, 9, 11, 52, 45}},
    };
    for (const auto& c : cases) {
        Message m = c.m;
        m.LatchPad = true;
        auto cw = Codewords(m, 1, 1);
        ASSERT_TRUE(cw) << cw.error().message();
        EXPECT_EQ(slice(*cw, 0, 20), c.want) << m.Mode;
    }
}

TEST(Codewords, Mode3PostalCodes) {
    // The six code set A values enter two bits at a time, the last character first.
    Message m{.Mode = 3, .Postal = "ab1", .Country = 276, .Class = 999, .LatchPad = true};
    auto cw = Codewords(m, 1, 1);
    ASSERT_TRUE(cw) << cw.error().message();
    const int x[6] = {1, 2, 49, 32, 32, 32};  // A, B, 1, space, space, space
    // Traced for the fifth entry: B is 2, so its low bits give 2 << 4 = 32, and the high bits of
    // '1' give 49 >> 2 = 12, together 44.
    const std::vector<int> want = {
        (x[5] & 3) << 4 | 3,
        (x[4] & 3) << 4 | x[5] >> 2,
        (x[3] & 3) << 4 | x[4] >> 2,
        (x[2] & 3) << 4 | x[3] >> 2,
        (x[1] & 3) << 4 | x[2] >> 2,
        (x[0] & 3) << 4 | x[1] >> 2,
        (276 & 3) << 4 | x[0] >> 2,
        (276 >> 2) & 63,
        (999 & 15) << 2 | 276 >> 8,
        999 >> 4,
    };
    EXPECT_EQ(slice(*cw, 0, 10), want);
    // The lower-case code above must give the same symbol in all 144 positions, correction
    // included.
    m.Postal = "AB1";
    auto upper = Codewords(m, 1, 1);
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, *cw);
    // '#' belongs to set A, and a code shorter than six characters is accepted.
    m.Postal = "AB#C";
    EXPECT_TRUE(Codewords(m, 1, 1));
}

// Each row breaks one rule, apart from the last, which breaks two to show which is reported. Range
// errors for number and total come before anything about the message.
TEST(Codewords, Errors) {
    const Message ok{.Mode = 4, .Secondary = "x"};
    struct Case {
        Message m;
        int64_t number, total;
        std::string want;
    };
    // Each 'A' costs one codeword, so the lengths lie one above the capacity. The mode 6 row has
    // 92 letters and gets its other two codewords from the header of symbol 1 of 2.
    const Case cases[] = {
        {ok, 3, 2, "structured append symbol 3 of 2 out of range (1-8)"},
        {ok, 1, 9, "structured append symbol 1 of 9 out of range (1-8)"},
        {ok, -1, 2, "structured append symbol -1 of 2 out of range (1-8)"},
        {{.Mode = 7}, 1, 1, "mode 7 out of range 2-6"},
        {{.Mode = 4, .Secondary = std::string(94, 'A')}, 1, 1, "data needs 94 codewords, mode 4 holds 93"},
        {{.Mode = 6, .Secondary = std::string(92, 'A')}, 1, 2, "data needs 94 codewords, mode 6 holds 93"},
        {{.Mode = 5, .Secondary = std::string(78, 'A')}, 1, 1, "data needs 78 codewords, mode 5 holds 77"},
        {{.Mode = 2, .Postal = "1", .Secondary = std::string(85, 'A')}, 1, 1, "data needs 85 codewords, mode 2 holds 84"},
        {{.Mode = 2, .Postal = "1", .Country = 1000}, 1, 1, "country code 1000 out of range"},
        {{.Mode = 2, .Postal = "1", .Country = -1}, 1, 1, "country code -1 out of range"},
        {{.Mode = 3, .Postal = "1", .Class = 1000}, 1, 1, "class of service 1000 out of range"},
        {{.Mode = 2, .Postal = ""}, 1, 1, "mode 2 postal code \"\" must be 1-9 digits"},
        {{.Mode = 2, .Postal = "1234567890"}, 1, 1, "mode 2 postal code \"1234567890\" must be 1-9 digits"},
        {{.Mode = 2, .Postal = "12345 789"}, 1, 1, "mode 2 postal code \"12345 789\" must be 1-9 digits"},
        {{.Mode = 3, .Postal = "ABCDEFG"}, 1, 1, "mode 3 postal code \"ABCDEFG\" longer than 6 characters"},
        {{.Mode = 3, .Postal = "AB\tC"}, 1, 1, "mode 3 postal code \"AB\\tC\": invalid character '\\t'"},
        {{.Mode = 3, .Postal = "A!"}, 1, 1, "mode 3 postal code \"A!\": invalid character '!'"},
        {{.Mode = 3, .Postal = "A\r"}, 1, 1, "mode 3 postal code \"A\\r\": invalid character '\\r'"},
        // The primary message is checked before the secondary's length.
        {{.Mode = 2, .Postal = "X", .Secondary = std::string(85, 'A')}, 1, 1, "mode 2 postal code \"X\" must be 1-9 digits"},
    };
    for (const auto& c : cases) {
        auto cw = Codewords(c.m, c.number, c.total);
        ASSERT_FALSE(cw) << c.want;
        EXPECT_EQ(cw.error().message(), std::string(errPrefix) + c.want);
        EXPECT_TRUE(cw.error().is(ErrKind::InvalidData));
    }
}

TEST(Codewords, CapacitiesAndStructuredAppend) {
    // Exactly full needs no padding; the structured-append header counts against the capacity.
    struct Case {
        int64_t mode;
        size_t letters;
        int64_t number, total;
        std::vector<int> first;  // the message codewords from position 1 (modes 4 to 6) or 20
    };
    // Symbol 3 of 8 starts with 33 and 2 * 8 + 7 = 23. In the third row the two header codewords
    // and 91 letters fill the 93 places exactly. The rows with five letters show the latch 63
    // directly after the text.
    const Case cases[] = {
        {4, 93, 1, 1, {1, 1, 1}},
        {5, 77, 1, 1, {1, 1, 1}},
        {6, 91, 1, 8, {33, 7, 1}},
        {4, 5, 3, 8, {33, 23, 1, 1, 1, 1, 1, 63, 33}},
        {6, 5, 0, 0, {1, 1, 1, 1, 1, 63, 33}},  // 0 of 0 is 1 of 1: no header
        {2, 84, 1, 1, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        // The postal code matters in the mode 2 row alone; the other modes ignore it.
        Message m{.Mode = c.mode, .Postal = "1", .Secondary = std::string(c.letters, 'A'), .LatchPad = true};
        auto cw = Codewords(m, c.number, c.total);
        ASSERT_TRUE(cw) << cw.error().message();
        // In modes 4 to 6 the message begins right after the mode codeword, in mode 2 after the
        // primary message and its correction.
        const size_t from = c.mode >= 4 ? 1 : 20;
        EXPECT_EQ(slice(*cw, from, from + c.first.size()), c.first) << c.mode << " " << c.letters;
        if (c.mode >= 4) {
            EXPECT_EQ((*cw)[0], c.mode);
        }
    }
}

// Rebuilds the two blocks from the finished symbol and computes their correction afresh, so the
// test fails if data or correction are interleaved in a different order.
TEST(Codewords, SecondaryLayoutAndCorrection) {
    // Mode 5: 68 data codewords from position 20, then 28 correction codewords per block from 88.
    for (int64_t mode : {4, 5}) {
        const size_t d = mode == 5 ? 68 : 84, e = (124 - d) / 2;
        Message m{.Mode = mode, .Secondary = "MAXICODE 0123456789 secondary", .LatchPad = true};
        auto cw = Codewords(m, 1, 1);
        ASSERT_TRUE(cw);
        std::vector<Codeword> blocks[2];
        // Even positions go to block 0 and odd ones to block 1, matching the k offset in the
        // correction check below.
        for (size_t i = 0; i < d; ++i) blocks[i % 2].push_back((*cw)[20 + i]);
        for (int k = 0; k < 2; ++k) {
            const auto ec = rsEncode(blocks[k], static_cast<int>(e));
            for (size_t j = 0; j < e; ++j) EXPECT_EQ((*cw)[20 + d + 2 * j + k], ec[j]) << mode << " " << k << " " << j;
        }
        // The message runs on from position 1 into position 20 without a gap.
        const Text t = encodeText(m.Secondary);
        std::vector<Codeword> msg(cw->begin() + 1, cw->begin() + 10);
        // Nine codewords fit before the primary correction and the rest follow from position 20.
        // The text must therefore encode to at least nine codewords, or the end of this range
        // would precede its start.
        msg.insert(msg.end(), cw->begin() + 20, cw->begin() + 20 + static_cast<long>(t.codewords.size()) - 9);
        EXPECT_EQ(msg, t.codewords);
    }
    // Empty mode 4: every secondary data codeword is PAD, so both blocks' corrections pair up.
    Message empty{.Mode = 4, .LatchPad = true};
    // The latch is the first message codeword and sits at position 1, so it does not disturb the
    // secondary part.
    auto cw = Codewords(empty, 1, 1);
    ASSERT_TRUE(cw);
    for (size_t i = 20; i < 104; ++i) EXPECT_EQ((*cw)[i], 33) << i;
    EXPECT_EQ(slice(*cw, 104, 110), (std::vector<int>{60, 60, 40, 40, 9, 9}));
    // Equal blocks have equal correction, and interleaving puts the two copies side by side.
    for (size_t i = 104; i < 144; i += 2) EXPECT_EQ((*cw)[i], (*cw)[i + 1]) << i;
}

// Padding depends on the set the text ends in and on the flag. With the flag the tail is 63, 33 in
// every case; without it, C and D first latch back to A with 58, E uses its own PAD 28, and the
// first two rows need nothing before 33.
TEST(Codewords, PaddingBySet) {
    struct Case {
        std::string text;
        bool latchPad;
        std::vector<int> tail;  // the codewords after the text's own
    };
    const Case cases[] = {
        {"ABC", true, {63, 33, 33}},
        {"abc", true, {63, 33, 33}},
        {"ABC", false, {33, 33, 33}},
        {"abc", false, {33, 33, 33}},
        {"\xC0\xC1\xC2", false, {58, 33, 33}},  // ends latched in C
        {"\xE0\xE1\xE2", false, {58, 33, 33}},  // D
        {"\x01\x02\x03", false, {28, 28, 28}},  // E
        {"\x01\x02\x03", true, {63, 33, 33}},
    };
    for (const auto& c : cases) {
        const Text t = encodeText(c.text);
        Message m{.Mode = 4, .Secondary = c.text, .LatchPad = c.latchPad};
        auto cw = Codewords(m, 1, 1);
        ASSERT_TRUE(cw);
        // The mode takes position 0, so the tail starts one past the length of the text's
        // codewords.
        const size_t at = 1 + t.codewords.size();  // all these texts fit in positions 1-9
        EXPECT_EQ(slice(*cw, at, at + c.tail.size()), c.tail) << c.text.size() << " " << c.latchPad;
        // Position 103 is the last of the 84 data codewords that start at 20; it shows that the
        // fill reaches the end.
        EXPECT_EQ((*cw)[103], c.tail.back()) << "the last data codeword";
    }
}

// These texts are far above the 256-byte limit for the search, so the reported number comes from
// textCost.
TEST(Codewords, LongFieldsAreCountedNotSearched) {
    // Megabytes of field data cost a rolling cost pass, and the count is still exact.
    struct Case {
        std::string data;
        int64_t want;
    };
    // Nine digits pack into six codewords: 100000 sevens make 11111 groups and one digit over,
    // 66666 + 1 = 66667. The lower-case row costs one extra codeword for leaving set A.
    const Case cases[] = {
        {std::string(100000, 'A'), 100000},
        {std::string(100000, '7'), 100000 / 9 * 6 + 100000 % 9},
        {std::string(100000, 'a'), 100001},
    };
    for (const auto& c : cases) {
        Message m{.Mode = 4, .Secondary = c.data, .LatchPad = true};
        // Symbol 2 of 3 adds the two header codewords, hence the + 2 in the expected message.
        auto cw = Codewords(m, 2, 3);
        ASSERT_FALSE(cw);
        EXPECT_EQ(cw.error().message(),
                  base::format("%sdata needs %d codewords, mode 4 holds 93", errPrefix, c.want + 2));
    }
}

// Compares the full path with a hand-built Message sent through Codewords and Place. The data read
// as class 001, country 840, nine postal digits and then the text.
TEST(Encode, ReadsThenEncodes) {
    auto m = Encode("001840152382802HELLO", 2, 1, 1, true);
    ASSERT_TRUE(m) << m.error().message();
    Message msg{.Mode = 2, .Postal = "152382802", .Country = 840, .Class = 1, .Secondary = "HELLO", .LatchPad = true};
    EXPECT_EQ(m->Rows, Place(*Codewords(msg, 1, 1)).Rows);
    // The pad flag reaches the codewords: "\x01" ends in set E.
    auto latch = Encode("\x01", 4, 1, 1, true), plain = Encode("\x01", 4, 1, 1, false);
    ASSERT_TRUE(latch && plain);
    EXPECT_NE(latch->Rows, plain->Rows);
    // A parse error must come back from Encode unchanged, with the prefix given once.
    auto bad = Encode("x", 2, 1, 1, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), std::string(errPrefix) + "mode 2 high priority message needs 15 characters, have 1");
}

// Odd rows are shifted by half a module, so (1, 0) is centred at 1.0 where (0, 0) is at 0.5.
TEST(Geometry, ModuleCentresAndRings) {
    EXPECT_DOUBLE_EQ(ModuleCenter(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(ModuleCenter(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(ModuleCenter(16, 14), 14.5);
    EXPECT_DOUBLE_EQ(ModuleCenter(31, 28), 29.0);
    const auto rings = FinderRings();
    // Inner and outer radius of each ring. FinderRings returns diameters, so the loop halves them:
    // the hole of 1.1547 gives 0.5774 and the outer edge of 9 gives 4.5.
    const double radii[3][2] = {{0.5773502691896257, 1.3618802153517007},
                                {2.146410161513775, 2.93094010767585},
                                {3.715470053837925, 4.5}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(rings[k].first / 2, radii[k][0], 1e-12) << k;
        EXPECT_NEAR(rings[k].second / 2, radii[k][1], 1e-12) << k;
    }
}

}  // namespace
}  // namespace zpl::barcode::maxicode

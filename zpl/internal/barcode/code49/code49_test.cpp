/*
 * Tests the Code 49 encoder from its tables up to its finished matrix. The tables are compared
 * with reference files and also tested for structure, so that later tests can use them to build
 * expected rows. The middle tests compare code characters, row counts, checks and text with worked
 * values for the automatic and manual modes, and one test sends each ASCII byte through both. The
 * last two cover error messages, including those for very long data, and the row heights and
 * modules of the drawing.
 */
#include "zpl/internal/barcode/code49/code49.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::code49 {
namespace {

using testutil::readTable;

TEST(Code49, TablesMatchReference) {
    const auto rows = readTable("code49_patterns.txt");
    ASSERT_EQ(rows.size(), 2 * 2401u);
    for (const auto& r : rows) {
        // The first column picks the table, the second is the word value and the third the pattern
        // in hexadecimal.
        const auto& t = r[0] == "E" ? EvenPatterns : OddPatterns;
        EXPECT_EQ(t[std::stoul(r[1])], std::stoul(r[2], nullptr, 16)) << r[0] << r[1];
    }
    const auto parity = readTable("code49_row_parity.txt");
    ASSERT_EQ(parity.size(), 8u);
    for (size_t i = 0; i < RowParity.size(); ++i) EXPECT_EQ(RowParity[i], parity[i][1]) << i;
    EXPECT_EQ(parity[7][1], "EEEE");  // the last row, which always reads the even table
    const auto weights = readTable("code49_check_weights.txt");
    ASSERT_EQ(weights.size(), CheckWeights.size());
    for (const auto& w : weights) {
        const auto& cw = CheckWeights[std::stoul(w[0])];
        EXPECT_EQ((std::vector<int>{cw.x, cw.y, cw.z}),
                  (std::vector<int>{std::stoi(w[1]), std::stoi(w[2]), std::stoi(w[3])}))
            << w[0];
    }
}

// Checks the structure that holds for each pattern, which would expose a damaged entry even
// without the reference file.
TEST(Code49, PatternsAreFourBarsAndFourSpacesOfTheirParity) {
    std::set<uint16_t> seen;
    for (int parity = 0; parity < 2; ++parity) {
        for (uint16_t p : parity == 0 ? EvenPatterns : OddPatterns) {
            EXPECT_TRUE(p & 0x8000) << std::hex << p;  // starts with a bar
            EXPECT_FALSE(p & 1) << std::hex << p;      // ends with a space
            int runs = 1;
            // Adds one for each change between neighbouring bits. Starting with a bar and ending
            // with a space, eight runs are four bars and four spaces.
            for (int b = 14; b >= 0; --b) runs += ((p >> b) & 1) != ((p >> (b + 1)) & 1);
            EXPECT_EQ(runs, 8) << std::hex << p;
            // The parity is that of the number of dark modules, so one misread module moves a
            // pattern out of its table.
            EXPECT_EQ(std::popcount(p) % 2, parity) << std::hex << p;
            seen.insert(p);
        }
    }
    // The full count proves that no pattern occurs twice, within a table or across the two.
    EXPECT_EQ(seen.size(), 2 * 2401u);
    for (size_t k = 1; k < CheckWeights.size(); ++k) {
        // The three weights are one sequence read at shifted places: the x of an entry is the y of
        // the entry before it and the z of the one before that.
        EXPECT_EQ(CheckWeights[k].x, CheckWeights[k - 1].y) << k;
        EXPECT_EQ(CheckWeights[k].y, CheckWeights[k - 1].z) << k;
    }
}

// The code characters as written between the implied start and the fillers, row after row.
std::vector<int> dataValues(const Symbol& s) {
    std::vector<int> v;
    // Leaves out the row check in position 7. Fillers and the checks of the last row do come
    // along, so callers compare only the leading values.
    for (const auto& r : s.CodeRows) v.insert(v.end(), r.begin(), r.begin() + 7);
    return v;
}

TEST(Code49, LaysOutRowsWithTheirChecks) {
    struct Case {
        std::string data;
        unsigned char mode;
        int startMode;
        std::vector<CodeRow> rows;
    };
    const std::string a49(49, 'A'), a43(43, 'A');
    // Each row ends in its sum mod 49: the first row of "Hello, World!" adds up to 205, which
    // leaves 9. In the "CODE 49" case the digits 49 stay plain, while the final run of ten is
    // packed as 12345 and 67890 with no closing shift. Its 24 values leave four fillers in the
    // fourth row, one too few for the checks, hence the fifth row.
    const Case cases[] = {
        // The numeric shift the start mode stands for is not written; one row of data gets a
        // second for the checks.
        {"12345", 'A', 2, {{5, 17, 9, 48, 48, 48, 48, 27}, {48, 48, 13, 23, 0, 13, 2, 0}}},
        {"abc", 'A', 5, {{10, 44, 11, 44, 12, 48, 48, 21}, {48, 48, 20, 31, 20, 4, 5, 29}}},
        {"Hello, World!",
         'A',
         0,
         {{17, 44, 14, 44, 21, 44, 21, 9},
          {44, 24, 43, 40, 38, 32, 44, 20},
          {24, 44, 27, 44, 21, 44, 13, 21},
          {43, 6, 26, 17, 2, 42, 14, 3}}},
        {"CODE 49 test 1234567890",
         'A',
         0,
         {{12, 24, 13, 14, 38, 4, 9, 16},
          {38, 44, 29, 44, 14, 44, 28, 45},
          {44, 29, 38, 48, 5, 17, 9, 43},
          {29, 22, 18, 48, 48, 48, 48, 16},
          {48, 48, 40, 31, 46, 8, 21, 46}}},
        // More than six rows: the last carries the Z check in front of Y and X.
        {a43,
         'A',
         0,
         {{10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 48, 48, 48, 48, 48, 48, 4},
          {1, 12, 35, 10, 21, 31, 42, 5}}},
        {a49,
         'A',
         0,
         {{10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {10, 10, 10, 10, 10, 10, 10, 21},
          {3, 41, 19, 0, 45, 27, 42, 30}}},
    };
    for (const auto& c : cases) {
        auto s = Encode(c.data, c.mode, 8, false);
        ASSERT_TRUE(s) << c.data << ": " << s.error().message();
        EXPECT_EQ(s->StartMode, c.startMode) << c.data;
        EXPECT_EQ(s->CodeRows, c.rows) << c.data;
        // In automatic mode the text is the input unchanged, whatever shifts were needed.
        EXPECT_EQ(s->Text, c.data);
    }
}

TEST(Code49, RowCountFollowsTheCodeCharacters) {
    struct Case {
        size_t codes;
        size_t rows;
    };
    // Nine fit two rows (two in the last); ten need a third; 43 to 49 need eight.
    const Case cases[] = {{1, 2}, {7, 2}, {9, 2}, {10, 3}, {35, 6}, {37, 6}, {38, 7}, {42, 7}, {43, 8}, {49, 8}};
    for (const auto& c : cases) {
        // 'Z' takes one code character and no shift, so the length of the string is the number of
        // codes.
        auto s = Encode(std::string(c.codes, 'Z'), 'A', 1, false);
        ASSERT_TRUE(s) << c.codes;
        EXPECT_EQ(s->CodeRows.size(), c.rows) << c.codes;
        // For eight rows this is 7 x 6 = 42; a start mode other than 0 would be added to it.
        EXPECT_EQ(s->CodeRows.back()[6], 7 * (static_cast<int>(c.rows) - 2)) << c.codes;  // row count, mode 0
    }
}

TEST(Code49, AutomaticModeChoosesTheStartAndPacksDigits) {
    struct Case {
        std::string data;
        int startMode;
        std::vector<int> values;  // the first values of the symbol
    };
    // A 48 at the end of an expected list is the first filler, except after "A123456", where it is
    // the shift that closes the digits before 'B' (11). In "1234567" the tail 567 is 11 x 48 + 39.
    // The last case has exactly seven values and so fills its row.
    const Case cases[] = {
        {"1234", 0, {1, 2, 3, 4}},                     // four digits stay digits
        {"A123456B", 0, {10, 48, 5, 17, 9, 6, 48, 11}}, // 5 + 1 digits between numeric shifts
        {"1234567", 2, {43, 45, 2, 11, 39, 48}},       // 4 + 3: 1234 + 100000, then 567
        {"12345678", 2, {5, 17, 9, 14, 6, 48}},        // 5 + 3
        {"\x01Z", 4, {10, 35, 48}},                    // S1 implied by the mode
        {"a", 5, {10, 48}},
        {std::string("\0\x7f", 2), 4, {38, 44, 38, 48}},
        {"$%+-./ ", 0, {39, 42, 41, 36, 37, 40, 38}},
    };
    for (const auto& c : cases) {
        auto s = Encode(c.data, 'A', 8, false);
        ASSERT_TRUE(s) << c.data;
        EXPECT_EQ(s->StartMode, c.startMode) << c.data;
        const auto v = dataValues(*s);
        // Compares just as many values as the case lists; what follows is fillers and checks.
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(c.values.size())), c.values)
            << c.data;
    }
    // The zero byte, 'A' and 'a' all choose automatically.
    for (unsigned char m : {static_cast<unsigned char>(0), static_cast<unsigned char>('a')}) {
        auto s = Encode("12345", m, 8, false);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->CodeRows, Encode("12345", 'A', 8, false)->CodeRows);
    }
}

TEST(Code49, ManualModes) {
    struct Case {
        unsigned char mode;
        std::string data;
        std::vector<int> values;  // empty: the no-data error
        std::string text;
    };
    // Values show what was accepted before reading stopped, and the text what those values decode
    // to. The two can differ: "A<%" keeps the shift 43 but prints only "A". The literal with \x02
    // is split because the 'c' after it would otherwise be read as a further hexadecimal digit.
    const Case cases[] = {
        {'2', "123=A", {2, 27, 48, 10}, "123A"},
        {'2', "12", {}, ""},                   // two digits cannot be packed
        {'2', "12345", {5, 17, 9}, "12345"},
        {'2', "1234", {43, 45, 2}, "1234"},    // four digits as 100000 + 1234
        {'2', "123456", {5, 17, 9, 6}, "123456"},
        {'2', "1234567=", {43, 45, 2, 11, 39, 48}, "1234567"},
        {'2', "123A", {2, 27}, "123"},         // a numeric run must end in "="
        {'0', "AB<", {10, 11}, "AB"},          // a trailing shift is dropped
        {'0', "AB*CD", {10, 11}, "AB"},        // so is everything from an unknown character
        {'0', "A<B>C", {10, 43, 11, 44, 12}, "A\x02" "c"},
        {'0', "A<%", {10, 43}, "A"},           // nothing is S1 %
        {'0', "<  > ", {43, 38, 38, 44, 38}, std::string("\0 \x7f", 3)},
        {'0', "A>=", {10, 44}, "A"},           // a shifted numeric shift ends the data
        {'0', "A:B;C?D", {10, 45, 11, 46, 12, 47, 13}, "ABCD"},  // FNC1-FNC3 print nothing
        {'0', "A=12345=B", {10, 48, 5, 17, 9, 48, 11}, "A12345B"},
        {'1', "AB", {10, 11}, "AB"},
        {'3', "AB", {10, 11}, "AB"},
        {'4', "A%", {10, 42}, "\x01%"},
        {'4', "%A", {}, ""},                   // S1 % stands for nothing
        {'4', "=1", {}, ""},                   // nor does a shifted function character
        {'5', "AB", {10, 11}, "aB"},
    };
    for (const auto& c : cases) {
        auto s = Encode(c.data, c.mode, 8, false);
        if (c.values.empty()) {
            ASSERT_FALSE(s) << c.mode << c.data;
            // The message quotes the whole input, although reading stopped at its first character
            // or run.
            EXPECT_EQ(s.error().message(), "code49: no encodable data in \"" + c.data + "\": barcode: invalid data");
            continue;
        }
        ASSERT_TRUE(s) << c.mode << c.data;
        // A manual mode is kept as given, even where the automatic mode would choose another.
        EXPECT_EQ(s->StartMode, c.mode - '0');
        auto v = dataValues(*s);
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(c.values.size())), c.values)
            << c.mode << c.data;
        EXPECT_EQ(s->Text, c.text) << c.mode << c.data;
    }
}

TEST(Code49, EveryASCIIByteRoundTripsThroughTheManualAlphabet) {
    // Writing the automatic mode's code characters in the manual alphabet must read back as the
    // bytes: the full-ASCII table and the interpretation line are each other's inverse.
    for (int from = 0; from < 128; from += 20) {
        std::string bytes, manual;
        for (int b = from; b < std::min(from + 20, 128); ++b) {
            bytes += static_cast<char>(b);
            // Encoding one byte at a time shows its code characters alone, without a numeric run
            // forming between neighbouring digits.
            auto one = Encode(std::string(1, static_cast<char>(b)), 'A', 8, false);
            ASSERT_TRUE(one) << b;
            std::vector<int> v = dataValues(*one);
            // The start mode swallowed the shift, so it is put back here; otherwise byte 1 would
            // turn into a plain "A" in the joined string.
            if (one->StartMode == 4) v.insert(v.begin(), S1);
            if (one->StartMode == 5) v.insert(v.begin(), S2);
            for (int x : v) {
                // One byte never produces a numeric shift, so the first NS is a filler and ends
                // the byte's own values.
                if (x == NS) break;
                manual += ManualCharset[static_cast<size_t>(x)];
            }
        }
        // Mode 0 implies no shift, which fits a string that spells out each of its shifts.
        auto s = Encode(manual, '0', 8, false);
        ASSERT_TRUE(s) << manual;
        EXPECT_EQ(s->Text, bytes) << from;
    }
}

TEST(Code49, Errors) {
    struct Case {
        std::string data;
        unsigned char mode;
        std::string want;
    };
    // Twenty-six times 'a' makes 52 code characters, and the start mode stands for the first
    // shift, which leaves 51.
    const Case cases[] = {
        {std::string(50, 'A'), 'A', "code49: data needs 50 code characters, maximum is 49: barcode: invalid data"},
        {std::string(26, 'a'), 'A', "code49: data needs 51 code characters, maximum is 49: barcode: invalid data"},
        {"caf\xe9", 'A', "code49: character '\u00e9' is not ASCII: barcode: invalid data"},
        {"", 'A', "code49: no encodable data in \"\": barcode: invalid data"},
        {"", '0', "code49: no encodable data in \"\": barcode: invalid data"},
        {"AB", '6', "code49: unknown starting mode '6': barcode: invalid data"},
        {"AB", 'B', "code49: unknown starting mode 'B': barcode: invalid data"},
    };
    // A megabyte is counted, not kept.
    const std::string mb(1 << 20, 'A');
    // The counts must be exact although only the first 50 values are stored: the added "b" counts
    // for two. The bad byte after a megabyte of 'A' wins over the length error because the scan
    // runs to the end first. The run of sevens makes 209715 groups of five, three values each,
    // plus one single digit: 629146.
    const Case longs[] = {
        {mb, 'A', "code49: data needs 1048576 code characters, maximum is 49: barcode: invalid data"},
        {mb + "b", 'A', "code49: data needs 1048578 code characters, maximum is 49: barcode: invalid data"},
        {mb + "\x80", 'A', "code49: character '\\u0080' is not ASCII: barcode: invalid data"},
        {mb, '0', "code49: data needs 1048576 code characters, maximum is 49: barcode: invalid data"},
        {std::string(1 << 20, '7'), 'A',
         "code49: data needs 629146 code characters, maximum is 49: barcode: invalid data"},
    };
    for (const auto& c : longs) {
        auto s = Encode(c.data, c.mode, 8, false);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.want);
    }
    for (const auto& c : cases) {
        auto s = Encode(c.data, c.mode, 8, false);
        ASSERT_FALSE(s) << c.data;
        EXPECT_EQ(s.error().message(), c.want);
        // The text alone would not prove that the error still carries its kind, which callers test
        // for.
        EXPECT_TRUE(s.error().is(ErrKind::InvalidData));
    }
}

TEST(Code49, RowsOfSeventyModules) {
    auto s = Encode("Hello, World!", 'A', 5, false);
    ASSERT_TRUE(s);
    const auto& m = s->Matrix;
    // Outer bars, four data rows and three separators: 4 x 5 + 4 + 1 modules high.
    EXPECT_EQ(m.RowHeights, (std::vector<int64_t>{1, 5, 1, 5, 1, 5, 1, 5, 1}));
    // With outer bars the dark rows take the even indexes and the data rows the odd ones, which
    // the loop below relies on.
    EXPECT_EQ(s->SeparatorRows, (std::vector<int64_t>{0, 2, 4, 6, 8}));
    for (const auto& row : m.Rows) ASSERT_EQ(row.size(), 70u);
    for (int64_t r : s->SeparatorRows) EXPECT_EQ(std::count(m.Rows[r].begin(), m.Rows[r].end(), true), 70);
    for (size_t k = 0; k < s->CodeRows.size(); ++k) {
        const auto& row = m.Rows[2 * k + 1];
        const auto& code = s->CodeRows[k];
        // The expected row is built up from the tables: a bar and a space, four words of 16
        // modules and four dark modules at the end, 70 in all.
        std::vector<bool> want{true, false};
        for (int j = 0; j < 4; ++j) {
            // The last row reads the even table whatever RowParity says for that index.
            const bool last = k + 1 == s->CodeRows.size();
            const auto& table = last || RowParity[k][j] == 'E' ? EvenPatterns : OddPatterns;
            const uint16_t bits = table[code[2 * j] * 49 + code[2 * j + 1]];
            for (int b = 15; b >= 0; --b) want.push_back((bits >> b) & 1);
        }
        want.insert(want.end(), 4, true);
        EXPECT_EQ(row, want) << k;
    }

    // Without outer bars only the separators remain; a height below 1 means 8.
    auto bare = Encode("12345", 'A', 0, true);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Matrix.RowHeights, (std::vector<int64_t>{8, 1, 8}));
    // Two data rows with one separator between them, so the only dark row has index 1.
    EXPECT_EQ(bare->SeparatorRows, std::vector<int64_t>{1});
}

}  // namespace
}  // namespace zpl::barcode::code49

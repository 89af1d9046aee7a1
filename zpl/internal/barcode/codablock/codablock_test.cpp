#include "zpl/internal/barcode/codablock/codablock.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/code39/code39.h"

namespace zpl::barcode::codablock {
namespace {

using Rows = std::vector<std::vector<int>>;

TEST(Codablock, CodablockFRowValues) {
    struct Case {
        std::string data;
        Mode mode;
        Rows want;
    };
    const Case cases[] = {
        // Two rows at least; the last takes K1 and K2 after its fillers.
        {"AB", 'F', {{103, 100, 64, 33, 34, 99, 100, 13, 106}, {103, 100, 11, 99, 100, 89, 44, 86, 106}}},
        {"", 'F', {{103, 100, 64, 99, 100, 99, 100, 63, 106}, {103, 100, 11, 99, 100, 64, 64, 81, 106}}},
        // A row that starts with a control character selects set A through the shift.
        {"\x01" "a\x02" "b", 'F', {{103, 98, 64, 65, 98, 65, 66, 92, 106}, {103, 100, 11, 66, 99, 77, 51, 68, 106}}},
        // Digits start a row in set C, whose row indicator and checks are not converted.
        {"12345678", 'F', {{103, 99, 0, 12, 34, 56, 78, 100, 71, 106}, {103, 100, 11, 99, 100, 99, 40, 50, 50, 106}}},
        {"a1234567b\x03",
         'F',
         {{103, 100, 64, 65, 17, 99, 23, 45, 67, 18, 106}, {103, 100, 11, 66, 101, 67, 99, 19, 59, 95, 106}}},
        // A byte above 132 is FNC4 and the byte less 128.
        {"\xc8" "A", 'F', {{103, 100, 64, 100, 40, 33, 99, 5, 106}, {103, 100, 11, 99, 100, 50, 43, 91, 106}}},
        {"Hello\tWorld",
         'F',
         {{103, 100, 64, 40, 69, 76, 76, 79, 98, 73, 55, 106}, {103, 100, 11, 55, 79, 82, 76, 68, 42, 45, 8, 106}}},
        // Mode E leads with an FNC1 the checks do not count; a later byte 128 counts as 29.
        {"\x80" "12AB\x80" "34",
         'E',
         {{103, 100, 64, 102, 102, 17, 18, 33, 34, 93, 106}, {103, 99, 43, 102, 34, 100, 99, 8, 47, 93, 106}}},
    };
    for (const auto& c : cases) {
        auto got = Characters(c.data, Config{.Mode = c.mode});
        ASSERT_TRUE(got) << c.data << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.data;
    }
}

// Decoding one row's values as a reader would: the characters it carries, after its Start A.
std::string rowText(const std::vector<int>& row) {
    std::string out;
    int set = 0;  // 0 A, 1 B, 2 C
    bool shift = false, fnc4 = false;
    for (size_t i = 1; i + 2 < row.size(); ++i) {
        const int v = row[i];
        const int in = shift ? 1 - set : set;
        shift = false;
        if (in == 2) {
            if (v < 100) out += std::to_string(v / 10) + std::to_string(v % 10);
            else if (v == 100) set = 1;
            else if (v == 101) set = 0;
            else out += '\x1d';
            continue;
        }
        if (v == 98) shift = true;
        else if (v == 99) set = 2;
        else if (v == 102) out += '\x1d';
        else if ((in == 0 && v == 101) || (in == 1 && v == 100)) fnc4 = true;
        else if (v == 100 || v == 101) set = v == 100 ? 1 : 0;
        else if (v < 96) {
            int ch = in == 0 && v >= 64 ? v - 64 : v + 32;
            if (fnc4) ch += 128;
            fnc4 = false;
            out += static_cast<char>(ch);
        }
    }
    return out;
}

TEST(Codablock, RowsCarryTheDataInOrder) {
    // Every row is one Code 128 symbol: its check character is right, it is 11c + 57 modules,
    // and after the row indicator the rows hold the data in order, the last then K1 and K2.
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b < 128 || b > 132) all += static_cast<char>(b);
    struct Case {
        std::string data;
        std::vector<int64_t> columns;
    };
    const Case cases[] = {
        {all, {12, 31, 62}},  // a byte above 127 takes two positions: 4 columns would need too many rows
        {"0123456789012345678901", {4, 9, 31, 62}},
        {"x1y22z333w4444v55555\x01" "666666", {4, 5, 6, 7, 9, 31, 62}},
        {std::string(300, '7'), {4, 9, 31, 62}},
    };
    for (const auto& [data, columns] : cases) {
        for (int64_t cols : columns) {
            auto rows = Characters(data, Config{.Columns = cols});
            ASSERT_TRUE(rows) << cols;
            std::string text;
            for (size_t r = 0; r < rows->size(); ++r) {
                const auto& row = (*rows)[r];
                ASSERT_EQ(row.size(), static_cast<size_t>(cols) + 5);
                int64_t sum = row[0];
                for (size_t i = 1; i + 2 < row.size(); ++i) sum += static_cast<int64_t>(i) * row[i];
                EXPECT_EQ(row[row.size() - 2], sum % 103);
                auto values = row;
                if (r + 1 == rows->size()) values.erase(values.end() - 4, values.end() - 2);  // K1 and K2
                std::string t = rowText(values);
                t.erase(0, row[1] == 99 ? 2 : 1);  // the row indicator
                text += t;
            }
            EXPECT_EQ(text, data) << cols;
        }
    }
}

TEST(Codablock, ColumnsAndRows) {
    struct Case {
        std::string data;
        Config cfg;
        size_t rows, cols;
    };
    const std::string ten = "0123456789";
    const Case cases[] = {
        {"AB", {}, 2, 4},
        {std::string(40, 'a'), {}, 2, 21},             // (40 + 2) / 2
        {std::string(40, 'a'), {.Rows = 6}, 6, 7},     // rows only choose the columns
        {std::string(40, 'a'), {.Rows = 100}, 11, 4},  // at least 4
        {std::string(40, 'a'), {.Columns = 2}, 11, 4},
        {std::string(40, 'a'), {.Columns = 62}, 2, 62},
        {ten, {.Mode = 'A'}, 1, 10},                   // Codablock A: one row, no checks
        {ten, {.Mode = 'A', .Columns = 4}, 3, 4},      // (10 + 2) / 4
        {ten, {.Mode = 'A', .Columns = 5}, 3, 5},
        {ten, {.Mode = 'A', .Columns = 5, .NoCheck = true}, 2, 5},
        {ten, {.Mode = 'A', .Rows = 3}, 3, 4},
        {ten, {.Mode = 'A', .Rows = 1}, 1, 10},
        // Any number of rows a parameter can hold only narrows the symbol.
        {ten, {.Mode = 'A', .Rows = INT64_MAX}, 12, 1},
        {ten, {.Rows = INT64_MAX}, 2, 4},
        {ten, {.Rows = INT64_MIN}, 2, 6},
    };
    for (const auto& c : cases) {
        auto rows = Characters(c.data, c.cfg);
        ASSERT_TRUE(rows) << c.data;
        EXPECT_EQ(rows->size(), c.rows) << c.data << " rows " << c.cfg.Rows << " cols " << c.cfg.Columns;
        const size_t fixed = c.cfg.Mode == 'A' ? (c.rows > 1 ? 4 : 3) : 5;
        EXPECT_EQ(rows->front().size() - fixed, c.cols) << c.data;
    }
}

TEST(Codablock, CodablockARows) {
    // Five characters: one row, the indicator R + 20 ("L") once, no check characters.
    auto one = Characters("ABCDE", Config{.Mode = 'A'});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (Rows{{43, 21, 10, 11, 12, 13, 14, 43}}));
    // Ten in four columns: three rows with indicators 23, 0, 1 on both sides; spaces fill, and
    // cells 10 and 11 are the two mod 43 checks over the cells before them.
    auto three = Characters("0123456789", Config{.Mode = 'A', .Columns = 4});
    ASSERT_TRUE(three);
    int k1 = 0, k2 = 0;
    for (int i = 0; i < 10; ++i) {
        k1 += (i + 1) * i;
        k2 += i * i;
    }
    EXPECT_EQ(*three, (Rows{{43, 23, 0, 1, 2, 3, 23, 43},
                            {43, 0, 4, 5, 6, 7, 0, 43},
                            {43, 1, 8, 9, k1 % 43, k2 % 43, 1, 43}}));
    auto filled = Characters("ABCDEF", Config{.Mode = 'A', .Columns = 3, .NoCheck = true});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->back(), (std::vector<int>{43, 0, 13, 14, 15, 0, 43}));
    auto spaces = Characters("ABCD", Config{.Mode = 'A', .Columns = 3, .NoCheck = true});
    ASSERT_TRUE(spaces);
    EXPECT_EQ(spaces->back(), (std::vector<int>{43, 0, 13, 38, 38, 0, 43}));
}

TEST(Codablock, DrawnInDots) {
    // Codablock F "AB" at 2 dots a module with 6-dot rows: 101 modules, bars of 2 dots.
    auto f = Encode("AB", Config{.RowDots = 6, .Module = 2});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Width(), 202);
    EXPECT_EQ(f->RowHeights, (std::vector<int64_t>{2, 6, 2, 6, 2}));
    for (size_t r : {0u, 4u}) EXPECT_EQ(std::count(f->Rows[r].begin(), f->Rows[r].end(), true), 202);
    // The separator repeats the Start A and the Stop and is dark between.
    const auto& row = f->Rows[1];
    const auto& sep = f->Rows[2];
    EXPECT_TRUE(std::equal(sep.begin(), sep.begin() + 22, row.begin()));
    EXPECT_TRUE(std::equal(sep.end() - 26, sep.end(), row.end() - 26));
    EXPECT_TRUE(std::all_of(sep.begin() + 22, sep.end() - 26, [](bool b) { return b; }));
    // Row height in modules when no dots are given; 8 by default.
    auto mod = Encode("AB", Config{.RowHeight = 3, .BarHeight = 2, .Module = 2});
    ASSERT_TRUE(mod);
    EXPECT_EQ(mod->RowHeights, (std::vector<int64_t>{4, 6, 4, 6, 4}));
    auto def = Encode("AB", Config{});
    ASSERT_TRUE(def);
    EXPECT_EQ(def->RowHeights, (std::vector<int64_t>{1, 8, 1, 8, 1}));
    EXPECT_EQ(def->Width(), 101);

    // Codablock A "ABCDE" at 2 dots, ratio 3: eight characters of 30 dots, seven 2-dot gaps and
    // the bars 2 dots longer than the row.
    auto a = Encode("ABCDE", Config{.Mode = 'A', .RowDots = 6, .Module = 2, .Ratio = 3.0});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Width(), 256);
    EXPECT_EQ(a->RowHeights, (std::vector<int64_t>{2, 6, 2}));
    EXPECT_EQ(std::count(a->Rows[0].begin(), a->Rows[0].end(), true), 256);
    EXPECT_FALSE(a->Rows[1][254] || a->Rows[1][255]);
    EXPECT_TRUE(a->Rows[1][253]);  // the stop's last bar
    // Ratio 2 makes the wide elements 4 dots: 8 x 24 + 14 + 2.
    auto narrow = Encode("ABCDE", Config{.Mode = 'A', .Module = 2, .Ratio = 2.0});
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->Width(), 208);
    // With more rows the separators keep one character and its gap at each end.
    auto rows = Encode("0123456789", Config{.Mode = 'A', .Columns = 4, .RowDots = 6, .Module = 1});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->Width(), 8 * 15 + 7);
    const auto& sepA = rows->Rows[2];
    EXPECT_TRUE(std::equal(sepA.begin(), sepA.begin() + 16, rows->Rows[1].begin()));
    EXPECT_TRUE(std::all_of(sepA.begin() + 16, sepA.end() - 16, [](bool b) { return b; }));
}

TEST(Codablock, Errors) {
    struct Case {
        std::string data;
        Config cfg;
        std::string want;
    };
    const std::string prefix = "barcode: invalid data: codablock: ";
    const Case cases[] = {
        {"AB", {.Columns = 63}, "columns 63 out of range 2..62"},
        {"AB", {.Columns = 1}, "columns 1 out of range 2..62"},
        {"AB", {.Mode = 'A', .Columns = -4}, "columns -4 out of range 2..62"},
        {"AB", {.Mode = 'X'}, "unknown mode 'X'"},
        {"abc", {.Mode = 'A'}, "character 'a' not in the Code 39 set"},
        {"", {.Mode = 'A'}, "no data"},
        {std::string(100, 'A'), {.Mode = 'A', .Columns = 4}, "data needs 26 rows (max 22)"},
        {"AB", {.Mode = 'A', .Ratio = 3.5}, "ratio 3.5 out of range 2.0..3.0"},
        {"AB\xc8", {.Mode = 'E'}, "byte 0xC8 not allowed in Codablock E"},
        {std::string(44 * 4, 'a'), {.Columns = 4}, "data needs more than 44 rows"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.cfg);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), prefix + c.want);
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }
    // A field of a megabyte fails as a short one would, without being taken apart.
    const std::string mb(1 << 20, 'A');
    struct Long {
        std::string data;
        Config cfg;
        std::string want;
    };
    const Long longs[] = {
        {mb, {}, "data needs more than 44 rows"},
        {mb + "\xc8", {.Mode = 'E'}, "byte 0xC8 not allowed in Codablock E"},
        {mb, {.Mode = 'A'}, "data needs 16913 rows (max 22)"},  // (2^20 + 2) / 62
        {mb + "a", {.Mode = 'A'}, "character 'a' not in the Code 39 set"},
    };
    for (const auto& c : longs) {
        auto got = Encode(c.data, c.cfg);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), prefix + c.want);
    }

    // The row limits themselves still encode: 44 rows of F, 22 of A.
    auto f44 = Characters(std::string(43 * 4 + 2, 'a'), Config{.Columns = 4});
    ASSERT_TRUE(f44) << f44.error().message();
    EXPECT_EQ(f44->size(), 44u);
    auto a22 = Characters(std::string(22 * 4 - 2, 'A'), Config{.Mode = 'A', .Columns = 4});
    ASSERT_TRUE(a22);
    EXPECT_EQ(a22->size(), 22u);
}

}  // namespace
}  // namespace zpl::barcode::codablock

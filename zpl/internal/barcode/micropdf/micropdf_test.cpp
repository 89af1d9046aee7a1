// MicroPDF417: the size table and choice, the pad sequence, codeword vectors and errors, and every
// variant read back module by module with the reference tables (no decoder here reads the
// symbology): row widths, row address pattern sequence, clusters and check codewords.
#include "zpl/internal/barcode/micropdf/micropdf.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::micropdf {
namespace {

using V = std::vector<int>;
using Row = std::vector<bool>;

// The rows read back with the reference tables, independently of the encoder's copies.
struct Reader {
    // The key is the first 16 of a codeword's 17 modules, which just fit the type; parse checks
    // the last one by itself.
    std::map<uint16_t, std::pair<int, int>> codeword;  // pattern -> cluster index, value
    std::map<uint16_t, int> side, centre;              // pattern -> number
    Reader() {
        // The patterns are written in hexadecimal in both tables, the other columns in decimal.
        for (const auto& r : testutil::readTable("pdf417_codeword_patterns.txt"))
            codeword[static_cast<uint16_t>(std::stoul(r[3], nullptr, 16))] = {std::stoi(r[0]), std::stoi(r[2])};
        for (const auto& r : testutil::readTable("micropdf417_rap_patterns.txt"))
            (r[0] == "SIDE" ? side : centre)[static_cast<uint16_t>(std::stoul(r[2], nullptr, 16))] = std::stoi(r[1]);
    }
};
const Reader& reader() {
    // Built on first use and then shared, so the tables are read once for all tests.
    static const Reader r;
    return r;
}

// Packs n modules into a number, the leftmost as the highest bit and dark as 1. Modules past the
// end of the row count as light, so a short row leads to a failed lookup or comparison here. n
// must not exceed 16, or the first modules would be shifted out.
uint16_t bits(const Row& row, size_t from, size_t n) {
    uint16_t v = 0;
    for (size_t i = 0; i < n; ++i) v = static_cast<uint16_t>(v << 1 | (from + i < row.size() && row[from + i] ? 1 : 0));
    return v;
}

// What one symbol's rows say: its codewords, and per row the pattern numbers and the cluster.
struct Parsed {
    // An unreadable codeword is kept as -1, so the positions of the others still match columns and
    // rows.
    V codewords;
    std::vector<int> left, centre, right, cluster;
};

// Reads a symbol of v's shape, with the left pattern; fails the test on any deviation.
Parsed parse(const Matrix& m, const Variant& v) {
    // Each row is read in drawing order with one running position: left pattern, codewords with
    // the centre pattern among them, right pattern, closing module. The position advances even
    // when a lookup fails, so one bad pattern does not shift the rest of the row.
    Parsed p;
    const auto& rd = reader();
    EXPECT_EQ(m.Height(), v.Rows);
    for (const Row& row : m.Rows) {
        EXPECT_EQ(static_cast<int>(row.size()), v.Modules());
        size_t at = 0;
        // Reads the next 10 modules as a row address pattern. An unknown pattern gives -1 without
        // failing the test here; it shows when a caller compares the numbers.
        const auto rap = [&](const std::map<uint16_t, int>& table) {
            auto it = table.find(bits(row, at, 10));
            at += 10;
            return it == table.end() ? -1 : it->second;
        };
        p.left.push_back(rap(rd.side));
        int cluster = -1;
        for (int j = 0; j < v.Columns; ++j) {
            // The centre pattern follows the first column of three, or the second of four, so the
            // halves of a 4-column row are equal.
            if ((v.Columns == 3 && j == 1) || (v.Columns == 4 && j == 2)) p.centre.push_back(rap(rd.centre));
            auto it = rd.codeword.find(bits(row, at, 16));
            // Codeword patterns begin dark and end light, so a dark module here means the row is
            // out of step.
            EXPECT_FALSE(row[at + 16]) << "17th module";
            at += 17;
            if (it == rd.codeword.end()) {
                ADD_FAILURE() << "no codeword pattern";
                p.codewords.push_back(-1);
                continue;
            }
            // The first column sets the row's cluster and the others must match it. If the first
            // cannot be read, the cluster stays -1 and every readable codeword after it is
            // reported too.
            if (j == 0) cluster = it->second.first;
            EXPECT_EQ(it->second.first, cluster) << "one cluster a row";
            p.codewords.push_back(it->second.second);
        }
        p.cluster.push_back(cluster);
        p.right.push_back(rap(rd.side));
        // Nothing but the closing module may remain once the right pattern is read.
        EXPECT_EQ(at + 1, row.size());
        EXPECT_TRUE(row.back()) << "closing dark module";
    }
    return p;
}

// The zero syndromes of a full codeword sequence (data then k checks) over GF(929).
void expectValidChecks(const V& all, int k) {
    // Takes the codewords as polynomial coefficients, highest power first, and evaluates them by
    // Horner's rule at 3, 9, 27 and so on up to 3^k, reduced modulo 929: 3^7 = 2187 becomes 329.
    // Correct checks make every value zero. The data must come before the checks, as in the
    // symbol, since order decides the powers.
    int64_t root = 1;
    for (int i = 1; i <= k; ++i) {
        root = root * 3 % 929;
        int64_t acc = 0;
        for (int c : all) acc = (acc * root + c) % 929;
        ASSERT_EQ(acc, 0) << "root 3^" << i;
    }
}

TEST(MicroPDF417, VariantTableAndModes) {
    // Within this test the name hides the alias for a row of modules.
    struct Row {
        int mode, columns, rows, ec, capacity, left, centre, right, cluster;
    };
    // In the order of Variants(), so mode 33 stands between 22 and 23, and the index of an entry
    // differs from its mode from there on. Capacity is written out instead of computed, which
    // checks DataCapacity as well: 4 x 44 less 50 checks is 126.
    const Row table[] = {
        {0, 1, 11, 7, 4, 1, 0, 9, 0},        {1, 1, 14, 7, 7, 8, 0, 8, 1},        {2, 1, 17, 7, 10, 36, 0, 36, 2},
        {3, 1, 20, 8, 12, 19, 0, 19, 0},     {4, 1, 24, 8, 16, 9, 0, 17, 2},      {5, 1, 28, 8, 20, 25, 0, 33, 0},
        {6, 2, 8, 8, 8, 1, 0, 1, 0},         {7, 2, 11, 9, 13, 1, 0, 9, 0},       {8, 2, 14, 9, 19, 8, 0, 8, 1},
        {9, 2, 17, 10, 24, 36, 0, 36, 2},    {10, 2, 20, 11, 29, 19, 0, 19, 0},   {11, 2, 23, 13, 33, 9, 0, 17, 2},
        {12, 2, 26, 15, 37, 27, 0, 35, 2},   {13, 3, 6, 12, 6, 1, 1, 1, 0},       {14, 3, 8, 14, 10, 7, 7, 7, 0},
        {15, 3, 10, 16, 14, 15, 15, 15, 2},  {16, 3, 12, 18, 18, 25, 25, 25, 0},  {17, 3, 15, 21, 24, 37, 37, 37, 0},
        {18, 3, 20, 26, 34, 1, 17, 33, 0},   {19, 3, 26, 32, 46, 1, 9, 17, 0},    {20, 3, 32, 38, 58, 21, 29, 37, 2},
        {21, 3, 38, 44, 70, 15, 31, 47, 2},  {22, 3, 44, 50, 82, 1, 25, 49, 0},   {33, 4, 4, 8, 8, 47, 19, 43, 1},
        {23, 4, 6, 12, 12, 1, 1, 1, 0},      {24, 4, 8, 14, 18, 7, 7, 7, 0},      {25, 4, 10, 16, 24, 15, 15, 15, 2},
        {26, 4, 12, 18, 30, 25, 25, 25, 0},  {27, 4, 15, 21, 39, 37, 37, 37, 0},  {28, 4, 20, 26, 54, 1, 17, 33, 0},
        {29, 4, 26, 32, 72, 1, 9, 17, 0},    {30, 4, 32, 38, 90, 21, 29, 37, 2},  {31, 4, 38, 44, 108, 15, 31, 47, 2},
        {32, 4, 44, 50, 126, 1, 25, 49, 0},
    };
    const auto all = Variants();
    // Must stop the test on a mismatch, because the loop indexes the expected table by the same
    // count.
    ASSERT_EQ(all.size(), 34u);
    for (size_t i = 0; i < all.size(); ++i) {
        const Row& r = table[i];
        const Variant want{r.columns, r.rows, r.ec, r.left, r.centre, r.right, r.cluster};
        EXPECT_EQ(all[i], want) << "entry " << i;
        auto byMode = ZPLMode(r.mode);
        ASSERT_TRUE(byMode) << r.mode;
        EXPECT_EQ(*byMode, want) << "mode " << r.mode;
        EXPECT_EQ(want.DataCapacity(), r.capacity);
        // Gives 38, 55, 82 and 99 modules for 1 to 4 columns.
        EXPECT_EQ(want.Modules(), 17 * r.columns + (r.columns <= 2 ? 21 : 31));
    }
    // The low 32 bits of the smallest int64_t are zero, so a range check made after narrowing to
    // int would accept it as mode 0.
    for (int64_t mode : {int64_t{-1}, int64_t{34}, int64_t{100}, std::numeric_limits<int64_t>::min()}) {
        auto v = ZPLMode(mode);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message(),
                  "barcode: invalid data: micropdf: mode " + std::to_string(mode) + " out of range 0..33");
        EXPECT_TRUE(v.error().is(ErrKind::InvalidData));
    }
}

TEST(MicroPDF417, SmallestSize) {
    struct Case {
        int columns;
        int64_t codewords;
        int wantColumns, wantRows;  // 0: none
    };
    // Most cases sit on a limit: 126 is the largest capacity of all and 127 fits nothing, one
    // column ends at 20, and 4 by 4 holds 8, so 9 moves on to 4 by 6. No size has five columns, so
    // even one codeword finds none there.
    const Case cases[] = {
        {0, 8, 2, 8},     // 2 x 8 before the equally large 4 x 4: fewer columns
        {0, 4, 1, 11},    {0, 0, 1, 11},   {0, 7, 1, 14},  {0, 13, 2, 11}, {0, 126, 4, 44},
        {0, 127, 0, 0},   {4, 8, 4, 4},    {4, 9, 4, 6},   {3, 1, 3, 6},   {1, 21, 0, 0},
        {2, 37, 2, 26},   {4, 126, 4, 44}, {5, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto v = Smallest(c.columns, c.codewords);
        if (c.wantColumns == 0) {
            EXPECT_FALSE(v) << c.columns << "/" << c.codewords;
            // A case that expects no size has nothing to dereference below.
            continue;
        }
        ASSERT_TRUE(v) << c.columns << "/" << c.codewords;
        EXPECT_EQ(v->Columns, c.wantColumns) << c.columns << "/" << c.codewords;
        EXPECT_EQ(v->Rows, c.wantRows) << c.columns << "/" << c.codewords;
    }
}

TEST(MicroPDF417, PadSequence) {
    // Mode 0 holds four data codewords, so a single pad is added.
    EXPECT_EQ(PadZPL({900, 1, 89}, *ZPLMode(0)), (V{900, 1, 89, 900}));
    // The sequence starts again from 900 after its 25th entry.
    const V padded = PadZPL({}, *ZPLMode(32));
    // 126 is five full cycles of 25 and one more, so the wrap is crossed five times.
    ASSERT_EQ(padded.size(), 126u);
    for (size_t i = 0; i < padded.size(); ++i) EXPECT_EQ(padded[i], PadSequence[i % 25]) << i;
    EXPECT_EQ(padded[24], 900);
    EXPECT_EQ(padded[25], 900);
    EXPECT_EQ(padded[26], 838);
    EXPECT_EQ(V(PadSequence.begin(), PadSequence.begin() + 9), (V{900, 838, 779, 867, 865, 898, 868, 839, 900}));
    // Ten codewords against a capacity of four: padding neither cuts them nor reports an error,
    // which is left to EncodeCodewords.
    const V full(10, 5);
    EXPECT_EQ(PadZPL(full, *ZPLMode(0)), full);
}

TEST(MicroPDF417, CodewordVectorsAndErrors) {
    struct Case {
        std::string data;
        int64_t mode;
        bool pad;
        V region, checks;  // the data region; checks empty: not pinned
    };
    // Text packs two letters to a codeword as 30 times the first plus the second, after the latch
    // 900. "ABC" gives 0 * 30 + 1 = 1, then C with the filler 29 gives 2 * 30 + 29 = 89. Digits go
    // through base 900 with a 1 put in front: 112345 = 124 * 900 + 745, after the latch 902. With
    // pad false the rest of the region is plain 900s.
    const Case cases[] = {
        {"ABC", 0, true, {900, 1, 89, 900}, {522, 790, 436, 801, 150, 873, 921}},
        {"ABC", 6, true, {900, 1, 89, 900, 838, 779, 867, 865}, {}},
        {"ABC", 6, false, {900, 1, 89, 900, 900, 900, 900, 900}, {}},
        {"ABCDEFGH", -1, true, {900, 1, 63, 125, 187, 900, 838}, {}},  // automatic: 1 x 14
        {"12345", 0, true, {902, 124, 745, 900}, {}},
        {"A\\&B", 6, true, {900, 29, 178, 328, 59, 900, 838, 779}, {}},  // no field escapes here
    };
    for (const auto& c : cases) {
        auto m = Encode(c.data, c.mode, c.pad);
        ASSERT_TRUE(m) << c.data << ": " << m.error().message();
        // For mode -1 the size is found again from the expected region. As that region is full,
        // its length of 7 leads to the same 1 x 14 that Encode chose for the 5 codewords before
        // padding.
        const Variant v = c.mode == -1 ? *Smallest(0, static_cast<int64_t>(c.region.size())) : *ZPLMode(c.mode);
        const Parsed p = parse(*m, v);
        ASSERT_EQ(p.codewords.size(), static_cast<size_t>(v.Columns * v.Rows));
        EXPECT_EQ(V(p.codewords.begin(), p.codewords.begin() + v.DataCapacity()), c.region) << c.data;
        const V checks(p.codewords.begin() + v.DataCapacity(), p.codewords.end());
        if (!c.checks.empty()) {
            EXPECT_EQ(checks, c.checks) << c.data;
        }
        // Cases without pinned checks still have their check codewords proved here.
        expectValidChecks(p.codewords, v.ECCodewords);
    }

    struct Failure {
        std::string data;
        int64_t mode;
        std::string err;
    };
    // "ABCDEFG" makes a latch and four pairs, 5 codewords: one too many for mode 0, but mode 33
    // holds 8 and must accept it. 253 letters make 1 + 127 = 128. With a fixed mode
    // EncodeCodewords refuses them; with mode -1 Encode finds no size first, hence the other
    // message.
    const Failure failures[] = {
        {"ABCDEFG", 0, "5 data codewords exceed 1-column 11-row capacity 4"},
        {"ABCDEFG", 33, ""},
        {std::string(253, 'A'), 32, "128 data codewords exceed 4-column 44-row capacity 126"},
        {std::string(253, 'A'), -1, "data too long (128 codewords)"},
        {"ABC", 34, "mode 34 out of range 0..33"},
    };
    for (const auto& f : failures) {
        auto m = Encode(f.data, f.mode, true);
        // An empty message marks a case that must succeed.
        if (f.err.empty()) {
            EXPECT_TRUE(m) << f.data;
            continue;
        }
        ASSERT_FALSE(m) << f.data;
        EXPECT_EQ(m.error().message(), "barcode: invalid data: micropdf: " + f.err);
    }
}

TEST(MicroPDF417, EveryVariantReadsBackModuleByModule) {
    std::mt19937 rng(5);
    for (const Variant& v : Variants()) {
        // Filling the whole capacity leaves no room for pads, so the region read back must equal
        // the data exactly.
        V data(static_cast<size_t>(v.DataCapacity()));
        // Stays below 900, the range of data values, as higher codewords are latches and other
        // functions.
        for (int& c : data) c = static_cast<int>(rng() % 900);
        auto m = EncodeCodewords(data, v);
        ASSERT_TRUE(m) << v.Columns << "x" << v.Rows;
        const Parsed p = parse(*m, v);
        ASSERT_EQ(p.codewords.size(), static_cast<size_t>(v.Columns * v.Rows));
        EXPECT_EQ(V(p.codewords.begin(), p.codewords.begin() + v.DataCapacity()), data);
        expectValidChecks(p.codewords, v.ECCodewords);
        for (int r = 0; r < v.Rows; ++r) {
            const auto ur = static_cast<size_t>(r);
            // The number in row r worked out directly, where Layout steps from row to row: a first
            // number of 36 gives (36 + 16 - 1) % 52 + 1 = 52 in row 16.
            const auto step = [r](int first) { return (first + r - 1) % 52 + 1; };
            EXPECT_EQ(p.left[ur], step(v.LeftRAP)) << v.Columns << "x" << v.Rows << " row " << r;
            EXPECT_EQ(p.right[ur], step(v.RightRAP)) << v.Columns << "x" << v.Rows << " row " << r;
            // With one or two columns parse records no centre numbers, so the list is empty and
            // must not be indexed.
            if (v.Columns >= 3) {
                EXPECT_EQ(p.centre[ur], step(v.CentreRAP)) << v.Columns << "x" << v.Rows << " row " << r;
            }
            EXPECT_EQ(p.cluster[ur], (v.Cluster + r) % 3) << v.Columns << "x" << v.Rows << " row " << r;
        }
    }
}

TEST(MicroPDF417, LayoutPatternsWrapAndInvariantsHold) {
    // A first left pattern of 47 reaches 52 in row 5 and 1 in row 6.
    const Variant tall{4, 8, 8, 47, 19, 43, 1};
    V cw(32);
    // Steps of 29 from 0 to 899, all different, so a swapped or repeated codeword would show.
    // Layout computes no checks, so any values in range will do.
    for (size_t i = 0; i < cw.size(); ++i) cw[i] = static_cast<int>(i * 29 % 929);
    auto m = Layout(cw, true, tall);
    ASSERT_TRUE(m);
    const Parsed p = parse(*m, tall);
    EXPECT_EQ(p.left[5], 52);
    EXPECT_EQ(p.left[6], 1);
    EXPECT_EQ(p.codewords, cw);

    // Without the left pattern each row is the same row less its first 10 modules.
    auto noLeft = Layout(cw, false, tall);
    // Must hold before the rows are compared, since a failed result has none.
    ASSERT_TRUE(noLeft);
    for (size_t r = 0; r < 8; ++r) EXPECT_EQ(noLeft->Rows[r], Row(m->Rows[r].begin() + 10, m->Rows[r].end()));

    struct Case {
        V cw;
        Variant v;
    };
    // Each entry breaks one rule: a codeword too few, one too many, five columns, cluster index 3,
    // a value just over 928, a negative value. The five-column entry has its matching 40
    // codewords, so the count cannot be what rejects it.
    const Case broken[] = {
        {V(31, 1), tall},
        {V(33, 1), tall},
        {V(40, 1), {5, 8, 8, 1, 1, 1, 0}},
        {V(32, 1), {4, 8, 8, 1, 1, 1, 3}},
        {V(32, 929), tall},
        {V(32, -2), tall},
    };
    for (const auto& c : broken) {
        auto r = Layout(c.cw, true, c.v);
        ASSERT_FALSE(r) << c.cw.size();
        // The kind matters as well as the failure: a bad shape is the caller's mistake, not bad
        // input, and must not be reported as invalid data.
        EXPECT_TRUE(r.error().is(ErrKind::Internal)) << r.error().message();
    }
}

}  // namespace
}  // namespace zpl::barcode::micropdf

/*
 * Tests the DataBar encoders mostly against results obtained another way: reference tables read
 * from text files, brute-force lists of width patterns, and a Limited encoder rebuilt from both.
 * The tables are compared first, then the width routine is checked for the groups in them, and
 * later tests look at whole symbols from Encode. Stacked symbols are compared with the single row
 * they are cut from, and separator rows are tested by the rules that tie them to their neighbours.
 */
#include "zpl/internal/barcode/databar/databar.h"

#include <gtest/gtest.h>

#include <functional>

#include "zpl/internal/barcode/databar/internal.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::databar {
namespace {

using Table = std::vector<std::vector<std::string>>;

// The first cell of a table line names its kind, so one file can hold several tables. Lines must
// not be empty, as r[0] is read unchecked.
Table rowsOf(const Table& t, std::string_view key) {
    Table out;
    for (const auto& r : t)
        if (r[0] == key) out.push_back(r);
    return out;
}

// One character is one width, so "211" means {2, 1, 1} and widths above 9 cannot be written this
// way.
Widths digitWidths(std::string_view s) {
    Widths w;
    for (char c : s) w.push_back(c - '0');
    return w;
}

template <size_t N>
void expectGroups(const std::array<Group, N>& got, const Table& want) {
    // Leaves this helper on a size mismatch, before want is indexed.
    ASSERT_EQ(want.size(), N);
    for (size_t g = 0; g < N; ++g) {
        const auto& r = want[g];
        EXPECT_EQ(got[g].gSum, std::stoi(r[2])) << r[0] << " " << r[1];
        EXPECT_EQ(got[g].t, std::stoi(r[3])) << r[0] << " " << r[1];
        EXPECT_EQ(got[g].oddModules, std::stoi(r[4])) << r[0] << " " << r[1];
        EXPECT_EQ(got[g].evenModules, std::stoi(r[5])) << r[0] << " " << r[1];
        EXPECT_EQ(got[g].widestOdd, std::stoi(r[6])) << r[0] << " " << r[1];
        // The widest even element is not stored. It is 9 minus the widest odd one, and the
        // reference file confirms that rule for each group.
        EXPECT_EQ(9 - got[g].widestOdd, std::stoi(r[7])) << r[0] << " " << r[1];
    }
}

// Compares the built-in constants with the reference files. Size checks come before the loops
// because the lines are matched by position.
TEST(DataBar, TablesMatchReference) {
    const auto omni = testutil::readTable("databar_omni_tables.txt");
    expectGroups(OmniOutside, rowsOf(omni, "OUTSIDE"));
    expectGroups(OmniInside, rowsOf(omni, "INSIDE"));
    const auto ow = rowsOf(omni, "WEIGHT");
    ASSERT_EQ(ow.size(), OmniWeights.size());
    for (size_t i = 0; i < ow.size(); ++i) EXPECT_EQ(OmniWeights[i], std::stoi(ow[i][2])) << i;
    const auto of = rowsOf(omni, "FINDER");
    ASSERT_EQ(of.size(), OmniFinders.size());
    for (size_t i = 0; i < of.size(); ++i)
        EXPECT_EQ(Widths(OmniFinders[i].begin(), OmniFinders[i].end()), digitWidths(of[i][2])) << i;

    const auto lim = testutil::readTable("databar_limited_tables.txt");
    expectGroups(LimitedGroups, rowsOf(lim, "GROUP"));
    const auto lw = rowsOf(lim, "WEIGHT");
    ASSERT_EQ(lw.size(), LimitedWeights.size());
    for (size_t i = 0; i < lw.size(); ++i) EXPECT_EQ(LimitedWeights[i], std::stoi(lw[i][2])) << i;
    const auto lc = rowsOf(lim, "CHECK");
    ASSERT_EQ(lc.size(), LimitedChecks.size());
    for (size_t i = 0; i < lc.size(); ++i)
        EXPECT_EQ(Widths(LimitedChecks[i].begin(), LimitedChecks[i].end()), digitWidths(lc[i][2])) << i;

    const auto exp = testutil::readTable("databar_expanded_tables.txt");
    expectGroups(ExpandedGroups, rowsOf(exp, "GROUP"));
    const auto ew = rowsOf(exp, "WEIGHT_ROW");
    ASSERT_EQ(ew.size(), ExpandedWeights.size());
    for (size_t i = 0; i < ew.size(); ++i)
        for (size_t j = 0; j < 8; ++j) EXPECT_EQ(ExpandedWeights[i][j], std::stoi(ew[i][2 + j])) << i << "," << j;
    const auto es = rowsOf(exp, "WEIGHT_SEQ");
    ASSERT_EQ(es.size(), ExpandedWeightSeqs.size());
    // The values of a sequence start at cell 3, after three leading cells, while weight rows start
    // at cell 2.
    for (size_t i = 0; i < es.size(); ++i)
        for (size_t j = 0; j < 21; ++j) EXPECT_EQ(ExpandedWeightSeqs[i][j], std::stoi(es[i][3 + j])) << i << "," << j;
    const auto ef = rowsOf(exp, "FINDER");
    ASSERT_EQ(ef.size(), ExpandedFinders.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < ef.size(); ++i) {
        // The file lists finder sequences by name and the code lists them by index, so the names
        // are collected in table order to translate between the two.
        names.push_back(ef[i][2]);
        EXPECT_EQ(Widths(ExpandedFinders[i].begin(), ExpandedFinders[i].end()), digitWidths(ef[i][3])) << i;
    }
    const auto fs = rowsOf(exp, "FINDER_SEQ");
    ASSERT_EQ(fs.size(), ExpandedFinderSeqs.size());
    for (size_t i = 0; i < fs.size(); ++i) {
        std::vector<std::string> got;
        // Turns each index into its name, which makes the two sequences comparable as text.
        for (int f : ExpandedFinderSeqs[i]) got.push_back(names[static_cast<size_t>(f)]);
        EXPECT_EQ(got, std::vector<std::string>(fs[i].begin() + 3, fs[i].end())) << i;
    }
}

// Every list of `elements` widths from 1 to widest that sums to `modules` (with at least one
// width of 1 when narrow is set), in lexicographic order: the numbering the width routine must
// reproduce, built here by brute force.
std::vector<Widths> patterns(int modules, int elements, int widest, bool narrow) {
    std::vector<Widths> out;
    Widths cur;
    // Depth-first search in which left is the number of modules still to be placed and cur holds
    // the widths chosen so far.
    std::function<void(int)> walk = [&](int left) {
        const int placed = static_cast<int>(cur.size());
        if (placed == elements) {
            // A full list that leaves modules over is not a pattern and is dropped.
            if (left != 0) return;
            // The narrow rule can be judged only once the list is complete.
            if (narrow && std::find(cur.begin(), cur.end(), 1) == cur.end()) return;
            out.push_back(cur);
            return;
        }
        // Trying widths in ascending order yields the lexicographic order. With 4 modules, 2
        // elements and widest 3 the result is {1, 3}, {2, 2}, {3, 1}; with narrow set, {2, 2}
        // drops out.
        for (int w = 1; w <= widest && w <= left; ++w) {
            cur.push_back(w);
            walk(left - w);
            // Restores cur for the next width, since all levels of the recursion share it.
            cur.pop_back();
        }
    };
    walk(modules);
    return out;
}

// Checks the width routine on both halves of every group of a table, and that each group's
// value range splits into whole odd and even values its patterns can all number (a group uses
// the first patterns of a half, not always all of them).
template <size_t N>
void checkGroups(const std::array<Group, N>& table, int modules, int elements, bool narrowOdd, bool tIsOdd,
                 int total) {
    for (size_t g = 0; g < N; ++g) {
        const Group& grp = table[g];
        // Odd and even elements share the modules of the character, so the even count is what the
        // odd elements leave.
        const int evenModules = modules - grp.oddModules;
        const auto odd = patterns(grp.oddModules, elements, grp.widestOdd, narrowOdd);
        const auto even = patterns(evenModules, elements, 9 - grp.widestOdd, !narrowOdd);
        // A group covers the values from its gSum up to the next group's gSum; the last one ends
        // at total.
        const int range = (g + 1 < N ? table[g + 1].gSum : total) - grp.gSum;
        EXPECT_EQ(range % grp.t, 0) << "group " << g;
        // t counts the values of one half and the quotient those of the other. tIsOdd tells which
        // is which, as the tables differ in this.
        const size_t oddValues = static_cast<size_t>(tIsOdd ? grp.t : range / grp.t);
        const size_t evenValues = static_cast<size_t>(tIsOdd ? range / grp.t : grp.t);
        // The values in use may not exceed the patterns that exist, or the encoder would ask for a
        // number without a pattern.
        EXPECT_LE(oddValues, odd.size()) << "group " << g;
        EXPECT_LE(evenValues, even.size()) << "group " << g;
        // Goes through all patterns, including those past the values the group uses.
        for (size_t v = 0; v < odd.size(); ++v)
            ASSERT_EQ(getWidths(static_cast<int>(v), grp.oddModules, elements, grp.widestOdd, narrowOdd), odd[v])
                << "group " << g << " odd value " << v;
        for (size_t v = 0; v < even.size(); ++v)
            ASSERT_EQ(getWidths(static_cast<int>(v), evenModules, elements, 9 - grp.widestOdd, !narrowOdd), even[v])
                << "group " << g << " even value " << v;
    }
}

// The arguments after the table are modules per character, elements per half, whether the narrow
// rule applies to the odd half, whether t belongs to the odd half, and the number of character
// values. The last bounds the final group, which has no successor.
TEST(DataBar, WidthsNumberEveryPatternOfEveryGroup) {
    checkGroups(OmniOutside, 16, 4, false, false, 2841);
    checkGroups(OmniInside, 15, 4, true, true, 1597);
    checkGroups(LimitedGroups, 26, 7, false, false, 2013571);
    checkGroups(ExpandedGroups, 17, 4, true, false, 4192);
}

// The accepted spellings of a GTIN all end as 13 digits without a check digit. A leading "01"
// counts as a prefix only at 15 or 16 characters, since in 14 it can be part of the number.
TEST(DataBar, GTINForms) {
    struct Case {
        std::string_view data;
        std::string digits;
    };
    const Case cases[] = {
        {"123", "0000000000123"},
        {"(01)09501101530003", "0950110153000"},
        {"[01]09501101530003", "0950110153000"},
        {"0109501101530003", "0950110153000"},   // 16 characters: "01" dropped
        {"010950110153000", "0950110153000"},    // 15 characters: "01" dropped
        {"09501101530003", "0950110153000"},
        {"09501101530009", "0950110153000"},     // a wrong 14th digit is replaced, not reported
        {"01234567890123", "0123456789012"},     // 14 characters beginning "01" keep it
        {"  2001234567890 \t", "2001234567890"},
        {"(01)7", "0000000000007"},
    };
    for (const auto& c : cases) {
        auto got = parseGTIN(c.data);
        ASSERT_TRUE(got) << c.data << ": " << got.error().message();
        EXPECT_EQ(*got, c.digits) << c.data;
    }
    // Weights 3 and 1 alternate from the right: 3 x 3 + 2 x 1 + 1 x 3 = 14, and 6 more reach 20,
    // so the check digit is 6.
    EXPECT_EQ(gtinText("0000000000123"), "(01)00000000001236");
    EXPECT_EQ(gtinText("0950110153000"), "(01)09501101530003");
}

// Fixes the full text of the errors, including the quoting: outer spaces are shown as typed and a
// tab appears as \t.
TEST(DataBar, Messages) {
    struct Case {
        Type type;
        std::string_view data;
        std::string message;
    };
    const Case cases[] = {
        {1, "(01)", "databar: GTIN must have 1 to 14 digits, got \"(01)\": barcode: invalid data"},
        {1, "", "databar: GTIN must have 1 to 14 digits, got \"\": barcode: invalid data"},
        {2, "123456789012345",
         "databar: GTIN must have 1 to 14 digits, got \"123456789012345\": barcode: invalid data"},
        {3, " 12 34 ", "databar: GTIN \" 12 34 \" is not numeric: barcode: invalid data"},
        {4, "12\t3A", "databar: GTIN \"12\\t3A\" is not numeric: barcode: invalid data"},
        {5, "2001234567890",
         "databar: DataBar Limited GTIN-14 must start with 0 or 1, got \"2001234567890\": barcode: invalid data"},
        {5, "(01)29501101530003",
         "databar: DataBar Limited GTIN-14 must start with 0 or 1, got \"(01)29501101530003\": barcode: invalid data"},
        {7, "123", "databar: type 7 is not a DataBar type: barcode: invalid data"},
        {0, "123", "databar: type 0 is not a DataBar type: barcode: invalid data"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.type, c.data, false, true, 22);
        ASSERT_FALSE(got) << c.data;
        EXPECT_EQ(got.error().message(), c.message);
        // Callers can tell the error by its kind and need not compare text.
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData)) << c.message;
    }
}

// Looks inside the omnidirectional encoding before it becomes modules: the four character values,
// the two finder numbers and the order of the elements.
TEST(DataBar, DataCharactersAndFinders) {
    struct Case {
        std::string gtin;
        std::array<int, 4> chars;
        int left, right;
    };
    const Case cases[] = {
        {"2001234567890", {276, 312, 1563, 311}, 4, 0},
        {"0950110153000", {131, 203, 537, 841}, 0, 5},
    };
    for (const auto& c : cases) {
        const auto v = omniWidths(c.gtin, false);
        EXPECT_EQ(v.chars, c.chars) << c.gtin;
        EXPECT_EQ(v.leftFinder, c.left) << c.gtin;
        EXPECT_EQ(v.rightFinder, c.right) << c.gtin;
        // Two guard pairs, four characters of 8 elements and two finders of 5 make 4 + 32 + 10 =
        // 46.
        ASSERT_EQ(v.widths.size(), 46u);
        int modules = 0;
        for (int w : v.widths) modules += w;
        // 2 + 2 guard modules, two characters of 16, two of 15 and two finders of 15 add up to 96.
        EXPECT_EQ(modules, 96);
        // The finders sit at elements 10-14 and, reversed, 31-35.
        EXPECT_EQ(Widths(v.widths.begin() + 10, v.widths.begin() + 15),
                  Widths(OmniFinders[c.left].begin(), OmniFinders[c.left].end()));
        // The right finder is mirrored, so the table entry is read from its end.
        EXPECT_EQ(Widths(v.widths.begin() + 31, v.widths.begin() + 36),
                  Widths(OmniFinders[c.right].rbegin(), OmniFinders[c.right].rend()));
        // A linked symbol carries 10^13 more: other data characters, not just a separator.
        EXPECT_NE(omniWidths(c.gtin, true).chars, c.chars);
    }
}

// Checks the outline of the five GTIN types: row count, heights, separator indexes, common width
// and which of them offer a Linear.
TEST(DataBar, SymbolShapes) {
    struct Case {
        Type type;
        size_t width;
        std::vector<int64_t> heights, separators;
        bool linear;
    };
    const Case cases[] = {
        {1, 96, {33}, {}, true},
        {2, 96, {13}, {}, true},
        {3, 50, {5, 1, 7}, {1}, false},
        {4, 50, {33, 1, 1, 1, 33}, {1, 2, 3}, false},
        {5, 79, {10}, {}, true},
    };
    for (const auto& c : cases) {
        auto sym = Encode(c.type, "0950110153000", false, true, 22);
        ASSERT_TRUE(sym) << c.type << ": " << sym.error().message();
        EXPECT_EQ(sym->RowHeights, c.heights) << c.type;
        EXPECT_EQ(sym->SeparatorRows, c.separators) << c.type;
        // Stops if the row count is off, since rows are indexed further down.
        ASSERT_EQ(sym->Rows.size(), c.heights.size());
        for (const auto& r : sym->Rows) EXPECT_EQ(r.size(), c.width) << c.type;
        EXPECT_EQ(sym->Text, "(01)09501101530003");
        // Stacked types have no single row of bars, so their Linear stays empty.
        EXPECT_EQ(sym->Linear.has_value(), c.linear) << c.type;
        if (c.linear) {
            EXPECT_EQ(sym->LinearOffset, 1) << c.type;
            EXPECT_EQ(sym->Linear->Text, sym->Text);
            // Ratio stays unset for all three single-row types.
            EXPECT_FALSE(sym->Linear->Ratio);
        }
        EXPECT_TRUE(sym->CompositeSeparator.empty());
        auto linked = Encode(c.type, "0950110153000", true, true, 22);
        ASSERT_TRUE(linked);
        EXPECT_EQ(linked->CompositeSeparator.size(), c.width) << c.type;
        // Linking changes the data itself, so the bars of the first row differ too and not just
        // the separator.
        EXPECT_NE(linked->Rows[0], sym->Rows[0]) << c.type;
    }
    // Truncated is omnidirectional at another height.
    EXPECT_EQ(Encode(1, "123", false, true, 22)->Rows, Encode(2, "123", false, true, 22)->Rows);
}

// The first width is the light guard module, so skipping one entry of v.widths gives exactly what
// the Linear holds.
TEST(DataBar, LinearIsTheRowBetweenItsOuterBars) {
    auto sym = Encode(1, "2001234567890", false, true, 22);
    ASSERT_TRUE(sym);
    const auto v = omniWidths("2001234567890", false);
    // The row starts with one light guard module, which the Linear leaves out as its offset.
    EXPECT_EQ(std::vector<uint8_t>(sym->Linear->Elements.begin(), sym->Linear->Elements.end()),
              std::vector<uint8_t>(v.widths.begin() + 1, v.widths.end()));
    // Without a dark module there is no first bar; the offset then covers the whole row.
    const Row allLight(7, false);
    const auto none = toLinear(allLight, "x");
    EXPECT_TRUE(none.lin.Elements.empty());
    EXPECT_EQ(none.offset, 7);
}

// Cuts the 96-module row at 48 and adds a dark and a light guard module to each half, at the end
// of the top row and the start of the bottom one. That makes both rows 50 wide.
TEST(DataBar, StackedRowsAreTheRowCutInTwo) {
    for (std::string_view gtin : {"0950110153000", "2001234567890", "1"}) {
        auto one = Encode(1, gtin, false, true, 22);
        ASSERT_TRUE(one);
        const Row& row = one->Rows[0];
        // Types 3 and 4 differ in heights and separators but share these two data rows.
        for (Type t : {3, 4}) {
            auto sym = Encode(t, gtin, false, true, 22);
            ASSERT_TRUE(sym);
            const Row& top = sym->Rows.front();
            const Row& bottom = sym->Rows.back();
            EXPECT_EQ(Row(top.begin(), top.begin() + 48), Row(row.begin(), row.begin() + 48)) << gtin;
            EXPECT_EQ(Row(top.begin() + 48, top.end()), (Row{true, false})) << gtin;
            EXPECT_EQ(Row(bottom.begin(), bottom.begin() + 2), (Row{true, false})) << gtin;
            EXPECT_EQ(Row(bottom.begin() + 2, bottom.end()), Row(row.begin() + 48, row.end())) << gtin;
        }
    }
}

// Counts the separator modules that break the rules every separator row keeps: light within four
// modules of each end, the complement of the row beside it outside the finder windows, and never
// dark over a dark module of that row inside them.
int separatorFaults(const Row& sep, const Row& row, std::vector<int> windows) {
    int faults = 0;
    for (size_t i = 0; i < sep.size(); ++i) {
        // For a row of 50 the ends are modules 0 to 3 and 46 to 49.
        const bool edge = i < 4 || i + 4 >= sep.size();
        bool inWindow = false;
        // A finder window is 13 modules wide and is given by its first module.
        for (int s : windows) inWindow |= static_cast<int>(i) >= s && static_cast<int>(i) < s + 13;
        if (edge && sep[i]) ++faults;
        // Equal colours are a fault here, because the separator must show the opposite of its
        // neighbour.
        if (!edge && !inWindow && sep[i] == row[i]) ++faults;
        if (inWindow && row[i] && sep[i]) ++faults;
    }
    return faults;
}

// Takes the separators of stacked, stacked omnidirectional and linked symbols in turn. Each has
// its own rule, so the comparisons differ.
TEST(DataBar, SeparatorRows) {
    auto stacked = Encode(3, "0950110153000", false, true, 22);
    ASSERT_TRUE(stacked);
    // Type 3 has its single separator at row 1, between the data rows 0 and 2.
    const Row& s3 = stacked->Rows[1];
    for (size_t i : {0, 1, 2, 3, 46, 47, 48, 49}) EXPECT_FALSE(s3[i]) << i;
    for (size_t i = 4; i < 46; ++i) {
        const bool agree = stacked->Rows[0][i] == stacked->Rows[2][i];
        // Where the rows above and below agree, the separator takes the opposite colour. Where
        // they differ it cannot oppose both, so it alternates with the module to its left.
        if (agree) EXPECT_NE(s3[i], stacked->Rows[0][i]) << i;
        else EXPECT_NE(s3[i], s3[i - 1]) << i;
    }

    auto omni4 = Encode(4, "0950110153000", false, true, 22);
    ASSERT_TRUE(omni4);
    // Rows 1 and 3 each follow the data row they touch, so they are checked against rows 0 and 4.
    // Window 18 starts right after 2 guard modules and a character of 16.
    EXPECT_EQ(separatorFaults(omni4->Rows[1], omni4->Rows[0], {18}), 0);
    EXPECT_EQ(separatorFaults(omni4->Rows[3], omni4->Rows[4], {19}), 0);
    // The middle row depends on no data: dark at the odd modules from 5 to 45, light elsewhere.
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(omni4->Rows[2][i], i >= 5 && i <= 45 && i % 2 == 1) << i;

    // A right finder of value 3 leaves one dark module, at 29, in the bottom separator's window.
    std::string gtin;
    // Steps through 13-digit numbers until one has right finder 3. The loop ends by itself, as its
    // condition tests whether gtin has been filled.
    for (int64_t n = 1000000000000; gtin.empty(); n += 7919) {
        const std::string cand = std::to_string(n);
        if (omniWidths(cand, false).rightFinder == 3) gtin = cand;
    }
    auto f3 = Encode(4, gtin, false, true, 22);
    ASSERT_TRUE(f3);
    // Checks the whole window, so a second dark module would fail as well as a missing one.
    for (size_t i = 19; i <= 31; ++i) EXPECT_EQ(f3->Rows[3][i], i == 29) << gtin << " module " << i;

    auto linked = Encode(1, "0950110153000", true, true, 22);
    ASSERT_TRUE(linked);
    // A linked symbol has one separator over the full row, so both finder windows apply at once.
    EXPECT_EQ(separatorFaults(linked->CompositeSeparator, linked->Rows[0], {18, 63}), 0);
    auto limited = Encode(5, "0950110153000", true, true, 22);
    ASSERT_TRUE(limited);
    // Limited needs no window rule: the separator is the plain complement from module 4 to 69 and
    // light outside.
    for (size_t i = 0; i < 79; ++i)
        EXPECT_EQ(limited->CompositeSeparator[i], i >= 4 && i <= 69 && !limited->Rows[0][i]) << i;
}

// Limited element widths built here from the reference tables alone: brute-force character
// patterns, the listed weights and check characters.
Widths limitedReference(const std::string& gtin, bool linked) {
    const auto lim = testutil::readTable("databar_limited_tables.txt");
    const auto groups = rowsOf(lim, "GROUP");
    const auto weights = rowsOf(lim, "WEIGHT");
    const auto checks = rowsOf(lim, "CHECK");
    auto character = [&](int64_t value) {
        // Finds the last group whose first value does not exceed the given one. The table must be
        // ascending for this to work.
        size_t g = 0;
        while (g + 1 < groups.size() && std::stoll(groups[g + 1][2]) <= value) ++g;
        const auto& r = groups[g];
        // q is the position inside the group and t the number of even patterns in it.
        const int64_t q = value - std::stoll(r[2]), t = std::stoll(r[3]);
        // The quotient selects the odd pattern and the remainder the even one, so the even half
        // changes fastest from one value to the next.
        const auto odd = patterns(std::stoi(r[4]), 7, std::stoi(r[6]), false)[static_cast<size_t>(q / t)];
        const auto even = patterns(std::stoi(r[5]), 7, std::stoi(r[7]), true)[static_cast<size_t>(q % t)];
        Widths w;
        for (size_t i = 0; i < 7; ++i) {
            w.push_back(odd[i]);
            w.push_back(even[i]);
        }
        return w;
    };
    // Linking adds a fixed number to the GTIN value, which moves it out of the range of unlinked
    // symbols.
    const int64_t v = std::stoll(gtin) + (linked ? 2015133531096 : 0);
    // Splits the number into two characters of 2013571 values each. 950110153000 gives 471853 on
    // the left and 635937 on the right.
    const Widths left = character(v / 2013571), right = character(v % 2013571);
    int64_t sum = 0;
    // The first 14 weights belong to the left character and the next 14 to the right one.
    for (size_t i = 0; i < 14; ++i)
        sum += left[i] * std::stoi(weights[i][2]) + right[i] * std::stoi(weights[14 + i][2]);
    Widths e{1, 1};
    e.insert(e.end(), left.begin(), left.end());
    // The sum modulo 89 selects the check character, which sits between the two data characters.
    const Widths check = digitWidths(checks[static_cast<size_t>(sum % 89)][2]);
    e.insert(e.end(), check.begin(), check.end());
    e.insert(e.end(), right.begin(), right.end());
    // Closes with a light, a dark and 5 light modules. With 2 guards, two characters of 26 and a
    // check character of 18 the symbol is 79 modules wide.
    e.insert(e.end(), {1, 1, 5});
    return e;
}

// Compares the widths first and the drawn row second, so a failure shows whether the numbers or
// the drawing went wrong. The data includes the smallest and the largest GTIN that Limited
// accepts, 0 and 1999999999999.
TEST(DataBar, LimitedWidthsFromTheTables) {
    struct Case {
        std::string data, gtin;
        bool linked;
    };
    const Case cases[] = {
        {"0950110153000", "0950110153000", false}, {"(01)15012345678907", "1501234567890", false},
        {"1", "0000000000001", false},             {"1999999999999", "1999999999999", false},
        {"0000000000000", "0000000000000", false}, {"0950110153000", "0950110153000", true},
        {"1999999999999", "1999999999999", true},
    };
    for (const auto& c : cases) {
        const Widths want = limitedReference(c.gtin, c.linked);
        EXPECT_EQ(limitedWidths(c.gtin, c.linked), want) << c.data;
        auto sym = Encode(5, c.data, c.linked, true, 22);
        ASSERT_TRUE(sym) << c.data;
        EXPECT_EQ(sym->Rows[0], expand(want, false)) << c.data;
        // The Linear runs from the guard bar to the last bar: the final 5-module space is dropped.
        EXPECT_EQ(std::vector<uint8_t>(sym->Linear->Elements.begin(), sym->Linear->Elements.end()),
                  std::vector<uint8_t>(want.begin() + 1, want.end() - 1)) << c.data;
    }
}

// "123|" and "123" have the same linear part and an empty component; found alone tells them apart.
// Further bars stay in the component, as "1|2|3" shows.
TEST(DataBar, SplitComposite) {
    struct Case {
        std::string_view data, linear, component;
        bool found;
    };
    const Case cases[] = {
        {"0950110153000", "0950110153000", "", false},
        {"0950110153000|(10)ABC", "0950110153000", "(10)ABC", true},
        {"1|2|3", "1", "2|3", true},
        {"123|", "123", "", true},
        {"|", "", "", true},
    };
    for (const auto& c : cases) {
        const auto s = SplitComposite(c.data);
        EXPECT_EQ(s.linear, c.linear) << c.data;
        EXPECT_EQ(s.component, c.component) << c.data;
        EXPECT_EQ(s.found, c.found) << c.data;
    }
}

}  // namespace
}  // namespace zpl::barcode::databar

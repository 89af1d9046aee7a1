// DataBar omnidirectional, truncated, stacked and stacked omnidirectional: a GTIN as four data
// characters around two finder patterns.
#include <algorithm>

#include "zpl/internal/barcode/databar/internal.h"

namespace zpl::barcode::databar {

namespace {

// The scan stops at the last row whose gSum is not above value, so the table must be sorted by
// rising gSum. The bound on g keeps a value past the last group on the last row.
template <size_t N>
const Group& groupOf(const std::array<Group, N>& table, int value) {
    size_t g = 0;
    while (g + 1 < N && table[g + 1].gSum <= value) ++g;
    return table[g];
}

// The offset within the group is split by t, and the quotient goes to charWidths first;
// insideWidths passes the remainder first and sets the final flag, so the two calls are not
// interchangeable.
Widths outsideWidths(int value) {
    const Group& g = groupOf(OmniOutside, value);
    const int r = value - g.gSum;
    return charWidths(r / g.t, r % g.t, g.oddModules, g.evenModules, 4, g.widestOdd, false);
}

Widths insideWidths(int value) {
    const Group& g = groupOf(OmniInside, value);
    const int r = value - g.gSum;
    return charWidths(r % g.t, r / g.t, g.oddModules, g.evenModules, 4, g.widestOdd, true);
}

void append(Widths& out, const Widths& w, bool reversed) {
    if (reversed)
        out.insert(out.end(), w.rbegin(), w.rend());
    else
        out.insert(out.end(), w.begin(), w.end());
}

// value indexes the table unchecked; omniWidths passes 0 to 8.
void appendFinder(Widths& out, int value, bool reversed) {
    const auto& f = OmniFinders[static_cast<size_t>(value)];
    append(out, Widths(f.begin(), f.end()), reversed);
}

}  // namespace

OmniValues omniWidths(std::string_view gtin, bool linked) {
    int64_t v = 0;
    for (char c : gtin) v = v * 10 + (c - '0');
    // The linked form adds 10^13, one more than the largest 13-digit number, so it cannot coincide
    // with an unlinked value of up to 13 digits.
    if (linked) v += 10000000000000;
    const int64_t left = v / 4537077, right = v % 4537077;
    OmniValues out;
    // 4537077 is 1597 * 2841, so the right pair stays within 0-2840 and 0-1596. For v = 4538675,
    // left is 1 and right is 1598, which gives characters 0, 1, 1, 1.
    out.chars = {static_cast<int>(left / 1597), static_cast<int>(left % 1597), static_cast<int>(right / 1597),
                 static_cast<int>(right % 1597)};
    const Widths w[4] = {outsideWidths(out.chars[0]), insideWidths(out.chars[1]), outsideWidths(out.chars[2]),
                         insideWidths(out.chars[3])};
    int sum = 0;
    for (size_t k = 0; k < 4; ++k)
        for (size_t j = 0; j < 8; ++j) sum += w[k][j] * OmniWeights[8 * k + j];
    int c = sum % 79;
    // The two steps skip 8 and 72, so the finder pairs (0, 8) and (8, 0) do not occur. A remainder
    // of 78 becomes 80, finders 8 and 8.
    if (c >= 8) ++c;
    if (c >= 72) ++c;
    out.leftFinder = c / 9;
    out.rightFinder = c % 9;

    Widths& e = out.widths;
    e = {1, 1};
    append(e, w[0], false);
    appendFinder(e, out.leftFinder, false);
    append(e, w[1], true);
    // The right half is laid out from its far end: character 3 comes before the finder and
    // character 2, mirrored, after it. The checksum above used the unmirrored widths in value
    // order.
    append(e, w[3], false);
    appendFinder(e, out.rightFinder, true);
    append(e, w[2], true);
    e.push_back(1);
    e.push_back(1);
    return out;
}

Row omniSeparator(const Row& row, std::initializer_list<int> starts, bool finder3) {
    const size_t n = row.size();
    Row sep(n, false);
    for (size_t i = 4; i + 4 < n; ++i) sep[i] = !row[i];
    for (int s : starts) {
        bool state = true;
        for (size_t i = static_cast<size_t>(s); i < static_cast<size_t>(s) + 13 && i < n; ++i) {
            if (finder3) {
                sep[i] = i == static_cast<size_t>(s) + 10;
            } else if (row[i]) {
                sep[i] = false;
                state = true;
            } else {
                // A light stretch under the finder alternates, starting dark, and a dark module
                // restarts it: dark, light, light, light, dark gives light, dark, light, dark,
                // light.
                sep[i] = state;
                state = !state;
            }
        }
    }
    return sep;
}

Result<Symbol> encodeOmni(Type type, std::string_view data, bool linked) {
    auto gtin = parseGTIN(data);
    if (!gtin) return std::unexpected(gtin.error());
    const OmniValues v = omniWidths(*gtin, linked);
    Symbol sym;
    sym.Text = gtinText(*gtin);

    if (type == TypeOmni || type == TypeTruncated) {
        Row row = expand(v.widths, false);
        auto lin = toLinear(row, sym.Text);
        sym.Linear = std::move(lin.lin);
        sym.LinearOffset = lin.offset;
        // The separator has to be built before row is moved into sym.Rows.
        if (linked) sym.CompositeSeparator = omniSeparator(row, {18, 63}, false);
        sym.Rows = {std::move(row)};
        sym.RowHeights = {type == TypeOmni ? 33 : 13};
        return sym;
    }

    // The first 23 widths are the guard (2), character (8), finder (5) and character (8) of the
    // left half.
    Row top = expand(Widths(v.widths.begin(), v.widths.begin() + 23), false);
    top.push_back(true);
    top.push_back(false);
    Row bottom{true, false};
    const Row rest = expand(Widths(v.widths.begin() + 23, v.widths.end()), true);
    bottom.insert(bottom.end(), rest.begin(), rest.end());
    if (linked) sym.CompositeSeparator = omniSeparator(top, {18}, false);

    if (type == TypeStacked) {
        Row sep(top.size(), false);
        for (size_t i = 1; i <= 45; ++i) sep[i] = top[i] == bottom[i] ? !top[i] : !sep[i - 1];
        // Cleared after the loop, because module 4 may copy the inverse of module 3 as the loop
        // left it.
        sep[1] = sep[2] = sep[3] = false;
        for (size_t i = 46; i < sep.size(); ++i) sep[i] = false;
        sym.Rows = {std::move(top), std::move(sep), std::move(bottom)};
        sym.RowHeights = {5, 1, 7};
        sym.SeparatorRows = {1};
        return sym;
    }

    Row topSep = omniSeparator(top, {18}, false);
    Row middle(top.size(), false);
    for (size_t i = 5; i <= 45; i += 2) middle[i] = true;
    Row bottomSep = omniSeparator(bottom, {19}, v.rightFinder == 3);
    sym.Rows = {std::move(top), std::move(topSep), std::move(middle), std::move(bottomSep), std::move(bottom)};
    sym.RowHeights = {33, 1, 1, 1, 33};
    sym.SeparatorRows = {1, 2, 3};
    return sym;
}

}  // namespace zpl::barcode::databar

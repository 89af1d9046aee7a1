// DataBar Limited: a GTIN whose first digit is 0 or 1 as two data characters around a check
// character.
#include "zpl/internal/barcode/databar/internal.h"

namespace zpl::barcode::databar {

namespace {

// Takes the last group starting at or below value, which relies on gSum rising through the table.
// The rest splits into an odd part r / t and an even part r % t, spread over 14 widths that share
// 26 modules.
Widths limitedChar(int64_t value) {
    size_t g = 0;
    while (g + 1 < LimitedGroups.size() && LimitedGroups[g + 1].gSum <= value) ++g;
    const Group& grp = LimitedGroups[g];
    const int r = static_cast<int>(value - grp.gSum);
    return charWidths(r / grp.t, r % grp.t, grp.oddModules, 26 - grp.oddModules, 7, grp.widestOdd, false);
}

}  // namespace

Widths limitedWidths(std::string_view gtin, bool linked) {
    int64_t v = 0;
    for (char c : gtin) v = v * 10 + (c - '0');
    // The offset is exactly 1000776 * 2013571, so linking raises the left value by 1000776 and
    // leaves the right one unchanged.
    if (linked) v += 2015133531096;
    const Widths left = limitedChar(v / 2013571), right = limitedChar(v % 2013571);
    int sum = 0;
    for (size_t i = 0; i < 14; ++i) sum += left[i] * LimitedWeights[i] + right[i] * LimitedWeights[14 + i];
    const auto& check = LimitedChecks[static_cast<size_t>(sum % 89)];

    Widths e{1, 1};
    e.insert(e.end(), left.begin(), left.end());
    e.insert(e.end(), check.begin(), check.end());
    e.insert(e.end(), right.begin(), right.end());
    // This makes 2 + 3 * 14 + 3 = 47 elements; with the first one light, the closing 5 is light
    // too.
    e.insert(e.end(), {1, 1, 5});
    return e;
}

Result<Symbol> encodeLimited(std::string_view data, bool linked) {
    auto gtin = parseGTIN(data);
    if (!gtin) return std::unexpected(gtin.error());
    if ((*gtin)[0] != '0' && (*gtin)[0] != '1')
        return std::unexpected(invalid("DataBar Limited GTIN-14 must start with 0 or 1, got %s", base::quoteHead(data)));
    Symbol sym;
    sym.Text = gtinText(*gtin);
    Row row = expand(limitedWidths(*gtin, linked), false);
    auto lin = toLinear(row, sym.Text);
    sym.Linear = std::move(lin.lin);
    sym.LinearOffset = lin.offset;
    if (linked) {
        // The separator is the complement of modules 4 to 69 and light elsewhere. It must be built
        // before row is moved into Rows.
        Row sep(row.size(), false);
        for (size_t i = 4; i <= 69 && i < row.size(); ++i) sep[i] = !row[i];
        sym.CompositeSeparator = std::move(sep);
    }
    sym.Rows = {std::move(row)};
    sym.RowHeights = {10};
    return sym;
}

}  // namespace zpl::barcode::databar

/*
 * Routes DataBar data to the encoder for its type and supplies tools for turning numbers into
 * bars. GTIN input is first reduced to 13 digits by parseGTIN, and gtinText puts a computed check
 * digit back for display. charWidths asks getWidths for the odd and the even elements of a
 * character, and getWidths finds them by counting patterns with combins. expand then turns widths
 * into modules, and toLinear turns a finished row back into widths. The one shared datum is a
 * table of binomials built at compile time.
 */
#include "zpl/internal/barcode/databar/databar.h"

#include <algorithm>
#include <array>

#include "zpl/internal/barcode/databar/internal.h"
#include "zpl/internal/barcode/gs1/gs1.h"

namespace zpl::barcode::databar {

Result<Symbol> Encode(Type type, std::string_view data, bool linked, bool zpl, int64_t segments) {
    switch (type) {
        case TypeOmni:
        case TypeTruncated:
        case TypeStacked:
        case TypeStackedOmni: return encodeOmni(type, data, linked);
        case TypeLimited: return encodeLimited(data, linked);
        case TypeExpanded: return encodeExpanded(data, linked, zpl, segments);
        // Type is a plain integer alias, so values such as 0 or 7 can arrive here.
        default: return std::unexpected(invalid("type %d is not a DataBar type", type));
    }
}

// Both parts are views into data, so the caller's text must outlive the Split.
Split SplitComposite(std::string_view data) {
    const size_t bar = data.find('|');
    if (bar == std::string_view::npos) return {data, {}, false};
    return {data.substr(0, bar), data.substr(bar + 1), true};
}

namespace {

// Binomial coefficients for every n the width routine asks about (at most 26 modules).
constexpr int maxN = 32;
constexpr auto binomials = [] {
    std::array<std::array<int64_t, maxN + 1>, maxN + 1> c{};
    for (int n = 0; n <= maxN; ++n) {
        c[n][0] = 1;
        // Pascal's rule. Row 0 never enters this loop, so n - 1 is not negative.
        for (int r = 1; r <= n; ++r) c[n][r] = c[n - 1][r - 1] + (r < n ? c[n - 1][r] : 0);
    }
    return c;
}();

}  // namespace

int64_t combins(int n, int r) {
    // getWidths runs into negative n and counts on 0 for "no such pattern"; the test also guards
    // the table index.
    if (r < 0 || n < r || n > maxN) return 0;
    return binomials[static_cast<size_t>(n)][static_cast<size_t>(r)];
}

// Finds pattern number value in lexicographic order without listing the patterns. For each element
// it widens w and subtracts the number of patterns starting that way until value falls inside a
// block. Value 1 with 4 modules, 2 elements and widest 3 skips {1, 3} and gives {2, 2}.
Widths getWidths(int value, int modules, int elements, int widest, bool narrow) {
    Widths widths(static_cast<size_t>(elements), 0);
    int64_t val = value;
    int n = modules;
    // Bit e is set while element e has width 1; mask 0 means that no narrow element has been
    // placed yet.
    unsigned mask = 0;
    for (int e = 0; e < elements - 1; ++e) {
        int w = 1;
        mask |= 1u << e;
        for (;;) {
            // Ways to split the n - w modules left over the elements left, at least one module
            // each.
            int64_t sub = combins(n - w - 1, elements - e - 2);
            if (narrow && mask == 0 && n - w - (elements - e - 1) >= elements - e - 1)
                sub -= combins(n - w - (elements - e), elements - e - 2);
            // Takes off splits in which an element exceeds widest. The count for one position is
            // multiplied by the number of elements left.
            if (elements - e - 1 > 1) {
                int64_t less = 0;
                for (int mw = n - w - (elements - e - 2); mw > widest; --mw)
                    less += combins(n - w - mw - 1, elements - e - 3);
                sub -= less * (elements - 1 - e);
            } else if (n - w > widest) {
                // A single element left must take all n - w modules, so that one pattern is void
                // if it is too wide.
                --sub;
            }
            if (val - sub < 0) break;
            val -= sub;
            mask &= ~(1u << e);
            ++w;
        }
        n -= w;
        widths[static_cast<size_t>(e)] = w;
    }
    widths[static_cast<size_t>(elements - 1)] = n;
    return widths;
}

Widths charWidths(int oddValue, int evenValue, int oddModules, int evenModules, int elements, int widestOdd,
                  bool narrowOdd) {
    const Widths odd = getWidths(oddValue, oddModules, elements, widestOdd, narrowOdd);
    // The even half gets the mirrored limits: widths up to 9 - widestOdd, and the narrow rule that
    // the odd half does not have.
    const Widths even = getWidths(evenValue, evenModules, elements, 9 - widestOdd, !narrowOdd);
    Widths out;
    out.reserve(2 * static_cast<size_t>(elements));
    for (int i = 0; i < elements; ++i) {
        out.push_back(odd[static_cast<size_t>(i)]);
        out.push_back(even[static_cast<size_t>(i)]);
    }
    return out;
}

Row expand(const Widths& widths, bool darkFirst) {
    size_t total = 0;
    for (int w : widths) total += static_cast<size_t>(std::max(w, 0));
    Row row(total, false);
    auto at = row.begin();
    bool dark = darkFirst;
    for (int w : widths) {
        // A width of 0 or less adds no modules but still flips the colour.
        const auto end = at + std::max(w, 0);
        if (dark) std::fill(at, end, true);
        at = end;
        dark = !dark;
    }
    return row;
}

// An all-light row gives no elements and an offset equal to its length.
LinearRow toLinear(const Row& row, std::string_view text) {
    LinearRow out;
    out.lin.Text = std::string(text);
    size_t first = 0;
    while (first < row.size() && !row[first]) ++first;
    out.offset = static_cast<int64_t>(first);
    size_t last = row.size();
    while (last > first && !row[last - 1]) --last;
    bool dark = true;
    for (auto it = row.begin() + static_cast<ptrdiff_t>(first), end = row.begin() + static_cast<ptrdiff_t>(last);
         it != end; dark = !dark) {
        const auto next = std::find(it, end, !dark);
        out.lin.Elements.push_back(static_cast<uint8_t>(next - it));
        it = next;
    }
    return out;
}

Result<std::string> parseGTIN(std::string_view data) {
    std::string_view s = data;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (s.starts_with("(01)") || s.starts_with("[01]"))
        s.remove_prefix(4);
    else if ((s.size() == 15 || s.size() == 16) && s.starts_with("01"))
        s.remove_prefix(2);
    // The length is tested after trimming and prefix removal, but the message quotes the input as
    // given.
    if (s.empty() || s.size() > 14) return std::unexpected(invalid("GTIN must have 1 to 14 digits, got %s", base::quoteHead(data)));
    for (char c : s)
        if (c < '0' || c > '9') return std::unexpected(invalid("GTIN %s is not numeric", base::quoteHead(data)));
    // A 14th digit is the check digit; it is recomputed, never compared.
    if (s.size() == 14) s.remove_suffix(1);
    // Shorter numbers are filled with leading zeros: "7" becomes "0000000000007".
    return std::string(13 - s.size(), '0') + std::string(s);
}

std::string gtinText(std::string_view gtin) { return "(01)" + std::string(gtin) + gs1::CheckDigit(gtin); }

}  // namespace zpl::barcode::databar

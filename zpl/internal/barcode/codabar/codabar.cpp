/*
 * Turns a Codabar string into a run of narrow and wide elements, bar first. Encode folds the start
 * and stop characters to A-D through startStop, checks the data against kChars, then looks each
 * character up in Patterns by its place in kChars, so the two tables must keep the same order.
 */
#include "zpl/internal/barcode/codabar/codabar.h"

#include <string>

namespace zpl::barcode::codabar {

const std::array<std::string_view, 20> Patterns = {
    "0000011", "0000110", "0001001", "1100000", "0010010", "1000010", "0100001", "0100100", "0110000", "1001000",
    "0001100", "0011000", "1000101", "1010001", "1010100", "0010101", "0011010", "0101001", "0001011", "0001110",
};

namespace {

constexpr std::string_view kChars = "0123456789-$:/.+ABCD";

Result<char> startStop(char c) {
    if (c == 0) return 'A';
    if (c >= 'a' && c <= 'd') return static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'D') return c;
    return std::unexpected(invalidData("codabar: invalid start/stop %q", c));
}

}  // namespace

Result<Linear> Encode(std::string_view data, char start, char stop, int64_t maxElements) {
    auto s = startStop(start);
    if (!s) return std::unexpected(s.error());
    auto e = startStop(stop);
    if (!e) return std::unexpected(e.error());
    std::string chars(1, *s);
    for (char c : data) {
        const auto p = kChars.find(c);
        // Places 16 to 19 are A-D, which may stand at the ends but not inside the data.
        if (p == std::string_view::npos || p >= 16)
            return std::unexpected(invalidData("codabar: character %q not encodable", c));
        chars += c;
    }
    chars += *e;

    // Seven elements per character and a gap between neighbours: two characters give 2 * 8 - 1 =
    // 15.
    if (static_cast<int64_t>(chars.size()) * 8 - 1 > maxElements) return tooWide();
    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(chars.size() * 8);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i > 0) lin.Elements.push_back(Narrow);
        for (char w : Patterns[kChars.find(chars[i])]) lin.Elements.push_back(w == '1' ? Wide : Narrow);
    }
    lin.Text = std::move(chars);
    return lin;
}

}  // namespace zpl::barcode::codabar

/*
 * Encodes digits and dashes as Code 11 elements plus the text that goes with them. Characters
 * become values 0 to 10, one or two check values are appended, and the element count is held
 * against the caller's limit before the symbol is built. The symbol is then copied together from a
 * table of ready rows, built on first use, and the returned text includes the check characters.
 */
#include "zpl/internal/barcode/code11/code11.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zpl::barcode::code11 {

const std::array<std::string_view, 11> Patterns = {
    "00001", "10001", "01001", "11000", "00101", "10100", "01100", "00011", "10010", "10000", "00100",
};

namespace {

constexpr std::string_view kChars = "0123456789-";

// Weights count 1, 2, 3 from the last value leftwards and return to 1 after maxWeight. For "-" the
// first check is 10*1 = 10, a dash; the second is 10*1 + 10*2 = 30, which leaves 8.
int check(const std::vector<uint8_t>& vals, int maxWeight) {
    int64_t sum = 0;
    int w = 1;
    for (size_t i = vals.size(); i-- > 0;) {
        sum += static_cast<int64_t>(vals[i]) * w;
        w = w == maxWeight ? 1 : w + 1;
    }
    return static_cast<int>(sum % 11);
}

}  // namespace

Result<Linear> Encode(std::string_view data, bool oneCheck, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("code11: empty data"));
    std::vector<uint8_t> vals;  // every value is below 11
    vals.reserve(data.size() + 2);
    for (char c : data) {
        const auto p = kChars.find(c);
        if (p == std::string_view::npos) return std::unexpected(invalidData("code11: character %q not encodable", c));
        vals.push_back(static_cast<uint8_t>(p));
    }
    std::string text(data);
    vals.push_back(static_cast<uint8_t>(check(vals, 10)));
    text += kChars[vals.back()];
    if (!oneCheck) {
        // The second check also covers the first, so that one must already be in vals.
        vals.push_back(static_cast<uint8_t>(check(vals, 9)));
        text += kChars[vals.back()];
    }

    if (static_cast<int64_t>(vals.size()) * 6 + 11 > maxElements) return tooWide();
    // Each value's gap before it and its five elements, the dash's middle bar stretched; the
    // last entry is the start and stop character with its gap.
    static const auto elements = [] {
        std::array<std::array<uint8_t, 6>, 12> t{};
        for (size_t v = 0; v < t.size(); ++v) {
            const std::string_view p = v < Patterns.size() ? Patterns[v] : StartStop;
            t[v][0] = Narrow;
            for (size_t k = 0; k < 5; ++k) t[v][k + 1] = v == 10 && k == 2 ? DashBar : p[k] == '1' ? Wide : Narrow;
        }
        return t;
    }();
    Linear lin;
    lin.Ratio = true;
    lin.Elements.resize(vals.size() * 6 + 11);
    uint8_t* e = lin.Elements.data();
    // The start has no character before it, so its gap is skipped.
    std::memcpy(e, elements[11].data() + 1, 5);
    e += 5;
    for (uint8_t v : vals) {
        std::memcpy(e, elements[v].data(), 6);
        e += 6;
    }
    std::memcpy(e, elements[11].data(), 6);
    lin.Text = std::move(text);
    return lin;
}

}  // namespace zpl::barcode::code11

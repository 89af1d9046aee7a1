/*
 * Turns a digit string into bar and space elements for two 2 of 5 variants. Both public encoders
 * hand their own start and stop patterns to one shared routine, which checks the data, expands
 * each digit through the pattern table and keeps the digits as the text.
 */
#include "zpl/internal/barcode/twoof5/twoof5.h"

#include <initializer_list>

namespace zpl::barcode::twoof5 {

const std::array<std::string_view, 10> Patterns = {
    "00110", "10001", "01001", "11000", "00101", "10100", "01100", "00011", "10010", "01010",
};

namespace {

Result<Linear> encode(std::string_view data, std::initializer_list<uint8_t> start, std::initializer_list<uint8_t> stop,
                      int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("2 of 5: empty data"));
    // A digit takes ten elements: five bars, each with its space.
    if (static_cast<int64_t>(start.size() + stop.size() + data.size() * 10) > maxElements) {
        // Over the limit, a bad character is still reported in preference to the width error.
        for (char ch : data)
            if (ch < '0' || ch > '9') return std::unexpected(invalidData("2 of 5: character %q not encodable", ch));
        return tooWide();
    }
    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(start.size() + stop.size() + data.size() * 10);
    lin.Elements.insert(lin.Elements.end(), start);
    for (char ch : data) {
        if (ch < '0' || ch > '9') return std::unexpected(invalidData("2 of 5: character %q not encodable", ch));
        for (char p : Patterns[ch - '0']) {
            lin.Elements.push_back(p == '1' ? Wide : Narrow);
            lin.Elements.push_back(Narrow);
        }
    }
    lin.Elements.insert(lin.Elements.end(), stop);
    // The elements are wide and narrow kinds, not module counts, hence Ratio above.
    lin.Text = std::string(data);
    return lin;
}

}  // namespace

Result<Linear> EncodeIndustrial(std::string_view data, int64_t maxElements) {
    return encode(data, {2, 1, 2, 1, 1, 1}, {2, 1, 1, 1, 2}, maxElements);
}

Result<Linear> EncodeStandard(std::string_view data, int64_t maxElements) {
    return encode(data, {1, 1, 1, 1}, {2, 1, 1}, maxElements);
}

}  // namespace zpl::barcode::twoof5

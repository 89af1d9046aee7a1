/*
 * Validates the digits, adds the optional check digit, pads to an even count, and then writes
 * start, digit pairs and stop as one list of alternating bars and spaces. Bad input or excess
 * width returns an error before any element is written.
 */
#include "zpl/internal/barcode/i2of5/i2of5.h"

#include <string>

#include "zpl/internal/barcode/twoof5/twoof5.h"

namespace zpl::barcode::i2of5 {

Result<Linear> Encode(std::string_view data, bool mod10, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("i2of5: empty data"));
    for (char ch : data)
        if (ch < '0' || ch > '9') return std::unexpected(invalidData("i2of5: character %q not encodable", ch));
    std::string digits(data);
    if (mod10) {
        int64_t sum = 0, w = 3;
        for (size_t i = digits.size(); i-- > 0;) {
            sum += (digits[i] - '0') * w;
            w = 4 - w;
        }
        digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    }
    // This must follow the check digit, which changes the parity: "12" becomes "123" and then
    // "0123".
    if (digits.size() % 2 == 1) digits.insert(digits.begin(), '0');

    // Five elements a digit, four for the start and three for the stop: "01" needs 17.
    if (static_cast<int64_t>(digits.size()) * 5 + 7 > maxElements) return tooWide();
    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(digits.size() * 5 + 7);
    lin.Elements.insert(lin.Elements.end(), {1, 1, 1, 1});
    for (size_t i = 0; i < digits.size(); i += 2) {
        const auto bars = twoof5::Patterns[digits[i] - '0'];
        // i + 1 stays in range because the digit count is even here.
        const auto spaces = twoof5::Patterns[digits[i + 1] - '0'];
        for (size_t k = 0; k < 5; ++k) {
            lin.Elements.push_back(bars[k] == '1' ? Wide : Narrow);
            lin.Elements.push_back(spaces[k] == '1' ? Wide : Narrow);
        }
    }
    lin.Elements.insert(lin.Elements.end(), {2, 1, 1});
    lin.Text = std::move(digits);
    return lin;
}

}  // namespace zpl::barcode::i2of5

#include "zpl/internal/barcode/code11/code11.h"

#include <string>
#include <vector>

namespace zpl::barcode::code11 {

const std::array<std::string_view, 11> Patterns = {
    "00001", "10001", "01001", "11000", "00101", "10100", "01100", "00011", "10010", "10000", "00100",
};

namespace {

constexpr std::string_view kChars = "0123456789-";

int check(const std::vector<int>& vals, int maxWeight) {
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
    std::vector<int> vals;
    vals.reserve(data.size() + 2);
    for (char c : data) {
        const auto p = kChars.find(c);
        if (p == std::string_view::npos) return std::unexpected(invalidData("code11: character %q not encodable", c));
        vals.push_back(static_cast<int>(p));
    }
    std::string text(data);
    vals.push_back(check(vals, 10));
    text += kChars[vals.back()];
    if (!oneCheck) {
        vals.push_back(check(vals, 9));
        text += kChars[vals.back()];
    }

    if (static_cast<int64_t>(vals.size()) * 6 + 11 > maxElements) return tooWide();
    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(vals.size() * 6 + 11);
    auto put = [&](std::string_view p, bool dash) {
        for (size_t k = 0; k < p.size(); ++k)
            lin.Elements.push_back(dash && k == 2 ? DashBar : p[k] == '1' ? Wide : Narrow);
    };
    put(StartStop, false);
    for (int v : vals) {
        lin.Elements.push_back(Narrow);
        put(Patterns[v], v == 10);
    }
    lin.Elements.push_back(Narrow);
    put(StartStop, false);
    lin.Text = std::move(text);
    return lin;
}

}  // namespace zpl::barcode::code11

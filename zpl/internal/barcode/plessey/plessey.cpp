#include "zpl/internal/barcode/plessey/plessey.h"

#include <string>
#include <vector>

namespace zpl::barcode::plessey {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr uint8_t kGenerator[9] = {1, 1, 1, 1, 0, 1, 0, 0, 1};

}  // namespace

Result<Linear> Encode(std::string_view data, bool showCheck, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("plessey: empty data"));
    // Only ASCII is encodable, so a failing byte is quoted as the data holds it (upper-casing
    // other bytes as UTF-8 would quote a character the data does not have).
    std::string up;
    up.reserve(data.size());
    std::vector<uint8_t> bits;
    bits.reserve(data.size() * 4 + 8);
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        const char c = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : ch;
        const auto v = b < 0x80 ? kHex.find(c) : std::string_view::npos;
        if (v == std::string_view::npos) return std::unexpected(invalidData("plessey: character %q not encodable", c));
        for (int k = 0; k < 4; ++k) bits.push_back((v >> k) & 1);
        up += c;
    }
    const size_t n = bits.size();
    if (static_cast<int64_t>(n + 8) * 2 + 17 > maxElements) return tooWide();
    std::vector<uint8_t> crc(bits);
    crc.resize(n + 8, 0);
    for (size_t k = 0; k < n; ++k)
        if (crc[k])
            for (size_t g = 0; g < 9; ++g) crc[k + g] ^= kGenerator[g];
    bits.insert(bits.end(), crc.begin() + static_cast<std::ptrdiff_t>(n), crc.end());

    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(bits.size() * 2 + 17);
    lin.Elements.insert(lin.Elements.end(), {2, 1, 2, 1, 1, 2, 2, 1});
    for (uint8_t b : bits) {
        if (b)
            lin.Elements.insert(lin.Elements.end(), {Wide, Narrow});
        else
            lin.Elements.insert(lin.Elements.end(), {Narrow, Wide});
    }
    lin.Elements.insert(lin.Elements.end(), {3, 2, 1, 2, 1, 1, 2, 1, 2});
    lin.Text = up;
    if (showCheck) {
        for (size_t g = 0; g < 2; ++g) {
            int v = 0;
            for (int b = 0; b < 4; ++b) v |= bits[n + g * 4 + b] << b;
            lin.Text += kHex[v];
        }
    }
    return lin;
}

}  // namespace zpl::barcode::plessey

#include "zpl/internal/barcode/plessey/plessey.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zpl::barcode::plessey {

namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
// The generator x^8 + x^7 + x^6 + x^5 + x^3 + 1 without its leading term, x^7 in the top bit.
constexpr unsigned kGenerator = 0xE9;

// The remainder register after one bit of the data: the same remainder as dividing the data,
// followed by eight zero bits, by the generator, one bit at a time.
constexpr uint8_t crcBit(unsigned reg, unsigned bit) {
    const unsigned top = ((reg >> 7) & 1) ^ bit;
    reg = (reg << 1) & 0xFF;
    return static_cast<uint8_t>(top ? reg ^ kGenerator : reg);
}

// kCRC[reg][v]: the register after the four bits of digit v, lowest first.
constexpr auto kCRC = [] {
    std::array<std::array<uint8_t, 16>, 256> t{};
    for (unsigned r = 0; r < 256; ++r)
        for (unsigned v = 0; v < 16; ++v) {
            unsigned reg = r;
            for (unsigned k = 0; k < 4; ++k) reg = crcBit(reg, (v >> k) & 1);
            t[r][v] = static_cast<uint8_t>(reg);
        }
    return t;
}();

// kBits[v]: the eight elements of digit v, a one bit wide-narrow and a zero bit narrow-wide,
// lowest bit first.
constexpr auto kBits = [] {
    std::array<std::array<uint8_t, 8>, 16> t{};
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned k = 0; k < 4; ++k) {
            const bool one = (v >> k) & 1;
            t[v][2 * k] = one ? Wide : Narrow;
            t[v][2 * k + 1] = one ? Narrow : Wide;
        }
    return t;
}();

}  // namespace

Result<Linear> Encode(std::string_view data, bool showCheck, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("plessey: empty data"));
    // Only ASCII is encodable, so a failing byte is quoted as the data holds it (upper-casing
    // other bytes as UTF-8 would quote a character the data does not have).
    std::string up;
    up.reserve(data.size());
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        const char c = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : ch;
        const auto v = b < 0x80 ? kHex.find(c) : std::string_view::npos;
        if (v == std::string_view::npos) return std::unexpected(invalidData("plessey: character %q not encodable", c));
        up += c;
    }
    const size_t n = up.size() * 4;
    if (static_cast<int64_t>(n + 8) * 2 + 17 > maxElements) return tooWide();

    static constexpr uint8_t start[] = {2, 1, 2, 1, 1, 2, 2, 1}, stop[] = {3, 2, 1, 2, 1, 1, 2, 1, 2};
    Linear lin;
    lin.Ratio = true;
    lin.Elements.resize((n + 8) * 2 + 17);
    uint8_t* e = lin.Elements.data();
    std::memcpy(e, start, sizeof start);
    e += sizeof start;
    unsigned reg = 0;
    for (char c : up) {
        const auto v = static_cast<size_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        std::memcpy(e, kBits[v].data(), 8);
        e += 8;
        reg = kCRC[reg][v];
    }
    // The check bits, the remainder's highest first, as two more digits of four.
    unsigned check[2] = {0, 0};
    for (unsigned j = 0; j < 8; ++j) check[j / 4] |= ((reg >> (7 - j)) & 1) << (j % 4);
    for (unsigned v : check) {
        std::memcpy(e, kBits[v].data(), 8);
        e += 8;
    }
    std::memcpy(e, stop, sizeof stop);
    lin.Text = std::move(up);
    if (showCheck) {
        lin.Text += kHex[check[0]];
        lin.Text += kHex[check[1]];
    }
    return lin;
}

}  // namespace zpl::barcode::plessey

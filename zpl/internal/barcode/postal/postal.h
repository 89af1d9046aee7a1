// USPS bar codes: POSTNET and PLANET (five full or short bars per digit) and the Intelligent
// Mail barcode (65 four-state bars from a 20-digit tracking code and a routing code).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::postal {

struct Bars {
    std::vector<BarState> states;
    std::string text;
};

// POSTNET strings of digits 0-9, '1' a full bar.
extern const std::array<std::string_view, 10> Patterns;

// name ("postnet" or "planet") is used in messages; full is the pattern character of a full bar.
Result<Bars> encode5(std::string_view name, std::string_view data, char full);

Result<Bars> EncodeIMb(std::string_view data);

// Intermediate values of the Intelligent Mail encoding, exposed for the tests.
using U128 = unsigned __int128;
struct IMbSteps {
    U128 value = 0;
    uint32_t fcs = 0;
    std::array<uint32_t, 10> codewords{};
    std::array<uint32_t, 10> characters{};
};
Result<IMbSteps> imbSteps(std::string_view data);
uint32_t crc11(U128 value);
// The 13-bit character tables built at start.
const std::vector<uint16_t>& table5of13();
const std::vector<uint16_t>& table2of13();

}  // namespace zpl::barcode::postal

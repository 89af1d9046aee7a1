// Interleaved 2 of 5: digits in pairs, the first digit in the bars and the second in the
// spaces, with an optional Mod 10 check digit; an odd digit count gets a leading "0".
#pragma once
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::i2of5 {

// Encode: Ratio kinds; Text the encoded digits, leading "0" and check digit included.
Result<Linear> Encode(std::string_view data, bool mod10, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::i2of5

// Code 93 with its two check characters; the ZPL shift markers & ' ( ) write the four shift
// characters, and every other ASCII byte outside the native set takes its full-ASCII pair.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::code93 {

// Patterns[v]: six module widths of value v (0-42 native, 43-46 the shifts ($) (%) (/) (+)).
extern const std::array<std::string_view, 47> Patterns;
inline constexpr std::string_view StartStop = "111141";

// The full-ASCII pair of an ASCII byte: shift value and native character value; shift 0 = none.
struct Pair {
    int shift = 0;
    int value = 0;
};
Pair FullASCII(unsigned char b);

// Encode: module widths; Text the decoded data, with C and K when showCheck is set.
Result<Linear> Encode(std::string_view data, bool showCheck, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::code93

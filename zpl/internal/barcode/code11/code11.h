// Code 11: digits and "-" with one (C) or two (C and K) Mod 11 check characters; the dash's
// wide bar is drawn stretched.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::code11 {

// Patterns[v]: five elements of "0123456789-"[v], bar first, '1' wide; StartStop for both ends.
extern const std::array<std::string_view, 11> Patterns;
inline constexpr std::string_view StartStop = "00110";

Result<Linear> Encode(std::string_view data, bool oneCheck, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::code11

// Code 39 with its optional Mod 43 check character and the full-ASCII extension applied to every
// ASCII byte outside the native set, and LOGMARS, the upper-cased variant with a mandatory check.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::code39 {

// The native characters in value order; "*" (start/stop) has value 43.
inline constexpr std::string_view Charset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Patterns[v]: nine elements of value v, bar first, '1' wide and '0' narrow.
extern const std::array<std::string_view, 44> Patterns;

// The two-character full-ASCII sequence of an ASCII byte outside the native set ("" for natives).
std::string_view FullASCII(unsigned char b);

// Encode: Ratio kinds; Text "*" + data (+ check character) + "*".
Result<Linear> Encode(std::string_view data, bool check, int64_t maxElements = NoElementLimit);

// EncodeLOGMARS: upper-cased native data with its check character; Text without the stars.
Result<Linear> EncodeLOGMARS(std::string_view data, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::code39

// MSI: digits as four bits each, with the check options A (none), B (Mod 10), C (two Mod 10)
// and D (Mod 11 then Mod 10).
#pragma once
#include <string>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::msi {

// check: 'A', 'B', 'C' or 'D'; the zero byte counts as 'B'.
Result<Linear> Encode(std::string_view data, char check, bool showCheck, int64_t maxElements = NoElementLimit);

// The check digits of a digit string.
std::string Mod10(std::string_view s);
std::string Mod11(std::string_view s);

}  // namespace zpl::barcode::msi

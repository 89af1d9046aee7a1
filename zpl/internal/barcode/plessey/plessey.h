// Plessey: hexadecimal digits as four bits each, least significant first, with an 8-bit CRC.
#pragma once
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::plessey {

// Text: the upper-cased data, followed by the two check characters when showCheck is set.
Result<Linear> Encode(std::string_view data, bool showCheck, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::plessey

// Codabar: the sixteen data characters between a start and a stop character A to D.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::codabar {

// Patterns[i]: seven elements of "0123456789-$:/.+ABCD"[i], bar first, '1' wide.
extern const std::array<std::string_view, 20> Patterns;

// start and stop: 0 means "A"; "a"-"d" count as "A"-"D".
Result<Linear> Encode(std::string_view data, char start, char stop, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::codabar

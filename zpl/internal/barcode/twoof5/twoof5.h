// Industrial and Standard 2 of 5: only the bars carry data, each followed by a narrow space;
// no check digit. The digit patterns are shared with Interleaved 2 of 5.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::twoof5 {

// Patterns[d]: five elements of digit d, '1' wide and '0' narrow, two of them wide.
extern const std::array<std::string_view, 10> Patterns;

Result<Linear> EncodeIndustrial(std::string_view data, int64_t maxElements = NoElementLimit);
Result<Linear> EncodeStandard(std::string_view data, int64_t maxElements = NoElementLimit);

}  // namespace zpl::barcode::twoof5

// EAN-13, EAN-8, UPC-A, UPC-E (by zero suppression) and the two- and five-digit add-ons, with
// their guard bars and the digit groups of their interpretation lines. A check digit given in
// the data is dropped and computed again.
#pragma once
#include <array>
#include <string_view>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::upcean {

// DigitPatterns[d]: number set A widths of digit d, read space, bar, space, bar.
extern const std::array<std::string_view, 10> DigitPatterns;
// Parity rows: "L" set A, "G" set A reversed.
extern const std::array<std::string_view, 10> EAN13Parity;  // by leading digit
extern const std::array<std::string_view, 10> UPCEParity;   // number system 0, by check digit
extern const std::array<std::string_view, 10> EAN5Parity;   // by the add-on check value
extern const std::array<std::string_view, 4> EAN2Parity;    // by value mod 4

Result<Linear> EncodeEAN13(std::string_view data);
Result<Linear> EncodeEAN8(std::string_view data);
Result<Linear> EncodeUPCA(std::string_view data, bool printCheck);
Result<Linear> EncodeUPCE(std::string_view data, bool printCheck);
// EAN-5 when the data has more than 2 bytes, else EAN-2.
Result<Linear> EncodeAddOn(std::string_view data);
Result<Linear> EncodeEAN2(std::string_view data);
Result<Linear> EncodeEAN5(std::string_view data);

}  // namespace zpl::barcode::upcean

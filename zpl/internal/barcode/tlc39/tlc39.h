// TLC39, the linked Code 39 symbol of the telecommunications industry: a Code 39 symbol of a
// six-digit ECI number with a tall Code 39 "T" flag to its right and, when data follows the
// number, a four-column MicroPDF417 symbol above them. raster::TLC39 draws the parts together.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::tlc39 {

// The data after the ECI number: at most MaxData bytes of fields separated by ",", each at most
// MaxField letters and digits; the first field (the serial number) is never empty.
inline constexpr int64_t MaxData = 150;
inline constexpr int64_t MaxField = 25;

struct Parts {
    Linear Code39;                         // "*", the six digits, "*" as Ratio kinds; Text the digits
    Linear Flag;                           // the single character "T"; no text
    std::optional<barcode::Matrix> Micro;  // none when the data is the ECI number alone
};

// Encode splits data into its parts. The commas between the fields become `separator` (0 keeps
// them) before compaction; pad fills the MicroPDF417 symbol with the ZPL pad sequence. Errors
// wrap ErrInvalidData: "barcode: invalid data: tlc39: ...".
Result<Parts> Encode(std::string_view data, char separator, bool pad);

// code39Elements: the element kinds of text's Code 39 characters ("*" is the start/stop
// character), bar first, one narrow space between characters. Other bytes are left out.
std::vector<uint8_t> code39Elements(std::string_view text);

// sizeEstimate: the codewords that the data after the ECI number is reckoned to need, at least.
int64_t sizeEstimate(std::string_view text);

// FlagExtension: how many dots the flag reaches above and below Code 39 bars h dots high drawn
// at the wide-to-narrow ratio.
int64_t FlagExtension(int64_t h, double ratio);

}  // namespace zpl::barcode::tlc39

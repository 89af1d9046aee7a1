// Code 49: data in the automatic or one of the six manual start modes becomes code characters,
// laid out in rows of eight with row checks and the X, Y and Z symbol checks, each row drawn as
// 70 modules between full-width dark rows.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::code49 {

// Code character values: 0-42 are the characters of Charset, then the function characters.
inline constexpr std::string_view Charset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
inline constexpr int S1 = 43, S2 = 44, FNC1 = 45, FNC2 = 46, FNC3 = 47, NS = 48;

// The alphabet of the manual start modes: Charset, then "<" S1, ">" S2, ":" FNC1, ";" FNC2,
// "?" FNC3 and "=" NS.
inline constexpr std::string_view ManualCharset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%<>:;?=";

// Symbol characters by word value (a x 49 + b): 16 modules, bar first, most significant bit first.
extern const std::array<uint16_t, 2401> EvenPatterns, OddPatterns;
// RowParity[r]: 'E' or 'O' for each of the four words of row r (0-6) when it is not the last row.
extern const std::array<std::string_view, 7> RowParity;
struct Weights {
    int x, y, z;
};
extern const std::array<Weights, 32> CheckWeights;

using CodeRow = std::array<int, 8>;  // seven data positions and the row check character

struct Symbol {
    barcode::Matrix Matrix;                 // 70 modules a row; heights in modules
    std::vector<int64_t> SeparatorRows{};   // indexes in Matrix.Rows of the full-width dark rows
    std::vector<CodeRow> CodeRows{};
    int StartMode = 0;                      // 0-5
    std::string Text{};                     // the interpretation line
};

// Encode: startMode 0 (the zero byte), 'A' or 'a' chooses automatically, '0' to '5' are the
// manual modes. rowHeight is the data-row height in modules (8 when below 1). Errors name the
// package first and wrap ErrInvalidData last: "code49: ...: barcode: invalid data".
Result<Symbol> Encode(std::string_view data, unsigned char startMode, int64_t rowHeight, bool noOuterBars);

}  // namespace zpl::barcode::code49

// Codablock A (rows of Code 39 characters), F (rows of Code 128 symbol values with two symbol
// check characters) and E (F with a leading FNC1 and no extended bytes): stacked rows between
// dark bars, returned already drawn in dots.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::codablock {

// The mode letter 'A', 'E' or 'F'.
using Mode = unsigned char;

struct Config {
    codablock::Mode Mode = 0;  // 0 means F
    int64_t Columns = 0;       // data characters per row, 2-62; 0 chooses
    int64_t Rows = 0;          // wanted rows, only to choose the columns; 0 none
    bool NoCheck = false;      // Codablock A without its check characters
    int64_t RowHeight = 0;     // data-row height in modules; 8 when below 1
    int64_t RowDots = 0;       // data-row height in dots; wins when above 0
    int64_t BarHeight = 0;     // separator and outer bar height in modules; 1 when below 1
    int64_t Module = 0;        // module width in dots; 1 when below 1
    double Ratio = 0;          // Code 39 wide-to-narrow ratio (mode A); 0 means 3.0
};

// Characters: the symbol characters of every row, start to stop: Code 39 values (43 is the
// start/stop) in mode A, Code 128 symbol values (Start A 103 ... check, Stop 106) in E and F.
Result<std::vector<std::vector<int>>> Characters(std::string_view data, Config cfg);

// Encode: the symbol as rows of dots with row heights in dots. Errors read
// "barcode: invalid data: codablock: ...".
Result<Matrix> Encode(std::string_view data, Config cfg);

}  // namespace zpl::barcode::codablock

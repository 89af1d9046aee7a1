// MicroPDF417 (ISO/IEC 24728) for ^BF and the two-dimensional part of TLC39: the 34 sizes, the
// choice among them, the pad sequence of ZPL printers and the row layout with row address
// patterns, which the composite components CC-A and CC-B lay their rows out with too.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::micropdf {

// One MicroPDF417 size: data columns, rows, check codewords, the row address pattern numbers
// (1..52) and cluster index (0, 1, 2 for clusters 0, 3, 6) of the first row.
struct Variant {
    int Columns = 0;
    int Rows = 0;
    int ECCodewords = 0;
    int LeftRAP = 0;
    int CentreRAP = 0;  // 0 for 1 and 2 columns, which have no centre pattern
    int RightRAP = 0;
    int Cluster = 0;

    int DataCapacity() const { return Columns * Rows - ECCodewords; }
    // Modules: the row width, left and right patterns, the codewords, a centre pattern for 3 and
    // 4 columns and the closing dark module.
    int Modules() const { return 17 * Columns + (Columns >= 3 ? 31 : 21); }

    bool operator==(const Variant&) const = default;
};

// The pad sequence of ZPL printers: 900 838 779 867 865 898 868 839 three times, then 900.
extern const std::array<int, 25> PadSequence;

// ZPLMode: the variant of ^BF mode 0..33 (23..32 are the 4-column sizes from 6 rows, 33 is 4 by 4).
Result<Variant> ZPLMode(int64_t mode);
// Variants: the 34 sizes in table order (1, 2, 3 columns by rows, 4 by 4, 4 columns from 6 rows).
std::vector<Variant> Variants();
// Smallest: the size of least area holding `codewords` data codewords, of that column count
// unless it is 0; fewer columns, then the earlier entry, on a tie. None when nothing holds them.
std::optional<Variant> Smallest(int columns, int64_t codewords);
// PadZPL: the codewords filled up to the variant's data capacity from the pad sequence, cycling.
std::vector<int> PadZPL(std::vector<int> codewords, const Variant& v);

// Encode: the ^BF symbol; mode -1 chooses the size, pad fills with the ZPL pad sequence.
Result<Matrix> Encode(std::string_view data, int64_t mode, bool pad);
// EncodeCodewords: 900 pads up to the capacity, the check codewords and the rows.
Result<Matrix> EncodeCodewords(std::vector<int> data, const Variant& v);
// Layout: the rows of exactly Columns x Rows codewords (each 0..928); leftPattern draws the left
// row address pattern. A broken invariant is an internal error.
Result<Matrix> Layout(std::span<const int> codewords, bool leftPattern, const Variant& v);

}  // namespace zpl::barcode::micropdf

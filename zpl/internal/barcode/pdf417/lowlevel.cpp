// Codewords into rows of modules: the PDF417 row layout and the row pieces MicroPDF417 and the
// composite components build their own rows from.
#include <bit>

#include "zpl/internal/barcode/pdf417/patterns.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::pdf417 {

namespace {

constexpr uint32_t startPattern = 0x1FEA8, stopPattern = 0x3FA29;

// Addresses count from 1 and wrap both ways. Adding 52 mends the negative remainder C++ gives:
// address 0 becomes index 51, address 53 index 0.
int rapIndex(int address) { return ((address - 1) % 52 + 52) % 52; }

// putBits sets the dark modules of the n low bits of value from module at on; the row is clear
// there already (cleared word-wise, which is cheaper than writing every module).
void putBits(Row& row, size_t at, uint32_t value, int n) {
    // Shifting a 32-bit value by 32 is undefined, so a full width skips the mask.
    if (n < 32) value &= (uint32_t{1} << n) - 1;
    while (value != 0) {
        const int bit = std::bit_width(value) - 1;
        // Bit n - 1 lands on the first module: value 5 with n = 3 darkens modules at and at + 2.
        row[at + static_cast<size_t>(n - 1 - bit)] = true;
        value &= ~(uint32_t{1} << bit);
    }
}

Error layoutFault(size_t n, int columns, int rows) {
    return Error(base::format("pdf417: internal error: %d codewords for %d columns x %d rows", n, columns, rows),
                 ErrKind::Internal);
}

}  // namespace

uint16_t CodewordPattern(int cluster, int value) {
    // An unknown cluster or codeword gives 0, a pattern without dark modules, rather than an index
    // past the table.
    if (cluster < 0 || cluster > 2 || value < 0 || value > 928) return 0;
    return tables::codewords[static_cast<size_t>(cluster)][static_cast<size_t>(value)];
}

void AppendBits(Row& row, uint32_t value, int n) {
    const size_t base = row.size();
    row.resize(base + static_cast<size_t>(n), false);
    putBits(row, base, value, n);
}

void AppendCodeword(Row& row, uint16_t pattern) {
    AppendBits(row, pattern, 16);
    // The table holds 16 of a codeword's 17 modules; the last one is light.
    row.push_back(false);
}

void AppendStart(Row& row) { AppendBits(row, startPattern, 17); }
void AppendStop(Row& row) { AppendBits(row, stopPattern, 18); }

void AppendSideRAP(Row& row, int address) { AppendBits(row, tables::sideRAP[rapIndex(address)], 10); }
void AppendCentreRAP(Row& row, int address) { AppendBits(row, tables::centreRAP[rapIndex(address)], 10); }

// Over three rows each side carries the row count, the column count and the level, with the right
// side in a different order. Row 1 of 90 at level 8 has 24 + 89 % 3 = 26 on the left and 89 / 3 =
// 29 on the right.
Indicators RowIndicators(int row, int rows, int columns, int level) {
    const int x = 30 * (row / 3);
    switch (row % 3) {
        case 0: return {x + (rows - 1) / 3, x + columns - 1};
        case 1: return {x + 3 * level + (rows - 1) % 3, x + (rows - 1) / 3};
        default: return {x + columns - 1, x + 3 * level + (rows - 1) % 3};
    }
}

Result<Matrix> Layout(std::span<const int> codewords, int columns, int rows, int level, bool truncated) {
    if (columns < 1 || rows < 1 || codewords.size() != static_cast<size_t>(columns) * static_cast<size_t>(rows))
        return base::fail(layoutFault(codewords.size(), columns, rows));
    for (int cw : codewords)
        if (cw < 0 || cw > 928) return base::fail(layoutFault(codewords.size(), columns, rows));
    Matrix m;
    m.Rows.resize(static_cast<size_t>(rows));
    // Start 17, two indicators of 17 and stop 18 make 69; truncated, start, left indicator and one
    // dark module make 35.
    const size_t width = 17 * static_cast<size_t>(columns) + (truncated ? 35 : 69);
    for (int i = 0; i < rows; ++i) {
        const int cluster = i % 3;
        const Indicators ind = RowIndicators(i, rows, columns, level);
        // A level too high ends here: 400 gives 1200 or more in row 1, for which no pattern
        // exists.
        if (ind.Left < 0 || ind.Left > 928 || ind.Right < 0 || ind.Right > 928)
            return base::fail(layoutFault(codewords.size(), columns, rows));
        Row& row = m.Rows[static_cast<size_t>(i)];
        row.assign(width, false);
        size_t at = 0;
        const auto put = [&](uint32_t bits, int n) {
            putBits(row, at, bits, n);
            at += static_cast<size_t>(n);
        };
        put(startPattern, 17);
        put(CodewordPattern(cluster, ind.Left), 16);
        // The row was cleared by assign, so stepping over a module leaves it light.
        ++at;
        for (int j = 0; j < columns; ++j) {
            put(CodewordPattern(cluster, codewords[static_cast<size_t>(i * columns + j)]), 16);
            ++at;
        }
        if (truncated) {
            row[at] = true;
        } else {
            put(CodewordPattern(cluster, ind.Right), 16);
            ++at;
            put(stopPattern, 18);
        }
    }
    return m;
}

}  // namespace zpl::barcode::pdf417

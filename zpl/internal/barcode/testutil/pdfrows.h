// Test helpers that read PDF417-family rows back with the reference tables of testdata/ alone,
// for the symbols no decoder here reads (MicroPDF417 rows, the composite components): the
// codewords, row address patterns, clusters and row indicators, and the modules of a rendered
// symbol sampled back into rows.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::barcode::testutil {

using ModuleRow = std::vector<bool>;

struct PdfTables {
    std::map<uint32_t, std::pair<int, int>> codeword;  // 16-module pattern -> cluster index, value
    std::map<uint32_t, int> side, centre;              // 10-module pattern -> number 1..52
    uint32_t start = 0, stop = 0;                      // 17 and 18 modules
    PdfTables() {
        for (const auto& r : readTable("pdf417_codeword_patterns.txt"))
            codeword[static_cast<uint32_t>(std::stoul(r[3], nullptr, 16))] = {std::stoi(r[0]), std::stoi(r[2])};
        for (const auto& r : readTable("micropdf417_rap_patterns.txt"))
            (r[0] == "SIDE" ? side : centre)[static_cast<uint32_t>(std::stoul(r[2], nullptr, 16))] = std::stoi(r[1]);
        for (const auto& r : readTable("pdf417_start_stop.txt"))
            (r[0] == "START" ? start : stop) = static_cast<uint32_t>(std::stoul(r[2], nullptr, 16));
    }
};
inline const PdfTables& pdfTables() {
    static const PdfTables t;
    return t;
}

inline uint32_t moduleBits(const ModuleRow& row, size_t from, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 1 | (from + i < row.size() && row[from + i] ? 1u : 0u);
    return v;
}

// What the rows of a symbol say; fault is empty when every pattern was found where it belongs.
struct ReadRows {
    std::vector<int> codewords;                   // data columns only, row by row
    std::vector<int> left, centre, right;         // MicroPDF417: pattern numbers; PDF417: indicator values
    std::vector<int> cluster;                     // cluster index of each row
    std::string fault;
};

namespace detail {
// One symbol character at `at`: its value, checking one cluster a row; advances 17 modules.
inline int readCodeword(const ModuleRow& row, size_t& at, int& cluster, ReadRows& out) {
    const auto& t = pdfTables();
    auto it = t.codeword.find(moduleBits(row, at, 16));
    const bool light17 = at + 16 < row.size() && !row[at + 16];
    at += 17;
    if (it == t.codeword.end() || !light17) {
        if (out.fault.empty()) out.fault = "no codeword pattern at module " + std::to_string(at - 17);
        return -1;
    }
    if (cluster < 0) cluster = it->second.first;
    if (it->second.first != cluster && out.fault.empty()) out.fault = "two clusters in one row";
    return it->second.second;
}
}  // namespace detail

// MicroPDF417-style rows (also CC-A and CC-B): [left pattern] columns with the centre pattern
// before column 2 of 3 and column 3 of 4, the right pattern and one dark module.
inline ReadRows readMicroRows(const std::vector<ModuleRow>& rows, int columns, bool leftPattern) {
    const auto& t = pdfTables();
    ReadRows out;
    for (const ModuleRow& row : rows) {
        size_t at = 0;
        const auto rap = [&](const std::map<uint32_t, int>& table) {
            auto it = table.find(moduleBits(row, at, 10));
            at += 10;
            if (it == table.end() && out.fault.empty()) out.fault = "no row address pattern";
            return it == table.end() ? -1 : it->second;
        };
        if (leftPattern) out.left.push_back(rap(t.side));
        int cluster = -1;
        for (int j = 0; j < columns; ++j) {
            if ((columns == 3 && j == 1) || (columns == 4 && j == 2)) out.centre.push_back(rap(t.centre));
            out.codewords.push_back(detail::readCodeword(row, at, cluster, out));
        }
        out.cluster.push_back(cluster);
        out.right.push_back(rap(t.side));
        if ((at + 1 != row.size() || !row.back()) && out.fault.empty()) out.fault = "row does not end in one dark module";
    }
    return out;
}

// PDF417 rows: start, left indicator, the data columns, right indicator, stop.
inline ReadRows readPdfRows(const std::vector<ModuleRow>& rows, int columns) {
    const auto& t = pdfTables();
    ReadRows out;
    for (const ModuleRow& row : rows) {
        if (moduleBits(row, 0, 17) != t.start && out.fault.empty()) out.fault = "no start pattern";
        size_t at = 17;
        int cluster = -1;
        out.left.push_back(detail::readCodeword(row, at, cluster, out));
        for (int j = 0; j < columns; ++j) out.codewords.push_back(detail::readCodeword(row, at, cluster, out));
        out.right.push_back(detail::readCodeword(row, at, cluster, out));
        out.cluster.push_back(cluster);
        if ((moduleBits(row, at, 18) != t.stop || at + 18 != row.size()) && out.fault.empty())
            out.fault = "no stop pattern at the end";
    }
    return out;
}

// The standard PDF417 row indicators of row r (left, right).
inline std::pair<int, int> rowIndicators(int r, int rows, int columns, int level) {
    const int base = 30 * (r / 3);
    const int a = (rows - 1) / 3, b = level * 3 + (rows - 1) % 3, c = columns - 1;
    switch (r % 3) {
        case 0: return {base + a, base + c};
        case 1: return {base + b, base + a};
        default: return {base + c, base + b};
    }
}

// True when data followed by k check codewords has the zero syndromes of GF(929) at 3^1..3^k.
inline bool validChecks(const std::vector<int>& all, int k) {
    int64_t root = 1;
    for (int i = 1; i <= k; ++i) {
        root = root * 3 % 929;
        int64_t acc = 0;
        for (int c : all) acc = (acc * root + c) % 929;
        if (acc != 0) return false;
    }
    return true;
}

// Rows of `modules` modules sampled from a bitmap: the symbol's top-left corner at (x0, y0), m
// dots a module, each row `rowDots` high, read across the middle of each module.
inline std::vector<ModuleRow> sampleRows(const bitmap::Bitmap& b, int64_t x0, int64_t y0, int64_t m, int64_t rowDots,
                                         int64_t rows, int64_t modules) {
    std::vector<ModuleRow> out(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t x = 0; x < modules; ++x)
            out[static_cast<size_t>(r)].push_back(b.Get(x0 + x * m + m / 2, y0 + r * rowDots + rowDots / 2));
    return out;
}

}  // namespace zpl::barcode::testutil

/*
 * Turns data, or codewords already made, into the module rows of a MicroPDF417 symbol. Encode
 * compacts the data, picks a size from the one constant table and optionally pads; EncodeCodewords
 * fills what is left and appends the check codewords; Layout draws the rows. Each stage expects
 * the codeword count the stage before it has settled, and Layout insists on exactly columns times
 * rows. Input that does not fit is reported as invalid data, a wrong shape at Layout as an
 * internal error.
 */
#include "zpl/internal/barcode/micropdf/micropdf.h"

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::micropdf {

namespace {

// In ^BF mode order except for 4 by 4, which ZPL numbers 33.
constexpr std::array<Variant, 34> table = {{
    {1, 11, 7, 1, 0, 9, 0},     {1, 14, 7, 8, 0, 8, 1},     {1, 17, 7, 36, 0, 36, 2},
    {1, 20, 8, 19, 0, 19, 0},   {1, 24, 8, 9, 0, 17, 2},    {1, 28, 8, 25, 0, 33, 0},
    {2, 8, 8, 1, 0, 1, 0},      {2, 11, 9, 1, 0, 9, 0},     {2, 14, 9, 8, 0, 8, 1},
    {2, 17, 10, 36, 0, 36, 2},  {2, 20, 11, 19, 0, 19, 0},  {2, 23, 13, 9, 0, 17, 2},
    {2, 26, 15, 27, 0, 35, 2},  {3, 6, 12, 1, 1, 1, 0},     {3, 8, 14, 7, 7, 7, 0},
    {3, 10, 16, 15, 15, 15, 2}, {3, 12, 18, 25, 25, 25, 0}, {3, 15, 21, 37, 37, 37, 0},
    {3, 20, 26, 1, 17, 33, 0},  {3, 26, 32, 1, 9, 17, 0},   {3, 32, 38, 21, 29, 37, 2},
    {3, 38, 44, 15, 31, 47, 2}, {3, 44, 50, 1, 25, 49, 0},  {4, 4, 8, 47, 19, 43, 1},
    {4, 6, 12, 1, 1, 1, 0},     {4, 8, 14, 7, 7, 7, 0},     {4, 10, 16, 15, 15, 15, 2},
    {4, 12, 18, 25, 25, 25, 0}, {4, 15, 21, 37, 37, 37, 0}, {4, 20, 26, 1, 17, 33, 0},
    {4, 26, 32, 1, 9, 17, 0},   {4, 32, 38, 21, 29, 37, 2}, {4, 38, 44, 15, 31, 47, 2},
    {4, 44, 50, 1, 25, 49, 0},
}};

Error layoutFault(size_t n, const Variant& v) {
    return Error(base::format("micropdf: internal error: %d codewords for %d columns x %d rows", n, v.Columns, v.Rows),
                 ErrKind::Internal);
}

}  // namespace

// The cycle is 25 long, not 8: the closing 900 is followed by the opening 900 when it restarts, so
// two stand together at positions 24 and 25.
const std::array<int, 25> PadSequence = {
    900, 838, 779, 867, 865, 898, 868, 839,  //
    900, 838, 779, 867, 865, 898, 868, 839,  //
    900, 838, 779, 867, 865, 898, 868, 839,  //
    900,
};

Result<Variant> ZPLMode(int64_t mode) {
    if (mode >= 0 && mode <= 22) return table[static_cast<size_t>(mode)];
    // Skips entry 23, the 4 by 4 size, which keeps its place in the table but has mode 33: mode 23
    // is entry 24 and mode 32 the last, entry 33.
    if (mode >= 23 && mode <= 32) return table[static_cast<size_t>(mode + 1)];
    if (mode == 33) return table[23];
    return base::fail(invalidData("micropdf: mode %d out of range 0..33", mode));
}

std::vector<Variant> Variants() { return {table.begin(), table.end()}; }

std::optional<Variant> Smallest(int columns, int64_t codewords) {
    std::optional<Variant> best;
    for (const Variant& v : table) {
        if (v.DataCapacity() < codewords || (columns != 0 && v.Columns != columns)) continue;
        if (!best) {
            best = v;
            continue;
        }
        // The table is not sorted by area, so the scan cannot stop at the first fit. For 13
        // codewords 1 x 24 (area 24) is met first and later replaced by 2 x 11 (area 22).
        const int area = v.Columns * v.Rows, bestArea = best->Columns * best->Rows;
        if (area < bestArea || (area == bestArea && v.Columns < best->Columns)) best = v;
    }
    return best;
}

std::vector<int> PadZPL(std::vector<int> codewords, const Variant& v) {
    // A negative capacity is taken as 0, since cast directly it would become a huge size and the
    // loop would run on. Codewords already at or over capacity are returned uncut.
    const size_t capacity = v.DataCapacity() > 0 ? static_cast<size_t>(v.DataCapacity()) : 0;
    for (size_t i = 0; codewords.size() < capacity; ++i) codewords.push_back(PadSequence[i % PadSequence.size()]);
    return codewords;
}

Result<Matrix> Encode(std::string_view data, int64_t mode, bool pad) {
    std::vector<int> cw = pdf417::CompactMicro(data);
    Variant v;
    if (mode == -1) {
        auto s = Smallest(0, static_cast<int64_t>(cw.size()));
        if (!s) return base::fail(invalidData("micropdf: data too long (%d codewords)", cw.size()));
        v = *s;
    } else {
        auto m = ZPLMode(mode);
        if (!m) return base::fail(m.error());
        v = *m;
    }
    // Data too long for a fixed mode passes on unpadded, and EncodeCodewords reports it with the
    // size's capacity.
    if (pad && static_cast<int64_t>(cw.size()) <= v.DataCapacity()) cw = PadZPL(std::move(cw), v);
    return EncodeCodewords(std::move(cw), v);
}

Result<Matrix> EncodeCodewords(std::vector<int> data, const Variant& v) {
    if (static_cast<int64_t>(data.size()) > v.DataCapacity())
        return base::fail(invalidData("micropdf: %d data codewords exceed %d-column %d-row capacity %d", data.size(),
                                      v.Columns, v.Rows, v.DataCapacity()));
    while (static_cast<int64_t>(data.size()) < v.DataCapacity()) data.push_back(pdf417::LatchText);
    // The checks cover the fill codewords too, so the region must be full before they are
    // computed.
    auto checks = pdf417::ECCodewords(data, v.ECCodewords);
    if (!checks) return base::fail(checks.error());
    data.insert(data.end(), checks->begin(), checks->end());
    return Layout(data, true, v);
}

Result<Matrix> Layout(std::span<const int> codewords, bool leftPattern, const Variant& v) {
    // Columns and rows are tested before the product, so no negative number reaches the casts.
    if (v.Columns < 1 || v.Columns > 4 || v.Rows < 1 || v.Cluster < 0 || v.Cluster > 2 ||
        codewords.size() != static_cast<size_t>(v.Columns) * static_cast<size_t>(v.Rows))
        return base::fail(layoutFault(codewords.size(), v));
    for (int cw : codewords)
        if (cw < 0 || cw > 928) return base::fail(layoutFault(codewords.size(), v));
    // The centre pattern stands before this column; none for 1 and 2 columns.
    const int centreBefore = v.Columns == 3 ? 1 : v.Columns == 4 ? 2 : -1;
    // Row address numbers run 1..52 and wrap: 51 goes to 52, 52 to 1.
    const auto next = [](int rap) { return rap % 52 + 1; };
    Matrix m;
    m.Rows.resize(static_cast<size_t>(v.Rows));
    int left = v.LeftRAP, centre = v.CentreRAP, right = v.RightRAP, cluster = v.Cluster;
    for (int r = 0; r < v.Rows; ++r) {
        pdf417::Row& row = m.Rows[static_cast<size_t>(r)];
        // The full width; without the left pattern a row ends up 10 modules shorter.
        row.reserve(static_cast<size_t>(v.Modules()));
        if (leftPattern) pdf417::AppendSideRAP(row, left);
        for (int j = 0; j < v.Columns; ++j) {
            if (j == centreBefore) pdf417::AppendCentreRAP(row, centre);
            const int cw = codewords[static_cast<size_t>(r * v.Columns + j)];
            pdf417::AppendCodeword(row, pdf417::CodewordPattern(cluster, cw));
        }
        // The right pattern and the dark module after it are drawn even when the left pattern is
        // left out.
        pdf417::AppendSideRAP(row, right);
        row.push_back(true);
        left = next(left);
        centre = next(centre);
        right = next(right);
        // Successive rows use different clusters, so a codeword drawn in one row has another
        // pattern in the next.
        cluster = (cluster + 1) % 3;
    }
    return m;
}

}  // namespace zpl::barcode::micropdf

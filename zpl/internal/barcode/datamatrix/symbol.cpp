// The 30 ECC 200 sizes, the choice of one for a stream, the interleaving of the blocks, the
// placement of the codeword bits and the drawing of the regions with their finder and timing.
#include <algorithm>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace zpl::barcode::datamatrix {

// rows, cols, regionRows, regionCols, dataWords, eccWords, blocks; the order is the search order.
const std::array<symbolSize, 30> sizes = {{
    {10, 10, 8, 8, 3, 5, 1},
    {12, 12, 10, 10, 5, 7, 1},
    {14, 14, 12, 12, 8, 10, 1},
    {16, 16, 14, 14, 12, 12, 1},
    {18, 18, 16, 16, 18, 14, 1},
    {20, 20, 18, 18, 22, 18, 1},
    {22, 22, 20, 20, 30, 20, 1},
    {24, 24, 22, 22, 36, 24, 1},
    {26, 26, 24, 24, 44, 28, 1},
    {32, 32, 14, 14, 62, 36, 1},
    {36, 36, 16, 16, 86, 42, 1},
    {40, 40, 18, 18, 114, 48, 1},
    {44, 44, 20, 20, 144, 56, 1},
    {48, 48, 22, 22, 174, 68, 1},
    {52, 52, 24, 24, 204, 84, 2},
    {64, 64, 14, 14, 280, 112, 2},
    {72, 72, 16, 16, 368, 144, 4},
    {80, 80, 18, 18, 456, 192, 4},
    {88, 88, 20, 20, 576, 224, 4},
    {96, 96, 22, 22, 696, 272, 4},
    {104, 104, 24, 24, 816, 336, 6},
    {120, 120, 18, 18, 1050, 408, 6},
    {132, 132, 20, 20, 1304, 496, 8},
    {144, 144, 22, 22, 1558, 620, 10},
    {8, 18, 6, 16, 5, 7, 1},
    {8, 32, 6, 14, 10, 11, 1},
    {12, 26, 10, 24, 16, 14, 1},
    {12, 36, 10, 16, 22, 18, 1},
    {16, 36, 14, 16, 32, 24, 1},
    {16, 48, 14, 22, 49, 28, 1},
}};

// With no side forced, the first size in table order that fits wins. Capacity rises through the
// squares and again through the rectangles, so that is the smallest of its shape. s is not
// changed: where fits counts on dropping the last unlatch, the unlatch is still in s on return.
Result<symbolSize> chooseSize(const stream& s, const Options& opt) {
    const int k = static_cast<int>(s.codewords.size());
    const bool wantRect = opt.Rectangular;
    if (opt.Columns < 1 && opt.Rows < 1) {
        for (const auto& z : sizes)
            if (z.rect() == wantRect && s.fits(z.dataWords)) return z;
        // A rectangle request too long for the largest rectangle, 49 codewords, falls back to a
        // square: 50 codewords get 32 x 32. For a square request this repeats the first search.
        for (const auto& z : sizes)
            if (!z.rect() && s.fits(z.dataWords)) return z;
        return std::unexpected(errf("data too long (%d codewords, max 1558)", k));
    }

    const bool byCols = opt.Columns >= 1, byRows = opt.Rows >= 1;
    auto matches = [&](const symbolSize& z) {
        return (!byCols || z.cols == opt.Columns) && (!byRows || z.rows == opt.Rows);
    };
    // With one side forced, a size of the other shape is only a fallback for a side that no size
    // of the wanted shape has.
    bool hasShape = false;
    // Forced rows of 16 with squares wanted find 16 x 16, so 13 codewords fail there rather than
    // move to 16 x 36. Forced rows of 8 find no square, so 8 x 18 and 8 x 32 stay open.
    for (const auto& z : sizes)
        if (z.rect() == wantRect && ((byCols && z.cols == opt.Columns) || (byRows && z.rows == opt.Rows))) hasShape = true;
    bool tooSmall = false;
    for (const auto& z : sizes) {
        if (!matches(z)) continue;
        if ((!byCols || !byRows) && z.rect() != wantRect && hasShape) continue;
        if (s.fits(z.dataWords)) return z;
        // Remembers that the forced side exists, so that the error tells data that is too long
        // from a size that does not exist.
        tooSmall = true;
    }
    if (tooSmall) return std::unexpected(errf("data (%d codewords) does not fit the forced symbol size", k));
    return std::unexpected(errf("no ECC 200 symbol with %d columns × %d rows", byCols ? opt.Columns : 0,
                                byRows ? opt.Rows : 0));
}

// Codeword d of the data belongs to block d % blocks. Missing data counts as zeros and data past
// dataWords is cut. The blocks are read back from out, so the check codewords cover exactly what
// is returned.
std::vector<uint8_t> symbolSize::interleave(std::span<const uint8_t> data) const {
    std::vector<uint8_t> out(static_cast<size_t>(dataWords + eccWords));
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), static_cast<size_t>(dataWords)), out.begin());
    const int perBlock = eccWords / blocks;
    std::vector<uint8_t> block;
    for (int i = 0; i < blocks; ++i) {
        block.clear();
        for (int d = i; d < dataWords; d += blocks) block.push_back(out[static_cast<size_t>(d)]);
        const auto ecc = rsECC(block, perBlock);
        // The 144 x 144 size puts each block's check codewords two slots on.
        const int slot = rows == 144 ? (i + 2) % 10 : i;
        // The check codewords carry on the round of the data, position p going to block p %
        // blocks. In the other sizes dataWords divides evenly by blocks, so the round restarts at
        // block 0. In the 144 x 144 size 1558 % 10 = 8, so block 8 comes first, in slot 0, and
        // block 0 takes slot 2.
        for (int j = 0; j < perBlock; ++j) out[static_cast<size_t>(dataWords + j * blocks + slot)] = ecc[static_cast<size_t>(j)];
    }
    return out;
}

namespace {

// The grid is the data area alone, with no finder or timing modules. Each entry of m is 8 *
// codeword + bit, where bit 0 is the most significant, and set marks the modules already taken.
struct placer {
    int rows, cols;
    std::vector<int> m;
    std::vector<bool> set;

    // A shape that sticks out at the top or left continues at the opposite edge, shifted by an
    // amount that depends on the size: with 8 rows by 4 - 12 % 8 = 0, with 10 rows by 4 - 14 % 8 =
    // -2. The row goes first, because its shift can make the column negative.
    void module(int r, int c, int cw, int bit) {
        if (r < 0) {
            r += rows;
            c += 4 - ((rows + 4) % 8);
        }
        if (c < 0) {
            c += cols;
            r += 4 - ((cols + 4) % 8);
        }
        const size_t at = static_cast<size_t>(r) * cols + c;
        m[at] = 8 * cw + bit;
        set[at] = true;
    }
    void shape(const int (&pos)[8][2], int cw) {
        for (int b = 0; b < 8; ++b) module(pos[b][0], pos[b][1], cw, b);
    }
    // r and c name the lower right module, which takes bit 7, the least significant.
    void standard(int r, int c, int cw) {
        const int pos[8][2] = {{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1},
                               {r - 1, c},     {r, c - 2},     {r, c - 1},     {r, c}};
        shape(pos, cw);
    }
    void corner1(int cw) {
        const int pos[8][2] = {{rows - 1, 0}, {rows - 1, 1}, {rows - 1, 2}, {0, cols - 2},
                               {0, cols - 1}, {1, cols - 1}, {2, cols - 1}, {3, cols - 1}};
        shape(pos, cw);
    }
    void corner2(int cw) {
        const int pos[8][2] = {{rows - 3, 0},    {rows - 2, 0},    {rows - 1, 0}, {0, cols - 4},
                               {0, cols - 3},    {0, cols - 2},    {0, cols - 1}, {1, cols - 1}};
        shape(pos, cw);
    }
    void corner3(int cw) {
        const int pos[8][2] = {{rows - 3, 0}, {rows - 2, 0}, {rows - 1, 0}, {0, cols - 2},
                               {0, cols - 1}, {1, cols - 1}, {2, cols - 1}, {3, cols - 1}};
        shape(pos, cw);
    }
    void corner4(int cw) {
        const int pos[8][2] = {{rows - 1, 0},     {rows - 1, cols - 1}, {0, cols - 3}, {0, cols - 2},
                               {0, cols - 1},     {1, cols - 3},        {1, cols - 2}, {1, cols - 1}};
        shape(pos, cw);
    }
    bool free(int r, int c) const { return !set[static_cast<size_t>(r) * cols + c]; }
};

}  // namespace

// Walks the grid in diagonals, up to the right and then down to the left, numbering codewords as
// their shapes are placed. The result is row by row: an entry of 0 or more names a codeword bit,
// -1 is a fixed light module and -2 a fixed dark one.
std::vector<int> placement(int rows, int cols) {
    placer p{rows, cols, std::vector<int>(static_cast<size_t>(rows) * cols, -1),
             std::vector<bool>(static_cast<size_t>(rows) * cols, false)};
    int cw = 0, r = 4, c = 0;
    do {
        // The corner shapes are tried before the sweep so that it finds their modules taken. The
        // conditions of corner2 and corner3 exclude each other, since cols % 8 == 4 makes cols a
        // multiple of 4.
        if (r == rows && c == 0) p.corner1(cw++);
        if (r == rows - 2 && c == 0 && cols % 4 != 0) p.corner2(cw++);
        if (r == rows - 2 && c == 0 && cols % 8 == 4) p.corner3(cw++);
        if (r == rows + 4 && c == 2 && cols % 8 == 0) p.corner4(cw++);
        do {
            // The sweep also passes through positions outside the grid, so the bounds are tested
            // before free indexes set.
            if (r < rows && c >= 0 && p.free(r, c)) p.standard(r, c, cw++);
            r -= 2;
            c += 2;
        } while (r >= 0 && c < cols);
        r += 1;
        c += 3;
        do {
            if (r >= 0 && c < cols && p.free(r, c)) p.standard(r, c, cw++);
            r += 2;
            c -= 2;
        } while (r < rows && c >= 0);
        r += 3;
        c += 1;
    } while (r < rows || c < cols);
    // The last module stays free where the area has four modules more than bits: 10 x 10 = 100
    // against 8 * 12 = 96. Those four get a fixed pattern, dark on the diagonal through the last
    // module.
    if (p.free(rows - 1, cols - 1)) {
        const size_t last = static_cast<size_t>(rows) * cols - 1;
        p.m[last] = p.m[last - cols - 1] = -2;
        p.m[last - 1] = p.m[last - cols] = -1;
    }
    // A member is not moved implicitly on return, so without std::move the vector would be copied.
    return std::move(p.m);
}

// codewords must be in the order interleave returns, data first and then check codewords, since
// the map numbers them that way.
std::vector<std::vector<bool>> symbolSize::render(std::span<const uint8_t> codewords) const {
    const int vr = regionsV(), hr = regionsH();
    const int dataRows = vr * regionRows, dataCols = hr * regionCols;
    const std::vector<int> map = placement(dataRows, dataCols);
    std::vector<std::vector<bool>> out(static_cast<size_t>(rows), std::vector<bool>(static_cast<size_t>(cols), false));
    auto bitOf = [&](int entry) {
        // A map entry beyond the end of codewords is drawn light, like -1.
        if (entry < 0) return entry == -2;
        const size_t cw = static_cast<size_t>(entry / 8);
        return cw < codewords.size() && ((codewords[cw] >> (7 - entry % 8)) & 1) != 0;
    };
    for (int rr = 0; rr < vr; ++rr) {
        for (int cc = 0; cc < hr; ++cc) {
            // Each region takes two modules more than its data per direction, one for each border
            // line.
            const int t = rr * (regionRows + 2), l = cc * (regionCols + 2);
            const int bottom = t + regionRows + 1, right = l + regionCols + 1;
            for (int x = l; x <= right; ++x) {
                out[static_cast<size_t>(bottom)][static_cast<size_t>(x)] = true;
                out[static_cast<size_t>(t)][static_cast<size_t>(x)] = (x - l) % 2 == 0;
            }
            for (int y = t; y <= bottom; ++y) {
                out[static_cast<size_t>(y)][static_cast<size_t>(l)] = true;
                // The region sides are even, so this agrees with the rows drawn above at the
                // corners: top right is light, bottom right dark.
                out[static_cast<size_t>(y)][static_cast<size_t>(right)] = (y - t) % 2 == 1;
            }
            // The map spans the data areas of all regions joined together. In a 32 x 32 symbol the
            // lower right region starts at map row and column 14 and is drawn from row and column
            // 17.
            for (int y = 0; y < regionRows; ++y)
                for (int x = 0; x < regionCols; ++x)
                    out[static_cast<size_t>(t + 1 + y)][static_cast<size_t>(l + 1 + x)] =
                        bitOf(map[static_cast<size_t>(rr * regionRows + y) * dataCols + cc * regionCols + x]);
        }
    }
    return out;
}

}  // namespace zpl::barcode::datamatrix

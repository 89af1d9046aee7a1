// The constant tables of QR Code: capacities of both models, count widths, the alphanumeric set
// and the alignment pattern positions.
#include <array>

#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

// The check codewords come first here, while BlockLayout takes the number of blocks first;
// blockLayout swaps them.
struct Blocks {
    int16_t ec, blocks;
};

// Model 2, per version: error-correction codewords per block and blocks, for L, M, Q, H.
constexpr Blocks model2Blocks[40][4] = {
    {{7, 1}, {10, 1}, {13, 1}, {17, 1}},  // 1
    {{10, 1}, {16, 1}, {22, 1}, {28, 1}},  // 2
    {{15, 1}, {26, 1}, {18, 2}, {22, 2}},  // 3
    {{20, 1}, {18, 2}, {26, 2}, {16, 4}},  // 4
    {{26, 1}, {24, 2}, {18, 4}, {22, 4}},  // 5
    {{18, 2}, {16, 4}, {24, 4}, {28, 4}},  // 6
    {{20, 2}, {18, 4}, {18, 6}, {26, 5}},  // 7
    {{24, 2}, {22, 4}, {22, 6}, {26, 6}},  // 8
    {{30, 2}, {22, 5}, {20, 8}, {24, 8}},  // 9
    {{18, 4}, {26, 5}, {24, 8}, {28, 8}},  // 10
    {{20, 4}, {30, 5}, {28, 8}, {24, 11}},  // 11
    {{24, 4}, {22, 8}, {26, 10}, {28, 11}},  // 12
    {{26, 4}, {22, 9}, {24, 12}, {22, 16}},  // 13
    {{30, 4}, {24, 9}, {20, 16}, {24, 16}},  // 14
    {{22, 6}, {24, 10}, {30, 12}, {24, 18}},  // 15
    {{24, 6}, {28, 10}, {24, 17}, {30, 16}},  // 16
    {{28, 6}, {28, 11}, {28, 16}, {28, 19}},  // 17
    {{30, 6}, {26, 13}, {28, 18}, {28, 21}},  // 18
    {{28, 7}, {26, 14}, {26, 21}, {26, 25}},  // 19
    {{28, 8}, {26, 16}, {30, 20}, {28, 25}},  // 20
    {{28, 8}, {26, 17}, {28, 23}, {30, 25}},  // 21
    {{28, 9}, {28, 17}, {30, 23}, {24, 34}},  // 22
    {{30, 9}, {28, 18}, {30, 25}, {30, 30}},  // 23
    {{30, 10}, {28, 20}, {30, 27}, {30, 32}},  // 24
    {{26, 12}, {28, 21}, {30, 29}, {30, 35}},  // 25
    {{28, 12}, {28, 23}, {28, 34}, {30, 37}},  // 26
    {{30, 12}, {28, 25}, {30, 34}, {30, 40}},  // 27
    {{30, 13}, {28, 26}, {30, 35}, {30, 42}},  // 28
    {{30, 14}, {28, 28}, {30, 38}, {30, 45}},  // 29
    {{30, 15}, {28, 29}, {30, 40}, {30, 48}},  // 30
    {{30, 16}, {28, 31}, {30, 43}, {30, 51}},  // 31
    {{30, 17}, {28, 33}, {30, 45}, {30, 54}},  // 32
    {{30, 18}, {28, 35}, {30, 48}, {30, 57}},  // 33
    {{30, 19}, {28, 37}, {30, 51}, {30, 60}},  // 34
    {{30, 19}, {28, 38}, {30, 53}, {30, 63}},  // 35
    {{30, 20}, {28, 40}, {30, 56}, {30, 66}},  // 36
    {{30, 21}, {28, 43}, {30, 59}, {30, 70}},  // 37
    {{30, 22}, {28, 45}, {30, 62}, {30, 74}},  // 38
    {{30, 24}, {28, 47}, {30, 65}, {30, 77}},  // 39
    {{30, 25}, {28, 49}, {30, 68}, {30, 81}},  // 40
};

// One Model 1 version, with the levels in the order L, M, Q, H. data and ec count the codewords of
// a single block, and the blocks of one level are equally long, so no short and long groups arise
// as in Model 2.
struct Model1Row {
    struct {
        int16_t blocks, data, ec;
    } level[4];
    int16_t total;  // may exceed blocks x (data + ec); the rest is zero codewords
};

// Row 0 is version 1, and the table ends at version 14; the lookups below don't check the range.
constexpr Model1Row model1Rows[14] = {
    {{{1, 19, 7}, {1, 16, 10}, {1, 13, 13}, {1, 9, 17}}, 26},
    {{{1, 36, 10}, {1, 30, 16}, {1, 24, 22}, {1, 16, 30}}, 46},
    {{{1, 57, 15}, {1, 44, 28}, {1, 36, 36}, {1, 24, 48}}, 72},
    {{{1, 80, 20}, {1, 60, 40}, {1, 50, 50}, {1, 34, 66}}, 100},
    {{{1, 108, 26}, {1, 82, 52}, {1, 68, 66}, {2, 23, 44}}, 134},
    {{{1, 136, 34}, {2, 53, 32}, {2, 43, 42}, {2, 29, 56}}, 170},
    {{{1, 170, 42}, {2, 66, 40}, {2, 54, 52}, {3, 24, 46}}, 212},
    {{{2, 104, 24}, {2, 80, 48}, {2, 64, 64}, {3, 29, 56}}, 256},
    {{{2, 123, 30}, {2, 93, 60}, {3, 52, 50}, {3, 34, 68}}, 306},
    {{{2, 145, 34}, {2, 111, 68}, {3, 61, 58}, {4, 31, 58}}, 358},
    {{{2, 168, 40}, {4, 64, 40}, {4, 52, 52}, {5, 29, 54}}, 416},
    {{{2, 192, 46}, {4, 73, 46}, {4, 61, 58}, {5, 33, 62}}, 476},
    {{{3, 144, 36}, {4, 83, 52}, {4, 69, 66}, {6, 32, 58}}, 542},
    {{{3, 163, 40}, {4, 92, 60}, {5, 62, 60}, {6, 35, 66}}, 610},
};

// The position of a character is its value, so the order matters: 'A' is 10, the space 36 and ':'
// 44.
constexpr std::string_view alphanumerics = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Inverse of the list above, built at compile time. Bytes outside the set keep -1, which sets them
// apart from '0' with its value 0.
constexpr std::array<int8_t, 256> alphanumericTable = [] {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (size_t i = 0; i < alphanumerics.size(); ++i) t[static_cast<unsigned char>(alphanumerics[i])] = static_cast<int8_t>(i);
    return t;
}();

// Count widths of numeric, alphanumeric, byte and Kanji for versions 1-9, 10-26 and 27-40.
constexpr int8_t countBits[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};

}  // namespace

int alphanumericValue(unsigned char c) { return alphanumericTable[c]; }

bool kanjiPair(unsigned char hi, unsigned char lo) {
    // The trail byte needs its own test because the ranges below compare the pair as one number:
    // 0x8230 lies between 0x8140 and 0x9FFC, yet 0x30 is no trail byte.
    if (lo < 0x40 || lo > 0xFC || lo == 0x7F) return false;
    const int v = hi << 8 | lo;
    return (v >= 0x8140 && v <= 0x9FFC) || (v >= 0xE040 && v <= 0xEBBF);
}

// mode must be 1 to 4, from numeric to Kanji, since it indexes the table unchecked. The width
// jumps between version classes, so the length of a stream depends on the version: a byte segment
// has an 8-bit count at version 9 and a 16-bit one at version 10.
int64_t charCountBits(int mode, int64_t version) {
    const int cls = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    return countBits[mode - 1][cls];
}

// version counts from 1 and level serves directly as a column index, 0 to 3 for L, M, Q, H. Both
// must be valid for the model before the call.
BlockLayout blockLayout(int64_t model, int64_t version, ECLevel level) {
    if (model == 1) {
        const auto& l = model1Rows[version - 1].level[level];
        return {l.blocks, l.ec};
    }
    const auto& b = model2Blocks[version - 1][level];
    return {b.blocks, b.ec};
}

// Model 2 is computed from the modules left after the function patterns, Model 1 read from its
// table. Version 1 has 208 such modules, which make 26 codewords.
int64_t totalCodewords(int64_t model, int64_t version) {
    if (model == 1) return model1Rows[version - 1].total;
    const int64_t v = version;
    int64_t r = (16 * v + 128) * v + 64;
    if (v >= 2) {
        const int64_t a = v / 7 + 2;
        // The alignment patterns take 25 modules each, less those they share with the timing
        // lines; a is the number of positions along one axis. Version 2 loses 25 modules: 384 - 25
        // = 359.
        r -= (25 * a - 10) * a - 55;
        // Two copies of the 18-bit version information, present from version 7 on.
        if (v >= 7) r -= 36;
    }
    // The division drops the remainder modules, which carry no codeword: 359 / 8 gives 44 and
    // leaves 7.
    return r / 8;
}

// Model 1 multiplies out its table row, because subtracting the check codewords from the total
// would count the zero filler as data. Model 2 has no filler: 5-Q gives 134 - 4 x 18 = 62.
int64_t dataCodewords(int64_t model, int64_t version, ECLevel level) {
    if (model == 1) {
        const auto& l = model1Rows[version - 1].level[level];
        return int64_t{l.blocks} * l.data;
    }
    const BlockLayout b = blockLayout(model, version, level);
    return totalCodewords(model, version) - b.blocks * b.ecPerBlock;
}

std::vector<int64_t> alignmentPositions(int64_t version) {
    if (version < 2) return {};
    const int64_t k = version / 7 + 2;
    const int64_t last = 4 * version + 10;
    // The integer division rounds the spacing, and the factor 2 keeps it even. Version 32 gives 2
    // x (279 / 20) = 26.
    const int64_t step = 2 * ((3 * (version / 7) + 8 * version + 11) / (4 * (version / 7) + 4));
    std::vector<int64_t> out(static_cast<size_t>(k));
    out[0] = 6;
    // Steps back from the far edge, so the uneven rest ends up in the gap after the fixed 6:
    // version 32 yields 138, 112, 86, 60, 34 and then 6, a gap of 28 instead of 26.
    for (int64_t i = k - 1, p = last; i >= 1; --i, p -= step) out[static_cast<size_t>(i)] = p;
    return out;
}

}  // namespace zpl::barcode::qr

// Aztec Code for ^BO and ^B0: compact and full-range symbols chosen by size or forced, Aztec
// Runes, menu (reader initialisation) symbols, structured append and ECI designators written as
// backslash escapes. Encoders return module matrices without a quiet zone.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::aztec {

// What the encoder needs to know beside the data.
struct Options {
    bool ECI = false;        // backslash escapes in the data are ECI designators
    int64_t ECPercent = 0;   // least error-correction share of the automatic size; 0 means 23
    int64_t Layers = 0;      // forced number of layers; 0 chooses the size
    bool Compact = false;    // the forced size is compact (else full-range)
    bool Menu = false;       // a menu (reader initialisation) symbol
    int64_t Count = 1;       // symbols in the structured append; 1 means none
    int64_t Index = 0;       // 1-based position in the structured append
    std::string ID{};        // structured-append message ID
};

// The parameters of ^BO as ZPL gives them.
struct ZPLParams {
    bool ECI = false;
    int64_t Value = 0;  // size/EC value: 0, 1-99, 101-104, 201-232 or 300 (a Rune)
    bool Menu = false;
    int64_t Count = 1;
    std::string ID{};

    // Options maps the size/EC value; every symbol of a set says it is symbol 1, since ^BO names
    // no position.
    Result<aztec::Options> Options() const;
};

// EncodeZPL is the symbol of one ^BO field: a Rune for value 300, else Encode.
Result<Matrix> EncodeZPL(std::string_view data, const ZPLParams& p);
Result<Matrix> Encode(std::string_view data, const aztec::Options& o);
// EncodeRune is the 11 x 11 Aztec Rune of a value 0-255.
Result<Matrix> EncodeRune(int64_t value);

// ---- The parts below are exposed for their tests.

// One unit of input: a data byte, or an FLG(n) ECI designator.
struct item {
    uint8_t b = 0;
    bool flag = false;
    uint32_t eci = 0;  // the designator's number; its digits are written without leading zeros

    std::string digits() const { return std::to_string(eci); }
};
std::vector<item> parseItems(std::string_view data, bool eci);

// Bits as 0 and 1, most significant first.
using Bits = std::vector<uint8_t>;

// highLevelEncode is the shortest bit stream for the items, starting in Upper mode.
Bits highLevelEncode(std::span<const item> items);
// highLevelBitCount is the length of that stream, found without keeping the stream: for inputs
// no symbol can hold.
int64_t highLevelBitCount(std::span<const item> items);

struct candidate {
    bool compact = false;
    int64_t layers = 0;
};
// The 36 sizes of the automatic choice by increasing side, compact before full-range.
extern const std::array<candidate, 36> candidates;
int64_t wordSize(int64_t layers);
int64_t totalBits(bool compact, int64_t layers);
int64_t symbolSize(bool compact, int64_t layers);

struct built {
    Matrix m{};
    bool ok = false;
    std::string msg{};  // why the size does not serve, when !ok
};
// tryBuild makes the symbol of one size; an EC percent of 0 or less asks for one check codeword.
built tryBuild(const Bits& bits, bool compact, int64_t layers, bool menu, int64_t ecPercent);

// Galois field GF(2^w) of the w-bit codewords (w = 4, 6, 8, 10 or 12).
struct gf {
    int size = 0;
    std::vector<int> exp;  // 2 x size entries, the second half repeating the first
    std::vector<int> log;
    int mul(int a, int b) const { return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]]; }
};
const gf& field(int w);
// rsEncode returns n check codewords for the data over the field of w-bit codewords.
std::vector<int> rsEncode(int w, std::span<const int> data, int n);

std::vector<int> stuffBits(const Bits& bits, int w);
Bits modeMessage(bool compact, int64_t layers, int64_t words, bool menu);
// build places the data-layer bits (exactly totalBits of them) and the mode message.
Matrix build(bool compact, int64_t layers, const Bits& bits, const Bits& mode);
// buildWords is build with the bits given as the spare zero bits, then the data and check
// codewords of w bits each.
Matrix buildWords(bool compact, int64_t layers, std::span<const int> words, std::span<const int> checks, int w,
                  const Bits& mode);
Bits runeBits(int value);

// A square grid of modules; modules only ever turn dark.
struct grid {
    int64_t side = 0;
    std::vector<std::vector<bool>> rows;

    explicit grid(int64_t n) : side(n) {
        rows.reserve(static_cast<size_t>(n));
        for (int64_t r = 0; r < n; ++r) rows.emplace_back(static_cast<size_t>(n), false);
    }
    void set(int64_t row, int64_t col) { rows[static_cast<size_t>(row)][static_cast<size_t>(col)] = true; }
    void drawModeMessage(bool compact, const Bits& mode);
    void drawBullsEye(int64_t c, int64_t size);
    // matrix hands the rows over; the grid is empty afterwards.
    Matrix matrix() { return Matrix{std::move(rows), {}}; }
};

}  // namespace zpl::barcode::aztec

// Data Matrix ECC 200: field data with its escape sequences to the fewest data codewords, the
// smallest (or the forced) of the 30 symbol sizes, Reed-Solomon error correction and the module
// placement with the finder and timing patterns of every data region.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::datamatrix {

// A symbol's place in a structured-append set.
struct StructuredAppend {
    int64_t Index = 0;  // from 1
    int64_t Count = 0;
    int64_t FileID1 = 0;
    int64_t FileID2 = 0;
};

struct Options {
    int64_t Quality = 200;  // only 200 encodes
    int64_t Columns = 0;    // forced module columns of the whole symbol; below 1 automatic
    int64_t Rows = 0;       // forced module rows; below 1 automatic
    int64_t FormatID = 6;   // carried along; nothing reads it
    unsigned char Escape = '_';  // 0 switches escape sequences off
    bool Rectangular = false;    // rectangles are tried before squares
    std::optional<datamatrix::StructuredAppend> StructuredAppend{};  // given by the caller
};

// The ECC 000-140 sentinel; the error of Encode for those qualities is it and invalid data at once.
extern const Error ErrECC000140;

// Encode returns the symbol's module rows, top row first, without a quiet zone. Every error wraps
// ErrInvalidData and reads "barcode: invalid data: datamatrix: ...".
Result<Matrix> Encode(std::string_view data, Options opt);

// ---- Exposed for the tests of the encodation, the size choice and the placement. ----

// errf is invalidData("datamatrix: " fmt, args...): every error of the package but ECC 000-140.
template <class... A>
Error errf(std::string_view fmt, const A&... args) {
    std::string f = "datamatrix: ";
    f += fmt;
    return invalidData(f, args...);
}

enum class itemKind : uint8_t { Data = 0, FNC1 = 1, ReaderProgramming = 2, ECI = 3 };

// One unit of parsed field data: a data byte (v 0-255), FNC1, reader programming or an ECI (v its
// number).
struct item {
    itemKind kind = itemKind::Data;
    int v = 0;
    bool operator==(const item&) const = default;
};

struct escapes {
    std::vector<item> items;
    std::optional<std::array<int, 3>> structuredAppend;  // the three codewords of an escape sequence
};
Result<escapes> parseEscapes(std::string_view data, unsigned char escape);

// The codewords of one symbol before padding. Codewords stay ints until a size has taken them, so
// a length field that overflows a byte is never cut silently.
struct stream {
    std::vector<int> codewords;
    std::vector<bool> randomise;  // per codeword: part of a Base256 run after its latch
    int lastUnlatch = -1;         // index of the last 254 written by an unlatch, or -1

    void add(std::initializer_list<int> cws);
    void drop();
    bool canDrop(int capacity) const;
    bool fits(int capacity) const;
    std::vector<uint8_t> finish(int capacity) const;
};

// macro turns a [)>RS 05/06 GS ... RS EOT envelope into its one codeword and returns the items
// between; any other items are returned unchanged.
std::vector<item> macro(stream& s, std::vector<item> items);

// One step of the codeword plan.
struct edge {
    int pos = 0, mode = 0, typ = 0, n = 0, dst = 0;
    bool operator==(const edge&) const = default;
};
std::vector<edge> plan(std::span<const item> items);
void encodeItems(stream& s, std::span<const item> items);

struct symbolSize {
    int rows, cols, regionRows, regionCols, dataWords, eccWords, blocks;

    int regionsV() const { return rows / (regionRows + 2); }
    int regionsH() const { return cols / (regionCols + 2); }
    bool rect() const { return rows != cols; }
    std::vector<uint8_t> interleave(std::span<const uint8_t> data) const;
    std::vector<std::vector<bool>> render(std::span<const uint8_t> codewords) const;
};
extern const std::array<symbolSize, 30> sizes;

Result<symbolSize> chooseSize(const stream& s, const Options& opt);

std::vector<uint8_t> rsECC(std::span<const uint8_t> block, int n);

// The mapping matrix of a data area: 8 x codeword + bit (bit 0 the most significant), or -2 for a
// fixed dark and -1 for a fixed light module.
std::vector<int> placement(int rows, int cols);

struct encoded {
    symbolSize size;
    std::vector<uint8_t> codewords;  // the finished data codewords, exactly size.dataWords
};
Result<encoded> encode200(std::string_view data, const Options& opt);

}  // namespace zpl::barcode::datamatrix

// GS1 composite components (ISO/IEC 24723): the 2-D part of a composite symbol as CC-A, CC-B or
// CC-C module rows, from its GS1 data through the compacted bit stream (bits.cpp) to codewords
// and rows on the PDF417 and MicroPDF417 machinery (composite.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::composite {

// The linear component a 2-D component sits on.
enum Linear : int {
    LinearDataBar = 0,          // omnidirectional or truncated
    LinearDataBarStacked = 1,   // stacked and stacked omnidirectional
    LinearDataBarLimited = 2,
    LinearDataBarExpanded = 3,  // one row or stacked
    LinearUPCA = 4,
    LinearEAN13 = 5,
    LinearEAN8 = 6,
    LinearUPCE = 7,
    LinearGS1128 = 8,
};
// Columns: the data columns of CC-A and CC-B on that linear component (0 for an unknown one).
int Columns(Linear linear);

// Component kinds asked of Encode: KindAuto is CC-A, or CC-B when CC-A cannot take the data.
inline constexpr int KindAuto = 0, KindA = 1, KindB = 2, KindC = 3;

// A finished 2-D component: its module rows (RowHeights in modules: 2 for CC-A and CC-B rows, 3
// for CC-C rows), what it is, and where it stands against the linear component.
struct Component : barcode::Matrix {
    int Kind = 0;                 // KindA, KindB or KindC
    int Columns = 0;              // data columns
    int64_t Offset = 0;           // modules from the linear component's left edge; negative is further left
    std::vector<int> Codewords{}; // every codeword in symbol order, check codewords included
};

// Encode builds the 2-D component of data on the given linear component, linearWidth modules
// wide. With zpl set, data that starts with "(" is encoded as it stands, brackets included;
// other data is read as an element string first (ElementString).
Result<Component> Encode(std::string_view data, Linear linear, int kind, int64_t linearWidth, bool zpl);

// ElementString turns "(AI)data(AI)data..." into the element string (AI digits and data, GS after
// each element of variable length that has a successor); any other text is taken as an element
// string already, without its symbology identifier ("]C1", "]e0", "]d2", "]Q3") and leading GS.
Result<std::string> ElementString(std::string_view text);

// ---- The bit stream (bits.cpp), exposed for the tests of its fields.

inline constexpr char GS = 29;

// One bit a byte, 0 or 1, first bit first.
using Bits = std::vector<uint8_t>;

struct bitWriter {
    Bits bits;
    // put appends the n low bits of v, most significant first.
    void put(int n, uint64_t v);
    int64_t len() const { return static_cast<int64_t>(bits.size()); }
};

// The symbol size a bit count needs: its capacity in bits (0 when no size holds the bits), and
// for CC-C the error-correction level and grid that capacity was computed for, so the symbol is
// built from exactly the size the bits were padded to.
struct Capacity {
    int64_t bits = 0;
    int level = 0;
    int columns = 0;
    int rows = 0;
    bool operator==(const Capacity&) const = default;
};
using CapacityFn = std::function<Capacity(int64_t bitCount)>;

// bitString: the encodation method, the general-purpose field, the final digit and pad bits of an
// element string, exactly size.bits long, with the size of the capacity step's last answer.
struct BitStream {
    Bits bits;
    Capacity size;
};
Result<BitStream> bitString(std::string_view s, const CapacityFn& capacity);

// Encoding modes of the general-purpose field.
inline constexpr int ModeNumeric = 0, ModeAlpha = 1, ModeISO = 2;

// method90: the fields of encodation method "11" for s (which starts with "90"), written to w only
// when accepted. read is where the general field starts, skipAt/skipLen the AI digits left out of
// it, alpha whether it starts in alphanumeric mode, alphaPad whether pad bits start with 11111.
struct Method90 {
    bool accepted = false;
    size_t read = 0;
    bool alpha = false;
    bool alphaPad = false;
    size_t skipAt = 0, skipLen = 0;
};
Method90 method90(bitWriter& w, std::string_view s);

// generalField writes t from the given mode on; it ends in mode, and finalDigit is the lone digit
// left over in numeric mode (0 when none).
struct GeneralEnd {
    int mode = ModeNumeric;
    char finalDigit = 0;
};
Result<GeneralEnd> generalField(bitWriter& w, std::string_view t, int mode);

// dateValue: the YYMMDD date at p as YY x 384 + (MM - 1) x 32 + DD, or -1.
int64_t dateValue(std::string_view s, size_t p);
// gfType: 0 numeric (digits, GS), 1 alphanumeric, 2 ISO/IEC 646, -1 not encodable.
int gfType(unsigned char c);
// nextAll: at least n characters from p, each of class t1 (or t2 when t2 is not negative).
bool nextAll(std::string_view t, size_t p, size_t n, int t1, int t2 = -1);
// nextTerminate: the rest from p has min to max characters, all of class t.
bool nextTerminate(std::string_view t, size_t p, size_t min, size_t max, int cls);
// nextNone: none of the next n characters (fewer at the end) is of class t.
bool nextNone(std::string_view t, size_t p, size_t n, int cls);

// ---- Sizes and codewords (composite.cpp), exposed for the tests of the size tables.

// One CC-A size: columns, rows, check codewords, starting row address patterns (centre 0 where
// there is none) and starting cluster index.
struct ccaVariant {
    int cols, rows, ec, left, centre, right, cluster;
    int dataCW() const { return cols * rows - ec; }
};
extern const std::array<ccaVariant, 17> ccaVariants;
// ccaBits: the bits a CC-A size holds.
int64_t ccaBits(const ccaVariant& v);
// byteCW: codewords Byte Compaction spends on n bytes, its latch not counted; maxBytes: the most
// bytes that fit a budget of codewords.
int64_t byteCW(int64_t n);
int64_t maxBytes(int64_t budget);
// base928: the bits in groups of 69, each as 7 base-928 digits; a last group of k bits as k / 10
// + 1 digits.
std::vector<int> base928(std::span<const uint8_t> bits);
// The capacity steps of each component kind.
Capacity ccaCapacity(int columns, int64_t bitCount);
Capacity ccbCapacity(int columns, int64_t bitCount);
Capacity cccCapacity(int64_t linearWidth, int64_t bitCount);
// offset: modules from the linear component's left edge to the 2-D component's, for a component
// of kind 1 to 3 and c modules on a linear component w modules wide.
int64_t offset(Linear linear, int kind, int64_t w, int64_t c);

Result<Component> encodeA(std::string_view text, int columns, Linear linear, int64_t linearWidth);
Result<Component> encodeB(std::string_view text, int columns, Linear linear, int64_t linearWidth);
Result<Component> encodeC(std::string_view text, Linear linear, int64_t linearWidth);

}  // namespace zpl::barcode::composite

// PDF417 and Macro PDF417 (ISO/IEC 15438): bytes compacted into codewords, Reed-Solomon check
// codewords over GF(929), the row layout and whole symbols with their size choice. MicroPDF417,
// TLC39 and the composite components build on the compaction, error correction and row pieces.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::pdf417 {

// ---- Compaction (compact.cpp). Compaction never fails: bytes no text sub-mode holds go to
// Byte Compaction.

// Mode and control codewords.
inline constexpr int LatchText = 900, LatchByte = 901, LatchNumeric = 902, ShiftByte = 913, LatchByte6 = 924;
inline constexpr int MacroTerminator = 922, MacroOptionalField = 923, MacroMarker = 928;

// Compact: the data codewords of a PDF417 symbol.
std::vector<int> Compact(std::string_view data);
// CompactMicro: the data codewords of a MicroPDF417 symbol (and the MicroPDF417 part of TLC39):
// all-digit data is one Numeric run, and a result that does not start with a latch starts with 900.
std::vector<int> CompactMicro(std::string_view data);
// ByteCompact: 924 (length a multiple of 6, 0 included) or 901, then the byte groups of the data.
std::vector<int> ByteCompact(std::string_view data);

// AppendByteGroups: each full group of 6 bytes as 5 base-900 codewords, then one codeword per byte left.
void AppendByteGroups(std::vector<int>& out, std::string_view bytes);
// AppendNumeric: the digits in groups of 44, each written as "1" followed by the group in base 900.
void AppendNumeric(std::vector<int>& out, std::string_view digits);

// Text Compaction sub-modes.
enum SubMode : int { Alpha = 0, Lower = 1, Mixed = 2, Punct = 3 };
struct TextValuesResult {
    std::vector<int> Values;  // character and latch/shift values, 0..29
    int SubMode = Alpha;      // the sub-mode the text ends in
};
// TextValues: the values of text characters (HT, LF, CR, 32..126) from a starting sub-mode.
TextValuesResult TextValues(std::string_view text, int subMode);
// AppendTextPairs: the values paired into codewords 30 x first + second; an odd last one pairs with 29.
void AppendTextPairs(std::vector<int>& out, std::span<const int> values);

// BigUint: an unsigned integer of any width in 32-bit limbs, for the conversions wider than 64 bits
// (Numeric Compaction groups of 45 digits, the 69-bit groups of CC-A).
class BigUint {
public:
    BigUint() = default;
    explicit BigUint(uint64_t v);
    // FromDecimal reads ASCII digits (every other byte counts as 0).
    static BigUint FromDecimal(std::string_view digits);
    // FromBits reads bits, first one most significant (any non-zero element is a 1).
    static BigUint FromBits(std::span<const uint8_t> bits);

    // MulAdd sets the value to value x m + a.
    void MulAdd(uint32_t m, uint32_t a);
    // DivMod divides the value by d (d > 0; 0 counts as 1) and returns the remainder.
    uint32_t DivMod(uint32_t d);
    bool IsZero() const { return limbs_.empty(); }
    // Digits in base b (at least 2), most significant first, padded with leading zeros to at
    // least minDigits; zero has one digit.
    std::vector<int> Digits(uint32_t base, size_t minDigits = 1) const;

    bool operator==(const BigUint&) const = default;

private:
    void trim();
    std::vector<uint32_t> limbs_;  // least significant first, no zero limb at the top
};

// ---- Error correction (rs.cpp).

// The largest check-codeword count any PDF417-family symbol uses (level 8); the generator cache
// holds no other counts.
inline constexpr int MaxECCodewords = 512;

// ECCodewords: the k check codewords of data over GF(929), in the order they follow the data.
// k below 1 gives none and leaves the cache alone; k above MaxECCodewords is an internal error.
Result<std::vector<int>> ECCodewords(std::span<const int> data, int k);
// Generator: the cached generator polynomial (x - 3)(x - 3^2)...(x - 3^k), lowest degree first
// (k + 1 values, the last 1); null for k outside 1..MaxECCodewords. Safe to call from any thread.
std::shared_ptr<const std::vector<int>> Generator(int k);
// GeneratorComputations: how many generators this process has computed (each k at most once).
int64_t GeneratorComputations();

// ---- Rows (lowlevel.cpp).

using Row = std::vector<bool>;

// CodewordPattern: the first 16 of the 17 modules of value (0..928) in cluster index 0, 1 or 2
// (clusters 0, 3, 6), most significant bit first; 0 outside the table.
uint16_t CodewordPattern(int cluster, int value);
// AppendCodeword: the 16 modules of a pattern, then its light 17th module.
void AppendCodeword(Row& row, uint16_t pattern);
void AppendStart(Row& row);  // 17 modules
void AppendStop(Row& row);   // 18 modules, the last one dark
// AppendBits: the n low bits of value, most significant first.
void AppendBits(Row& row, uint32_t value, int n);
// AppendSideRAP / AppendCentreRAP: the 10 modules of MicroPDF417 row address pattern number
// address (1..52; any other number wraps into that range).
void AppendSideRAP(Row& row, int address);
void AppendCentreRAP(Row& row, int address);

struct Indicators {
    int Left = 0, Right = 0;
};
// RowIndicators: the left and right row indicator values of row (from 0).
Indicators RowIndicators(int row, int rows, int columns, int level);

// Layout: the rows of a PDF417 symbol from its codewords (data region then check codewords, row
// by row, exactly columns x rows of them, each 0..928). Truncated drops the right indicator and
// ends each row with one dark module. A broken invariant is an internal error.
Result<Matrix> Layout(std::span<const int> codewords, int columns, int rows, int level, bool truncated);

// ---- Symbols (pdf417.cpp).

inline constexpr int MaxCodewords = 928, MaxColumns = 30, MinRows = 3, MaxRows = 90;
// No symbol ever holds more data bytes than this (numeric compaction, the densest, carries fewer
// than 3 digits a codeword).
inline constexpr int64_t MaxSymbolBytes = 3 * MaxCodewords;

// Macro: the Macro PDF417 control block of one symbol of a sequence.
struct Macro {
    int64_t SegmentIndex = 0;    // 0..99998
    std::vector<int> FileID{};   // codewords 0..899; empty stands for the single codeword 0
    int64_t SegmentCount = 0;    // written only when above 0
    bool Last = false;

    // codewords: 928, the segment index, the file ID, the optional segment count, 922 when last.
    std::vector<int> codewords() const;
};

struct Options {
    int Level = -1;  // -1 automatic (ECLevelFor), else 0..8
    int Columns = 0;  // 0 automatic, else 1..30
    int Rows = 0;     // 0 automatic, else 3..90
    bool Truncated = false;
    std::optional<pdf417::Macro> Macro{};
};

struct Symbol {
    barcode::Matrix Matrix;
    int RowCount = 0;
    int Columns = 0;
    int Level = 0;
    std::vector<int> Codewords;  // row order: length descriptor, data, pads, control block, checks
};

// EncodeSymbol compacts the data and builds one symbol.
Result<Symbol> EncodeSymbol(std::string_view data, Options o);
// Encode is EncodeSymbol reduced to its rows.
Result<barcode::Matrix> Encode(std::string_view data, Options o);
// EncodeCodewords builds the symbol of data codewords: length descriptor, pads, control block,
// check codewords and rows.
Result<Symbol> EncodeCodewords(std::span<const int> data, Options o);
// ECLevelFor: the automatic level for a count of data, control block and length codewords.
int ECLevelFor(int64_t count);

struct Grid {
    int Columns = 0, Rows = 0;
    bool operator==(const Grid&) const = default;
};
// size: the columns and rows for total codewords (length descriptor, data, control block, checks)
// and the requested columns and rows (0 automatic).
Result<Grid> size(int64_t total, int columns, int rows);

// EncodeStructured: one symbol when the data fits one (or maxSymbols is below 2), else a sequence
// of Macro PDF417 symbols of at most maxSymbols, each the longest prefix of the rest that fits.
Result<std::vector<barcode::Matrix>> EncodeStructured(std::string_view data, Options o, int64_t maxSymbols);

// ExpandFieldEscapes: backslash-& becomes CR LF, two backslashes one; other bytes stay.
std::string ExpandFieldEscapes(std::string_view data);

}  // namespace zpl::barcode::pdf417

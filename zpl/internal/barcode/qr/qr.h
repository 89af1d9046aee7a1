// QR Code, Models 1 and 2: the ^BQ field-data grammar (ParseZPL), and the encoder from segments to
// the module matrix (Encode): segmentation, version choice, Reed-Solomon over GF(256), function
// patterns, placement and mask choice. Pure functions over constant tables.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::qr {

enum ECLevel : int { LevelL = 0, LevelM = 1, LevelQ = 2, LevelH = 3 };
// String is the level's letter, or "ECLevel(%d)" for a value that names none.
std::string String(ECLevel l);

// Segment modes; ModeAuto lets the encoder split the bytes into the cheapest modes itself.
enum Mode : int { ModeAuto = 0, ModeNumeric = 1, ModeAlphanumeric = 2, ModeByte = 3, ModeKanji = 4 };

struct Segment {
    int Mode = ModeAuto;
    std::string Data{};

    bool operator==(const Segment&) const = default;
};

// One symbol of a structured-append set; the parity byte is written as given.
struct StructuredAppend {
    int64_t Position = 0;  // 1-based
    int64_t Total = 0;
    uint8_t Parity = 0;

    bool operator==(const StructuredAppend&) const = default;
};

struct Options {
    int64_t Model = 0;  // 1 or 2; 0 means 2
    ECLevel Level = LevelL;
    int64_t Version = 0;  // 0: the smallest that fits
    bool FixedMask = false;
    int64_t Mask = 0;  // read only with FixedMask
    std::optional<qr::StructuredAppend> StructuredAppend{};
    bool NoKanji = false;  // automatic segmentation never chooses Kanji
    int64_t ECI = 0;       // 1 to 999999 writes an ECI header
    bool GS1 = false;      // FNC1 in first position
};

// Encode returns the (4V+17)-module square symbol of the segments, rows top to bottom, dark
// true, no quiet zone. Every error wraps ErrInvalidData.
Result<Matrix> Encode(std::span<const Segment> segments, Options opt);

// What the ^BQ field data asks for: its level letter (M when it names none), whether the input
// is manual, the segments to encode and the structured-append block, if any.
struct FieldInput {
    ECLevel Level = LevelM;
    bool Manual = false;
    std::vector<Segment> Segments{};
    std::optional<qr::StructuredAppend> StructuredAppend{};
};
Result<FieldInput> ParseZPL(std::string_view data);

// ---- The encoder's parts, shared by the package's files and exposed to its tests. ----

// invalid(fmt, args...) is every error of the package: "barcode: invalid data: qr: " + message.
template <class... A>
Error invalid(std::string_view fmt, const A&... args) {
    std::string f = "qr: ";
    f += fmt;
    return invalidData(f, args...);
}

base::Status validateSegment(int mode, std::string_view data);

// Capacities. Model 1 has versions 1-14, Model 2 versions 1-40.
struct BlockLayout {
    int64_t blocks = 0;
    int64_t ecPerBlock = 0;
};
BlockLayout blockLayout(int64_t model, int64_t version, ECLevel level);
int64_t totalCodewords(int64_t model, int64_t version);
int64_t dataCodewords(int64_t model, int64_t version, ECLevel level);
// charCountBits is the width of the character count of a mode (1-4) in a version's class.
int64_t charCountBits(int mode, int64_t version);
// alphanumericValue is the value 0-44 of an alphanumeric character, or -1.
int alphanumericValue(unsigned char c);
// kanjiPair: the two bytes form a Shift-JIS character that Kanji mode encodes.
bool kanjiPair(unsigned char hi, unsigned char lo);
// alignmentPositions are the alignment centre coordinates of a Model 2 version (none for 1).
std::vector<int64_t> alignmentPositions(int64_t version);

// A growing bit string, most significant bit first.
struct bitBuf {
    std::vector<uint8_t> bytes;
    int64_t len = 0;
    void put(uint32_t value, int count);
};

// autoSegments splits bytes into the cheapest run of numeric, alphanumeric, byte and Kanji
// segments for a version's count widths.
std::vector<Segment> autoSegments(std::string_view data, int64_t version, bool kanji);
// buildBits is the data bit stream (headers and segments) before the terminator.
Result<bitBuf> buildBits(std::span<const Segment> segments, int64_t model, int64_t version, const Options& opt);
// writeSegment appends one segment, split into as many headers as its count width needs.
base::Status writeSegment(bitBuf& b, int mode, std::string_view data, int64_t version);
// finishBits adds the terminator and the pads and packs the stream into capacity/8 codewords.
std::vector<uint8_t> finishBits(bitBuf b, int64_t capacityBits);
struct Fitted {
    int64_t version = 0;
    bitBuf bits;
};
// fit finds the smallest version (from opt.Version, when set) whose capacity holds the stream.
Result<Fitted> fit(std::span<const Segment> segments, int64_t model, int64_t highest, const Options& opt);

// Reed-Solomon over GF(256) with the polynomial 0x11D.
uint8_t gfMul(uint8_t a, uint8_t b);
std::vector<uint8_t> rsGenerator(int64_t degree);  // highest coefficient first, leading 1 included
std::vector<uint8_t> rsEncode(std::span<const uint8_t> block, int64_t ecCount);
// addECC splits the data into blocks, adds their check codewords and orders the result.
std::vector<uint8_t> addECC(std::span<const uint8_t> data, int64_t model, int64_t version, ECLevel level);

// The module matrix of the final codewords.
Matrix buildMatrix(std::span<const uint8_t> codewords, int64_t model, int64_t version, ECLevel level, bool fixedMask,
                   int64_t mask);
bool maskBit(int64_t mask, int64_t x, int64_t y);
// formatWord is the 15-bit format information as drawn (after the model's XOR).
uint32_t formatWord(ECLevel level, int64_t mask, int64_t model);
// versionWord is the 18-bit version information of Model 2 versions 7 and up.
uint32_t versionWord(int64_t version);
// penalty scores a square grid of n x n modules (row-major, 1 = dark) for the mask choice.
int64_t penalty(std::span<const uint8_t> grid, int64_t n);
int64_t linePenalty(std::span<const uint8_t> line);

}  // namespace zpl::barcode::qr

// Code 128 and GS1-128 for ^BC in its four modes (invocation codes, UCC case, automatic, GS1),
// and the GS1-128 linear part of the composite symbols.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::code128 {

enum Mode : int {
    ModeNone = 0,  // ^BC mode N: the data carries the ">x" invocation codes
    ModeUCC = 1,   // U: UCC case mode
    ModeAuto = 2,  // A: automatic code sets
    ModeGS1 = 3,   // D: application identifiers in brackets
};

// Patterns[v]: element widths of symbol value v as digits, bar first; 106 is the stop.
extern const std::array<std::string_view, 107> Patterns;

struct Codes {
    std::vector<int> codewords;  // start value first, without check character and stop
    std::string text;            // the interpretation line
};

// Item markers of autoEncodeTie; other items are data bytes 0-255.
inline constexpr int FNC1 = -1, FNC2 = -2, FNC3 = -3;

Result<Linear> Encode(std::string_view data, int mode, bool ucc, int64_t maxElements = NoElementLimit);
Result<Codes> Codewords(std::string_view data, int mode, bool ucc);

// The GS1-128 part of a composite symbol; link 0 none, 1 CC-A/CC-B, 2 CC-C.
Result<Linear> EncodeComposite(std::string_view data, int link, int64_t maxElements = NoElementLimit);

// Exposed for the tests of the code-set choice and of the GS1 parser.
std::vector<int> autoEncodeTie(const std::vector<int>& items, int defaultSet);
struct Items {
    std::vector<int> items;
    std::string text;
};
Items parseGS1(std::string_view data);

}  // namespace zpl::barcode::code128

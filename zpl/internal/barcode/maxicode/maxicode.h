// MaxiCode (modes 2 to 6) for ^BD: the field data read as a message, its 144 six-bit codewords
// with Reed-Solomon correction over GF(64), and their placement on the 33 x 30 module grid. The
// hexagon drawing of the grid is raster::MaxiCode.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::maxicode {

// One message as read from the field data.
struct Message {
    int64_t Mode = 2;         // 2 to 6
    std::string Postal{};     // modes 2 and 3
    int64_t Country = 0;      // modes 2 and 3
    int64_t Class = 0;        // modes 2 and 3
    std::string Secondary{};  // text: the secondary message (modes 2, 3) or the whole message (4 to 6)
    bool LatchPad = false;    // pad with a latch and PADs whatever set the text ends in

    bool operator==(const Message&) const = default;
};

using Codeword = uint8_t;
using Symbol = std::array<Codeword, 144>;

// Encode reads data as a ^BD message of the mode and returns the module grid of symbol `number`
// of `total` (1 of 1 for a single symbol).
Result<Matrix> Encode(std::string_view data, int64_t mode, int64_t number, int64_t total, bool latchPad);
Result<Message> ParseZPL(int64_t mode, std::string_view data);
Result<Matrix> EncodeMessage(const Message& m, int64_t number, int64_t total);
Result<Symbol> Codewords(const Message& m, int64_t number, int64_t total);

// Place lays the 144 codewords on the grid: 33 rows of 30 modules, odd rows drawn half a module
// to the right.
Matrix Place(const Symbol& codewords);

// The horizontal centre of module (row, column) in module pitches.
inline double ModuleCenter(int64_t row, int64_t column) { return static_cast<double>(column) + 0.5 + (row & 1) * 0.5; }

// The three dark rings of the bullseye as (inner, outer) diameters in module pitches.
std::array<std::pair<double, double>, 3> FinderRings();

// The pieces below are exposed for their tests.

// Code sets 0 = A ... 4 = E and the function characters by index.
enum Set : int { SetA = 0, SetB, SetC, SetD, SetE };
enum Function : int {
    FnECI = 0,
    FnPAD,
    FnNS,
    FnShiftA,
    FnShiftB,
    FnShiftC,
    FnShiftD,
    FnShiftE,
    FnTwoShiftA,
    FnThreeShiftA,
    FnLatchA,
    FnLatchB,
    FnLockIn,
};

// CodeSet(s)[v]: the byte codeword v stands for in set s, or -(function index + 1).
const std::array<int16_t, 64>& CodeSet(int set);
// The value of byte b in set s, or 255 when the set lacks it.
uint8_t valueIn(int set, uint8_t b);
uint8_t fval(int set, int function);
std::vector<Codeword> latchSeq(int from, int to);
bool canShift(int set, int other);

struct Text {
    std::vector<Codeword> codewords;
    int set = SetA;  // the set latched after the last codeword
};
// encodeText is the shortest codeword sequence for data found by the search over code sets.
Text encodeText(std::string_view data);
// textCost is encodeText(data).codewords.size() in a few kilobytes whatever the data size.
int64_t textCost(std::string_view data);

base::Status primarySCM(Symbol& codewords, const Message& m);
Result<int64_t> threeDigits(std::string_view s);
bool isDigits(std::string_view s);

// n error-correction codewords of data; rsEncodeInto writes ec.size() of them into ec.
std::vector<Codeword> rsEncode(std::span<const Codeword> data, int n);
void rsEncodeInto(std::span<const Codeword> data, std::span<Codeword> ec);
Codeword gfMul(Codeword a, Codeword b);
std::vector<Codeword> generator(int n);

}  // namespace zpl::barcode::maxicode

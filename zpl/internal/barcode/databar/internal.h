// What the files of the databar package share with each other and with its tests: the error
// wrapper, the element-width routine, the tables and the steps of each kind.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/databar/databar.h"

namespace zpl::barcode::databar {

// The GS1 field separator in element strings.
inline constexpr char GS = '\x1d';

// invalid(msg, args...) is the package's error: "databar: " msg ": " and the invalid-data text.
template <class... A>
Error invalid(std::string_view msg, const A&... args) {
    std::string f = "databar: ";
    f += msg;
    f += ": %w";
    return base::errorf(f, args..., ErrInvalidData);
}

using Widths = std::vector<int>;
using Row = std::vector<bool>;

// One group of character values: values from gSum on, split by t into an odd and an even value.
struct Group {
    int gSum, t, oddModules, evenModules, widestOdd;
};

// Omnidirectional, truncated and stacked.
extern const std::array<Group, 5> OmniOutside;  // t is T_even
extern const std::array<Group, 4> OmniInside;   // t is T_odd
extern const std::array<int, 32> OmniWeights;
extern const std::array<std::array<int, 5>, 9> OmniFinders;
// Limited.
extern const std::array<Group, 7> LimitedGroups;  // t is T_even
extern const std::array<int, 28> LimitedWeights;
extern const std::array<std::array<int, 14>, 89> LimitedChecks;
// Expanded.
extern const std::array<Group, 5> ExpandedGroups;  // t is T_even
extern const std::array<std::array<int, 8>, 23> ExpandedWeights;
extern const std::array<std::array<int, 21>, 10> ExpandedWeightSeqs;
extern const std::array<std::array<int, 5>, 12> ExpandedFinders;   // A1 A2 B1 B2 ... F1 F2
extern const std::array<std::vector<int>, 10> ExpandedFinderSeqs;  // indexes into ExpandedFinders

// Shared routines.
int64_t combins(int n, int r);
Widths getWidths(int value, int modules, int elements, int widest, bool narrow);
Widths charWidths(int oddValue, int evenValue, int oddModules, int evenModules, int elements, int widestOdd,
                  bool narrowOdd);
// expand: each width becomes that many modules, colours alternating from the first; a width of
// 0 gives no module but still alternates.
Row expand(const Widths& widths, bool darkFirst);
struct LinearRow {
    barcode::Linear lin;
    int64_t offset = 0;
};
LinearRow toLinear(const Row& row, std::string_view text);
Result<std::string> parseGTIN(std::string_view data);
std::string gtinText(std::string_view gtin);

// Omnidirectional and stacked.
struct OmniValues {
    std::array<int, 4> chars{};  // c1 c2 c3 c4
    int leftFinder = 0, rightFinder = 0;
    Widths widths;  // the 46 element widths, a space first
};
OmniValues omniWidths(std::string_view gtin, bool linked);
Row omniSeparator(const Row& row, std::initializer_list<int> starts, bool finder3);
Result<Symbol> encodeOmni(Type type, std::string_view data, bool linked);

// Limited.
Widths limitedWidths(std::string_view gtin, bool linked);
Result<Symbol> encodeLimited(std::string_view data, bool linked);

// Expanded.
struct bitString {
    std::vector<bool> bits;
    void add(uint64_t value, int n);
    uint64_t value(size_t start, int n) const;
    size_t size() const { return bits.size(); }
};
enum class gfMode { Numeric, Alpha, ISO };
struct generalEnd {
    gfMode mode = gfMode::Numeric;
    int pending = -1;  // the final digit numeric mode left over, or -1
};
Result<generalEnd> encodeGeneral(std::string_view text, bitString& bits);
int gfType(unsigned char c);
int expDate(std::string_view s);
int expMethod(std::string_view es);
struct binary {
    bitString bits;
    int r = 0;  // symbol characters in all
};
Result<binary> expBinary(std::string_view es, bool linked, int perRow);
Widths expCharWidths(int value);
struct elements {
    Widths list;
    int pairs = 0;
};
elements expElements(const bitString& bits, int r);
Row expSeparator(const Row& row, int pairs, int offset, bool leftToRight, bool oddLast, int* finderState);
Result<Symbol> encodeExpanded(std::string_view data, bool linked, bool zpl, int64_t segments);

}  // namespace zpl::barcode::databar

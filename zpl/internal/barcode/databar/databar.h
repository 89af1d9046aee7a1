// GS1 DataBar as rows of modules: omnidirectional, truncated, stacked, stacked omnidirectional,
// limited, expanded and expanded stacked, each with the separator row a 2-D component of a
// composite symbol sits on. Nothing is drawn here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::databar {

// The DataBar kind, numbered as ^BR numbers its types.
using Type = int64_t;
inline constexpr Type TypeOmni = 1;
inline constexpr Type TypeTruncated = 2;
inline constexpr Type TypeStacked = 3;
inline constexpr Type TypeStackedOmni = 4;
inline constexpr Type TypeLimited = 5;
inline constexpr Type TypeExpanded = 6;

// One encoded symbol. Rows and RowHeights (in modules) come from the Matrix; every row of a
// symbol has the same length.
struct Symbol : barcode::Matrix {
    std::vector<int64_t> SeparatorRows{};  // indexes of the rows the ^BR separator height scales
    // Single-row symbols only: the row from its first to its last dark module as bar and space
    // widths, bar first; LinearOffset light modules precede it.
    std::optional<barcode::Linear> Linear{};
    int64_t LinearOffset = 0;
    // Linked symbols only: the separator row that goes directly above the top row.
    std::vector<bool> CompositeSeparator{};
    std::string Text{};  // the interpretation text
};

// Encode builds the symbol of the given type for data; linked marks the linear part of a
// composite symbol. zpl and segments (symbol characters per row) matter only for Expanded:
// with zpl set, data holding "(" is encoded as it stands instead of being parsed.
Result<Symbol> Encode(Type type, std::string_view data, bool linked, bool zpl, int64_t segments);

// SplitComposite cuts field data at its first "|": the linear part, the 2-D component's part, and
// whether a "|" was there (the linked flag).
struct Split {
    std::string_view linear;
    std::string_view component;
    bool found = false;
};
Split SplitComposite(std::string_view data);

// ParseElementString reads GS1 data in the bracketed form ("(01)..." or "[01]...") or as an
// element string with GS separators, and returns the element string (GS after each
// variable-length element that has a successor) and the interpretation text.
struct ElementString {
    std::string element;
    std::string text;
};
Result<ElementString> ParseElementString(std::string_view data);

// NumericStep is what the numeric mode of a GS1 general-purpose bit field does at position i of
// text (i inside text), in DataBar Expanded and in the composite components alike. Digits and GS
// (FNC1) pair up, except that two GS never form a pair and a GS is never the final digit: those
// take the latch to alphanumeric mode, where a GS is an FNC1 of its own.
enum class NumericMove { Pair, FinalDigit, Latch };
NumericMove NumericStep(std::string_view text, size_t i);

}  // namespace zpl::barcode::databar

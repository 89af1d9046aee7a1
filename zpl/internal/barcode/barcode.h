// The shared barcode model: one-dimensional symbols (Linear), their split interpretation lines
// (TextGroup), two-dimensional and stacked symbols (Matrix), postal bar states, the narrow/wide
// element rule, and the one error value that every symbology encoder wraps.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/base/error.h"
#include "zpl/internal/base/format.h"

namespace zpl::barcode {

using base::Error;
using base::ErrKind;
template <class T>
using Result = base::Result<T>;

// Element kinds of a Linear whose Ratio is set.
enum ElementKind : uint8_t {
    Narrow = 1,
    Wide = 2,
    NarrowPlusWide = 3,  // the first stop bar of Plessey
    DashBar = 4,         // the stretched middle bar of the Code 11 dash
};

// A stretch of the interpretation line printed under a span of modules (EAN and UPC digit groups).
// Start and End count modules from the left edge of the first element; End <= 0 lies left of it.
struct TextGroup {
    std::string Text;
    int64_t Start = 0;
    int64_t End = 0;
    bool Small = false;

    bool operator==(const TextGroup&) const = default;
};

// One linear symbol. Elements alternate bar, space, bar ... from the left; each is a width in
// modules, or an ElementKind when Ratio is set. A byte each keeps symbols of megabytes of data
// small.
struct Linear {
    std::vector<uint8_t> Elements{};
    bool Ratio = false;
    std::string Text{};
    std::vector<bool> Guards{};  // empty, or one flag per element: a guard bar drawn longer
    std::vector<TextGroup> TextGroups{};
    // The symbol would have had more elements than its caller can draw, so none were made.
    bool TooWide = false;

    // Width in modules; with Ratio set each element counts ElementWidth(kind, 1, ratio).
    int64_t Width(int64_t ratio) const;

    bool operator==(const Linear&) const = default;
};

// Linear encoders take the most elements their caller can draw (every element is at least a dot
// wide) and check all the data, but make no elements past that: a field of megabytes costs one
// pass over its bytes. An encoder that knows its width in modules may hold that to the same bound,
// every element being at least a module wide.
inline constexpr int64_t NoElementLimit = INT64_MAX;
inline Linear tooWide() {
    Linear l;
    l.TooWide = true;
    return l;
}

// A two-dimensional or stacked symbol: rows of modules (true = dark), top row first, with an
// optional height in modules per row.
struct Matrix {
    std::vector<std::vector<bool>> Rows{};
    std::vector<int64_t> RowHeights{};  // empty, or one entry per row

    int64_t Width() const { return Rows.empty() ? 0 : static_cast<int64_t>(Rows.front().size()); }
    int64_t Height() const { return static_cast<int64_t>(Rows.size()); }
    int64_t rowUnits(size_t r) const { return RowHeights.empty() ? 1 : RowHeights[r]; }
};

// The state of one postal bar; any other value draws as a full bar.
using BarState = uint8_t;
inline constexpr BarState BarFull = 0;
inline constexpr BarState BarAscender = 1;
inline constexpr BarState BarDescender = 2;
inline constexpr BarState BarTracker = 3;  // also the short bar of POSTNET and PLANET

// ElementWidth is the width in dots of one element of a Ratio symbol for a narrow width of
// `module` dots and a wide-to-narrow ratio.
int64_t ElementWidth(int64_t kind, int64_t module, double ratio);

// upper returns s upper-cased letter by letter in any script (invalid UTF-8 bytes become U+FFFD),
// as the symbologies that fold their data to capitals read it.
std::string upper(std::string_view s);

// The one error value every encoder wraps; its text is "barcode: invalid data".
extern const Error ErrInvalidData;

// invalidData(fmt, args...) is errorf("%w: " fmt, ErrInvalidData, args...): the message every
// encoder reports bad input with, e.g. invalidData("code11: character %q not encodable", c).
template <class... A>
Error invalidData(std::string_view fmt, const A&... args) {
    std::string f = "%w: ";
    f += fmt;
    return base::errorf(f, ErrInvalidData, args...);
}

}  // namespace zpl::barcode

// Raster routines of the barcode model: dots per element, the bars of a linear symbol, the
// modules of a matrix or stacked symbol and postal bars. Pure functions; over the pixel budget
// they return the empty bitmap.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::barcode::raster {

// Dots of each element of lin: ElementWidth with Ratio set, else the run times module.
std::vector<int64_t> ElementWidths(int64_t module, double ratio, const Linear& lin);

// Bars of lin, all `height` dots high; no text and no guard extension.
bitmap::Bitmap Bars(int64_t module, int64_t height, double ratio, const Linear& lin);

// The modules of m, moduleW x (moduleH x row units) dots each (sizes below 1 count as 1).
bitmap::Bitmap Matrix(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH);

// Postal bars: bar i at x = i * pitch, barWidth wide, its rows by state. The text is not drawn.
bitmap::Bitmap Postal(std::span<const BarState> states, std::string_view text, int64_t barWidth, int64_t pitch,
                      int64_t height, bool imb);

// Distance from one postal bar's left edge to the next.
inline int64_t PostalPitch(int64_t module) { return module * 5 / 2; }

}  // namespace zpl::barcode::raster

// ---- MaxiCode ----------------------------------------------------------------------------------
namespace zpl::barcode::raster {

// MaxiCode draws the 33 x 30 module grid of a MaxiCode symbol as hexagons at a module pitch of s
// dots (odd rows half a module to the right, whole-dot row pitch) around the three bullseye rings.
bitmap::Bitmap MaxiCode(const barcode::Matrix& m, double s);

// Fill the pixels whose centres lie in a hexagon with pointed top and bottom, or in a ring.
void fillHexagon(bitmap::Bitmap& b, double cx, double cy, double r);
void fillRing(bitmap::Bitmap& b, double cx, double cy, double inner, double outer);

}  // namespace zpl::barcode::raster
// ---- end MaxiCode ------------------------------------------------------------------------------

// Raster routines of the barcode model: dots per element, the bars of a linear symbol, the
// modules of a matrix or stacked symbol and postal bars. Pure functions; over the pixel budget
// they return the empty bitmap.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::barcode::raster {

// Dots of each element of lin: ElementWidth with Ratio set, else the run times module.
std::vector<int64_t> ElementWidths(int64_t module, double ratio, const Linear& lin);

// The same dots one element at a time, for symbols whose list of widths would be large.
class ElementDots {
public:
    ElementDots(int64_t module, double ratio, bool ratioSymbol);
    int64_t operator()(uint8_t e) const { return dots_[e]; }

private:
    std::array<int64_t, 256> dots_{};
};

// Dots of all the elements of lin together: the sum of ElementWidths, without the list.
int64_t TotalWidth(int64_t module, double ratio, const Linear& lin);

// Bars of lin, all `height` dots high; no text and no guard extension.
bitmap::Bitmap Bars(int64_t module, int64_t height, double ratio, const Linear& lin);
// Bars of lin `height` dots high whose guard bars (lin.Guards) reach guardHeight dots, at least
// height; total is TotalWidth(module, ratio, lin).
bitmap::Bitmap Bars(int64_t module, double ratio, const Linear& lin, int64_t total, int64_t height,
                    int64_t guardHeight);

// The modules of m, moduleW x (moduleH x row units) dots each (sizes below 1 count as 1).
bitmap::Bitmap Matrix(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH);

// Postal bars: bar i at x = i * pitch, barWidth wide, its rows by state. The text is not drawn.
bitmap::Bitmap Postal(std::span<const BarState> states, std::string_view text, int64_t barWidth, int64_t pitch,
                      int64_t height, bool imb);

// Distance from one postal bar's left edge to the next.
inline int64_t PostalPitch(int64_t module) { return module * 5 / 2; }

// The width of Postal's bitmap for that many bars.
int64_t PostalWidth(size_t bars, int64_t barWidth, int64_t pitch);

}  // namespace zpl::barcode::raster

// ---- GS1 DataBar and composite assembly (composite.cpp) ----
namespace zpl::barcode::raster {

// DataBar draws ^BR types 1 to 6: the symbol's modules at magnification dots each, its separator
// rows separatorHeight (1 or 2) modules high. segments and zpl go to the Expanded encoder. Data
// holding "|" is a linked symbol with the 2-D component of the text after it stacked on top.
Result<bitmap::Bitmap> DataBar(int64_t type, std::string_view data, int64_t magnification, int64_t separatorHeight,
                               int64_t segments, bool zpl);

// Options of Composite; heights are in dots.
struct CompositeOptions {
    int64_t Magnification = 2;  // module width in dots, and the dots per module of every height
    int64_t SeparatorRows = 1;  // how often the GS1-128 separator row is repeated (1 or 2)
    int64_t BarHeight = 50;     // GS1-128 bars
    int64_t UPCHeight = 148;    // UPC-A, UPC-E and EAN-13 bars
    int64_t EAN8Height = 120;   // EAN-8 bars
    bool QuietZone = true;      // leave the carrier's left quiet zone white
    bool ZPL = true;            // handed to the 2-D encoder
};

// Composite draws ^BR types 7 to 12: the linear carrier (7 UPC-A, 8 UPC-E, 9 EAN-13, 10 EAN-8,
// 11 and any other kind GS1-128, 12 GS1-128 with CC-C) of the data before the first "|", under
// the 2-D component of the text after it when there is any.
Result<bitmap::Bitmap> Composite(int64_t kind, std::string_view data, CompositeOptions o);

// assemble stacks a composite symbol, top to bottom: the component's modules, the separator rows
// (dark modules drawn shift modules right of the linear part's left edge) and the linear part.
// The linear part is quiet modules from the left edge, or further right when the component,
// offset modules from the linear part's left edge, would start less than one module from it.
// Every module is magnification dots square (component rows by their heights).
bitmap::Bitmap assemble(const std::vector<std::vector<bool>>& separators, int64_t shift, const bitmap::Bitmap& linear,
                        int64_t quiet, int64_t magnification, const barcode::Matrix& component, int64_t offset);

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

// ---- TLC39 (tlc39.cpp) ----
namespace zpl::barcode::tlc39 {
struct Parts;
}
namespace zpl::barcode::raster {

struct TLC39Image {
    bitmap::Bitmap Bitmap;
    int64_t Top = 0;  // y of the MicroPDF417 part's top row; 0 without one
};

// TLC39 draws the Code 39 part at narrow width w1, h1 dots high, with the flag 10 x w1 to its
// right reaching FlagExtension dots above and below it, and the MicroPDF417 part at module width
// w2 and row height h2 one narrow width in from the left and w1 above the Code 39 part. Without
// a MicroPDF417 part only the Code 39 bars are drawn.
TLC39Image TLC39(int64_t w1, int64_t h1, int64_t w2, int64_t h2, double ratio, const tlc39::Parts& parts);

}  // namespace zpl::barcode::raster
// ---- end TLC39 ----

// Rendering jobs for tests the way a host sees them: labels come back as PNG files and are read
// into bitmaps again, with the job's warnings as text; and the measures tests take of a label.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/zpl.h"

namespace zpl::engine::testdata {

struct Rendered {
    std::vector<bitmap::Bitmap> labels;
    std::vector<std::string> warnings;  // "^BB at byte 15: ..."
    std::vector<std::string> pngs;      // the PNG files as written; none from render
};
// renderPNG renders through the PNG writer and reads the files back; render keeps the bitmaps.
Rendered renderPNG(std::string_view job, zpl::Options o = {});
Rendered render(std::string_view job, zpl::Options o = {});

// What `printers` printers give for the same job when they start it together, each on its own
// thread.
std::vector<zpl::PNGResult> renderAtOnce(const std::string& job, int printers);

// readPNG reads a PNG file of the label writer back into a bitmap (grey, dark below half); an
// unreadable file gives the empty bitmap.
bitmap::Bitmap readPNG(const std::string& data);

// black counts the black pixels.
int64_t black(const bitmap::Bitmap& b);

// inkBox: the bounding box of the black pixels, max exclusive; with none it is empty, from
// (INT64_MAX, INT64_MAX) to (INT64_MIN, INT64_MIN).
bitmap::Rect inkBox(const bitmap::Bitmap& b);

// expectInk checks that r is one label without warnings whose ink box is `want`, naming the case
// `what` in its failures; a missing label is a fatal failure (so call it in
// ASSERT_NO_FATAL_FAILURE).
void expectInk(const Rendered& r, bitmap::Rect want, const std::string& what);

// crop: the part of b inside r, or w x h dots from (x, y); what lies outside b is white.
bitmap::Bitmap crop(const bitmap::Bitmap& b, bitmap::Rect r);
bitmap::Bitmap crop(const bitmap::Bitmap& b, int64_t x, int64_t y, int64_t w, int64_t h);
// inkCrop: b cut to its ink box (0 x 0 without ink), so that a reader scans the symbol alone.
bitmap::Bitmap inkCrop(const bitmap::Bitmap& b);

// fh writes bytes as ^FH field data: every byte outside printable ASCII, and ^ ~ _, as _XX.
std::string fh(std::string_view bytes);

}  // namespace zpl::engine::testdata

// The PDF of one label: a single page of the label's physical size showing the label as a 1-bit
// grey image, which IPP printers accept.
#pragma once
#include <cstdint>
#include <string>

#include "zpl/internal/bitmap/bitmap.h"

namespace ostrelle {

// LabelPDF writes a PDF 1.4 file for the label at `dpmm` dots per millimetre (0 or less counts as
// 8). It never fails.
std::string LabelPDF(const zpl::bitmap::Image& image, int64_t dpmm);

}  // namespace ostrelle

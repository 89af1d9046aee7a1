// Rendering jobs for tests the way a host sees them: labels come back as PNG files and are read
// into bitmaps again, with the job's warnings as text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "zpl/zpl.h"

namespace zpl::engine::testdata {

struct Rendered {
    std::vector<bitmap::Bitmap> labels;
    std::vector<std::string> warnings;  // "^BB at byte 15: ..."
};
Rendered renderPNG(std::string_view job, zpl::Options o = {});

// fh writes bytes as ^FH field data: every byte outside printable ASCII, and ^ ~ _, as _XX.
std::string fh(std::string_view bytes);

}  // namespace zpl::engine::testdata

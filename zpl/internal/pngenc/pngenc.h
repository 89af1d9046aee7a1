// Writes 1-bit greyscale PNG files: unfiltered rows, black as 0, all image data in one IDAT
// chunk. Compressors and row buffers are pooled, so encoding label after label costs one
// compression pass each; Encode may run on several tasks at once.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "zpl/internal/base/error.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::pngenc {

using base::Status;

// Receives the file in pieces; the first error stops the encoding and is returned unchanged.
using Writer = std::function<Status(std::span<const uint8_t>)>;
// Fills the (width + 7) / 8 bytes of row y: pixel 0 in the top bit, 1 for black.
using RowFunc = std::function<void(int64_t y, std::span<uint8_t> dst)>;

// The zlib scale of levels: -1 the default, 1 the fastest, 9 the best (0 stores). Anything
// outside -1 .. 9 fails before a byte is written.
inline constexpr int DefaultCompression = -1;
inline constexpr int BestSpeed = 1;
inline constexpr int BestCompression = 9;

Status Encode(const Writer& w, int64_t width, int64_t height, const RowFunc& row, int level);

// Encode of a bitmap, its rows packed straight from its words.
Status Encode(const Writer& w, const bitmap::Bitmap& b, int level);
// Appends the PNG file of b to out; on error out is left as it was.
Status Encode(std::string& out, const bitmap::Bitmap& b, int level);

}  // namespace zpl::pngenc

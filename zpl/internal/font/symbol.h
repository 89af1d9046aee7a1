// Inner steps of the symbol face, open to its tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::font {

class Scalable;

// The cached symbol for a letter (either case) in an h by w cell; null when r is no symbol.
std::shared_ptr<const bitmap::Bitmap> symbolBitmap(char32_t r, int64_t h, int64_t w);
std::optional<bitmap::Bitmap> renderSymbol(char32_t r, int64_t w, int64_t h);
void ring(bitmap::Bitmap& dst, int64_t thickness);
bitmap::Bitmap fitText(Scalable& font, std::u32string_view text, int64_t w, int64_t h);
bitmap::Bitmap stretchInk(const bitmap::Bitmap& src, int64_t w, int64_t h);
int64_t symbolCachePixels();
size_t symbolCacheSize();

}  // namespace zpl::font

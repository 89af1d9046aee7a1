// The decoders of downloaded images: PNG and BMP into a thresholded bitmap, PCX into grey levels.
// Every input goes to all three; each must refuse what is not its own and stay in the budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/engine/engine.h"

using namespace zpl;

namespace {

void inBudget(const bitmap::Bitmap& b) {
    if (b.W < 0 || b.H < 0 || (b.W != 0 && b.H > bitmap::PixelBudget / b.W)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto png = bitmap::DecodePNG(in)) inBudget(*png);
    if (auto bmp = bitmap::DecodeBMP(in)) inBudget(*bmp);
    if (auto pcx = engine::decodePCX(in)) {
        if (pcx->W < 0 || pcx->H < 0 || static_cast<int64_t>(pcx->Pix.size()) != pcx->W * pcx->H) abort();
        inBudget(bitmap::FromImage(*pcx));
    }
    return 0;
}

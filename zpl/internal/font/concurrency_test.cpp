// Two renderers draw from the embedded fonts at once; build with -DOSTRELLE_TSAN=ON to have
// ThreadSanitizer watch the shared caches and font locks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zpl/internal/font/font.h"
#include "zpl/internal/font/layout.h"

namespace zpl::font {
namespace {

// Each size is new to every cache, so both threads miss, render and store at the same time.
std::vector<bitmap::Bitmap> drawAll(int64_t from, int64_t to) {
    std::vector<bitmap::Bitmap> out;
    const std::u32string text = U"Ostrelle fi 0123 (\u00AB\u00BB) Label";
    for (int64_t h = from; h < to; ++h) {
        bitmap::Bitmap dst = bitmap::New(40 * h, 3 * h);
        auto f0 = Font0()->Face(h, h);
        Layout(*f0, text, 1, false, false, false).Draw(dst, 2, h);
        auto shaped = Font0()->Face(h, h + 3);
        Layout(*shaped, text, 0, true, true, true).Draw(dst, 2, 2 * h);
        auto cell = BitmapFont('A', 8)->Face(h, 0);
        Chain ch({cell, Font0()->Face(h, h)}, false);
        Layout(ch, text + U"\u20B9", 0, false, false, false).Draw(dst, 2, 3 * h - 2);
        SymbolFace(h, h)->Draw(dst, 30 * h, h, U'D');
        out.push_back(std::move(dst));
    }
    return out;
}

TEST(Concurrency, TwoRenderersShareTheEmbeddedFonts) {
    std::vector<bitmap::Bitmap> a, b;
    {
        std::jthread t1([&] { a = drawAll(61, 81); });
        std::jthread t2([&] { b = drawAll(61, 81); });
    }
    ASSERT_EQ(a.size(), b.size());
    const std::vector<bitmap::Bitmap> again = drawAll(61, 81);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i], b[i]) << i;
        EXPECT_EQ(a[i], again[i]) << i;
    }
}

}  // namespace
}  // namespace zpl::font

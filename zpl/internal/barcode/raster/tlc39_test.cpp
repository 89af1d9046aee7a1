// The TLC39 assembly: where the Code 39 part, the flag and the MicroPDF417 part stand, drawn here
// element by element and module by module so that the test does not lean on Bars or Matrix.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/barcode/tlc39/tlc39.h"

namespace zpl::barcode::raster {
namespace {

void drawBars(bitmap::Bitmap& out, const Linear& lin, int64_t w1, double ratio, int64_t x, int64_t y, int64_t h) {
    for (size_t i = 0; const int64_t w : testutil::dotWidths(lin, w1, ratio)) {
        if (i++ % 2 == 0) out.FillRect(x, y, w, h, true);
        x += w;
    }
}

void drawModules(bitmap::Bitmap& out, const barcode::Matrix& m, int64_t w2, int64_t h2, int64_t x, int64_t y) {
    for (size_t r = 0; r < m.Rows.size(); ++r)
        for (size_t c = 0; c < m.Rows[r].size(); ++c)
            if (m.Rows[r][c])
                out.FillRect(x + static_cast<int64_t>(c) * w2, y + static_cast<int64_t>(r) * h2, w2, h2, true);
}

int64_t barsWidth(const Linear& lin, int64_t w1, double ratio) {
    int64_t w = 0;
    for (int64_t v : testutil::dotWidths(lin, w1, ratio)) w += v;
    return w;
}

TEST(TLC39Raster, Layout) {
    struct Case {
        int64_t w1, h1, w2, h2;
        double ratio;
        std::string data;
        int64_t width, height, top;  // of the whole symbol
    };
    const Case cases[] = {
        // Code 39 206 x 40 at y 26, the flag 24 x 56 at (226, 18), MicroPDF417 198 x 24 at (2, 0).
        {2, 40, 2, 4, 2.0, "123456,ABC", 250, 74, 0},
        {4, 120, 4, 8, 2.0, "123456,ABC", 500, 4 + 48 + 120 + 25, 0},
        // A flag taller than the MicroPDF417 part and its gap: the part moves down by the rest.
        {2, 600, 2, 4, 2.0, "123456,ABC", 250, 600 + 128 + 128, 128 - 26},
        {3, 50, 1, 2, 3.0, "000001,A,B,C", 0, 0, 0},
        {1, 10, 10, 1, 2.5, "999999,SERIAL", 0, 0, 0},  // the MicroPDF417 part is the wider
    };
    for (const auto& c : cases) {
        auto parts = tlc39::Encode(c.data, '*', true);
        ASSERT_TRUE(parts && parts->Micro) << c.data;
        const auto& micro = *parts->Micro;
        const int64_t t = tlc39::FlagExtension(c.h1, c.ratio);
        const int64_t b = barsWidth(parts->Code39, c.w1, c.ratio), f = barsWidth(parts->Flag, c.w1, c.ratio);
        const int64_t mh = micro.Height() * c.h2, mw = micro.Width() * c.w2;
        const int64_t xF = b + 10 * c.w1;
        const int64_t width = std::max(xF + f, c.w1 + mw);
        const int64_t top = std::max<int64_t>(0, t - c.w1 - mh);
        const int64_t y39 = top + mh + c.w1;
        if (c.width != 0) {
            EXPECT_EQ(width, c.width) << c.data;
            EXPECT_EQ(c.h1 + y39 + t, c.height) << c.data;
            EXPECT_EQ(top, c.top) << c.data;
        }
        auto want = bitmap::New(width, c.h1 + y39 + t);
        drawModules(want, micro, c.w2, c.h2, c.w1, top);
        drawBars(want, parts->Code39, c.w1, c.ratio, 0, y39, c.h1);
        drawBars(want, parts->Flag, c.w1, c.ratio, xF, y39 - t, c.h1 + 2 * t);

        const auto got = TLC39(c.w1, c.h1, c.w2, c.h2, c.ratio, *parts);
        EXPECT_EQ(got.Top, top) << c.data;
        EXPECT_EQ(got.Bitmap, want) << c.data << " " << c.w1;
    }
}

TEST(TLC39Raster, ECINumberAloneIsTheCode39Bars) {
    auto parts = tlc39::Encode("123456", '*', true);
    ASSERT_TRUE(parts);
    ASSERT_FALSE(parts->Micro);
    // No flag without the MicroPDF417 part.
    const auto got = TLC39(2, 40, 2, 4, 2.0, *parts);
    EXPECT_EQ(got.Top, 0);
    auto want = bitmap::New(206, 40);
    drawBars(want, parts->Code39, 2, 2.0, 0, 0, 40);
    EXPECT_EQ(got.Bitmap, want);
}

TEST(TLC39Raster, PixelBudget) {
    auto parts = tlc39::Encode("123456,ABC", '*', true);
    ASSERT_TRUE(parts);
    // 1,520 dots wide: 44,150 rows pass the budget, a few more do not.
    const int64_t width = 10 * 10 + 8 * 150 + 7 * 10 + 150;
    ASSERT_EQ(width, 1520);
    const int64_t rows = bitmap::PixelBudget / width;
    // The flag reaches t above the Code 39 bars, further than the 16 dots of the part and its gap.
    int64_t fitting = 0;
    for (int64_t h1 = rows; h1 > 0; --h1)
        if (h1 + 2 * tlc39::FlagExtension(h1, 3.0) <= rows) {
            fitting = h1;
            break;
        }
    auto ok = TLC39(10, fitting, 1, 1, 3.0, *parts);
    EXPECT_EQ(ok.Bitmap.W, width);
    EXPECT_LE(ok.Bitmap.W * ok.Bitmap.H, bitmap::PixelBudget);
    auto over = TLC39(10, fitting + 1, 1, 1, 3.0, *parts);
    EXPECT_TRUE(over.Bitmap.Empty());
    EXPECT_EQ(over.Bitmap.W, 0);
    auto alone = tlc39::Encode("123456", '*', true);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(TLC39(10, 1'000'000, 1, 1, 3.0, *alone).Bitmap.Empty());
}

}  // namespace
}  // namespace zpl::barcode::raster

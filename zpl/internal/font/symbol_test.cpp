/*
 * Checks the symbol face from its public metrics down to the steps that build a symbol. Most
 * checks reduce a bitmap to the bounding box of its black pixels, or compare it with one assembled
 * by hand from ring and fitText. The cache is shared by the whole process, so its test compares
 * totals with the value read just before instead of assuming an empty start.
 */
#include "zpl/internal/font/symbol.h"

#include <gtest/gtest.h>

#include "zpl/internal/font/font.h"

namespace zpl::font {
namespace {

struct box {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
};

// An image without ink keeps x1 and y1 at -1, which the tests use to recognise a blank.
box inkOf(const bitmap::Bitmap& b) {
    box k;
    b.eachBlack([&](int64_t x, int64_t y) {
        k.x0 = std::min(k.x0, x), k.x1 = std::max(k.x1, x);
        k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y);
    });
    return k;
}

TEST(SymbolFace, MetricsAndLetters) {
    // The arguments are height, then width; both are raised to 1.
    auto f = SymbolFace(0, -5);
    EXPECT_EQ(f->Height(), 1);
    EXPECT_EQ(f->Advance(U'Z'), 1);
    auto g = SymbolFace(40, 30);
    EXPECT_EQ(g->Ascent(), 40);
    EXPECT_EQ(g->Height(), 40);
    for (char32_t r : std::u32string(U"ABCDEabcde")) EXPECT_TRUE(g->Has(r));
    for (char32_t r : std::u32string(U"FfZ0 ")) EXPECT_FALSE(g->Has(r));
    EXPECT_EQ(g->Advance(U'F'), 30);

    bitmap::Bitmap lower = bitmap::New(60, 60), upper = bitmap::New(60, 60), none = bitmap::New(60, 60);
    g->Draw(lower, 5, 50, U'c');
    g->Draw(upper, 5, 50, U'C');
    g->Draw(none, 5, 50, U'F');
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(inkOf(none).x1, -1);
    // The symbol stands on the baseline and fills the cell above it.
    const box k = inkOf(upper);
    // Width 30 from x 5 covers columns 5 to 34, and height 40 above baseline 50 covers rows 10 to
    // 49.
    EXPECT_EQ(k.x0, 5);
    EXPECT_EQ(k.x1, 34);
    EXPECT_EQ(k.y0, 10);
    EXPECT_EQ(k.y1, 49);
}

TEST(SymbolFace, SignsTouchEveryEdgeOfTheCell) {
    struct Case {
        char32_t r;
        int64_t w, h;
    };
    // The uneven cells show that width and height are stretched separately.
    const Case cases[] = {{U'A', 50, 50}, {U'B', 50, 50}, {U'C', 30, 80}, {U'D', 40, 20}, {U'E', 13, 70}};
    for (const auto& c : cases) {
        auto bm = renderSymbol(c.r, c.w, c.h);
        ASSERT_TRUE(bm);
        ASSERT_EQ(bm->W, c.w);
        ASSERT_EQ(bm->H, c.h);
        const box k = inkOf(*bm);
        EXPECT_EQ(k.x0, 0) << static_cast<char>(c.r);
        EXPECT_EQ(k.y0, 0) << static_cast<char>(c.r);
        EXPECT_EQ(k.x1, c.w - 1) << static_cast<char>(c.r);
        EXPECT_EQ(k.y1, c.h - 1) << static_cast<char>(c.r);
    }
    EXPECT_FALSE(renderSymbol(U'F', 10, 10));
}

int64_t ringThickness(int64_t w) {
    bitmap::Bitmap bm = bitmap::New(w, w);
    ring(bm, std::max<int64_t>(w / 12, 1));
    // Along the middle row from the left edge to the hole.
    int64_t n = 0;
    while (n < w && bm.Get(n, w / 2)) ++n;
    return n;
}

TEST(SymbolFace, RingThicknessFollowsTheWidth) {
    struct Case {
        int64_t w, want;
    };
    // Widths on both sides of a multiple of 12 pin the rounding down: 23 gives 1, 24 gives 2, and
    // 200 gives 16.
    const Case cases[] = {{12, 1}, {23, 1}, {24, 2}, {35, 2}, {36, 3}, {200, 16}};
    for (const auto& c : cases) EXPECT_EQ(ringThickness(c.w), c.want) << c.w;
    // Without room for a hole the ring is a filled ellipse.
    bitmap::Bitmap tiny = bitmap::New(2, 2);
    // The inner radius is 1 - 1 = 0, so there is no hole. Each pixel centre is 0.5 from the middle
    // both ways, and 0.25 + 0.25 is within the ellipse.
    ring(tiny, 1);
    EXPECT_TRUE(tiny.Get(0, 0) && tiny.Get(1, 1));
}

TEST(SymbolFace, RingLettersAreStretchedAndCentred) {
    // A 20 by 10 cell gives a label of 20 * 6 / 10 = 12 by 10 * 5 / 10 = 5, placed at (4, 2)
    // because (10 - 5) / 2 rounds down.
    const bitmap::Bitmap label = fitText(*Font0(), U"UL", 12, 5);
    auto d = renderSymbol(U'D', 20, 10);
    ASSERT_TRUE(d);
    bitmap::Bitmap want = bitmap::New(20, 10);
    ring(want, 1);
    want.Draw(label, 4, 2, bitmap::Mode::Set);
    EXPECT_EQ(*d, want);
    const box k = inkOf(label);
    EXPECT_EQ(k.x0, 0);
    EXPECT_EQ(k.x1, 11);
    EXPECT_EQ(k.y0, 0);
    EXPECT_EQ(k.y1, 4);
}

TEST(SymbolFace, StretchInkSamplesPixelCentres) {
    bitmap::Bitmap src = bitmap::New(10, 10);
    src.FillRect(2, 3, 4, 2, true);  // ink box columns 2..5, rows 3..4
    // The gap makes the ink uneven, so a shifted or mirrored sample would show.
    src.Set(3, 4, false);
    const bitmap::Bitmap one = stretchInk(src, 1, 1);
    // For one target pixel the offsets are 4 / 2 = 2 columns and 2 / 2 = 1 row, which from (2, 3)
    // leads to (4, 4).
    EXPECT_EQ(one.Get(0, 0), src.Get(4, 4));  // the centre of the ink box
    const bitmap::Bitmap same = stretchInk(src, 4, 2);
    for (int64_t y = 0; y < 2; ++y)
        for (int64_t x = 0; x < 4; ++x) EXPECT_EQ(same.Get(x, y), src.Get(x + 2, y + 3)) << x << "," << y;
    const bitmap::Bitmap blank = stretchInk(bitmap::New(5, 5), 3, 3);
    EXPECT_EQ(blank.W, 3);
    EXPECT_EQ(inkOf(blank).x1, -1);
}

TEST(SymbolFace, CacheKeepsSmallSymbolsAndIsBoundedBySize) {
    const auto a = symbolBitmap(U'A', 50, 50);
    const auto again = symbolBitmap(U'a', 50, 50);
    EXPECT_EQ(a.get(), again.get());  // stored and shared
    EXPECT_EQ(symbolBitmap(U'F', 50, 50), nullptr);

    // 600 by 600 is rendered on every use and never stored.
    const int64_t before = symbolCachePixels();
    const auto big1 = symbolBitmap(U'D', 600, 600), big2 = symbolBitmap(U'D', 600, 600);
    ASSERT_TRUE(big1 && big2);
    EXPECT_NE(big1.get(), big2.get());
    EXPECT_EQ(*big1, *big2);
    EXPECT_EQ(symbolCachePixels(), before);

    // Filling with symbols of up to 262,144 dots empties the cache just before its total would pass the bound.
    bool emptied = false;
    for (int64_t i = 0; i < 80; ++i) {
        const int64_t prev = symbolCachePixels(), area = 512 * (512 - i);
        // Z is no symbol, so nothing is drawn, yet its null result is stored and charged the full
        // cell area. A new width each time makes a new key.
        symbolBitmap(U'Z', 512 - i, 512);
        if (prev + area > maxCachedPixels) {
            emptied = true;
            EXPECT_EQ(symbolCachePixels(), area);
            EXPECT_EQ(symbolCacheSize(), 1u);
        } else {
            EXPECT_EQ(symbolCachePixels(), prev + area);
        }
    }
    // Fails if the loop never reached the bound, in which case the emptying would have gone
    // untested.
    EXPECT_TRUE(emptied);
}

}  // namespace
}  // namespace zpl::font

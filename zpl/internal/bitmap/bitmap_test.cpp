/*
 * Checks the 1-bit raster operations against answers worked out independently of the word-wise
 * code. Small cases compare drawings made by art with literal rows of '#' and '.'; larger ones
 * fill bitmaps from a fixed seed and compare pixel by pixel with a plain mapping or with drawSlow.
 * These references rely on Get and Set, which have a test of their own. After operations that
 * write whole words, expectTailClear also checks the bits that Get cannot show. Sizes and offsets
 * cluster around multiples of 64 and the ends of the 64-bit range, where shifts and sums go wrong
 * first.
 */
#include "zpl/internal/bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zpl::bitmap {
namespace {

// Rows of '#' (black) and '.' (white).
Bitmap fromArt(std::initializer_list<std::string_view> rows) {
    const int64_t h = static_cast<int64_t>(rows.size());
    // The first row fixes the width. Each later row must be at least as long, because r[x] below
    // is not bounds-checked.
    const int64_t w = h ? static_cast<int64_t>(rows.begin()->size()) : 0;
    Bitmap b = New(w, h);
    int64_t y = 0;
    for (auto r : rows) {
        for (int64_t x = 0; x < w; ++x) b.Set(x, y, r[static_cast<size_t>(x)] == '#');
        ++y;
    }
    return b;
}

// Each row ends in a newline, so bitmaps of different shapes give different text, and a failed
// comparison prints both pictures.
std::string art(const Bitmap& b) {
    std::string s;
    for (int64_t y = 0; y < b.H; ++y) {
        for (int64_t x = 0; x < b.W; ++x) s += b.Get(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

// The same seed gives the same pixels on each run, so a failing case can be repeated. Filling
// through Set also leaves the tail bits clear, which later equality checks need.
Bitmap randomBitmap(int64_t w, int64_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap b = New(w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) b.Set(x, y, rng() & 1);
    return b;
}

// The bits beyond W in each row's last word stay clear: word-wise readers rely on it.
void expectTailClear(const Bitmap& b) {
    // A width that is a multiple of 64 has no spare bits, and a shift by 0 would make the mask
    // cover real pixels. The return also keeps a zero-width bitmap, whose Stride is 0, from
    // indexing word -1.
    if (b.W % 64 == 0) return;
    // For W = 65 the last word holds one pixel, so the shift by 1 leaves the low 63 bits as the
    // mask.
    const uint64_t outside = ~uint64_t{0} >> (b.W % 64);
    for (int64_t y = 0; y < b.H; ++y) EXPECT_EQ(b.Row(y)[b.Stride - 1] & outside, 0u) << "row " << y;
}

TEST(Bitmap, NewKeepsTheBudget) {
    struct Case {
        int64_t w, h, wantW, wantH;
    };
    // 8192 x 8193 is one row over the budget and yields the empty bitmap, while a size with a zero
    // side keeps its other side however long, since it needs no words.
    const Case cases[] = {
        {8192, 8192, 8192, 8192}, {8192, 8193, 0, 0},         {0, 100000000, 0, 100000000},
        {-5, 10, 0, 10},          {10, -1, 10, 0},            {PixelBudget, 1, PixelBudget, 1},
        {PixelBudget + 1, 1, 0, 0}, {INT64_MAX, INT64_MAX, 0, 0}, {65, 3, 65, 3},
        {INT64_MAX, 0, INT64_MAX, 0},
    };
    for (const auto& c : cases) {
        const Bitmap b = New(c.w, c.h);
        EXPECT_EQ(b.W, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(b.H, c.wantH) << c.w << "x" << c.h;
        // Written without W + 63, which would overflow for the INT64_MAX x 0 case. For W = 65 it
        // gives 1 + 1 = 2 words.
        EXPECT_EQ(b.Stride, b.W / 64 + (b.W % 64 != 0));
        EXPECT_EQ(static_cast<int64_t>(b.Pix.size()), b.Stride * b.H);
    }
    EXPECT_TRUE(Fits(0, INT64_MAX));
    // PixelBudget / 3 rounds down to 22369621; one more, times 3, is 67108866, two dots over the
    // budget.
    EXPECT_FALSE(Fits(3, PixelBudget / 3 + 1));
}

TEST(Bitmap, GetSetOutsideAreHarmless) {
    Bitmap b = New(3, 2);
    const Point outside[] = {{-1, 0}, {3, 0}, {0, 2}, {0, -1}, {INT64_MIN, INT64_MAX}};
    for (auto p : outside) {
        b.Set(p.X, p.Y, true);
        EXPECT_FALSE(b.Get(p.X, p.Y));
    }
    // Equality compares the stored words, so a stray bit written anywhere by the calls above would
    // show, even one beyond W.
    EXPECT_EQ(b, New(3, 2));
    b.Set(2, 1, true);
    EXPECT_TRUE(b.Get(2, 1));
    b.Set(2, 1, false);
    EXPECT_FALSE(b.Get(2, 1));
}

TEST(Bitmap, FillRect) {
    struct Case {
        int64_t x, y, w, h;
        std::vector<std::string_view> want;  // 12 x 3 bitmap
    };
    // A negative size counts back from the point: x = 10 with w = -3 covers columns 7 to 9. With x
    // = -5 and w = 7 the span ends at 2, so columns 0 and 1 remain after clipping. The INT64 cases
    // have far edges that would wrap in a plain x + w and might then land inside the bitmap.
    const Case cases[] = {
        {10, 0, -3, 2, {".......###..", ".......###..", "............"}},
        {1, 2, 2, -2, {".##.........", ".##.........", "............"}},
        {-5, 1, 7, 1, {"............", "##..........", "............"}},
        {11, 2, 100, 100, {"............", "............", "...........#"}},
        {3, 0, 0, 3, {"............", "............", "............"}},
        {12, 0, 1, 3, {"............", "............", "............"}},
        {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, {"............", "............", "............"}},
        {INT64_MIN, 0, INT64_MAX, 1, {"............", "............", "............"}},
        {0, 0, INT64_MAX, INT64_MAX, {"############", "############", "############"}},
    };
    for (const auto& c : cases) {
        Bitmap b = New(12, 3);
        b.FillRect(c.x, c.y, c.w, c.h, true);
        std::string want;
        for (auto r : c.want) (want += r) += '\n';
        EXPECT_EQ(art(b), want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(Bitmap, FillModeAcrossWordBoundaries) {
    // Every span [x0, x1) over three words, in every mode, against pixel-by-pixel expectation.
    const int64_t W = 200;
    // Mode 3 is not one of the enumerators and must leave each pixel as it was; in the expectation
    // below no branch matches it.
    for (int mode = 0; mode < 4; ++mode) {
        for (int64_t x0 : {0, 1, 62, 63, 64, 65, 127, 128, 129, 190}) {
            // Ends at or before x0 make an empty span, and 300 lies past the 200-dot row, so
            // clipping is covered too.
            for (int64_t x1 : {0, 1, 63, 64, 65, 128, 129, 199, 200, 300}) {
                Bitmap b = randomBitmap(W, 1, static_cast<uint32_t>(x0 * 1000 + x1));
                const Bitmap before = b;
                b.FillMode(Rect{{x0, 0}, {x1, 1}}, static_cast<Mode>(mode));
                for (int64_t x = 0; x < W; ++x) {
                    bool want = before.Get(x, 0);
                    if (x >= x0 && x < x1) {
                        if (mode == 0) want = true;
                        if (mode == 1) want = false;
                        if (mode == 2) want = !want;
                    }
                    ASSERT_EQ(b.Get(x, 0), want) << "mode " << mode << " [" << x0 << "," << x1 << ") x " << x;
                }
                expectTailClear(b);
            }
        }
    }
}

// Reference of Draw: pixel by pixel.
Bitmap drawSlow(Bitmap dst, const Bitmap& src, int64_t x, int64_t y, int mode) {
    // dst is passed by value, so src may be the very bitmap the caller copied it from and is still
    // read unchanged.
    for (int64_t sy = 0; sy < src.H; ++sy)
        for (int64_t sx = 0; sx < src.W; ++sx) {
            if (!src.Get(sx, sy) || !dst.In(x + sx, y + sy)) continue;
            const bool cur = dst.Get(x + sx, y + sy);
            // A mode other than 0, 1 or 2 writes the current value back, which is how an unknown
            // mode is expected to behave.
            dst.Set(x + sx, y + sy, mode == 0 ? true : mode == 1 ? false : mode == 2 ? !cur : cur);
        }
    return dst;
}

TEST(Bitmap, DrawAtAnyOffset) {
    const Bitmap src = randomBitmap(100, 9, 7);
    const Bitmap narrow = randomBitmap(5, 3, 8);
    for (int mode = 0; mode < 4; ++mode) {
        // For the 100-dot source, -100 is the first offset wholly off the left edge and -99 shows
        // a single column; 149 leaves one column of the 150-dot target. The 5-dot source at 63
        // covers 63 to 67 and so straddles two target words.
        for (int64_t x : {-100, -99, -70, -65, -64, -63, -1, 0, 1, 63, 64, 65, 127, 128, 129, 149}) {
            for (int64_t y : {-9, -3, 0, 4, 10}) {
                for (const Bitmap* s : {&src, &narrow}) {
                    // The seed sum can be negative; the conversion to uint32_t wraps modulo 2^32,
                    // which is well defined.
                    Bitmap dst = randomBitmap(150, 12, static_cast<uint32_t>(x + 1000 * y + 7));
                    const Bitmap want = drawSlow(dst, *s, x, y, mode);
                    dst.Draw(*s, x, y, static_cast<Mode>(mode));
                    ASSERT_EQ(art(dst), art(want)) << "mode " << mode << " at " << x << "," << y << " w " << s->W;
                    expectTailClear(dst);
                }
            }
        }
    }
}

TEST(Bitmap, DrawOntoItselfReadsTheOriginal) {
    // Drawing one row down overlaps source and target: row 0 inverts row 1, and row 1 must then be
    // applied to row 2 as it was before that change.
    for (int64_t x : {0, 1, 64, 70}) {
        Bitmap b = randomBitmap(300, 6, 9);
        const Bitmap want = drawSlow(b, b, x, 1, static_cast<int>(Mode::Invert));
        b.Draw(b, x, 1, Mode::Invert);
        EXPECT_EQ(art(b), art(want)) << x;
    }
}

TEST(Bitmap, DrawNegativeOffsetCopiesTheVisiblePart) {
    const Bitmap src = randomBitmap(100, 8, 3);
    Bitmap dst = New(40, 10);
    dst.Draw(src, -70, -3, Mode::Set);
    // Only 30 columns and 5 rows of the source reach the target. For the rest src.Get is asked
    // outside its bounds and answers false, which matches the white that New left there.
    for (int64_t y = 0; y < 10; ++y)
        for (int64_t x = 0; x < 40; ++x) ASSERT_EQ(dst.Get(x, y), src.Get(x + 70, y + 3)) << x << "," << y;
    Bitmap target = randomBitmap(40, 10, 4);
    const Bitmap orig = target;
    target.Draw(src, -70, -3, static_cast<Mode>(3));
    EXPECT_EQ(target, orig);
    target.Draw(src, -5, 1, Mode::Invert);
    // The first inversion must change something, otherwise the second one restoring the original
    // would prove nothing.
    EXPECT_NE(target, orig);
    target.Draw(src, -5, 1, Mode::Invert);
    EXPECT_EQ(target, orig);
    // Empty bitmaps on either side do nothing.
    Bitmap empty;
    empty.Draw(src, 0, 0, Mode::Set);
    EXPECT_EQ(empty, Bitmap{});
    target.Draw(empty, 0, 0, Mode::Set);
    target.Draw(src, INT64_MAX, INT64_MAX, Mode::Set);
    target.Draw(src, INT64_MIN, INT64_MIN, Mode::Set);
    EXPECT_EQ(target, orig);
}

TEST(Bitmap, DrawFarOutsideInOneDirectionDoesNothing) {
    // One coordinate inside the target and the other as far out as 64 bits go, or just out of
    // reach: the offsets into the source must not be computed from a negation that overflows.
    const Bitmap src = randomBitmap(100, 8, 5);
    const Bitmap orig = randomBitmap(40, 10, 6);
    // The near misses touch the target's edge without entering it: at y = -8 the 8-row source
    // covers rows -8 to -1, and at x = -100 its 100 columns end at -1.
    const Point at[] = {{0, INT64_MIN}, {0, INT64_MAX}, {INT64_MIN, 0}, {INT64_MAX, 0}, {5, -8}, {5, 10},
                        {-100, 2},      {40, 2},        {INT64_MIN + 1, INT64_MIN + 1}};
    for (const Point p : at) {
        for (int mode = 0; mode < 3; ++mode) {
            Bitmap target = orig;
            target.Draw(src, p.X, p.Y, static_cast<Mode>(mode));
            EXPECT_EQ(target, orig) << p.X << "," << p.Y << " mode " << mode;
        }
    }
}

// All quarter turns and mirrors of this pattern differ from one another, so an operation that
// turns the wrong way cannot pass by symmetry.
const Bitmap& asymmetric() {
    static const Bitmap b = fromArt({
        "##.",
        "#..",
    });
    return b;
}

TEST(Bitmap, RotateAndMirrorSmall) {
    struct Case {
        int r;
        std::vector<std::string_view> want;
    };
    // Turns of -1 and 5 repeat the pictures of 3 and 1, because only the two lowest bits of the
    // count matter.
    const Case cases[] = {
        {1, {"##", ".#", ".."}},
        {2, {"..#", ".##"}},
        {3, {"..", "#.", "##"}},
        {-1, {"..", "#.", "##"}},
        {5, {"##", ".#", ".."}},
    };
    for (const auto& c : cases) {
        std::string want;
        for (auto r : c.want) (want += r) += '\n';
        EXPECT_EQ(art(asymmetric().Rotate(c.r)), want) << c.r;
    }
    EXPECT_EQ(art(asymmetric().MirrorX()), ".##\n..#\n");
    // Pixel (0, 0) of a 3 x 2 source.
    Bitmap dot = New(3, 2);
    // A clockwise turn sends (x, y) to (h - 1 - y, x), here (1, 0) in a result 2 wide and 3 high;
    // a half turn gives (2, 1), and three quarters give (0, 2).
    dot.Set(0, 0, true);
    EXPECT_TRUE(dot.Rotate(Rotation::R).Get(1, 0));
    EXPECT_TRUE(dot.Rotate(Rotation::I).Get(2, 1));
    EXPECT_TRUE(dot.Rotate(Rotation::B).Get(0, 2));
}

TEST(Bitmap, RotateByZeroIsTheReceiver) {
    Bitmap b = randomBitmap(70, 5, 1);
    // Moving a vector keeps its buffer, so an unchanged address proves that the rvalue overloads
    // of Rotate and Scale hand the words on instead of copying them.
    const uint64_t* words = b.Pix.data();
    Bitmap same = std::move(b).Rotate(4);
    EXPECT_EQ(same.Pix.data(), words);
    Bitmap scaled = std::move(same).Scale(1, 0);
    EXPECT_EQ(scaled.Pix.data(), words);
}

// Large rotations against the exact pixel mappings, over block and word edges.
TEST(Bitmap, RotateMatchesPixelMapping) {
    const std::pair<int64_t, int64_t> sizes[] = {{1, 1}, {1, 130}, {130, 1}, {63, 65}, {64, 64},
                                                 {65, 63}, {129, 200}, {200, 129}, {0, 5}, {5, 0}};
    for (auto [w, h] : sizes) {
        const Bitmap s = randomBitmap(w, h, static_cast<uint32_t>(w * 7 + h));
        for (int r = 1; r < 4; ++r) {
            const Bitmap d = s.Rotate(r);
            ASSERT_EQ(d.W, r == 2 ? w : h);
            ASSERT_EQ(d.H, r == 2 ? h : w);
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    // Maps each source pixel to its place in the result. The empty sizes 0 x 5 and
                    // 5 x 0 skip these loops but still have their swapped dimensions checked
                    // above.
                    const Point p = r == 1 ? Point{h - 1 - y, x} : r == 2 ? Point{w - 1 - x, h - 1 - y} : Point{y, w - 1 - x};
                    ASSERT_EQ(d.Get(p.X, p.Y), s.Get(x, y)) << w << "x" << h << " r " << r << " at " << x << "," << y;
                }
            expectTailClear(d);
        }
        const Bitmap m = s.MirrorX();
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) ASSERT_EQ(m.Get(w - 1 - x, y), s.Get(x, y));
        expectTailClear(m);
        EXPECT_EQ(s.Rotate(1).Rotate(3), s);
        EXPECT_EQ(s.MirrorX().MirrorX(), s);
    }
}

TEST(Bitmap, RotatePoint) {
    struct Case {
        int r;
        Point want;
    };
    // Point (1, 2) of a 10 x 20 bitmap.
    const Case cases[] = {{0, {1, 2}}, {1, {18, 1}}, {2, {9, 18}}, {3, {2, 9}}, {-1, {2, 9}}, {4, {1, 2}}};
    // These are corners, not pixels, so no 1 is subtracted: one turn gives x = 20 - 2 = 18, where
    // the pixel mapping would give 17.
    for (const auto& c : cases) EXPECT_EQ(RotatePoint({1, 2}, 10, 20, c.r), c.want) << c.r;
    // Points a job pushed to the ends of the range stay there instead of wrapping.
    const Case far[] = {{0, {INT64_MIN, INT64_MIN}}, {1, {INT64_MAX, INT64_MIN}}, {2, {INT64_MAX, INT64_MAX}},
                        {3, {INT64_MIN, INT64_MAX}}};
    // 20 - INT64_MIN does not fit in 64 bits, so the expected coordinate is INT64_MAX; a
    // coordinate that is merely carried over stays INT64_MIN.
    for (const auto& c : far) EXPECT_EQ(RotatePoint({INT64_MIN, INT64_MIN}, 10, 20, c.r), c.want) << c.r;
}

TEST(Bitmap, Scale) {
    const Bitmap s = randomBitmap(70, 3, 5);
    struct Case {
        int64_t sx, sy, wantW, wantH;
    };
    const Case cases[] = {{1, 1, 70, 3}, {0, 1, 70, 3}, {0, 3, 70, 9}, {3, 0, 210, 3}, {2, 5, 140, 15},
                          {-4, 2, 70, 6}, {PixelBudget, 2, 0, 0}, {INT64_MAX, INT64_MAX, 0, 0}};
    for (const auto& c : cases) {
        const Bitmap d = s.Scale(c.sx, c.sy);
        ASSERT_EQ(d.W, c.wantW) << c.sx << "," << c.sy;
        ASSERT_EQ(d.H, c.wantH) << c.sx << "," << c.sy;
        if (d.Empty()) continue;
        // The factors are taken from the result, whose size was just checked, so the rule that
        // factors below 1 count as 1 need not be repeated: 140 / 70 = 2 and 15 / 3 = 5.
        const int64_t fx = d.W / s.W, fy = d.H / s.H;
        for (int64_t y = 0; y < d.H; ++y)
            for (int64_t x = 0; x < d.W; ++x) ASSERT_EQ(d.Get(x, y), s.Get(x / fx, y / fy)) << x << "," << y;
        expectTailClear(d);
    }
}

TEST(Bitmap, FromRows) {
    const uint8_t data[] = {0x80, 0x00, 0x01, 0xFF, 0x00, 0xA5, 0x42};
    const Bitmap b = FromRows(std::span(data), 3);
    ASSERT_EQ(b.W, 24);
    // Seven bytes at three per row make two rows; the seventh byte is an incomplete row and is
    // dropped.
    ASSERT_EQ(b.H, 2);
    EXPECT_TRUE(b.Get(0, 0));
    EXPECT_FALSE(b.Get(1, 0));
    EXPECT_TRUE(b.Get(23, 0));
    for (int64_t x = 0; x < 8; ++x) EXPECT_TRUE(b.Get(x, 1));
    EXPECT_TRUE(b.Get(16, 1));
    EXPECT_FALSE(b.Get(17, 1));
    EXPECT_EQ(FromRows(std::span(data), 0), Bitmap{});
    EXPECT_EQ(FromRows(std::span(data), -1), Bitmap{});
    // Rows wider than one word are taken eight bytes at a time.
    std::vector<uint8_t> wide(20);
    // Byte 8 starts at pixel 64, so 0x40 sets pixel 65 of row 0. Byte 19 is the last of row 1, so
    // its lowest bit is pixel 79.
    wide[8] = 0x40;
    wide[19] = 0x01;
    const Bitmap w = FromRows(std::span<const uint8_t>(wide), 10);
    EXPECT_EQ(w.W, 80);
    EXPECT_TRUE(w.Get(65, 0));
    EXPECT_TRUE(w.Get(79, 1));
    EXPECT_EQ(w.Pix.size(), 4u);
}

TEST(Bitmap, RowBytes) {
    Bitmap b = New(10, 1);
    b.FillRect(0, 0, 10, 1, true);
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    b.RowBytes(0, std::span(dst));
    EXPECT_EQ(dst[0], 0xFF);
    // Pixels 8 and 9 take the top two bits; the six bits beyond W must be 0.
    EXPECT_EQ(dst[1], 0xC0);
    EXPECT_EQ(dst[2], 0xEE);  // only (W + 7) / 8 bytes are written

    const Bitmap r = randomBitmap(130, 2, 9);
    std::vector<uint8_t> row(17);
    r.RowBytes(1, row);
    for (int64_t x = 0; x < 130; ++x) EXPECT_EQ(((row[x / 8] >> (7 - x % 8)) & 1) != 0, r.Get(x, 1)) << x;
}

TEST(Bitmap, FromImageThreshold) {
    struct Case {
        RGBA64 c;
        bool black;
    };
    // 19595 + 38470 + 7471 = 65536, so a grey g has luminance g.
    const Case cases[] = {
        {{32768, 32768, 32768, 65535}, false}, {{32767, 32767, 32767, 65535}, true},
        {{0, 0, 0, 32767}, false},             {{0, 0, 0, 32768}, true},
        {{65535, 0, 0, 65535}, true},          {{0, 65535, 0, 65535}, false},
        {{65535, 65535, 0, 65535}, false}, {{0, 0, 65535, 65535}, true},     {{65535, 65535, 65535, 65535}, false},
    };
    for (const auto& c : cases) {
        // The 1 x 1 bounds start at (5, 5), so the callback must receive source coordinates, not
        // the bitmap's own (0, 0).
        const Bitmap b = FromImage(Rect{{5, 5}, {6, 6}}, [&](int64_t x, int64_t y) {
            EXPECT_EQ(x, 5);
            EXPECT_EQ(y, 5);
            return c.c;
        });
        ASSERT_EQ(b.W, 1);
        EXPECT_EQ(b.Get(0, 0), c.black) << c.c.R << " " << c.c.G << " " << c.c.B << " " << c.c.A;
    }
    // Max lies before Min, so both differences are negative and count as 0.
    EXPECT_EQ(FromImage(Rect{{3, 3}, {1, 1}}, [](int64_t, int64_t) { return RGBA64{}; }).W, 0);
    const GrayImage g{3, 1, {127, 128, 0}};
    EXPECT_EQ(art(FromImage(g)), "#.#\n");
}

TEST(Image, View) {
    Bitmap b = New(4, 2);
    b.Set(1, 1, true);
    const Image img = std::move(b).Image();
    EXPECT_EQ(img.Bounds(), (Rect{{0, 0}, {4, 2}}));
    EXPECT_EQ(img.ColorIndexAt(1, 1), 1);
    // x = 4 is just outside the view and reads as index 0, white, as any pixel outside does.
    EXPECT_EQ(img.ColorIndexAt(4, 0), 0);
    EXPECT_EQ(img.At(-1, 0), Gray16{0xFFFF});
    EXPECT_EQ(img.At(1, 1), Gray16{0});
    EXPECT_EQ(img.ColorModel()[0], Gray16{0xFFFF});
    EXPECT_EQ(img.ColorModel()[1], Gray16{0});
    EXPECT_TRUE(img.Bitmap().Get(1, 1));
    EXPECT_EQ(Image().Bounds(), Rect{});
}

}  // namespace
}  // namespace zpl::bitmap

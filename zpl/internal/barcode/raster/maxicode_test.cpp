/*
 * Renders 33 x 30 module grids with MaxiCode and checks the bitmap's size, its rings and its
 * single pixels. The tests read the result as runs of dark pixels, or compare it with a second
 * bitmap filled by a plain geometric test on each pixel centre. Rows are a whole number of dots
 * apart, so expected heights and centres come from the rounded row pitch, not from the module
 * pitch itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace zpl::barcode::raster {
namespace {

barcode::Matrix grid(bool dark) {
    barcode::Matrix m;
    m.Rows.assign(33, std::vector<bool>(30, dark));
    // Odd rows sit half a module to the right, so their column 29 would be centred 30 modules
    // across, on the bitmap's right edge.
    for (size_t i = 1; i < 33; i += 2) m.Rows[i][29] = false;
    return m;
}

// The dark runs [from, to] of row y.
std::vector<std::pair<int64_t, int64_t>> runs(const bitmap::Bitmap& b, int64_t y) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (int64_t x = 0; x < b.W; ++x) {
        if (!b.Get(x, y)) continue;
        if (!out.empty() && out.back().second == x - 1) {
            out.back().second = x;
        } else {
            out.emplace_back(x, x);
        }
    }
    return out;
}

TEST(MaxiCode, SizesByPitch) {
    struct Case {
        double s;
        int64_t w, h;
    };
    // Width is 30 pitches; height is 32 rounded row pitches plus one hexagon cell, rounded up. At
    // pitch 7 the row pitch 6.06 becomes 6, so 192 + 8.08 gives 201.
    const Case cases[] = {{5, 150, 134}, {7, 210, 201}, {10, 300, 300}, {20, 600, 568}, {3, 90, 100}};
    for (const auto& c : cases) {
        const auto b = MaxiCode(grid(false), c.s);
        EXPECT_EQ(b.W, c.w) << c.s;
        EXPECT_EQ(b.H, c.h) << c.s;
    }
    // Past the pixel budget there is no symbol, and no error either.
    const auto huge = MaxiCode(grid(true), 2000);
    EXPECT_EQ(huge.W, 0);
    EXPECT_EQ(huge.H, 0);
}

TEST(MaxiCode, BullseyeAtEightDotsPerMillimetre) {
    // Pitch 7: centre (101.5, 100.04), dark rings from radius 4.04 to 9.53, 15.02 to 20.52 and
    // 26.01 to 31.5 dots; the disc inside the first ring is light.
    const auto b = MaxiCode(grid(false), 7);
    const std::vector<std::pair<int64_t, int64_t>> across = {{70, 74}, {81, 85}, {92, 96},
                                                             {106, 110}, {117, 121}, {128, 132}};
    EXPECT_EQ(runs(b, 100), across);
    std::vector<std::pair<int64_t, int64_t>> down;
    for (int64_t y = 100; y < b.H; ++y) {
        // Pixel centres of column 101 lie at x = 101.5, on the bullseye's axis, so distance is
        // vertical only: row 104 is 4.46 from the centre and dark, row 103 is 3.46 and light.
        if (!b.Get(101, y)) continue;
        if (!down.empty() && down.back().second == y - 1) {
            down.back().second = y;
        } else {
            down.emplace_back(y, y);
        }
    }
    EXPECT_EQ(down, (std::vector<std::pair<int64_t, int64_t>>{{104, 109}, {115, 120}, {126, 131}}));
    // Nothing but the rings is drawn for a grid without dark modules.
    b.eachBlack([&](int64_t x, int64_t y) {
        EXPECT_LE(std::hypot(x + 0.5 - 101.5, y + 0.5 - (7 / std::sqrt(3.0) + 16 * 6)), 31.5) << x << "," << y;
    });
}

TEST(MaxiCode, EveryPixelWhoseCentreLiesInAModule) {
    // Checked pixel by pixel against the hexagons and rings, drawn here without runs.
    std::mt19937 rng(33);
    for (double s : {3.0, 7.0, 10.0, 20.0}) {
        auto m = grid(false);
        for (size_t i = 0; i < 33; ++i)
            for (size_t j = 0; j < 30; ++j) m.Rows[i][j] = (i % 2 == 0 || j < 29) && rng() % 2 == 0;
        // Rows 0 and 32 are both even, so column 29 exists in each; dark corners make the bounds
        // assertion below test all four edges.
        m.Rows[0][0] = m.Rows[32][0] = m.Rows[0][29] = m.Rows[32][29] = true;
        const auto b = MaxiCode(m, s);
        const double c = std::max(std::round(s * std::sqrt(3.0) / 2), 2.0);
        auto want = bitmap::New(b.W, b.H);
        const double r = 0.92 * s / std::sqrt(3.0), h = r * std::sqrt(3.0) / 2;
        for (size_t i = 0; i < 33; ++i) {
            for (size_t j = 0; j < 30; ++j) {
                if (!m.Rows[i][j]) continue;
                const double cx = (static_cast<double>(j) + (i % 2 ? 1.0 : 0.5)) * s;
                const double cy = s / std::sqrt(3.0) + static_cast<double>(i) * c;
                // The cast truncates towards zero, so one extra pixel on each side keeps the
                // scanned box from missing part of the hexagon.
                for (int64_t y = static_cast<int64_t>(cy - r) - 1; y <= static_cast<int64_t>(cy + r) + 1; ++y) {
                    for (int64_t x = static_cast<int64_t>(cx - r) - 1; x <= static_cast<int64_t>(cx + r) + 1; ++x) {
                        const double dx = std::abs(x + 0.5 - cx), dy = std::abs(y + 0.5 - cy);
                        // h bounds the two upright sides, and the term in dx lowers the limit
                        // along the slanted ones.
                        if (dx <= h && dy <= r && dy <= r - dx / std::sqrt(3.0)) {
                            ASSERT_TRUE(b.In(x, y)) << "hexagon outside the symbol at " << x << "," << y;
                            want.Set(x, y, true);
                        }
                    }
                }
            }
        }
        const double bx = 14.5 * s, by = s / std::sqrt(3.0) + 16 * c;
        for (int64_t y = 0; y < b.H; ++y) {
            for (int64_t x = 0; x < b.W; ++x) {
                // Dividing by s gives the distance in modules, so it compares directly with half
                // the ring diameters.
                const double d = std::hypot(x + 0.5 - bx, y + 0.5 - by) / s;
                for (auto [inner, outer] : maxicode::FinderRings())
                    if (d >= inner / 2 && d <= outer / 2) want.Set(x, y, true);
            }
        }
        // Differences are counted so that a mismatch reports once per pitch, not once per pixel.
        int64_t diff = 0;
        for (int64_t y = 0; y < b.H; ++y)
            for (int64_t x = 0; x < b.W; ++x) diff += b.Get(x, y) != want.Get(x, y);
        EXPECT_EQ(diff, 0) << "pitch " << s;
    }
}

TEST(MaxiCode, RowPitchIsWholeDots) {
    // At pitch 3 the rows are 3 dots apart (2.6 rounded), so one dark module per row stacks
    // hexagons whose tops step by exactly 3 dots.
    barcode::Matrix m = grid(false);
    for (size_t i = 0; i < 33; i += 2) m.Rows[i][0] = true;
    const auto b = MaxiCode(m, 3);
    std::vector<int64_t> tops;
    // Column 1 runs through the hexagons' tips. Only even rows are dark, so tops lie two row
    // pitches, 6 dots, apart. The first is at y = 0, so the count of 17 needs Get to read light
    // above the bitmap.
    for (int64_t y = 0; y < b.H; ++y)
        if (b.Get(1, y) && !b.Get(1, y - 1)) tops.push_back(y);
    ASSERT_EQ(tops.size(), 17u);
    for (size_t k = 1; k < tops.size(); ++k) EXPECT_EQ(tops[k] - tops[k - 1], 6) << k;
}

}  // namespace
}  // namespace zpl::barcode::raster

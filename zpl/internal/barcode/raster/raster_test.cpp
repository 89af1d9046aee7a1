/*
 * Checks the dot widths of linear elements and the bitmaps drawn for linear, matrix and postal
 * symbols. Small cases compare sizes and rows, written as text, with values worked out by hand.
 * Two larger tests guard the faster drawing paths, which lay bars into 64-bit words and copy
 * finished rows down: they build the same picture with one FillRect per bar and require equal
 * bitmaps. Those references compute positions and extents themselves, so a change to a width or
 * height rule has to be made on both sides.
 */
#include "zpl/internal/barcode/raster/raster.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zpl::barcode::raster {
namespace {

TEST(ElementWidth, KindsAndRatios) {
    struct Case {
        int64_t kind, module;
        double ratio;
        int64_t want;
    };
    // In these cases kind 2 is ratio modules wide, kind 3 ratio + 1 and kind 4 twice the ratio
    // less 1; kinds 0, 1 and 9 are one module. Exactly half a dot goes down (3 x 2.5 = 7.5 gives
    // 7), while 22.6 goes up to 23.
    const Case cases[] = {
        {2, 2, 2.0, 4},  {3, 2, 3.0, 8},  {4, 2, 3.0, 10}, {1, 5, 2.7, 5},  {9, 3, 2.5, 3},
        {1, 2, 2.0, 2},  {3, 2, 2.0, 6},  {4, 2, 2.0, 6},  {2, 2, 2.5, 5},  {3, 2, 2.5, 7},
        {4, 2, 2.5, 8},  {2, 2, 3.0, 6},  {1, 3, 2.5, 3},  {2, 3, 2.5, 7},  {3, 3, 2.5, 10},
        {4, 3, 2.5, 12}, {2, 10, 2.25, 22}, {2, 10, 2.26, 23}, {2, 10, 2.35, 23}, {2, 10, 2.95, 29},
        {2, 10, 2.3, 23}, {0, 4, 3.0, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElementWidth(c.kind, c.module, c.ratio), c.want) << c.kind << " " << c.module << " " << c.ratio;
}

TEST(Linear, Width) {
    Linear kinds{.Elements = {1, 2, 1, 3}, .Ratio = true};
    // With Ratio set the argument changes the wide kinds: 1 + 2 + 1 + 3 = 7 at ratio 2, and 1 + 3
    // + 1 + 4 = 9 at ratio 3. Plain module counts ignore it.
    EXPECT_EQ(kinds.Width(2), 7);
    EXPECT_EQ(kinds.Width(3), 9);
    Linear modules{.Elements = {2, 1, 1, 3}};
    EXPECT_EQ(modules.Width(2), 7);
    EXPECT_EQ(modules.Width(3), 7);
}

TEST(Raster, ElementWidths) {
    Linear kinds{.Elements = {1, 2, 3, 4}, .Ratio = true};
    EXPECT_EQ(ElementWidths(2, 2.5, kinds), (std::vector<int64_t>{2, 5, 7, 8}));
    Linear modules{.Elements = {1, 2, 3, 4}};
    EXPECT_EQ(ElementWidths(3, 2.5, modules), (std::vector<int64_t>{3, 6, 9, 12}));
}

std::string row(const bitmap::Bitmap& b, int64_t y) {
    std::string s;
    for (int64_t x = 0; x < b.W; ++x) s += b.Get(x, y) ? '#' : '.';
    return s;
}

TEST(Raster, Bars) {
    // A symbol without elements keeps its height, unlike one over the budget, which loses both
    // dimensions.
    auto empty = Bars(2, 30, 3.0, Linear{});
    EXPECT_EQ(empty.W, 0);
    EXPECT_EQ(empty.H, 30);

    Linear lin{.Elements = {1, 1, 2}};
    auto b = Bars(3, 5, 3.0, lin);
    ASSERT_EQ(b.W, 12);
    ASSERT_EQ(b.H, 5);
    for (int64_t y = 0; y < 5; ++y) EXPECT_EQ(row(b, y), "###...######") << y;

    // Guard flags play no part here.
    lin.Guards = {true, false, true};
    // This overload passes height as the guard height too, so there are no rows below the bars for
    // guards to fill.
    EXPECT_EQ(Bars(3, 5, 3.0, lin), b);

    // Wider than one word, with kinds.
    Linear wide{.Elements = {2, 1, 2}, .Ratio = true};
    // Kind 2 at ratio 3 is 90 dots and kind 1 is 30, so the 210 dots spread over four words and
    // each bar crosses a word boundary.
    auto w = Bars(30, 2, 3.0, wide);
    ASSERT_EQ(w.W, 210);
    EXPECT_EQ(row(w, 1), std::string(90, '#') + std::string(30, '.') + std::string(90, '#'));

    EXPECT_EQ(Bars(2, -4, 3.0, lin).H, 0);
    // 10,000 x 10,000 dots is over the budget.
    Linear big{.Elements = {100}};
    auto over = Bars(100, 10000, 3.0, big);
    EXPECT_EQ(over.W, 0);
    EXPECT_EQ(over.H, 0);
}

TEST(Raster, BarsLaidInWordsMatchBarsFilledOneByOne) {
    // Bars are laid into whole words and rows copied down; each must match filling every bar as
    // its own rectangle, for runs that start and end anywhere in a word, span several words or
    // end the row, with and without guard bars reaching below.
    struct Case {
        std::vector<uint8_t> elements;
        bool ratio;
        int64_t module;
        double ratioValue;
        int64_t height, guardHeight;
        bool guards;
    };
    std::vector<Case> cases;
    // Each width 1..130 as a bar at every offset 0..64 of its word, behind a space of that width.
    for (int64_t w = 1; w <= 130; w += (w < 70 ? 1 : 13))
        for (uint8_t off = 0; off <= 64; off += (w < 8 ? 1 : 5)) {
            // Widths above 70 go in steps of 13, and offsets in steps of 5 once the width reaches
            // 8, which keeps the number of cases down.
            Case c{{}, false, 1, 3.0, 3, 3, false};
            // Elements alternate bar and space, so the lead-in must be a pair or nothing for the
            // tested bar to keep an even index. Offset 63 starts it at dot 64, the first bit of
            // the second word.
            if (off > 0) c.elements = {1, off};  // a one-dot bar then the space that sets the offset
            else c.elements = {};
            c.elements.push_back(static_cast<uint8_t>(w));
            c.elements.push_back(static_cast<uint8_t>(1 + (w % 5)));
            c.elements.push_back(static_cast<uint8_t>(1 + (off % 3)));
            cases.push_back(c);
        }
    for (const int64_t module : {1, 2, 3, 7, 10}) {
        std::vector<uint8_t> mixed;
        // The k / 7 term shifts the cycle now and then, so bars meet word edges in varied ways;
        // the odd count of 97 ends the row on a bar.
        for (int k = 0; k < 97; ++k) mixed.push_back(static_cast<uint8_t>(1 + (k * 5 + k / 7) % 4));
        cases.push_back({mixed, false, module, 3.0, 4, 9, true});
        std::vector<uint8_t> kinds;
        for (int k = 0; k < 61; ++k) kinds.push_back(static_cast<uint8_t>(1 + (k * 3 + k / 5) % 4));
        // Guards are flagged but guardHeight equals height, so no guard rows may appear.
        cases.push_back({kinds, true, module, 2.5, 2, 2, true});
        // The opposite case: rows 5 and 6 exist, but without guard flags they must stay white.
        cases.push_back({kinds, true, module, 2.0, 5, 7, false});
    }
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        Linear lin{.Elements = c.elements, .Ratio = c.ratio};
        if (c.guards)
            for (size_t i = 0; i < c.elements.size(); ++i) lin.Guards.push_back(i % 6 == 0);
        const auto widths = ElementWidths(c.module, c.ratioValue, lin);
        // The reference width is the sum of ElementWidths while Bars is given TotalWidth, so the
        // comparison also holds those two functions to the same result.
        int64_t total = 0;
        for (int64_t w : widths) total += w;
        auto want = bitmap::New(total, c.guardHeight);
        int64_t x = 0;
        for (size_t i = 0; i < widths.size(); ++i) {
            // Guards stays empty in the cases without flags, so the index is checked before it is
            // read.
            if (i % 2 == 0) want.FillRect(x, 0, widths[i], i < lin.Guards.size() && lin.Guards[i] ? c.guardHeight : c.height, true);
            x += widths[i];
        }
        EXPECT_EQ(Bars(c.module, c.ratioValue, lin, TotalWidth(c.module, c.ratioValue, lin), c.height, c.guardHeight), want)
            << "case " << n;
    }
}

TEST(Raster, Matrix) {
    EXPECT_EQ(Matrix(barcode::Matrix{}, 3, 3).W, 0);
    EXPECT_EQ(Matrix(barcode::Matrix{}, 3, 3).H, 0);

    // Row heights multiply the module height: 5, 1 and 7 units at 2 dots give 10, 2 and 14, so
    // rows start at 0, 10 and 12 and the total is 26.
    barcode::Matrix m{.Rows = {{true, false, true}, {false, true, false}, {true, true, false}}, .RowHeights = {5, 1, 7}};
    auto b = Matrix(m, 2, 2);
    ASSERT_EQ(b.W, 6);
    ASSERT_EQ(b.H, 26);
    EXPECT_EQ(row(b, 0), "##..##");
    EXPECT_EQ(row(b, 9), "##..##");
    EXPECT_EQ(row(b, 10), "..##..");
    EXPECT_EQ(row(b, 11), "..##..");
    EXPECT_EQ(row(b, 12), "####..");
    EXPECT_EQ(row(b, 25), "####..");

    // Module sizes below 1 count as 1; a longer row is clipped at the first row's width.
    barcode::Matrix ragged{.Rows = {{true, false}, {false, true, true}}};
    auto r = Matrix(ragged, 0, -2);
    ASSERT_EQ(r.W, 2);
    // Without RowHeights each row counts as one unit, so two rows at one dot give a height of 2.
    ASSERT_EQ(r.H, 2);
    EXPECT_EQ(row(r, 0), "#.");
    EXPECT_EQ(row(r, 1), ".#");

    barcode::Matrix huge{.Rows = {std::vector<bool>(100, true)}, .RowHeights = {100}};
    EXPECT_EQ(Matrix(huge, 100, 100).W, 0);
}

TEST(Raster, Postal) {
    // No bars would give 0 x 5 + 2 - 5 = -3, which PostalWidth raises to 1.
    EXPECT_EQ(Postal({}, "", 2, 5, 10, false).W, 1);
    const BarState states[] = {0, 1, 2, 3};
    EXPECT_EQ(Postal(std::span(states, 3), "", 2, 5, 10, false).W, 12);
    EXPECT_EQ(PostalPitch(2), 5);
    // Integer division drops the half dot: 3 x 5 / 2 is 7.
    EXPECT_EQ(PostalPitch(3), 7);

    // Vertical extents for h = 10: full 0-9, ascender 0-6, descender 3-9, tracker 3-6, short 6-9.
    struct Case {
        BarState s;
        bool imb;
        int64_t from, to;
    };
    // Ranges are half open, with h / 3 = 3. An ordinary tracker starts at 10 - 2 x 10 / 5 = 6, and
    // an imb tracker covers the middle rows 3 to 6. State 9 matches no named case and is drawn at
    // full height.
    const Case cases[] = {{0, true, 0, 10}, {1, true, 0, 7}, {2, true, 3, 10},
                          {3, true, 3, 7},  {3, false, 6, 10}, {9, false, 0, 10}};
    for (const auto& c : cases) {
        const BarState one[] = {c.s};
        auto b = Postal(one, "", 1, 3, 10, c.imb);
        // The gap after the last bar is not counted, so a single bar is as wide as barWidth,
        // whatever the pitch.
        ASSERT_EQ(b.W, 1);
        for (int64_t y = 0; y < 10; ++y) EXPECT_EQ(b.Get(0, y), y >= c.from && y < c.to) << int(c.s) << " y " << y;
    }
    auto two = Postal(std::span(states, 2), "", 2, 5, 10, true);
    EXPECT_EQ(row(two, 0), "##...##");
    EXPECT_EQ(row(two, 9), "##.....");
}

TEST(Raster, PostalBandsMatchBarsFilledOneByOne) {
    // Postal bars are drawn one row per band of rows that show the same bars; every height, bar
    // width and pitch must match filling each bar as its own rectangle.
    std::vector<BarState> states;
    // Values run from 0 to 4; 4 takes the default branch of Postal and so covers all rows, as the
    // reference does below.
    for (int k = 0; k < 150; ++k) states.push_back(static_cast<BarState>((k * 7 + k / 4) % 5));
    for (int64_t h = 1; h <= 31; ++h)
        for (const auto& [barWidth, pitch] : {std::pair<int64_t, int64_t>{1, 2}, {2, 5}, {3, 7}, {10, 25}, {4, 4}})
            for (const bool imb : {false, true}) {
                auto want = bitmap::New(static_cast<int64_t>(states.size()) * pitch + barWidth - pitch, h);
                for (size_t i = 0; i < states.size(); ++i) {
                    int64_t from = 0, to = h;
                    if (states[i] == BarAscender) to = h - h / 3;
                    if (states[i] == BarDescender) from = h / 3;
                    if (states[i] == BarTracker) {
                        // For h of 1 or 2 the term 2 * h / 5 is 0, so an ordinary tracker has no
                        // rows at all and Postal must draw nothing for it.
                        from = imb ? h / 3 : h - 2 * h / 5;
                        to = imb ? h - h / 3 : h;
                    }
                    // With barWidth and pitch both 4, neighbouring bars touch and merge wherever
                    // their rows overlap.
                    want.FillRect(static_cast<int64_t>(i) * pitch, from, barWidth, to - from, true);
                }
                EXPECT_EQ(Postal(states, "", barWidth, pitch, h, imb), want) << h << " " << barWidth << " " << imb;
            }
}

}  // namespace
}  // namespace zpl::barcode::raster

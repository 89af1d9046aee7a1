/*
 * Checks font metrics and drawn pixels for the fixed-cell, outline, downloaded and chained faces,
 * along with the font parser and the glyph cache. Most drawing tests render into a blank bitmap
 * and then measure its ink through small helpers that give a bounding box, a count of black dots
 * or a count of inked row bands. Expected values are mostly literal tables, but the cell fonts are
 * also compared with a direct rendering of their outline source. Tests that look at cache contents
 * parse a font of their own, because the embedded fonts are shared by the whole process.
 */
#include "zpl/internal/font/font.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <vector>

#include "zpl/internal/fontdata/fontdata.h"

namespace zpl::font {
namespace {

// The box starts inside out, with minima at the largest value and maxima at -1, so the first dot
// sets all four sides and x1 below 0 means no ink was seen.
struct inkBox {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;  // inclusive
    bool empty() const { return x1 < 0; }
};

// Columns are taken from fromX up to but not including toX, so a caller can measure one letter of
// a line by passing its pen position and the next one.
inkBox inkIn(const bitmap::Bitmap& b, int64_t fromX = 0, int64_t toX = INT64_MAX) {
    inkBox k;
    b.eachBlack([&](int64_t x, int64_t y) {
        if (x < fromX || x >= toX) return;
        k.x0 = std::min(k.x0, x), k.x1 = std::max(k.x1, x);
        k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y);
    });
    return k;
}

// The runs of rows with ink, top to bottom: an accent above its letter is a run of its own.
int64_t inkBands(const bitmap::Bitmap& b) {
    std::vector<bool> row(static_cast<size_t>(b.H), false);
    b.eachBlack([&](int64_t, int64_t y) { row[static_cast<size_t>(y)] = true; });
    int64_t n = 0;
    // A band is counted at its first row, one with ink whose upper neighbour has none: ink on rows
    // 2, 3 and 6 gives 2. Row 0 has no neighbour and starts a band by itself.
    for (size_t y = 0; y < row.size(); ++y) n += row[y] && (y == 0 || !row[y - 1]);
    return n;
}

int64_t countInk(const bitmap::Bitmap& b) {
    int64_t n = 0;
    b.eachBlack([&](int64_t, int64_t) { ++n; });
    return n;
}

TEST(Magnification, RoundsAndClamps) {
    struct Case {
        int64_t req, base, want;
    };
    // The ratio is rounded, then held to 1..10: 13/9 is 1.44 and gives 1, 14/9 is 1.56 and gives
    // 2, and 27/18 is exactly 1.5 and goes up to 2. A zero or negative request and a zero base all
    // give 1.
    const Case cases[] = {
        {0, 9, 1}, {20, 0, 1}, {-4, 9, 1}, {13, 9, 1}, {14, 9, 2}, {27, 18, 2}, {500, 9, 10}, {9, 9, 1}, {INT64_MAX, 1, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(Magnification(c.req, c.base), c.want) << c.req << "/" << c.base;
}

TEST(BitmapFont, LooksUpByDensityFirst) {
    struct Case {
        char letter;
        int64_t dpmm;
        bool found;
        int64_t h, w, gap, ascent;
    };
    // Density 24 must return the figures of density 12, as the two E rows show. Font A has no such
    // spread here, and the lower-case e must not be taken for E.
    const Case cases[] = {
        {'E', 6, true, 21, 10, 3, 17},  {'E', 8, true, 28, 15, 5, 23},  {'E', 12, true, 42, 20, 6, 34},
        {'E', 24, true, 42, 20, 6, 34}, {'H', 6, true, 17, 11, 4, 17},  {'H', 8, true, 21, 13, 6, 21},
        {'H', 24, true, 34, 22, 9, 34}, {'A', 12, true, 9, 5, 1, 7},    {'B', 6, true, 11, 7, 2, 11},
        {'G', 8, true, 60, 40, 8, 48},  {'Z', 8, false, 0, 0, 0, 0},    {'e', 8, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const BitmapSpec* s = BitmapFont(c.letter, c.dpmm);
        ASSERT_EQ(s != nullptr, c.found) << c.letter << c.dpmm;
        // A letter that names no font has no spec to read, so its zero columns are placeholders.
        if (!s) continue;
        EXPECT_EQ(s->Name, c.letter);
        EXPECT_EQ(s->H, c.h) << c.letter << c.dpmm;
        EXPECT_EQ(s->W, c.w) << c.letter << c.dpmm;
        EXPECT_EQ(s->Gap, c.gap) << c.letter << c.dpmm;
        EXPECT_EQ(s->Ascent, c.ascent) << c.letter << c.dpmm;
    }
}

TEST(BitmapFace, MetricsFollowTheMagnification) {
    struct Case {
        char letter;
        int64_t dpmm, h, w;
        int64_t cellW, cellH, advance, ascent;
    };
    // A missing dimension follows the other one, while two given dimensions scale apart: A at 9 by
    // 15 keeps height 9 but triples its width to 15, and its advance is (5 + 1) * 3 = 18. G at
    // 1000 by 1000 stops at ten times its base.
    const Case cases[] = {
        {'A', 8, 0, 0, 5, 9, 6, 7},        {'A', 8, 18, 0, 10, 18, 12, 14},  {'A', 8, 0, 10, 10, 18, 12, 14},
        {'A', 8, 9, 15, 15, 9, 18, 7},     {'B', 8, 0, 0, 7, 11, 9, 11},     {'E', 6, 0, 0, 10, 21, 13, 17},
        {'E', 8, 28, 15, 15, 28, 20, 23},  {'E', 12, 84, 0, 40, 84, 52, 68}, {'E', 24, 0, 0, 20, 42, 26, 34},
        {'H', 6, 0, 0, 11, 17, 15, 17},    {'H', 8, 0, 0, 13, 21, 19, 21},   {'H', 12, 0, 0, 22, 34, 31, 34},
        {'G', 8, 1000, 1000, 400, 600, 480, 480},
    };
    for (const auto& c : cases) {
        const BitmapSpec* s = BitmapFont(c.letter, c.dpmm);
        ASSERT_NE(s, nullptr);
        auto f = s->Face(c.h, c.w);
        const auto [w, h] = f->cell();
        const std::string at = std::string(1, c.letter) + "@" + std::to_string(c.dpmm) + " " + std::to_string(c.h) +
                               "x" + std::to_string(c.w);
        EXPECT_EQ(w, c.cellW) << at;
        EXPECT_EQ(h, c.cellH) << at;
        EXPECT_EQ(f->Height(), c.cellH) << at;
        EXPECT_EQ(f->Advance(U'X'), c.advance) << at;
        // The pitch is fixed, so a code point the font lacks still moves the pen by a full cell
        // and columns stay aligned.
        EXPECT_EQ(f->Advance(U'\u4E00'), c.advance) << at;
        EXPECT_EQ(f->Ascent(), c.ascent) << at;
    }
}

TEST(BitmapFace, TinyScalesKeepOneDotAndAGlyph) {
    for (const BitmapSpec& s : BitmapFonts()) {
        // ScaledFace skips the whole-number magnification, so the cell can round to zero: 9 * 0.01
        // is 0.09. The floor of one dot is what keeps width and height usable.
        auto f = s.ScaledFace(0.01, 0.01);
        EXPECT_EQ(f->cell(), (std::pair<int64_t, int64_t>{1, 1})) << s.Name;
        EXPECT_EQ(roundHalf(1.0 * static_cast<double>(s.Ascent) / static_cast<double>(s.H)) >= 1, true) << s.Name;
        bitmap::Bitmap dst = bitmap::New(4, 4);
        f->Draw(dst, 1, 2, U'H');
        // A cell of one dot has room for one black dot at most; a blank result is accepted too.
        EXPECT_LE(countInk(dst), 1) << s.Name;
    }
    for (const auto& [d, s] : DensityBitmapFonts()) {
        // Width and height are rounded separately before the floor of 1 applies: a 10 by 21 cell
        // at 0.2 becomes 2 by 4.
        EXPECT_EQ(s.ScaledFace(0.2, 0.2)->cell(), (std::pair<int64_t, int64_t>{std::max<int64_t>(1, roundHalf(s.W * 0.2)),
                                                                             std::max<int64_t>(1, roundHalf(s.H * 0.2))}));
    }
}

// Each glyph of a cell font fills its own cell: capitals stand on the baseline and reach the ascent.
TEST(BitmapFace, CapitalsFillTheCellAboveTheBaseline) {
    struct Case {
        char letter;
        int64_t dpmm, h;
    };
    const Case cases[] = {{'A', 8, 0}, {'A', 8, 27}, {'B', 8, 0}, {'D', 8, 0}, {'E', 8, 0}, {'E', 6, 0}, {'E', 12, 0},
                          {'F', 8, 0}, {'G', 8, 0},  {'H', 8, 0}, {'H', 6, 0}, {'H', 12, 0}};
    for (const auto& c : cases) {
        auto f = BitmapFont(c.letter, c.dpmm)->Face(c.h, 0);
        const auto [w, h] = f->cell();
        // The baseline lies three cells down in a bitmap five cells high, so ink straying above or
        // below the cell would land on the bitmap and be measured.
        const int64_t base = 3 * h;
        bitmap::Bitmap dst = bitmap::New(6 * w + 40, 5 * h);
        int64_t pen = 10;
        for (char32_t r : std::u32string(U"HEL")) {
            f->Draw(dst, pen, base, r);
            // Earlier letters stay on the bitmap, so the measurement is limited to the columns of
            // the current advance.
            const inkBox k = inkIn(dst, pen, pen + f->Advance(r));
            ASSERT_FALSE(k.empty()) << c.letter << " " << static_cast<char>(r);
            EXPECT_GE(k.x0, pen) << c.letter;
            EXPECT_LT(k.x1, pen + w) << c.letter;
            // The baseline row is the first row below the letter, so a capital standing on it ends
            // at base - 1 and, with an ascent of 7, starts at base - 7.
            EXPECT_EQ(k.y1, base - 1) << c.letter << " " << static_cast<char>(r);
            EXPECT_EQ(k.y0, base - f->Ascent()) << c.letter << " " << static_cast<char>(r);
            pen += f->Advance(r);
        }
    }
}

// A glyph whose rendering fits its cell is drawn dot for dot as the monospace source renders it;
// one that would be clipped (accents over capitals, ascenders, tails, commas of cells without
// room below the baseline) is drawn whole inside the cell, as wide as before, and a letter that
// stood on the baseline still stands on it.
TEST(BitmapFace, GlyphsThatFitAreUnchangedAndTheRestDrawnWhole) {
    std::u32string chars;
    for (char32_t r = 0x21; r < 0x7F; ++r) chars += r;
    for (char32_t r = 0xC0; r <= 0xFF; ++r) chars += r;
    chars += U"\u0141\u0179\u0106\u015A";  // Ł Ź Ć Ś
    std::vector<const BitmapSpec*> specs;
    for (const BitmapSpec& s : BitmapFonts()) specs.push_back(&s);
    for (const auto& [d, s] : DensityBitmapFonts()) specs.push_back(&s);
    int fitted = 0, unchanged = 0;
    for (const BitmapSpec* s : specs) {
        for (int mag = 1; mag <= 3; ++mag) {
            // Asking for exact multiples of the base cell gives the same factor on both axes, so
            // the glyph proportions stay those of the spec.
            auto f = s->Face(mag * s->H, mag * s->W);
            const auto [w, h] = f->cell();
            const int64_t capPx = f->Ascent();
            // The em size is worked back from the ascent so that 1349 of 2048 units span capPx: an
            // ascent of 7 gives about 10.63.
            const double em = static_cast<double>(capPx) / (1349.0 / 2048);
            for (char32_t r : chars) {
                if (!f->Has(r)) continue;
                // A font that folds to capitals draws the capital for a small letter, so the
                // reference must be rendered from the folded code point as well.
                const char32_t folded = s->UpperOnly ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))) : r;
                // The last argument squeezes the 1229-unit advance to the cell width: with w 5 and
                // em 10.63 it is about 0.78. The threshold is 128 from 20 dots of cell height and
                // 64 below; the exact comparison further down holds only while these values match
                // what the face uses.
                const glyph src = bitmapSource()->render(folded, h >= 20 ? 128 : 64, em,
                                                         static_cast<double>(w) / (1229.0 / 2048 * em));
                if (!src.bm) continue;
                // A margin of 20 dots surrounds the cell, which therefore covers columns 20 to 19
                // + w and rows 20 to 19 + h. Ink outside that range shows that the raw glyph would
                // not fit.
                bitmap::Bitmap raw = bitmap::New(w + 40, h + 40);
                raw.Draw(*src.bm, 20 + src.dx, 20 + capPx + src.dy, bitmap::Mode::Set);
                const inkBox rk = inkIn(raw);
                if (rk.empty()) continue;
                bitmap::Bitmap got = bitmap::New(w + 40, h + 40);
                // The same pen position and baseline as the raw drawing, so the two bitmaps can be
                // compared dot for dot.
                f->Draw(got, 20, 20 + capPx, r);
                const inkBox k = inkIn(got);
                const std::string at = std::string(1, s->Name) + " x" + std::to_string(mag) + " U+" +
                                       std::to_string(static_cast<uint32_t>(r));
                ASSERT_FALSE(k.empty()) << at;
                // The raw ink decides which promise applies: wholly inside the cell means an
                // identical drawing, anything outside means a fitted one.
                if (rk.x0 >= 20 && rk.x1 < 20 + w && rk.y0 >= 20 && rk.y1 < 20 + h) {
                    EXPECT_TRUE(got == raw) << at;
                    ++unchanged;
                    continue;
                }
                ++fitted;
                EXPECT_GE(k.x0, 20) << at;
                EXPECT_LT(k.x1, 20 + w) << at;
                EXPECT_GE(k.y0, 20) << at;
                EXPECT_LT(k.y1, 20 + h) << at;
                // Raw ink wider than the cell cannot keep its width, so the comparison is limited
                // to glyphs whose width could fit.
                if (rk.x1 - rk.x0 < w) {
                    EXPECT_GE(k.x1 - k.x0 + 2, rk.x1 - rk.x0) << at;  // as wide as before, give or take the tips
                }
                // Raw ink ending on the row just above the baseline marks a standing letter;
                // glyphs with tails end lower and may be moved up.
                if (rk.y1 == 20 + capPx - 1) {
                    EXPECT_EQ(k.y1, rk.y1) << at;  // still on the baseline
                }
                // Bands are compared from 30 dots of cell height upwards; shorter cells are not
                // held to keeping a blank row between accent and letter.
                if (h >= 30) {
                    EXPECT_EQ(inkBands(got), inkBands(raw)) << at;  // no accent or dot lost
                }
            }
        }
    }
    // The loops skip absent and inkless glyphs, so these totals prove that both branches really
    // ran and the test did not pass on nothing.
    EXPECT_GT(unchanged, 1000);
    EXPECT_GT(fitted, 100);
}

TEST(BitmapFace, UpperOnlyFontsFoldLowerCase) {
    struct Case {
        char letter;
        bool folds;
    };
    const Case cases[] = {{'A', false}, {'B', true}, {'D', false}, {'H', true}};
    for (const auto& c : cases) {
        auto f = BitmapFont(c.letter, 8)->Face(0, 0);
        const auto [w, h] = f->cell();
        for (char32_t lower = U'a'; lower <= U'z'; ++lower) {
            // Two dots of margin surround the cell, and both letters are drawn at the same place,
            // so equal bitmaps mean equal glyphs.
            bitmap::Bitmap a = bitmap::New(w + 4, h + 4), b = bitmap::New(w + 4, h + 4);
            f->Draw(a, 2, 2 + f->Ascent(), lower);
            f->Draw(b, 2, 2 + f->Ascent(), lower - U'a' + U'A');
            // The check works both ways: folding fonts must give identical pictures, while in A
            // and D all 26 small letters must differ from their capitals.
            EXPECT_EQ(a == b, c.folds) << c.letter << " " << static_cast<char>(lower);
        }
    }
}

TEST(BitmapFace, SpaceIsPresentAndMissingCodePointsDrawNothing) {
    auto f = BitmapFont('A', 8)->Face(0, 0);
    EXPECT_TRUE(f->Has(U' '));
    EXPECT_TRUE(f->Has(U'a'));
    EXPECT_FALSE(f->Has(U'\u4E00'));
    bitmap::Bitmap dst = bitmap::New(20, 20);
    // The pen is well inside the bitmap, so an empty result comes from the face and not from
    // clipping.
    f->Draw(dst, 5, 10, U'\u4E00');
    f->Draw(dst, 5, 10, U' ');
    EXPECT_EQ(countInk(dst), 0);
}

TEST(Scalable, FaceMetrics) {
    struct Case {
        int64_t h, w;
        int64_t height, ascent;
        double em, sx;
    };
    // Height is raised to at least 1, em is 1.055 times it, and sx is 0.95 times width over
    // height: 20 by 10 gives 21.1 and 0.475. The ascent is three quarters of the height, rounded,
    // so 30 gives 22.5 and then 23. Height -3 with width 40 counts as 1 by 40, hence 38.
    const Case cases[] = {
        {0, 0, 1, 1, 1.055, 0.95},
        {30, 30, 30, 23, 31.65, 0.95},
        {20, 10, 20, 15, 21.1, 0.475},
        {-3, 40, 1, 1, 1.055, 38.0},
    };
    for (const auto& c : cases) {
        auto f = Font0()->Face(c.h, c.w);
        EXPECT_EQ(f->Height(), c.height) << c.h << "x" << c.w;
        EXPECT_EQ(f->Ascent(), c.ascent) << c.h << "x" << c.w;
        EXPECT_DOUBLE_EQ(f->em, c.em) << c.h << "x" << c.w;
        EXPECT_DOUBLE_EQ(f->sx, c.sx) << c.h << "x" << c.w;
    }
}

TEST(Scalable, EmbeddedFontsMeasureAsPublished) {
    EXPECT_EQ(Font0()->upem(), 2048);
    EXPECT_EQ(bitmapSource()->upem(), 2048);
    // Every glyph of the monospace source advances 1229 units: at em 2048 and scale 1 that is 1229 dots.
    for (char32_t r : std::u32string(U"iWm.\u00E9")) EXPECT_EQ(bitmapSource()->render(r, 128, 2048, 1).adv, 1229);
    EXPECT_TRUE(Font0()->gid(U'A').ok);
    // A missing code point reports glyph 0 with ok false; the flag is what tells callers to look
    // elsewhere, as glyph 0 can still be drawn.
    EXPECT_FALSE(Font0()->gid(U'\u4E00').ok);
    EXPECT_EQ(Font0()->gid(U'\u4E00').gid, 0u);
}

// A font collection with one font: the TrueType file behind a collection header, its table
// offsets moved by the header's 16 bytes.
std::string asCollection(std::span<const unsigned char> ttf, uint32_t fonts) {
    // Font files store their numbers with the highest byte first, so the bytes are written out one
    // by one whatever the host's order.
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string out = "ttcf";
    be32(out, 0x00010000);
    be32(out, fonts);
    // The offset of the first font equals the header length: tag, version, count and this entry
    // take four bytes each.
    if (fonts > 0) be32(out, 16);
    const size_t head = out.size();
    std::string font(reinterpret_cast<const char*>(ttf.data()), ttf.size());
    // The table count is a two-byte number at offset 4 of the font header.
    const unsigned numTables = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
    for (unsigned i = 0; i < numTables; ++i) {
        // Table records start at byte 12 and take 16 bytes each, with the offset field 8 bytes in:
        // the first is at 20, the second at 36.
        const size_t at = 12 + 16 * i + 8;
        uint32_t off = 0;
        for (int k = 0; k < 4; ++k) off = off << 8 | static_cast<unsigned char>(font[at + k]);
        // Table offsets count from the start of the whole file, not of the font inside it, so
        // without this shift they would point 16 bytes too early.
        off += static_cast<uint32_t>(head);
        for (int k = 0; k < 4; ++k) font[at + k] = static_cast<char>(off >> (8 * (3 - k)));
    }
    return out + font;
}

TEST(ParseScalable, ReadsFontsAndCollectionsAndReportsTheRest) {
    const auto roboto = fontdata::RobotoCondensedRegular();
    auto single = ParseScalable(roboto);
    ASSERT_TRUE(single) << single.error().message();
    auto coll = ParseScalable(asCollection(roboto, 1));
    ASSERT_TRUE(coll) << coll.error().message();
    EXPECT_EQ((*coll)->upem(), 2048);
    // Equal advances for the same letter show that the tables were found at their shifted places,
    // not merely that parsing succeeded.
    EXPECT_EQ((*coll)->render(U'W', 128, 40, 1).adv, Font0()->render(U'W', 128, 40, 1).adv);

    // The collection sample carries an explicit length because its zero bytes would otherwise end
    // the string early; its font count is zero. The last sample is a real font cut off after 200
    // bytes.
    const std::string bad[] = {"", "not a font at all", std::string("ttcf\0\1\0\0\0\0\0\0", 12),
                               std::string(reinterpret_cast<const char*>(roboto.data()), 200)};
    for (const auto& b : bad) {
        auto r = ParseScalable(b);
        ASSERT_FALSE(r) << b.size();
        EXPECT_EQ(r.error().message().rfind("font: ", 0), 0u) << r.error().message();
        // The prefix is 6 characters long, so a longer message must also say something after it.
        EXPECT_GT(r.error().message().size(), 6u);
    }
}

TEST(Scalable, OversizeGlyphsHaveAnAdvanceButNoBitmap) {
    auto f = ParseScalable(fontdata::RobotoCondensedRegular()).value();
    // A glyph too big to rasterise must still report its advance, so that text around it can be
    // measured and placed.
    const glyph huge = f->render(U'W', 128, 20000, 1);
    EXPECT_FALSE(huge.bm);
    EXPECT_GT(huge.adv, 10000);
    const glyph space = f->render(U' ', 128, 40, 1);
    EXPECT_FALSE(space.bm);
    EXPECT_GT(space.adv, 0);
    // Wide enough for the coverage-buffer path, yet within the budget.
    const glyph wide = f->render(U'W', 128, 300, 180);
    ASSERT_TRUE(wide.bm);
    EXPECT_GT(wide.bm->W, 32767);
    // Requiring a quarter of the area to be black catches a bitmap that was allocated at the right
    // size but left mostly blank.
    EXPECT_GT(countInk(*wide.bm), wide.bm->W * wide.bm->H / 4);
}

TEST(Scalable, LargeGlyphsAreNeverCached) {
    // A font parsed here starts with empty caches; the shared embedded font could already hold
    // glyphs from other tests and upset the counts.
    auto f = ParseScalable(fontdata::RobotoCondensedRegular()).value();
    f->render(U'M', 128, 40, 1);
    EXPECT_EQ(f->glyphs.size(), 1u);
    const glyph big = f->render(U'M', 128, 1200, 1);  // about 1000 by 860 dots
    ASSERT_TRUE(big.bm);
    EXPECT_GT(big.bm->W * big.bm->H, maxGlyphPixels);
    // The big glyph was returned to the caller but not stored, so the entry count stays at the one
    // small M.
    EXPECT_EQ(f->glyphs.size(), 1u);
    EXPECT_LE(f->glyphs.pixels(), maxGlyphPixels);

    // A face keeps only the metrics of such a glyph and still draws it.
    auto face = f->Face(1100, 1100);
    // This face has drawn nothing, so its advances cannot come from an earlier drawing; they must
    // match the full rendering for a normal letter, a wide one and one the font lacks.
    auto measured = f->Face(1100, 1100);
    EXPECT_EQ(measured->Advance(U'M'), f->render(U'M', 128, face->em, face->sx).adv);
    EXPECT_EQ(measured->Advance(U'W'), f->render(U'W', 128, face->em, face->sx).adv);
    EXPECT_EQ(measured->Advance(U'\u4E00'), f->render(U'\u4E00', 128, face->em, face->sx).adv);
    bitmap::Bitmap dst = bitmap::New(1400, 1300);
    face->Draw(dst, 50, 1000, U'M');
    EXPECT_GT(countInk(dst), 100000);
}

TEST(Cache, EmptiesWholeOnTheInsertionPastTheLimit) {
    cache<int, int> c;  // 0 means 8,192
    for (int i = 0; i < 8192; ++i) c.put(i, i);
    EXPECT_EQ(c.size(), 8192u);
    EXPECT_EQ(c.get(17), 17);
    // This is insertion 8,193: the map is emptied first and the new pair stored afterwards, so one
    // entry remains instead of none.
    c.put(100000, 1);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_FALSE(c.get(17));
    EXPECT_EQ(c.get(100000), 1);

    // Insertions are counted, not keys: re-storing one key also fills the count.
    cache<int, int> d(3);
    // Three insertions use up the limit with just two distinct keys, so the next one empties the
    // map although it holds fewer than three entries.
    d.put(1, 1), d.put(1, 2), d.put(2, 2);
    EXPECT_EQ(d.size(), 2u);
    d.put(3, 3);
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d.get(3), 3);

    // The pixel bound empties the cache before its total would pass it.
    cache<int, int> p(100, 1000);
    p.put(1, 1, 600);
    // 600 + 400 reaches the bound of 1000 exactly and is accepted; one more pixel would make 1001,
    // so the cache is emptied and the total restarts at 1.
    p.put(2, 2, 400);
    EXPECT_EQ(p.size(), 2u);
    p.put(3, 3, 1);
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p.pixels(), 1);
}

// The bitmap is black throughout, so the ink box of a drawn glyph is exactly its scaled size and
// position.
bitmap::Bitmap glyphBitmap(int64_t w, int64_t h) {
    bitmap::Bitmap b = bitmap::New(w, h);
    b.FillRect(0, 0, w, h, true);
    return b;
}

TEST(Downloaded, FaceMagnifiesWholeSteps) {
    auto d = std::make_shared<Downloaded>();
    d->H = 10, d->W = 10, d->Ascent = 8, d->Space = 4;
    // The glyph is 3 by 5 dots, offset 1 across and 2 down, with an advance of 6.
    d->Glyphs[U'A'] = {glyphBitmap(3, 5), 1, 2, 6};
    struct Case {
        int64_t h, w, mx, my;
    };
    // Over a base of 10, 25 gives 2.5 and rounds to 3, and 14 gives 1.4 and rounds to 1. A missing
    // width copies the height factor, but a missing height stays at 1, so the second row is 3 by
    // 1; 200 is capped at 10.
    const Case cases[] = {{25, 0, 3, 3}, {0, 25, 3, 1}, {0, 0, 1, 1}, {200, 14, 1, 10}};
    for (const auto& c : cases) {
        auto f = std::dynamic_pointer_cast<downloadedFace>(d->Face(c.h, c.w));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->mx, c.mx) << c.h << "x" << c.w;
        EXPECT_EQ(f->my, c.my) << c.h << "x" << c.w;
        EXPECT_EQ(f->Height(), 10 * c.my);
        EXPECT_EQ(f->Ascent(), 8 * c.my);
        EXPECT_EQ(f->Advance(U'A'), 6 * c.mx);
        // The font has no Q, so the pen moves by the font's Space of 4, scaled across like a
        // glyph's advance.
        EXPECT_EQ(f->Advance(U'Q'), 4 * c.mx);
    }
    // A glyph lands at x + X*mx, y + Y*my - Ascent*my, magnified.
    auto f = d->Face(20, 20);  // mx = my = 2
    bitmap::Bitmap dst = bitmap::New(40, 40);
    f->Draw(dst, 10, 30, U'A');
    const inkBox k = inkIn(dst);
    // The pen at 10 plus the offset 1 * 2 gives column 12, and the 3 by 5 glyph doubles to 6 by
    // 10.
    EXPECT_EQ(k.x0, 12);
    EXPECT_EQ(k.y0, 30 + 4 - 16);
    EXPECT_EQ(k.x1 - k.x0 + 1, 6);
    EXPECT_EQ(k.y1 - k.y0 + 1, 10);
    EXPECT_TRUE(f->Has(U' '));
    EXPECT_FALSE(f->Has(U'B'));

    // A font held by value works the same.
    Downloaded plain = *d;
    EXPECT_EQ(plain.Face(25, 0)->Height(), 30);
}

TEST(Chain, FallsBackAndHonoursTheDefaultGlyph) {
    auto cell = BitmapFont('A', 8)->Face(18, 0);  // 10 by 18, advance 12
    auto outline = Font0()->Face(18, 18);
    const char32_t han = U'\u4E00';
    // Both faces must lack this character, otherwise the rows about the default glyph would test
    // ordinary fallback.
    ASSERT_FALSE(cell->Has(han));
    ASSERT_FALSE(outline->Has(han));

    struct Case {
        bool defGlyph;
        char32_t r;
        int64_t wantAdvance;
        bool wantInk;
    };
    // Without the default glyph, a character nobody has takes the width of a space. With it, the
    // first face is asked for its own advance and drawing, and a cell face answers with its fixed
    // pitch but no ink.
    const Case cases[] = {
        {false, U'x', cell->Advance(U'x'), true},
        {false, U'\u00F1', cell->Advance(U'\u00F1'), true},  // both have it: the first face draws
        {false, han, cell->Advance(U' '), false},
        {true, han, cell->Advance(han), false},  // a cell face refuses code points it lacks
    };
    for (const auto& c : cases) {
        Chain ch({cell, outline}, c.defGlyph);
        EXPECT_EQ(ch.Advance(c.r), c.wantAdvance) << static_cast<uint32_t>(c.r);
        bitmap::Bitmap dst = bitmap::New(60, 60);
        ch.Draw(dst, 10, 40, c.r);
        EXPECT_EQ(countInk(dst) > 0, c.wantInk) << static_cast<uint32_t>(c.r);
        EXPECT_EQ(ch.Ascent(), cell->Ascent());
        EXPECT_EQ(ch.Height(), cell->Height());
    }

    // A code point only the fallback has is drawn by it, at its advance.
    const char32_t onlyOutline = U'\u20B9';  // the rupee sign
    ASSERT_FALSE(cell->Has(onlyOutline));
    ASSERT_TRUE(outline->Has(onlyOutline));
    {
        Chain ch({cell, outline}, false);
        EXPECT_EQ(ch.Advance(onlyOutline), outline->Advance(onlyOutline));
        bitmap::Bitmap a = bitmap::New(60, 60), b = bitmap::New(60, 60);
        ch.Draw(a, 10, 40, onlyOutline);
        outline->Draw(b, 10, 40, onlyOutline);
        // Equal bitmaps show that the chain hands pen and baseline to the fallback face unchanged,
        // without correcting for the different ascent of the first face.
        EXPECT_EQ(a, b);
        EXPECT_GT(countInk(a), 0);
    }

    // With the default glyph on, an outline first face draws its notdef box.
    Chain def({outline}, true);
    bitmap::Bitmap dst = bitmap::New(60, 60);
    def.Draw(dst, 10, 40, han);
    EXPECT_GT(countInk(dst), 0);
    EXPECT_EQ(def.Advance(han), outline->Advance(han));
}

// Text is legible: font 0 ink sits inside each advance box and on the baseline the ascent says.
TEST(ScalableFace, DrawsAWordOnItsBaseline) {
    auto f = Font0()->Face(30, 30);
    const int64_t base = 60;
    bitmap::Bitmap dst = bitmap::New(300, 100);
    int64_t pen = 20;
    for (char32_t r : std::u32string(U"HELLO")) {
        f->Draw(dst, pen, base, r);
        // The window covers just this letter's advance, so ink that a neighbour left on the bitmap
        // does not widen the box.
        const inkBox k = inkIn(dst, pen, pen + f->Advance(r));
        ASSERT_FALSE(k.empty());
        EXPECT_GE(k.x0, pen + 1) << static_cast<char>(r);  // side bearings keep letters apart
        EXPECT_LE(k.x1, pen + f->Advance(r) - 1) << static_cast<char>(r);
        // The flat-footed letters must end exactly on the row above the baseline, while the O may
        // reach the baseline row itself.
        if (r != U'O') {
            EXPECT_EQ(k.y1, base - 1) << static_cast<char>(r);
        } else {
            EXPECT_LE(k.y1, base);  // round letters overshoot by a dot at most
        }
        // Capitals reach up to about the ascent (0.75 of the height).
        EXPECT_NEAR(static_cast<double>(base - k.y0), static_cast<double>(f->Ascent()) * 0.95, 2.0) << static_cast<char>(r);
        pen += f->Advance(r);
    }
    EXPECT_EQ(countInk(dst) > 300, true);
}

}  // namespace
}  // namespace zpl::font

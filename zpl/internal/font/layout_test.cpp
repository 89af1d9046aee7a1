/*
 * Checks line layout from plain placement through bidirectional reordering and segmentation to
 * shaping, mostly with tables of input and expected positions, spans or text. Faces come from the
 * built-in fonts: outline faces reach the complex path, while cell faces, or chains holding one,
 * stay on the plain path. Some tests call Layout and compare items, widths or drawn bitmaps;
 * others call the inner steps directly. Shaping reads the locale variables, so the test that
 * changes them clears them at its end.
 */
#include "zpl/internal/font/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zpl::font {
namespace {

// Collects the code points in item order, which is visual order. Shaped items leave r at 0, so
// this only tells something about unshaped lines.
std::u32string drawnRunes(const Line& l) {
    std::u32string out;
    for (const lineItem& it : l.items) out.push_back(it.r);
    return out;
}

// Makes failure messages readable: ASCII stays as it is and anything else is printed with its
// decimal value, so alef appears as <U+1488>.
std::string utf8(std::u32string_view s) {
    std::string o;
    for (char32_t r : s) {
        if (r < 0x80) {
            o.push_back(static_cast<char>(r));
        } else {
            o += "<U+" + std::to_string(static_cast<uint32_t>(r)) + ">";
        }
    }
    return o;
}

TEST(Layout, EmptyTextGivesAnEmptyLine) {
    auto f0 = Font0()->Face(30, 30);
    // The three low bits stand for bidi, shape and features, so the loop covers all eight
    // combinations.
    for (int flags = 0; flags < 8; ++flags) {
        const Line l = Layout(*f0, U"", 3, flags & 1, flags & 2, flags & 4);
        EXPECT_EQ(l.Width, 0) << flags;
        EXPECT_TRUE(l.items.empty()) << flags;
    }
}

// Width must end at the last advance with no gap behind it: "AB" with gap 2 is 6 + 2 + 6 = 14, and
// a single letter ignores its gap of 5.
TEST(Layout, PlainPlacesAdvancesAndGaps) {
    auto a = BitmapFont('A', 8)->Face(0, 0);  // advance 6
    struct Case {
        std::u32string text;
        int64_t gap;
        std::vector<int64_t> xs;
        int64_t width;
    };
    const Case cases[] = {
        {U"AB", 2, {0, 8}, 14},
        {U"A", 5, {0}, 6},
        {U"ABC", 0, {0, 6, 12}, 18},
        {U"A\u4E00B", 1, {0, 7, 14}, 20},  // a missing code point still advances in a cell font
    };
    for (const auto& c : cases) {
        const Line l = Layout(*a, c.text, c.gap, false, false, false);
        std::vector<int64_t> xs;
        for (const auto& it : l.items) xs.push_back(it.x);
        EXPECT_EQ(xs, c.xs) << utf8(c.text);
        EXPECT_EQ(l.Width, c.width) << utf8(c.text);
    }
}

// Cell faces, or chains holding one, never take the complex path: order stays logical.
TEST(Layout, NonOutlineFacesStayPlainWithAnyFlags) {
    auto a = BitmapFont('A', 8)->Face(0, 0);
    // The outline face comes first, yet the one cell face is enough for scalableFaces to reject
    // the chain.
    auto chain = std::make_shared<Chain>(std::vector<FacePtr>{Font0()->Face(20, 20), a}, false);
    const std::u32string text = U"(\u05D0\u05D1)";
    for (const Face* f : {static_cast<const Face*>(a.get()), static_cast<const Face*>(chain.get())}) {
        for (int flags = 0; flags < 8; ++flags) {
            const Line l = Layout(*f, text, 0, flags & 1, flags & 2, flags & 4);
            // The brackets would show mirroring and the two Hebrew letters would show reordering,
            // so equality rules out both.
            EXPECT_EQ(drawnRunes(l), text) << flags;
        }
    }
}

TEST(Layout, BidiReordersRunsKeepsDigitsAndMirrors) {
    auto mono = bitmapSource()->Face(20, 20);  // has Hebrew
    struct Case {
        std::u32string text, want;
    };
    // In the first row the Hebrew is level 1 and "12" level 2, so the digits move as a block but
    // keep their order. The bracketed part is walked backwards and each bracket mirrored, so the
    // pair still opens on the left.
    const Case cases[] = {
        {U"ab \u05D0\u05D1 12 (\u05D2)\u05D3", U"ab \u05D3(\u05D2) 12 \u05D1\u05D0"},
        {U"\u05D0\u00AB\u05D1\u00BB\u05D2", U"\u05D2\u00AB\u05D1\u00BB\u05D0"},
        {U"x[\u05D0]", U"x[\u05D0]"},  // brackets take the direction of the text around them
        {U"abc", U"abc"},
    };
    for (const auto& c : cases) {
        const Line l = Layout(*mono, c.text, 0, true, false, false);
        EXPECT_EQ(utf8(drawnRunes(l)), utf8(c.want)) << utf8(c.text);
        // Items must also be placed from left to right, not merely listed in that order.
        for (size_t i = 1; i < l.items.size(); ++i) EXPECT_GT(l.items[i].x, l.items[i - 1].x);
    }
    // Without bidi the complex path keeps logical order and mirrors nothing.
    const Line l = Layout(*mono, cases[0].text, 0, false, false, true);
    // Setting features alone sends the text through HarfBuzz, whose items carry glyphs rather than
    // code points, so the check is on their number.
    EXPECT_EQ(l.items.size(), cases[0].text.size());
}

TEST(Layout, MissingGlyphsTakeASpaceUnlessTheDefaultGlyphIsOn) {
    auto f = Font0()->Face(30, 30);
    const int64_t gap = 2;
    const int64_t a = f->Advance(U'a'), sp = f->Advance(U' '), notdef = f->Advance(U'\u4E00');
    // If a space and the default glyph were equally wide, the width checks below could not tell
    // the two settings apart.
    ASSERT_NE(sp, notdef);
    for (bool def : {false, true}) {
        // The default-glyph flag comes from the chain; a bare outline face reports false. Asking
        // for bidi takes the unshaped complex path, where the flag is used.
        Chain c({f}, def);
        const Line l = Layout(c, U"a\u4E00a", gap, true, false, false);
        // A skipped glyph leaves no item, only its space in the width.
        EXPECT_EQ(l.items.size(), def ? 3u : 2u);
        EXPECT_EQ(l.Width, a + gap + (def ? notdef : sp) + gap + a) << def;
        EXPECT_EQ(l.items.back().x, a + gap + (def ? notdef : sp) + gap) << def;
        bitmap::Bitmap dst = bitmap::New(200, 60);
        l.Draw(dst, 0, 40);
        bitmap::Bitmap plain = bitmap::New(200, 60);
        // The expected picture is built by hand from single glyphs, so both the positions and the
        // choice of what is drawn are compared.
        f->Draw(plain, 0, 40, U'a');
        f->Draw(plain, a + gap + (def ? notdef : sp) + gap, 40, U'a');
        if (def) f->Draw(plain, a + gap, 40, U'\u4E00');
        EXPECT_EQ(dst, plain) << def;
    }
}

// The face dies on return, which is fine because a segment stores an index into the face list and
// not a pointer.
std::vector<segment> segs(std::u32string_view text, bool bidi) {
    auto f = Font0()->Face(20, 20);
    return visualSegments({f.get()}, text, bidi);
}

TEST(Layout, SegmentsFollowScriptAndLevel) {
    struct Case {
        std::u32string text;
        bool bidi;
        std::vector<std::pair<size_t, size_t>> spans;  // in visual order
        std::vector<uint32_t> scripts;
    };
    const uint32_t arab = scriptTag("Arab"), latn = scriptTag("Latn"), zyyy = scriptTag("Zyyy");
    // The rows cover how neutral characters attach: a space or digit between Arabic letters stays
    // with them, a combining accent follows its Latin base, a leading space takes the script after
    // it, and spaces alone remain Zyyy.
    const Case cases[] = {
        {U"\u0627 \u0644", false, {{0, 3}}, {arab}},
        {U"\u06271\u0644", false, {{0, 3}}, {arab}},
        {U"e\u0301x", false, {{0, 3}}, {latn}},
        {U" ab", false, {{0, 3}}, {latn}},
        {U"  ", false, {{0, 2}}, {zyyy}},
        {U"ab\u0627", false, {{0, 2}, {2, 3}}, {latn, arab}},
        // Digits after Arabic letters get a level, and so a run, of their own.
        {U"\u0627\u064412", true, {{2, 4}, {0, 2}}, {zyyy, arab}},
    };
    for (const auto& c : cases) {
        const auto got = segs(c.text, c.bidi);
        std::vector<std::pair<size_t, size_t>> spans;
        std::vector<uint32_t> scripts;
        for (const segment& s : got) spans.emplace_back(s.start, s.end), scripts.push_back(s.script);
        EXPECT_EQ(spans, c.spans) << utf8(c.text);
        EXPECT_EQ(scripts, c.scripts) << utf8(c.text);
    }
    // The base level is 0, so right-to-left letters get 1 and the digits after them 2. That
    // difference is what splits the last row into two runs.
    const auto lv = bidiLevels(U"\u0627\u064412");
    EXPECT_EQ(lv, (std::vector<uint8_t>{1, 1, 2, 2}));
}

TEST(Layout, SegmentsSplitByFace) {
    auto f0 = Font0()->Face(20, 20);
    auto mono = bitmapSource()->Face(20, 20);
    // Only the second face has the Hebrew letters, while "a" and "b" go to the first one, which is
    // preferred. The change of face alone cuts the text into three.
    const auto got = visualSegments({f0.get(), mono.get()}, U"a\u05D0\u05D1b", false);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].face, 1u);
    EXPECT_EQ(got[1].start, 1u);
    EXPECT_EQ(got[1].end, 3u);
    EXPECT_EQ(got[2].face, 0u);
}

TEST(Layout, FeaturesTurnLigaturesOn) {
    auto f = Font0()->Face(40, 40);
    // With features off, liga is disabled and "fi" stays two glyphs; with features on, the font
    // joins them into one.
    const Line off = Layout(*f, U"fi", 0, false, true, false);
    const Line on = Layout(*f, U"fi", 0, false, true, true);
    EXPECT_EQ(off.items.size(), 2u);
    EXPECT_EQ(on.items.size(), 1u);
    for (const auto& it : off.items) EXPECT_TRUE(it.g.has_value());
    // Shaped without features, plain letters land where the plain path puts them.
    const Line shaped = Layout(*f, U"HIL", 3, false, true, false);
    const Line plain = Layout(*f, U"HIL", 3, false, false, false);
    ASSERT_EQ(shaped.items.size(), 3u);
    // The shaped pen carries fractions and rounds each position, while the plain path adds whole
    // advances, so they may differ by a dot.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<double>(shaped.items[i].x), static_cast<double>(plain.items[i].x), 1.0);
    EXPECT_NEAR(static_cast<double>(shaped.Width), static_cast<double>(plain.Width), 1.0);
    bitmap::Bitmap a = bitmap::New(200, 80), b = bitmap::New(200, 80);
    shaped.Draw(a, 10, 50);
    plain.Draw(b, 10, 50);
    int64_t inkA = 0, inkB = 0;
    a.eachBlack([&](int64_t, int64_t) { ++inkA; });
    b.eachBlack([&](int64_t, int64_t) { ++inkB; });
    // The minimum keeps two blank bitmaps from passing as equal; the 5% margin then allows for
    // small shifts in rendering.
    EXPECT_GT(inkA, 100);
    EXPECT_NEAR(static_cast<double>(inkA), static_cast<double>(inkB), inkB * 0.05);
}

TEST(Layout, ShapedRightToLeftRunsComeOutInVisualOrder) {
    auto mono = bitmapSource()->Face(20, 20);
    const Line l = Layout(*mono, U"a\u05D0\u05D1", 0, true, true, false);
    ASSERT_EQ(l.items.size(), 3u);
    EXPECT_EQ(l.items[1].g->adv, l.items[2].g->adv);
    // The face is monospaced, so the width is three equal advances even though the Hebrew run is
    // shaped separately.
    EXPECT_EQ(l.Width, 3 * mono->Advance(U'a'));
    // The glyph drawn second is bet, the logical last.
    bitmap::Bitmap a = bitmap::New(100, 40), b = bitmap::New(100, 40);
    // The glyph is drawn on its own at x 0, ignoring its place in the line, so the bitmap shows
    // only which letter it is.
    l.items[1].g->draw(a, 0, 30);
    mono->Draw(b, 0, 30, U'\u05D1');
    EXPECT_EQ(a, b);
}

TEST(Layout, TextBlockLineHeight) {
    auto outline = Font0()->Face(30, 30);
    auto cell = BitmapFont('D', 8)->Face(18, 0);
    Chain both({outline, cell}, false), outlines({outline, Font0()->Face(20, 20)}, false), none;
    // 1.25 x 30 is 37.5, which rounds up to 38. One cell face in the chain brings the plain height
    // of 30 back, and an empty chain has no outline faces and height 0.
    EXPECT_EQ(TextBlockLineHeight(*outline), 38);
    EXPECT_EQ(TextBlockLineHeight(*cell), 18);
    EXPECT_EQ(TextBlockLineHeight(both), 30);
    EXPECT_EQ(TextBlockLineHeight(outlines), 38);
    EXPECT_EQ(TextBlockLineHeight(none), 0);
}

TEST(Layout, ShaperLanguageFromTheEnvironment) {
    struct Case {
        const char *lcAll, *lcCtype, *lang;
        std::string want;
    };
    // LC_ALL comes before LC_CTYPE and that before LANG. In the fourth row an empty LC_ALL still
    // counts as set, so the German value behind it is not used.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en-us"},
        {nullptr, "de_CH@euro", "en_US", "de-ch-euro"},
        {"sr_RS@latin", "de_DE", "en_US", "sr-rs-latin"},
        {"", "de_DE", nullptr, ""},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "C", "c"},
        {nullptr, nullptr, "zh_TW.Big5", "zh-tw"},
    };
    for (const auto& c : cases) {
        for (auto [name, v] : {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_CTYPE", c.lcCtype}, std::pair{"LANG", c.lang}}) {
            // A null entry must remove the variable, since a value left from the previous row, or
            // from the caller's environment, would win by precedence.
            if (v) setenv(name, v, 1);
            else unsetenv(name);
        }
        EXPECT_EQ(shaperLanguage(), c.want) << (c.lang ? c.lang : "-");
    }
    // The environment belongs to the whole process and appendShaped reads it for each segment, so
    // the last row's locale would otherwise carry over into later tests.
    unsetenv("LC_ALL"), unsetenv("LC_CTYPE"), unsetenv("LANG");
}

TEST(Layout, SurrogatesBecomeReplacementCharacters) {
    auto f = Font0()->Face(20, 20);
    const std::u32string bad = {U'a', static_cast<char32_t>(0xD800), static_cast<char32_t>(0x110000)};
    // Each invalid value is replaced by exactly one U+FFFD, so three code points still give three
    // items with bidi, shaping and features all on.
    const Line l = Layout(*f, bad, 0, true, true, true);
    EXPECT_EQ(l.items.size(), 3u);
    const Line p = Layout(*f, bad, 0, false, false, false);
    // Plain items keep the code point, which lets the replacement itself be checked here.
    EXPECT_EQ(p.items[1].r, 0xFFFDu);
}

}  // namespace
}  // namespace zpl::font

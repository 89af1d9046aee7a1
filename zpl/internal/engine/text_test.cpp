// Text fields through the rendering interface: equivalent jobs give identical bitmaps, geometry of
// lines, blocks and boxes, readability of the built-in fonts, and a label a person can look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/internal/font/layout.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

std::shared_ptr<zpl::Printer> textPrinter(zpl::Options o = {}) {
    auto p = zpl::NewPrinter(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : nullptr;
}

using testdata::render;

Bitmap one(std::string_view job) {
    auto r = render(job);
    EXPECT_EQ(r.labels.size(), 1u) << job;
    return r.labels.empty() ? Bitmap{} : r.labels[0];
}

struct Ink {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;  // inclusive
    int64_t n = 0;
};
Ink ink(const Bitmap& b) {
    Ink k;
    b.eachBlack([&](int64_t x, int64_t y) {
        k.x0 = std::min(k.x0, x);
        k.y0 = std::min(k.y0, y);
        k.x1 = std::max(k.x1, x);
        k.y1 = std::max(k.y1, y);
        ++k.n;
    });
    return k;
}

bool same(const Bitmap& a, const Bitmap& b) { return a.W == b.W && a.H == b.H && a.Pix == b.Pix; }

std::string wrapJob(std::string_view body) { return "^XA" + std::string(body) + "^XZ"; }

font::FacePtr fontA(int64_t h, int64_t w) { return font::BitmapFont('A', 8)->Face(h, w); }
font::FacePtr font0(int64_t h, int64_t w) {
    font::builtins();
    return font::Font0()->Face(h, w);
}
int64_t width(const font::FacePtr& f, std::u32string_view t) { return runeWidth(*f, t, 0); }

TEST(TextFields, EquivalentJobsDrawTheSameBits) {
    const int64_t a18 = fontA(18, 10)->Advance('A');
    // A block just wide enough for "AB", and the offsets its justifications give.
    const int64_t wAB = width(fontA(18, 10), U"AB");
    struct Case {
        std::string name, a, b;
    };
    const std::vector<Case> cases = {
        {"reverse", "^FO50,50^A0N,30^FPR^FDABC^FS", "^FO50,50^A0N,30^FDCBA^FS"},
        {"hex escape", "^FO50,50^A0N,30^FH^FD_41^FS", "^FO50,50^A0N,30^FDA^FS"},
        {"^FN data in a stored field", "^DFR:T.ZPL^FS^FO50,50^A0N,30^FN1^FS^XZ^XA^XFR:T.ZPL^FS^FN1^FDHello^FS",
         "^FO50,50^A0N,30^FDHello^FS"},
        {"symbols", "^FO50,50^GSN,40,30^FDABC^FS",
         base::format("^FO50,50^GSN,40,30^FDA^FS^FO%d,50^GSN,40,30^FDB^FS^FO%d,50^GSN,40,30^FDC^FS",
                      50 + font::SymbolFace(40, 30)->Advance('A'),
                      50 + font::SymbolFace(40, 30)->Advance('A') + font::SymbolFace(40, 30)->Advance('B'))},
        {"national set", "^CI2^FO50,50^A0N,30^FD#^FS", "^CI28^FO50,50^A0N,30^FD\xC2\xA3^FS"},
        {"missing font", "^FO50,50^A@N,30,30,E:MYFONT.FNT^FDHello^FS", "^FO50,50^A0N,30,30^FDHello^FS"},
        {"^FT chaining", "^FT50,100^A0N,30^FDAB^FS^FT^A0N,30^FDCD^FS",
         base::format("^FT50,100^A0N,30^FDAB^FS^FT%d,100^A0N,30^FDCD^FS", 50 + width(font0(30, 30), U"AB"))},
        {"^FT chaining with a gap", "^FT50,100^A0N,30^FPH,4^FDAB^FS^FT^A0N,30^FDCD^FS",
         base::format("^FT50,100^A0N,30^FPH,4^FDAB^FS^FT%d,100^A0N,30^FDCD^FS",
                      50 + runeWidth(*font0(30, 30), U"AB", 4) + 4)},
        {"^FT chaining turned", "^FWR^FT100,50^A0,30^FDAB^FS^FT^A0,30^FDCD^FS",
         base::format("^FWR^FT100,50^A0,30^FDAB^FS^FT100,%d^A0,30^FDCD^FS", 50 + width(font0(30, 30), U"AB"))},
        {"vertical advance", "^FT50,100^A0N,20^FPV,5^FDABC^FS^FT^A0N,20^FDX^FS",
         "^FT50,100^A0N,20^FPV,5^FDABC^FS^FT50,175^A0N,20^FDX^FS"},
        {"vertical stacking", "^FO50,50^AAN,18,10^FPV^FDAB^FS",
         "^FO50,50^AAN,18,10^FDA^FS^FO50,68^AAN,18,10^FDB^FS"},
        {"block overprints its last row", "^FO40,40^AAN,18,10^FB60,2^FDAAAA BBBB CCCC DDDD^FS",
         "^FO40,40^AAN,18,10^FB60,2^FDAAAA^FS^FO40,40^AAN,18,10^FB60,2^FD\\&BBBB^FS"
         "^FO40,40^AAN,18,10^FB60,2^FD\\&CCCC^FS^FO40,40^AAN,18,10^FB60,2^FD\\&DDDD^FS"},
        {"block centre", base::format("^FO40,40^AAN,18,10^FB%d,1,0,C^FDAB^FS", wAB + 7),
         "^FO43,40^AAN,18,10^FB100,1,0,L^FDAB^FS"},
        {"block right", base::format("^FO40,40^AAN,18,10^FB%d,1,0,R^FDAB^FS", wAB + 7),
         "^FO47,40^AAN,18,10^FB100,1,0,L^FDAB^FS"},
        {"block hanging indent", "^FO40,40^AAN,18,10^FB60,3,0,L,20^FDAAAA BBB\\&CCC^FS",
         "^FO40,40^AAN,18,10^FDAAAA^FS^FO60,58^AAN,18,10^FDBBB^FS^FO60,76^AAN,18,10^FDCCC^FS"},
        {"block line spacing", "^FO40,40^AAN,18,10^FB60,2,6^FDAAAA BBBB^FS",
         "^FO40,40^AAN,18,10^FDAAAA^FS^FO40,64^AAN,18,10^FDBBBB^FS"},
        {"block escapes", "^FO40,40^AAN,18,10^FB400,1^FDa\\(x)b\\\\c\\d\\^FS",
         "^FO40,40^AAN,18,10^FDa-b\\c\\d\\^FS"},
        {"block reversed before wrapping", "^FO40,40^AAN,18,10^FB50,2^FPR^FDAB CD^FS",
         "^FO40,40^AAN,18,10^FDDC^FS^FO40,58^AAN,18,10^FDBA^FS"},
        {"hyphenated word", "^FO40,40^AAN,18,10^FB60,3^FDABCDEFGHIJ^FS",
         "^FO40,40^AAN,18,10^FDABCD-^FS^FO40,58^AAN,18,10^FDEFGH-^FS^FO40,76^AAN,18,10^FDIJ^FS"},
        {"justified", "^FO40,40^AAN,18,10^FB101,2,0,J^FDA B C DDDDD^FS",
         base::format("^FO40,40^AAN,18,10^FDA^FS^FO%d,40^AAN,18,10^FDB^FS^FO%d,40^AAN,18,10^FDC^FS"
                      "^FO40,58^AAN,18,10^FDDDDDD^FS",
                      40 + 2 * a18 + (101 - 5 * a18) / 2, 40 + 4 * a18 + (101 - 5 * a18))},
        {"justified before an empty line", "^FO40,40^AAN,18,10^FB100,3,0,J^FDA B C\\&\\&D^FS",
         "^FO40,40^AAN,18,10^FB100,3,0,L^FDA B C\\&\\&D^FS"},
    };
    for (const auto& c : cases) {
        const Bitmap a = one(wrapJob(c.a)), b = one(wrapJob(c.b));
        EXPECT_GT(ink(a).n, 0) << c.name;
        EXPECT_TRUE(same(a, b)) << c.name << ": " << c.a << " against " << c.b;
    }
}

TEST(TextFields, EmptyBlocksAndFaults) {
    EXPECT_EQ(ink(one("^XA^FO50,50^A0N,30^FB0^FDHELLO^FS^XZ")).n, 0);
    // A zero-width block leaves the ^FT position where the earlier field put it.
    EXPECT_TRUE(same(one("^XA^FT50,100^A0N,30^FDAB^FS^FT^FB0^FDxx^FS^FT^A0N,30^FDCD^FS^XZ"),
                     one("^XA^FT50,100^A0N,30^FDAB^FS^FT^A0N,30^FDCD^FS^XZ")));
    auto r = render("^XA^FO50,50^A@N,30,30,E:MYFONT.FNT^FDHello^FS^FO50,90^A@N,30,30,E:ARIAL.TTF^FDx^FS^XZ");
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"^A@ at byte 0: font E:MYFONT.FNT not found; using font 0"}));
    r = render("^XA^SEE:JIS.DAT^XZ");
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"^SE at byte 3: encoding table E:JIS.DAT not found"}));
}

TEST(TextFields, FixedCellGlyphStaysInItsCell) {
    // Font A unscaled: every glyph inside its 5 x 9 cell whatever the character.
    for (std::string ch : {"W", "M", "@", "g", "#", "Q", "|", "_"}) {
        const Ink k = ink(one("^XA^FO100,100^AAN^FD" + ch + "^FS^XZ"));
        ASSERT_GT(k.n, 0) << ch;
        EXPECT_GE(k.x0, 100) << ch;
        EXPECT_LE(k.x1, 104) << ch;
        EXPECT_GE(k.y0, 100) << ch;
        EXPECT_LE(k.y1, 108) << ch;
    }
}

TEST(TextFields, ReadableLines) {
    struct Case {
        std::string name, sel;
        font::FacePtr face;
    };
    const Case cases[] = {
        {"font 0", "^A0N,30,30", font0(30, 30)},
        {"font A", "^AAN,36,20", fontA(36, 20)},
    };
    for (const auto& c : cases) {
        const Ink k = ink(one("^XA^FT100,200" + c.sel + "^FDHELLO WORLD^FS^XZ"));
        const int64_t adv = width(c.face, U"HELLO WORLD"), asc = c.face->Ascent();
        // Capitals sit on the baseline and reach close to the ascent; the ink spans the advance.
        EXPECT_GE(k.x0, 100) << c.name;
        EXPECT_LE(k.x0, 100 + adv / 20) << c.name;
        EXPECT_LE(k.x1, 100 + adv) << c.name;
        EXPECT_GE(k.x1, 100 + adv - adv / 10) << c.name;
        EXPECT_GE(k.y1, 199 - 1) << c.name;
        EXPECT_LE(k.y1, 199) << c.name;
        EXPECT_LE(k.y0, 200 - asc * 6 / 10) << c.name;
        EXPECT_GE(k.y0, 200 - asc) << c.name;
    }
}

TEST(TextFields, TextBoxDropsRowsThatDoNotFit) {
    const auto face = font0(24, 24);
    ASSERT_EQ(font::TextBlockLineHeight(*face), 30);
    const int64_t w = width(face, U"MM") + 1;
    auto box = [&](std::string_view text) {
        return one(base::format("^XA^FO50,50^A0N,24^TB,%d,100^FD%s^FS^XZ", w, text));
    };
    const Bitmap three = box("MM MM MM"), five = box("MM MM MM MM MM"), two = box("MM MM");
    EXPECT_TRUE(same(three, five));
    EXPECT_FALSE(same(three, two));
    // No hyphen in a box: a long word is cut into plain pieces.
    EXPECT_TRUE(same(box("MMMM"), box("MM MM")));
    // The box's own orientation wins over the font's.
    EXPECT_TRUE(same(one(base::format("^XA^FO50,50^A0R,24^TBN,%d,100^FDMM MM^FS^XZ", w)), two));
}

TEST(TextFields, CopiesChainAfterSerialNumbers) {
    zpl::Options o;
    o.ExpandCopies = true;
    auto r = render("^XA^PQ3^FT50,100^A0N,30^SN08,1^FS^FT^A0N,30^FD units^FS^XZ", o);
    ASSERT_EQ(r.labels.size(), 3u);
    const char* numbers[] = {" 8", " 9", "10"};
    for (int i = 0; i < 3; ++i) {
        const Bitmap want = one(base::format("^XA^FT50,100^A0N,30^FD%s^FS^FT^A0N,30^FD units^FS^XZ", numbers[i]));
        EXPECT_TRUE(same(r.labels[static_cast<size_t>(i)], want)) << "copy " << i;
    }
}

TEST(TextFields, HugeWordWrapsInLinearTime) {
    // One 100 KB word in narrow blocks and boxes draws.
    const std::string word(100000, 'W');
    for (std::string body : {"^FO10,10^AAN^FB30,3^FD", "^FO10,10^A0N,20^FB30,3^FD", "^FO10,10^A0N,20^TB,30,200^FD",
                             "^FO10,10^AAN^TB,12,90^FD"}) {
        const Bitmap b = one("^XA" + body + word + "^FS^XZ");
        EXPECT_GT(ink(b).n, 0) << body;
    }
    // Wrapping it measures characters in proportion to its length: counted for a word of n and
    // of 4n characters, in a block (additive widths, every line kept) and in a box whose lines are
    // measured whole (a few lines kept). Cutting lines off one by one by measuring the rest of the
    // word each time would be 16 times the work.
    struct Case {
        bool additive;
        bool hyphenate;
        size_t maxLines;
    };
    for (const Case c : {Case{true, true, SIZE_MAX}, Case{true, false, 10}, Case{false, false, 10}}) {
        auto work = [&](size_t n) {
            int64_t measured = 0;
            lineMeasure m;
            m.width = [&](std::u32string_view t) {
                measured += static_cast<int64_t>(t.size());
                return static_cast<int64_t>(t.size()) * 10;
            };
            if (c.additive) m.step = [&](char32_t) {
                ++measured;
                return int64_t{10};
            };
            const auto lines = wrap(m, std::u32string(n, U'W'), 300, 0, c.hyphenate, c.maxLines);
            EXPECT_GE(lines.size(), std::min(c.maxLines, n / 30)) << c.additive << " " << n;
            return measured;
        };
        const int64_t small = work(25000), large = work(100000);
        EXPECT_GT(small, 0);
        EXPECT_LE(large, 5 * small) << "additive " << c.additive << ": " << small << " then " << large;
    }
}

TEST(TextFields, LongLinesDrawAsIfDecodedWhole) {
    // Lines of hundreds of kilobytes, measured piece by piece under ^CI0 and ^CI28, against the
    // same characters under windows-1252, which is decoded whole: the same labels and warnings,
    // whether the budget refuses the line's mask or admits it.
    struct Case {
        std::string field;  // up to the data
        std::string latin, same;  // the data as ^CI0 or ^CI28 bytes, and as windows-1252 bytes
        int ci;
    };
    const std::string refused(300000, 'W'), admitted(70000, 'i');
    std::string utf8, cp1252(150000, '\xE9');
    for (int i = 0; i < 150000; ++i) utf8 += "\xC3\xA9";
    const Case cases[] = {
        {"^FO20,200^A0N,30", refused, refused, 0},
        {"^FT20,200^A0R,30", refused, refused, 0},
        {"^FT700,900^A0I,30", refused, refused, 0},
        {"^FO20,200^A0B,30^FPV,2", refused, refused, 0},
        {"^FO20,200^A0N,30^FPR,3", refused, refused, 0},
        {"^FO20,200^AAN", refused, refused, 0},
        {"^FO20,200^A0N,30", utf8, cp1252, 28},
        {"^FO20,200^AAN,9,5", admitted, admitted, 0},
        {"^FO20,200^A0N,12,6^FPV", admitted, admitted, 0},
    };
    for (const auto& c : cases) {
        auto job = [&](int ci, const std::string& data) {
            // Two digits, so that both jobs name their commands at the same offsets.
            return base::format("^XA^CI%02d", ci) + "^FO10,10^GB200,100,50^FS" + c.field + "^FD" + data +
                   "^FS^FT^FDnext^FS^FO300,40^A0N,40^FDafter^FS^XZ";
        };
        const testdata::Rendered piecewise = render(job(c.ci, c.latin)), whole = render(job(27, c.same));
        // The commands after data of another length stand elsewhere: their warnings are compared
        // without the offset.
        auto unplaced = [](std::vector<std::string> ws) {
            for (auto& w : ws) {
                const size_t at = w.find(" at byte "), colon = w.find(':', at);
                if (at != std::string::npos && colon != std::string::npos) w.erase(at, colon - at);
            }
            return ws;
        };
        EXPECT_EQ(unplaced(piecewise.warnings), unplaced(whole.warnings)) << c.field;
        ASSERT_EQ(piecewise.labels.size(), 1u) << c.field;
        EXPECT_TRUE(piecewise.labels == whole.labels) << c.field;
        EXPECT_GT(testdata::black(piecewise.labels[0]), 0) << c.field;
    }
}

TEST(TextFields, BudgetCountsWhatIsDrawnAndSaysWhatIsNot) {
    // A block of 9,999 lines with one line of text draws that line; its place is that of the
    // whole block, as a block whose text fills every line shows in any orientation.
    const std::string filled = "hello world" + [] {
        std::string s;
        for (int k = 0; k < 40; ++k) s += "\\&";
        return s;
    }();
    for (std::string o : {"N", "R", "I", "B"}) {
        const std::string field = "^FO20,20^A0" + o + ",20,20^FB300,30,0,L^FD";
        EXPECT_TRUE(same(one(wrapJob(field + "hello world^FS")), one(wrapJob(field + filled + "^FS")))) << o;
    }
    auto big = render("^XA^FO20,20^A0N,20,20^FB770,9999,0,L^FDhello world^FS^XZ");
    EXPECT_TRUE(big.warnings.empty());
    ASSERT_EQ(big.labels.size(), 1u);
    EXPECT_GT(ink(big.labels[0]).n, 0);
    EXPECT_TRUE(same(big.labels[0], one("^XA^FO20,20^A0N,20,20^FB770,1,0,L^FDhello world^FS^XZ")));

    // A line one character too wide for the pixel budget is not drawn, and the job says so.
    auto wide = [](size_t n) { return render("^XA^FO10,10^A0N,30,30^FD" + std::string(n, 'x') + "^FS^XZ"); };
    auto fits = wide(80657);
    EXPECT_TRUE(fits.warnings.empty());
    ASSERT_EQ(fits.labels.size(), 1u);
    EXPECT_GT(ink(fits.labels[0]).n, 0);
    auto over = wide(80658);
    EXPECT_EQ(over.warnings, std::vector<std::string>{"^FD at byte 21: text larger than 67108864 dots not drawn"});
    ASSERT_EQ(over.labels.size(), 1u);
    EXPECT_EQ(ink(over.labels[0]).n, 0);
    // So are blocks, text boxes and ^FV or serial fields, each under its own command.
    struct Case {
        std::string job, want;
    };
    const Case cases[] = {
        {"^XA^FO10,10^A0N,100,100^FB2438,9999^FD" + std::string(20000, 'W') + "^FS^XZ",
         "^FD at byte 35: text larger than 67108864 dots not drawn"},
        {"^XA^FO10,10^A0N,30,30^FV" + std::string(80658, 'x') + "^FS^XZ",
         "^FV at byte 21: text larger than 67108864 dots not drawn"},
        {"^XA^FO10,10^A0N,30,30^SN" + std::string(80658, '1') + "^FS^XZ",
         "^SN at byte 21: text larger than 67108864 dots not drawn"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.job).warnings, std::vector<std::string>{c.want}) << c.want;
}

TEST(TextFields, HostileSizesRenderWithinBounds) {
    const char* bodies[] = {
        "^FO10,10^A0N,30^FPV,9223372036854775807^FDABC^FS",
        "^FO10,10^AAN^FPV,4611686018427387904^FDABC^FS",
        "^FO10,10^A0N,30^FPH,9223372036854775000^FDABC^FS",
        "^FT^A0N,30^FPH,9223372036854775000^FDABC^FS^FT^FDD^FS^FT^FDE^FS",
        "^FO10,10^A0N,30^FB100,3^FPH,9223372036854775000^FDABC DEF^FS",
        "^FO10,10^AAN^FB100,3,0,J^FPH,4611686018427387904^FDA B C D^FS",
        "^FO10,10^A0N,30^FB100,3,0,L,-9223372036854775807^FDAA BB CC DD^FS",
        "^FO10,10^A0N,30^FB100,3,0,C,9223372036854775807^FDAA BB CC DD^FS",
        "^FO10,10^A0N,30^FB100,3,0,R,-9223372036854775807^FDAA BB CC DD^FS",
        "^FO10,10^A0N,30^FB100,9999,-9999^FDAA BB CC DD EE FF^FS",
        "^FO10,10^A0N,30^FB2438,9999,2438^FDAA^FS",
        "^FO10,10^A0N,30^TBN,2438,2438^FDAA BB CC^FS",
        "^FO10,10^A0N,30^TBN,10,10^FPH,9223372036854775000^FDAA BB CC^FS",
        "^FO10,10^A0N,99999,99999^FDW^FS",
        "^FO10,10^GSN,99999,99999^FDABC^FS",
        "^FO-9223372036854775807,10^A0N,30^FDABC^FS",
    };
    for (const char* body : bodies) {
        auto r = textPrinter()->Render(wrapJob(body));
        EXPECT_TRUE(r.Err) << body;
        EXPECT_EQ(r.Images.size(), 1u) << body;
    }
}

TEST(TextFields, SavesALabelAPersonCanOpen) {
    const std::string job =
        "^XA^CF0,40"
        "^FO60,60^FDNormal N^FS"
        "^FO700,60^A0R,40^FDTurned R^FS"
        "^FO500,700^A0I,40^FDInverted I^FS"
        "^FO60,700^A0B,40^FDBottom-up B^FS"
        "^FO150,300^A0N,30^FB500,4,4,C^FDA field block of several lines, centred, wrapping at "
        "five hundred dots.\\&Second paragraph.^FS"
        "^FO150,500^AAN,27,15^FB500,2,0,J^FDFont A justified in a block of two rows^FS"
        "^XZ";
    auto r = textPrinter()->RenderPNG(job);
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.PNGs.size(), 1u);
    const std::filesystem::path dir = std::filesystem::path(OST_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    const auto path = dir / "text_orientations.png";
    std::ofstream(path, std::ios::binary) << r.PNGs[0];
    ASSERT_GT(std::filesystem::file_size(path), 100u);
    EXPECT_EQ(r.PNGs[0].substr(1, 3), "PNG");
}

// ---- wrap ----

TEST(Wrap, Lines) {
    // Every character one step of 10 (a space too), so widths are 10 per character.
    lineMeasure m;
    m.width = [](std::u32string_view t) { return static_cast<int64_t>(t.size()) * 10; };
    m.step = [](char32_t) { return int64_t{10}; };
    lineMeasure shaped;  // the same widths, measured whole
    shaped.width = m.width;
    struct Case {
        std::u32string text;
        int64_t limit, indent;
        bool hyph;
        std::vector<std::u32string> want;
    };
    const Case cases[] = {
        {U"aa bb cc", 50, 0, true, {U"aa bb", U"cc"}},
        {U"  aa \t  bb  ", 100, 0, true, {U"aa bb"}},
        {U"aa\n\nbb\n", 100, 0, true, {U"aa", U"", U"bb", U""}},
        {U"   ", 100, 0, true, {U""}},
        {U"abcdefgh", 50, 0, true, {U"abcd-", U"efgh"}},
        {U"abcdefgh", 50, 0, false, {U"abcde", U"fgh"}},
        {U"abc", 5, 0, true, {U"a-", U"b-", U"c"}},  // nothing fits: single characters
        {U"aaaa bbbb cccc", 60, 20, true, {U"aaaa", U"bbbb", U"cccc"}},
        {U"aaaaaa bb", 60, 20, true, {U"aaaaaa", U"bb"}},
        {U"aaaaaa bbbbb", 60, 20, true, {U"aaaaaa", U"bbb-", U"bb"}},
        {U"x\u3000y\u00A0z", 100, 0, true, {U"x y z"}},  // any Unicode white space separates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap(m, c.text, c.limit, c.indent, c.hyph), c.want);
        EXPECT_EQ(wrap(shaped, c.text, c.limit, c.indent, c.hyph), c.want);
    }
    EXPECT_EQ(wrap(m, U"aa bb cc dd", 20, 0, true, 2), (std::vector<std::u32string>{U"aa", U"bb"}));
    EXPECT_TRUE(wrap(m, U"aa", 20, 0, true, 0).empty());
}

TEST(Wrap, NegativeStepsScanEveryPrefix) {
    // A glyph with a negative advance breaks the monotone widths the binary search relies on.
    lineMeasure m;
    m.step = [](char32_t r) { return r == U'n' ? int64_t{-30} : r == U'b' ? int64_t{100} : int64_t{10}; };
    m.width = [&](std::u32string_view t) {
        int64_t s = 0;
        for (char32_t r : t) s += m.step(r);
        return s;
    };
    EXPECT_EQ(wrap(m, U"aaaaaaan", 40, 0, false), (std::vector<std::u32string>{U"aaaaaaan"}));
    EXPECT_EQ(wrap(m, U"aaaaanaaaaa", 40, 0, false), (std::vector<std::u32string>{U"aaaaanaa", U"aaa"}));
    // Two characters do not fit, ten do.
    EXPECT_EQ(wrap(m, U"abnnnnaaaab", 40, 0, false), (std::vector<std::u32string>{U"abnnnnaaaa", U"b"}));
}

TEST(TextHelpers, EscapesReverseAndWidth) {
    EXPECT_EQ(fbEscapes(U"a\\&b\\(x)c\\\\d\\e\\(xy\\"), U"a\nb-c\\d\\e\\(xy\\");
    EXPECT_EQ(reverseRunes(U"ab\u00E9"), U"\u00E9ba");
    const auto f = fontA(9, 5);
    EXPECT_EQ(runeWidth(*f, U"", 3), 0);
    EXPECT_EQ(runeWidth(*f, U"abc", 3), 3 * f->Advance('a') + 6);
}

}  // namespace
}  // namespace zpl::engine

// Interpretation lines of the linear and postal shapes, measured on the shapes themselves.
#include <gtest/gtest.h>

#include <fstream>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/barcode/postal/postal.h"
#include "zpl/internal/barcode/upcean/upcean.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/font.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

struct LinearFixture {
    std::unique_ptr<Printer> pr;
    std::optional<format> f;
    fieldState st;
    field fld = newField();

    explicit LinearFixture(int64_t dpmm = 8, bool half = false) {
        pr = std::move(*Printer::New(Options{.DPMM = dpmm}));
        pr->p.halfDense = half;
        f.emplace(pr->newFormat(0, 0, nullptr));
    }
};

// Rows [from, to) of column x that are black.
std::pair<int64_t, int64_t> blackRun(const Bitmap& b, int64_t x) {
    int64_t from = -1, to = -1;
    for (int64_t y = 0; y < b.H; ++y) {
        if (b.Get(x, y)) {
            if (from < 0) from = y;
            to = y + 1;
        } else if (from >= 0) {
            break;
        }
    }
    return {from, to};
}

bool anyBlack(const Bitmap& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            if (b.Get(x, y)) return true;
    return false;
}

TEST(InterpretationLines, EAN13GuardsAndDigitCells) {
    struct Case {
        bool half;
        int64_t guardExt;
    };
    for (const Case c : {Case{false, 20}, Case{true, 10}}) {
        LinearFixture fx(8, c.half);
        fx.st.by.module = 2;
        const auto lin = *barcode::upcean::EncodeEAN13("590123412345");
        const shape sh = fx.f->linearShape(fx.fld, 100, true, false, 1, fx.st, lin);
        const Bitmap& m = *sh.mask;
        const int64_t x0 = sh.box.Min.X;
        EXPECT_GT(x0, 0);  // the leading digit stands left of the bars
        EXPECT_EQ(sh.box.Max.X - x0, 190);
        EXPECT_EQ(sh.box.Max.Y - sh.box.Min.Y, 100 + c.guardExt);
        EXPECT_EQ(sh.anchor, (Point{x0, 100}));
        // Start guard bar at module 0, first data bar of digit 2 (parity L of "9": 3112 -> bar at module 6).
        EXPECT_EQ(blackRun(m, x0), (std::pair<int64_t, int64_t>{0, 100 + c.guardExt}));
        EXPECT_EQ(blackRun(m, x0 + 2 * 6), (std::pair<int64_t, int64_t>{0, 100}));
        // Digit cells begin at row 101: the leading digit has no ink above it.
        EXPECT_FALSE(anyBlack(m, 0, 0, x0, 101));
        EXPECT_TRUE(anyBlack(m, 0, 101, x0, m.H));
        // The guard bars run down between the digit groups: the centre guard's space at
        // module 47 stays white, its bar at module 48 reaches the guard length.
        EXPECT_FALSE(anyBlack(m, x0 + 2 * 47, 0, x0 + 2 * 48, m.H));
        EXPECT_EQ(blackRun(m, x0 + 2 * 48), (std::pair<int64_t, int64_t>{0, 100 + c.guardExt}));
        EXPECT_TRUE(anyBlack(m, x0 + 2 * 10, 101, x0 + 2 * 40, m.H));
    }
    // Without the line: one bar height and no text band.
    LinearFixture fx;
    const shape off = fx.f->linearShape(fx.fld, 100, false, false, 1, fx.st, *barcode::upcean::EncodeEAN13("1"));
    EXPECT_EQ(off.mask->H, 100);
    EXPECT_EQ(off.mask->W, 190);
}

TEST(InterpretationLines, DigitFontByDensityAndModule) {
    // Below the density's small-module threshold the digits are font A scaled 1.2 x module, from
    // it on font E at 8 dots/mm with an ascent of about 8.67 modules; the text band shows which.
    struct Case {
        int64_t dpmm;
        bool half;
        int64_t module;
        char font;
    };
    const Case cases[] = {
        {8, false, 2, 'A'}, {8, false, 3, 'E'}, {12, false, 4, 'A'}, {12, false, 5, 'E'},
        {6, false, 1, 'A'}, {6, false, 2, 'E'}, {8, true, 1, 'E'},  // half density: 4 dots/mm has no threshold
    };
    for (const auto& c : cases) {
        LinearFixture fx(c.dpmm, c.half);
        fx.st.by.module = c.module;
        const int64_t density = c.half ? std::max<int64_t>(c.dpmm / 2, 3) : c.dpmm;
        const auto* spec = c.font == 'A' ? font::BitmapFont('A', density) : font::BitmapFont('E', 8);
        const double scale = c.font == 'A' ? 1.2 * static_cast<double>(c.module)
                                           : 8.67 * static_cast<double>(c.module) / static_cast<double>(spec->Ascent);
        const int64_t small = font::BitmapFont('A', density)->Face(9 * c.module, 5 * c.module)->Height();
        const int64_t gh = std::max(spec->ScaledFace(scale, scale)->cell().second, small);
        const shape sh = fx.f->linearShape(fx.fld, 100, true, false, 1, fx.st, *barcode::upcean::EncodeUPCA("1", true));
        const int64_t ext = density * 20 / 8;
        EXPECT_EQ(sh.mask->H, std::max(100 + ext, 101 + gh)) << c.dpmm << " " << c.module;
    }
}

TEST(InterpretationLines, RasterSizesAtModuleTwo) {
    struct Case {
        std::string name;
        barcode::Linear lin;
        int64_t barsW;
    };
    const Case cases[] = {
        {"ean13", *barcode::upcean::EncodeEAN13("590123412345"), 190},
        {"ean8", *barcode::upcean::EncodeEAN8("9638507"), 134},
        {"upca", *barcode::upcean::EncodeUPCA("03600029145", true), 190},
        {"upce", *barcode::upcean::EncodeUPCE("01234500007", true), 102},
        {"ean5", *barcode::upcean::EncodeAddOn("52495"), 94},
    };
    for (const auto& c : cases) {
        LinearFixture fx;
        const shape sh = fx.f->linearShape(fx.fld, 100, true, false, 1, fx.st, c.lin);
        EXPECT_EQ(sh.box.Max.X - sh.box.Min.X, c.barsW) << c.name;
        // Guard bars 20 dots longer at 8 dots/mm; add-ons have none.
        const int64_t ext = c.name == "ean5" ? 0 : 20;
        EXPECT_EQ(sh.box.Max.Y - sh.box.Min.Y, 100 + ext) << c.name;
        EXPECT_GE(sh.mask->H, 100 + ext) << c.name;
    }
    // The add-on prints its digits above when asked: the bars move down, the box with them.
    LinearFixture fx;
    const shape above = fx.f->linearShape(fx.fld, 100, true, true, 1, fx.st, *barcode::upcean::EncodeAddOn("12"));
    EXPECT_GT(above.box.Min.Y, 0);
    EXPECT_EQ(above.box.Max.Y, above.mask->H);
    EXPECT_TRUE(anyBlack(*above.mask, 0, 0, above.mask->W, above.box.Min.Y));
}

TEST(InterpretationLines, GS1TextInScalableFontFitted) {
    LinearFixture fx;
    const auto lin = *barcode::code128::Encode("(01)12345678901231", 3, false);
    const shape sh = fx.f->linearShape(fx.fld, 50, true, false, 2, fx.st, lin);
    const int64_t total = lin.Width(0) * 2;
    // Font 0 at 16 modules; its parentheses reach 3 rows above the ascent, and the band grows by
    // them so that the 5 blank rows under the bars stay blank.
    EXPECT_EQ(sh.mask->H, 50 + 5 + 3 + 32);
    EXPECT_EQ(sh.box, (Rect{{0, 0}, {total, 50}}));
    // The text spans about 95 % of the bars, centred.
    int64_t minX = INT64_MAX, maxX = -1;
    for (int64_t y = 55; y < sh.mask->H; ++y)
        for (int64_t x = 0; x < sh.mask->W; ++x)
            if (sh.mask->Get(x, y)) minX = std::min(minX, x), maxX = std::max(maxX, x);
    // The advances span about 95 %; the ink a little less (side bearings).
    EXPECT_GT(maxX - minX, total * 80 / 100);
    EXPECT_LE(maxX - minX, total * 95 / 100);
    EXPECT_NEAR(static_cast<double>(minX), static_cast<double>(total - maxX), 12.0);
}

// GS1-128 lettering in font 0 keeps its 5 blank rows to the bars at every module width, below
// and above them, and the symbol still decodes.
TEST(InterpretationLines, GS1LetteringClearOfTheBarsAtEveryModule) {
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (int m = 1; m <= 10; ++m) {
        for (bool above : {false, true}) {
            const std::string job = "^XA^PW2400^LL800^BY" + std::to_string(m) + "^FO100,300^BCN,100,Y," +
                                    (above ? "Y" : "N") + ",N,D^FD(01)12345678901231^FS^XZ";
            auto r = (*p)->Render(job);
            ASSERT_TRUE(r.Err) << job;
            ASSERT_EQ(r.Images.size(), 1u) << job;
            const Bitmap& b = r.Images[0].Bitmap();
            // The start character's first bar: the bars fill rows 300 to 399.
            EXPECT_EQ(blackRun(b, 100), (std::pair<int64_t, int64_t>{300, 400})) << job;
            int64_t inkTop = -1, inkBottom = -1;  // the text's rows
            for (int64_t y = 0; y < b.H; ++y) {
                if (y >= 300 && y < 400) continue;
                if (anyBlack(b, 0, y, b.W, y + 1)) {
                    if (inkTop < 0) inkTop = y;
                    inkBottom = y + 1;
                }
            }
            ASSERT_GE(inkTop, 0) << job;
            if (above) {
                EXPECT_LT(inkTop, 300) << job;
                EXPECT_GE(300 - inkBottom, 5) << job;
                EXPECT_LE(300 - inkBottom, 5 + m) << job;
            } else {
                EXPECT_EQ(inkTop - 400, 5) << job;
            }
            auto g = barcode::testutil::greyOf(b);
            ZXing::DecodeHints h;
            h.setFormats(ZXing::BarcodeFormat::Code128);
            h.setTryHarder(true);
            const auto res = barcode::testutil::read(g, h);
            ASSERT_TRUE(res.isValid()) << job;
            EXPECT_EQ(res.text(), "0112345678901231") << job;
        }
    }
}

// A linear symbol wider than any bitmap may be is not drawn, and the job says so once, whether or
// not it carries an interpretation line.
TEST(InterpretationLines, SymbolsBeyondThePixelBudgetWarnWithTheirText) {
    struct Case {
        std::string cmd, data;
    };
    const Case cases[] = {
        {"^BCN,100,Y,N,N", std::string(1 << 20, 'A')},  // a megabyte of Code 128
        {"^BCN,100,Y,Y,N", std::string(200000, 'A')},  // its line above
        {"^BCN,100,Y,N,N,D", "(01)" + std::string(200000, '1')},
        {"^B3N,N,100,Y,N", std::string(100000, 'A')},
        {"^BAN,100,Y,N", std::string(100000, 'A')},
        {"^BKN,N,100,Y,N", std::string(100000, '1')},
        {"^BMN,B,100,Y,N", std::string(100000, '1')},
        {"^B2N,100,Y,N", std::string(200000, '1')},
        {"^BPN,N,100,Y,N", std::string(100000, 'A')},
    };
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        auto r = (*p)->Render("^XA^FO10,10" + c.cmd + "^FD" + c.data + "^FS^XZ");
        ASSERT_TRUE(r.Err) << c.cmd;
        std::vector<std::string> texts;
        for (const auto& w : r.Warnings) texts.push_back(w.String());
        EXPECT_EQ(texts, std::vector<std::string>{c.cmd.substr(0, 3) + " at byte 11: symbol larger than 67108864 dots not drawn"})
            << c.cmd;
    }
}

TEST(InterpretationLines, PlainAboveBelowAndSelectedFont) {
    LinearFixture fx;
    const auto lin = *barcode::code128::Encode("ABC", 0, false);
    const int64_t total = lin.Width(0) * 2;
    const shape below = fx.f->linearShape(fx.fld, 40, true, false, 0, fx.st, lin);
    EXPECT_EQ(below.box, (Rect{{0, 0}, {total, 40}}));
    EXPECT_FALSE(anyBlack(*below.mask, 0, 40, below.mask->W, 45));  // 5 blank rows
    EXPECT_TRUE(anyBlack(*below.mask, 0, 45, below.mask->W, below.mask->H));
    const shape above = fx.f->linearShape(fx.fld, 40, true, true, 0, fx.st, lin);
    EXPECT_EQ(above.box.Min.Y, above.mask->H - 40);
    EXPECT_EQ(above.anchor, (Point{0, above.mask->H}));

    // An ^A font: not centred, the text starts at the bars' left edge.
    field sel = newField();
    sel.font = fontSel{.name = '0', .h = 30, .w = 30};
    const shape a0 = fx.f->linearShape(sel, 40, true, false, 0, fx.st, lin);
    EXPECT_EQ(a0.mask->H, 40 + 30 + 5);
    EXPECT_TRUE(anyBlack(*a0.mask, 0, 45, 12, a0.mask->H));
}

TEST(InterpretationLines, PostalText) {
    LinearFixture fx;
    const auto bars = *barcode::postal::encode5("postnet", "12345", '1');
    const shape sh = fx.f->postalShape(fx.fld, bars.states, bars.text, false, fx.st, 30, true, false);
    const int64_t barsW = 32 * 5 + 2 - 5;
    EXPECT_EQ(sh.mask->W, barsW);
    EXPECT_EQ(sh.anchor, (Point{0, 30}));
    // Centred under the bars.
    int64_t minX = INT64_MAX, maxX = -1;
    for (int64_t y = 35; y < sh.mask->H; ++y)
        for (int64_t x = 0; x < sh.mask->W; ++x)
            if (sh.mask->Get(x, y)) minX = std::min(minX, x), maxX = std::max(maxX, x);
    EXPECT_NEAR(static_cast<double>(minX), static_cast<double>(barsW - 1 - maxX), 12.0);
    // Wider text than bars starts at x 0.
    const auto one = *barcode::postal::encode5("postnet", "1", '1');
    const shape wide = fx.f->postalShape(fx.fld, one.states, "123456789012345", false, fx.st, 30, true, false);
    EXPECT_GT(wide.mask->W, 12 * 5);
    EXPECT_TRUE(anyBlack(*wide.mask, 0, 35, 6, wide.mask->H));
}

TEST(InterpretationLines, AddTextMovesTheSymbol) {
    LinearFixture fx;
    shape s = boxShape(bitmap::New(40, 20));
    const shape t = fx.f->addText(fx.fld, "AB", true, false, fx.st, s);
    const int64_t th = t.mask->H - 20 - 5;
    EXPECT_EQ(t.box, (Rect{{0, th + 5}, {40, th + 25}}));
    EXPECT_EQ(t.anchor, (Point{0, th + 25}));
    EXPECT_EQ(t.ranchor, (Point{40, th + 25}));
}

TEST(InterpretationLines, SampleLabelForPeople) {
    // One label with every linear symbology and its line, saved for a person to look at.
    const std::string job =
        "^XA^PW1200^LL1800^BY2"
        "^FO40,40^BCN,80,Y,N,N^FDCode 128^FS"
        "^FO500,40^BCN,80,Y,N,N,D^FD(01)12345678901231(10)ABC^FS"
        "^FO60,200^BEN,80,Y,N^FD590123412345^FS^FO290,200^BSN,80,Y,Y^FD12^FS"
        "^FO500,200^B8N,80,Y,N^FD9638507^FS"
        "^FO760,200^BUN,80,Y,N,Y^FD03600029145^FS"
        "^FO60,380^B9N,80,Y,N,Y^FD01234500007^FS"
        "^FO300,380^B3N,Y,80,Y,N^FDCODE39^FS"
        "^FO760,380^BLN,80,N^FDlogmars^FS"
        "^FO40,560^BAN,80,Y,N,Y^FDCODE93^FS"
        "^FO400,560^B2N,80,Y,N,Y^FD1234567^FS"
        "^FO760,560^BIN,80,Y,N^FD12345^FS"
        "^FO40,740^BJN,80,Y,N^FD12345^FS"
        "^FO400,740^BKN,N,80,Y,N,A,B^FD123456^FS"
        "^FO760,740^B1N,N,80,Y,N^FD123-45^FS"
        "^FO40,920^BMN,B,80,Y,N,Y^FD12345^FS"
        "^FO400,920^BPN,Y,80,Y,N^FD12AB^FS"
        "^FO40,1100^BZN,40,Y,N,0^FD12345^FS"
        "^FO400,1100^B5N,40,Y,N^FD12345^FS"
        "^FO40,1250^BZN,40,Y,N,3^FD01234567094987654321^FS"
        "^XZ";
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    auto r = (*p)->RenderPNG(job);
    ASSERT_TRUE(r.Err);
    EXPECT_TRUE(r.Warnings.empty()) << r.Warnings[0].String();
    ASSERT_EQ(r.PNGs.size(), 1u);
    std::ofstream(std::string(OST_BINARY_DIR) + "/linear_barcodes.png", std::ios::binary) << r.PNGs[0];
}

}  // namespace
}  // namespace zpl::engine

// ^B4 through the rendering interface and on its shape: the symbol's modules on the label, the row
// height and its caps, the interpretation line and the exact warnings.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/code49/code49.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/internal/font/font.h"

namespace zpl::engine {
namespace {

using testdata::crop;
using testdata::inkBox;
using testdata::renderPNG;

// The symbol's matrix drawn module by module, independently of the raster code.
bitmap::Bitmap drawn(const barcode::Matrix& m, int64_t module) {
    int64_t h = 0;
    for (size_t r = 0; r < m.Rows.size(); ++r) h += m.RowHeights[r] * module;
    auto out = bitmap::New(m.Width() * module, h);
    int64_t y = 0;
    for (size_t r = 0; r < m.Rows.size(); ++r) {
        const int64_t rh = m.RowHeights[r] * module;
        for (size_t x = 0; x < m.Rows[r].size(); ++x)
            if (m.Rows[r][x]) out.FillRect(static_cast<int64_t>(x) * module, y, module, rh, true);
        y += rh;
    }
    return out;
}

TEST(Code49Labels, SymbolOnTheLabel) {
    struct Case {
        std::string zpl;  // ^FO50,50 and the ^B4 field
        std::string data;
        unsigned char mode;
        int64_t module, rowModules;
    };
    const Case cases[] = {
        // Row height from ^BY: 10 dots over 2-dot modules is 5 modules; 140 x 26 dots.
        {"^BY2,3,10^FO50,50^B4N^FD12345^FS", "12345", 'A', 2, 5},
        {"^BY3,3,30^FO50,50^B4N^FD12345^FS", "12345", 'A', 3, 10},
        {"^BY2^FO50,50^B4N,7^FDHello, World!^FS", "Hello, World!", 'A', 2, 7},
        {"^BY1^FO50,50^B4N,0^FDCODE 49 test 1234567890^FS", "CODE 49 test 1234567890", 'A', 1, 10},
        {"^BY2^FO50,50^B4N,4,N,0^FDA<B>C=12345^FS", "A<B>C=12345", '0', 2, 4},
        {"^BY2^FO50,50^B4N,4,N,2^FD123=A^FS", "123=A", '2', 2, 4},
        // A lower-case "a" is upper-cased by the reader of the parameter: automatic.
        {"^BY2^FO50,50^B4N,4,N,a^FDabc^FS", "abc", 'A', 2, 4},
        {"^BY2^FO50,50^B4N,4,Y^FD" + std::string(49, 'Z') + "^FS", std::string(49, 'Z'), 'A', 2, 4},
    };
    for (const auto& c : cases) {
        const std::string job = "^XA^PW800^LL800" + c.zpl + "^XZ";
        auto r = renderPNG(job);
        ASSERT_EQ(r.labels.size(), 1u) << job;
        EXPECT_TRUE(r.warnings.empty()) << job << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        auto sym = barcode::code49::Encode(c.data, c.mode, c.rowModules, false);
        ASSERT_TRUE(sym) << job;
        const auto want = drawn(sym->Matrix, c.module);
        const auto box = inkBox(r.labels[0]);
        EXPECT_EQ(box, (bitmap::Rect{{50, 50}, {50 + want.W, 50 + want.H}})) << job;
        EXPECT_EQ(crop(r.labels[0], 50, 50, want.W, want.H), want) << job;
    }
    // 2 rows of 5 modules, 3 dark rows: 70 x 13 modules.
    auto ac = renderPNG("^XA^BY2,3,10^FO50,50^B4N^FD12345^FS^XZ");
    EXPECT_EQ(inkBox(ac.labels.at(0)), (bitmap::Rect{{50, 50}, {190, 76}}));
}

TEST(Code49Labels, RowHeightCaps) {
    struct Case {
        std::string params;
        int64_t height;  // of the whole two-row symbol, in dots
    };
    // At most twice the larger label side over 16 per row: 2438 / 16 = 152 dots.
    const Case cases[] = {
        {"N,1000", 2 * 152 + 3 * 2},
        {"N,999999999999999999", 2 * 152 + 3 * 2},  // bounded before it is multiplied
        {"N,76", 2 * 152 + 3 * 2},
        {"N,75", 2 * 150 + 3 * 2},
        {"N,-3", 2 * 20 + 3 * 2},  // below 1: the ^BY height, 20 dots over 2 is 10 modules
        {"N,1", 2 * 2 + 3 * 2},
    };
    for (const auto& c : cases) {
        auto r = renderPNG("^XA^BY2,3,20^FO50,50^B4" + c.params + "^FD12345^FS^XZ");
        EXPECT_TRUE(r.warnings.empty()) << c.params;
        const auto box = inkBox(r.labels.at(0));
        EXPECT_EQ(box.Max.Y - box.Min.Y, c.height) << c.params;
        EXPECT_EQ(box.Max.X - box.Min.X, 140) << c.params;
    }
    // Ten-dot modules: the largest heights would overflow 64 bits when multiplied. The cap of 152
    // dots holds 15 whole modules.
    for (const std::string h : {"999999999999999999", "9223372036854775807"}) {
        auto r = renderPNG("^XA^BY10^FO50,50^B4N," + h + "^FD12345^FS^XZ");
        EXPECT_TRUE(r.warnings.empty()) << h;
        const auto box = inkBox(r.labels.at(0));
        EXPECT_EQ(box.Max.Y - box.Min.Y, 2 * 150 + 3 * 10) << h;
    }
}

TEST(Code49Labels, TinyRowCapFallsBackToEightModules) {
    // A 20-dot label caps a row at 40 / 16 = 2 dots, which is no whole 3-dot module: the data
    // rows take the encoder's default of 8 modules.
    auto pr = std::move(*Printer::New(Options{}));
    pr->p.pw = 20;
    pr->p.ll = 20;
    format f = pr->newFormat(0, 0, nullptr);
    fieldState st;
    st.by.module = 3;
    const barcodeSpec spec{"^B4", params(std::vector<std::string>{"N", "1000"}), 0};
    auto shapes = f.code49(newField(), spec, "12345", st);
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 1u);
    const auto& mask = *shapes->front().mask;
    EXPECT_EQ(mask.W, 210);
    EXPECT_EQ(mask.H, (2 * 8 + 3) * 3);
}

TEST(Code49Labels, InterpretationLine) {
    const std::string bars = "^XA^PW800^LL800^BY2^FO50,50^B4N,5^FDCODE 49^FS^XZ";
    auto plain = renderPNG(bars);
    const auto box = inkBox(plain.labels.at(0));
    ASSERT_EQ(box.Min.Y, 50);
    const int64_t h = box.Max.Y - 50;
    const auto symbol = crop(plain.labels[0], 50, 50, 140, h);
    // The text is the field data in font A at 9 x module high, left-aligned with the symbol.
    auto text = renderPNG("^XA^PW800^LL800^FO50,50^AAN,18,10^FDCODE 49^FS^XZ");
    const auto tbox = inkBox(text.labels.at(0));
    const int64_t th = font::BitmapFont('A', 8)->Face(18, 10)->Height();

    auto above = renderPNG("^XA^PW800^LL800^BY2^FO50,50^B4N,5,A^FDCODE 49^FS^XZ");
    EXPECT_TRUE(above.warnings.empty());
    // The box is the symbol's, so ^FO places the symbol and the line stands above the origin.
    EXPECT_EQ(crop(above.labels.at(0), 50, 50, 140, h), symbol);
    EXPECT_EQ(crop(above.labels[0], 0, 50 - th - 5, 800, th + 5), crop(text.labels[0], 0, 50, 800, th + 5));
    EXPECT_EQ(inkBox(above.labels[0]).Max.Y, 50 + h);

    auto below = renderPNG("^XA^PW800^LL800^BY2^FO50,50^B4N,5,B^FDCODE 49^FS^XZ");
    EXPECT_EQ(crop(below.labels.at(0), 50, 50, 140, h), symbol);
    const auto under = crop(below.labels[0], 0, 50 + h + 5, 800, 100);
    EXPECT_EQ(under, crop(text.labels[0], 0, 50, 800, 100));
    EXPECT_GT(tbox.Max.X, tbox.Min.X);

    // Anything but A and B: no line.
    for (const std::string p : {"N", "Y", "X", ""}) {
        auto r = renderPNG("^XA^PW800^LL800^BY2^FO50,50^B4N,5," + p + "^FDCODE 49^FS^XZ");
        EXPECT_EQ(r.labels.at(0), plain.labels[0]) << p;
    }

    // In the manual modes the line reads the code characters, shifts and numeric mode resolved.
    auto manual = [](std::string_view line) {
        return renderPNG(base::format("^XA^PW800^LL800^BY2^FO50,50^B4N,5,%s,0^FDA>B=123^FS^XZ", line));
    };
    const int64_t mh = inkBox(manual("N").labels.at(0)).Max.Y - 50;
    auto line = manual("B");
    auto want = renderPNG("^XA^PW800^LL800^FO50,50^AAN,18,10^FDAb123^FS^XZ");
    EXPECT_EQ(crop(line.labels.at(0), 0, 50 + mh + 5, 800, 100), crop(want.labels.at(0), 0, 50, 800, 100));
}

TEST(Code49Labels, Errors) {
    struct Case {
        std::string zpl;
        std::string warning;
    };
    const Case cases[] = {
        {"^XA^FO50,50^B4N,,N,2^FD12^FS^XZ",
         "^B4 at byte 11: code49: no encodable data in \"12\": barcode: invalid data"},
        {"^XA^FO50,50^B4N,,N,4^FD%A^FS^XZ",
         "^B4 at byte 11: code49: no encodable data in \"%A\": barcode: invalid data"},
        {"^XA^FO50,50^B4N^FD" + std::string(50, 'A') + "^FS^XZ",
         "^B4 at byte 11: code49: data needs 50 code characters, maximum is 49: barcode: invalid data"},
        {"^XA^FO50,50^B4N^FH^FDcaf_E9^FS^XZ",
         "^B4 at byte 11: code49: character '\u00e9' is not ASCII: barcode: invalid data"},
        {"^XA^FO50,50^B4N,,,9^FDAB^FS^XZ", "^B4 at byte 11: code49: unknown starting mode '9': barcode: invalid data"},
        {"^XA^FO50,50^B4N,,,x^FDAB^FS^XZ", "^B4 at byte 11: code49: unknown starting mode 'X': barcode: invalid data"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG(c.zpl);
        ASSERT_EQ(r.labels.size(), 1u) << c.zpl;
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.zpl;
        EXPECT_EQ(inkBox(r.labels[0]).Max.X, INT64_MIN) << c.zpl;  // nothing drawn
    }
    // With ^CV on the field is marked like every barcode error.
    auto marked = renderPNG("^XA^CVY^FO50,50^B4N^FD" + std::string(50, 'A') + "^FS^XZ");
    EXPECT_EQ(marked.warnings.size(), 1u);
    EXPECT_NE(inkBox(marked.labels.at(0)).Max.X, INT64_MIN);
}

TEST(Code49Labels, Orientation) {
    auto rot = renderPNG("^XA^BY2,3,10^FO50,50^B4R^FD12345^FS^XZ");
    EXPECT_EQ(inkBox(rot.labels.at(0)), (bitmap::Rect{{50, 50}, {76, 190}}));
    auto fw = renderPNG("^XA^FWR^BY2,3,10^FO50,50^B4^FD12345^FS^XZ");
    EXPECT_EQ(fw.labels.at(0), rot.labels[0]);
}

}  // namespace
}  // namespace zpl::engine

// ^BT TLC39 on labels: the whole symbol pixel for pixel, its Code 39 part read back with
// zxing-cpp, the ECI number alone, the density defaults and clamps measured on the shape, the
// origins, and every warning exact.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/barcode/tlc39/tlc39.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
using testdata::renderPNG;

Rect inkBox(const Bitmap& b) {
    Rect r{{INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MIN}};
    b.eachBlack([&](int64_t x, int64_t y) {
        r.Min.X = std::min(r.Min.X, x);
        r.Min.Y = std::min(r.Min.Y, y);
        r.Max.X = std::max(r.Max.X, x + 1);
        r.Max.Y = std::max(r.Max.Y, y + 1);
    });
    return r;
}

Bitmap cut(const Bitmap& b, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto out = bitmap::New(w, h);
    for (int64_t j = 0; j < h; ++j)
        for (int64_t i = 0; i < w; ++i)
            if (b.Get(x + i, y + j)) out.Set(i, j, true);
    return out;
}

void drawBars(Bitmap& out, const barcode::Linear& lin, int64_t w1, double ratio, int64_t x, int64_t y, int64_t h) {
    for (size_t i = 0; const int64_t w : tu::dotWidths(lin, w1, ratio)) {
        if (i++ % 2 == 0) out.FillRect(x, y, w, h, true);
        x += w;
    }
}

std::vector<std::string> code39Texts(const Bitmap& label) {
    const auto g = tu::greyOf(label);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::Code39);
    h.setTryHarder(true);
    h.setTryRotate(true);
    std::vector<std::string> texts;
    for (const auto& r : ZXing::ReadBarcodes(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), h))
        texts.push_back(r.text());
    return texts;
}

TEST(TLC39Labels, WholeSymbol) {
    // At 8 dots/mm: narrow bars 2, ratio 2.0, Code 39 40 high, modules 2 and rows 4; the flag
    // reaches 8 dots above and below the bars.
    auto r = renderPNG("^XA^FO50,50^BTN^FD123456,ABC^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.at(0);
    const auto& label = r.labels[0];
    // The MicroPDF417 part's top row is one dot below the origin.
    EXPECT_EQ(inkBox(label), (Rect{{50, 51}, {300, 125}}));

    auto parts = barcode::tlc39::Encode("123456,ABC", '*', true);
    ASSERT_TRUE(parts && parts->Micro);
    auto want = bitmap::New(250, 74);
    const auto& micro = *parts->Micro;
    ASSERT_EQ(micro.Width(), 99);
    ASSERT_EQ(micro.Height(), 6);
    for (size_t y = 0; y < micro.Rows.size(); ++y)
        for (size_t x = 0; x < micro.Rows[y].size(); ++x)
            if (micro.Rows[y][x])
                want.FillRect(2 + 2 * static_cast<int64_t>(x), 4 * static_cast<int64_t>(y), 2, 4, true);
    drawBars(want, parts->Code39, 2, 2.0, 0, 26, 40);
    drawBars(want, parts->Flag, 2, 2.0, 226, 18, 56);
    EXPECT_EQ(cut(label, 50, 51, 250, 74), want);
    // The flag alone, right of a quiet zone of 10 narrow widths.
    EXPECT_EQ(inkBox(cut(label, 50 + 206, 51 + 18, 44, 56)), (Rect{{20, 0}, {44, 56}}));

    EXPECT_EQ(code39Texts(label), std::vector<std::string>{"123456"});
}

TEST(TLC39Labels, ECINumberAloneDrawsNoFlag) {
    auto r = renderPNG("^XA^FO50,50^BTN^FD123456^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    const auto& label = r.labels[0];
    // The Code 39 bars alone: no flag to their right, and the box is the whole bitmap.
    EXPECT_EQ(inkBox(label), (Rect{{50, 50}, {256, 90}}));
    auto parts = barcode::tlc39::Encode("123456", '*', true);
    ASSERT_TRUE(parts);
    auto want = bitmap::New(206, 40);
    drawBars(want, parts->Code39, 2, 2.0, 0, 0, 40);
    EXPECT_EQ(cut(label, 50, 50, 206, 40), want);
    EXPECT_EQ(code39Texts(label), std::vector<std::string>{"123456"});
}

TEST(TLC39Labels, ParametersAndDensities) {
    struct Case {
        int64_t dpmm;
        bool half;  // ^JM B
        std::vector<std::string> ps;
        int64_t w1;
        double ratio;
        int64_t h1, w2, h2;
    };
    const Case cases[] = {
        {8, false, {"N"}, 2, 2.0, 40, 2, 4},
        {6, false, {"N"}, 2, 2.0, 40, 2, 4},
        {12, false, {"N"}, 2, 2.0, 60, 2, 4},
        {24, false, {"N"}, 4, 2.0, 120, 4, 8},
        {24, true, {"N"}, 2, 2.0, 60, 2, 4},  // half density counts as 12 dots/mm
        {12, true, {"N"}, 2, 2.0, 40, 2, 4},
        {8, false, {"N", "3", "2.5", "70", "1", "6"}, 3, 2.5, 70, 1, 6},
        {8, false, {"N", "0", "1.5", "0", "0", "0"}, 1, 2.0, 40, 1, 1},
        {24, false, {"N", "11", "4", "-5", "11", "256"}, 10, 3.0, 40, 10, 255},
        {24, false, {"N", "", "", "0"}, 4, 2.0, 40, 4, 8},  // 0 means 40 at any density
        {8, false, {"N", "", "", "99999"}, 2, 2.0, 2438, 2, 4},  // capped at twice the label's side
        {8, false, {"N", "x", "y", "z", "", ""}, 2, 2.0, 40, 2, 4},
    };
    for (const auto& c : cases) {
        auto pr = std::move(*Printer::New(Options{.DPMM = c.dpmm}));
        pr->p.halfDense = c.half;
        format f = pr->newFormat(0, 0, nullptr);
        const barcodeSpec spec{"^BT", params(c.ps), 0};
        auto shapes = f.tlc39(newField(), spec, "123456,ABC", fieldState{});
        ASSERT_TRUE(shapes) << c.dpmm << " " << c.ps.size();
        ASSERT_EQ(shapes->size(), 1u);
        const shape& sh = shapes->front();
        auto parts = barcode::tlc39::Encode("123456,ABC", '*', true);
        ASSERT_TRUE(parts);
        const auto want = barcode::raster::TLC39(c.w1, c.h1, c.w2, c.h2, c.ratio, *parts);
        ASSERT_TRUE(sh.mask);
        EXPECT_EQ(*sh.mask, want.Bitmap) << c.dpmm << (c.half ? " half" : "") << " param count " << c.ps.size();
        EXPECT_EQ(sh.box, (Rect{{0, want.Top - 1}, {want.Bitmap.W, want.Bitmap.H}})) << c.dpmm;
        EXPECT_EQ(sh.anchor, (Point{0, want.Bitmap.H}));
        EXPECT_EQ(sh.ranchor, (Point{want.Bitmap.W, want.Bitmap.H}));
    }
}

TEST(TLC39Labels, Origins) {
    const auto n = renderPNG("^XA^FO50,50^BTN^FD123456,ABC^FS^XZ");
    ASSERT_EQ(n.labels.size(), 1u);
    const auto symbol = cut(n.labels[0], 50, 51, 250, 74);
    // ^FT places the bottom-left corner of the bitmap, the flag's foot.
    auto ft = renderPNG("^XA^FT50,200^BTN^FD123456,ABC^FS^XZ");
    ASSERT_EQ(ft.labels.size(), 1u);
    EXPECT_EQ(inkBox(ft.labels[0]), (Rect{{50, 126}, {300, 200}}));
    EXPECT_EQ(cut(ft.labels[0], 50, 126, 250, 74), symbol);
    // A flag taller than the part and its gap: the box still starts a row above the part, so the
    // flag reaches above the origin. 856 rows, the part's top at 102 and the flag's at 0.
    auto tall = renderPNG("^XA^FO50,200^BTN,2,2,600^FD123456,ABC^FS^XZ");
    ASSERT_EQ(tall.labels.size(), 1u);
    EXPECT_EQ(inkBox(tall.labels[0]), (Rect{{50, 200 - 101}, {300, 200 - 101 + 856}}));
    EXPECT_TRUE(inkBox(cut(tall.labels[0], 50, 0, 200, 201)).Empty());
    EXPECT_FALSE(inkBox(cut(tall.labels[0], 50, 201, 200, 1)).Empty());
    // Turned a quarter clockwise, the same pixels stand on their side.
    auto rot = renderPNG("^XA^FO50,50^BTR^FD123456,ABC^FS^XZ");
    ASSERT_EQ(rot.labels.size(), 1u);
    const auto rbox = inkBox(rot.labels[0]);
    EXPECT_EQ(rbox.Max.X - rbox.Min.X, 74);
    EXPECT_EQ(rbox.Max.Y - rbox.Min.Y, 250);
    EXPECT_EQ(cut(rot.labels[0], rbox.Min.X, rbox.Min.Y, 74, 250), symbol.Rotate(bitmap::Rotation::R));
    EXPECT_EQ(code39Texts(rot.labels[0]), std::vector<std::string>{"123456"});
}

TEST(TLC39Labels, Warnings) {
    struct Case {
        std::string data;
        std::string want;  // after "^BT at byte 11: barcode: invalid data: tlc39: "
    };
    const Case cases[] = {
        {"12345", "ECI number must be 6 digits"},
        {"12345A", "ECI number \"12345A\" must be 6 digits"},
        {"123456X", "ECI number must be exactly 6 digits followed by a comma, got \"123456X\""},
        {"123456,", "missing serial number"},
        {"123456,,AB", "missing serial number"},
        {"123456," + std::string(26, 'A'), "field 1 longer than 25 characters"},
        {"123456,AB-C", "field 1: character '-' is not alphanumeric"},
        {"123456," + std::string(151, 'A'), "data after the ECI number exceeds 150 characters"},
        // 150 bytes in six fields: estimated at 127 codewords, one more than 4 by 44 holds.
        {"123456,ABCDEFGHIJKLMNOPQRSTUVWXY,ABCDEFGHIJKLMNOPQRSTUVWXY,ABCDEFGHIJKLMNOPQRSTUVWXY,"
         "ABCDEFGHIJKLMNOPQRSTUVWXY,ABCDEFGHIJKLMNOPQRSTUVWXY,ABCDEFGHIJKLMNOPQRST",
         "data too long for MicroPDF417"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG("^XA^FO50,50^BTN^FD" + c.data + "^FS^XZ");
        ASSERT_EQ(r.labels.size(), 1u) << c.data;
        EXPECT_EQ(r.warnings, std::vector<std::string>{"^BT at byte 11: barcode: invalid data: tlc39: " + c.want})
            << c.data;
        EXPECT_TRUE(inkBox(r.labels[0]).Empty()) << c.data;  // nothing drawn
    }
    // With ^CV the field shows the mark instead.
    auto cv = renderPNG("^XA^CVY^FO50,50^BTN^FD12345^FS^XZ");
    ASSERT_EQ(cv.labels.size(), 1u);
    EXPECT_EQ(cv.warnings,
              std::vector<std::string>{"^BT at byte 15: barcode: invalid data: tlc39: ECI number must be 6 digits"});
    EXPECT_FALSE(inkBox(cv.labels[0]).Empty());
}

TEST(TLC39Labels, OverThePixelBudget) {
    // A 32,000-dot label lets the Code 39 part be 60,000 dots high; the whole symbol is then far
    // beyond the pixel budget and is not drawn.
    auto pr = std::move(*Printer::New(Options{}));
    pr->p.pw = 1600;
    pr->p.ll = 32000;
    format f = pr->newFormat(0, 0, nullptr);
    const barcodeSpec spec{"^BT", params(std::vector<std::string>{"N", "10", "3", "60000"}), 0};
    auto shapes = f.tlc39(newField(), spec, "123456,ABC", fieldState{});
    ASSERT_TRUE(shapes);
    ASSERT_EQ(shapes->size(), 1u);
    EXPECT_TRUE(symbolOverBudget(shapes->front()));
    EXPECT_EQ(shapes->front().box, (Rect{{0, 0}, {0, 0}}));
}

TEST(TLC39Labels, PrintersRenderAtOnce) {
    // Labels whose MicroPDF417 parts need every 4-column size, so that the printers ask for the
    // check codewords of each size at the same time.
    // "S" and k fields of five letters are estimated at 5k + 3 codewords: from 4 by 6 to 4 by 44.
    std::string job;
    const std::pair<int, int64_t> sizes[] = {{0, 6},   {3, 8},   {4, 10},  {5, 12},  {7, 15},
                                             {10, 20}, {13, 26}, {17, 32}, {21, 38}, {24, 44}};
    for (const auto& [k, rows] : sizes) {
        std::string data = "123456,S";
        for (int i = 0; i < k; ++i) data += ",ABCDE";
        auto parts = barcode::tlc39::Encode(data, '*', true);
        ASSERT_TRUE(parts && parts->Micro) << k;
        EXPECT_EQ(parts->Micro->Height(), rows) << k;
        job += "^XA^PW600^LL600^FO20,20^BTN^FD" + data + "^FS^XZ";
    }
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    const auto serial = (*p)->RenderPNG(job);
    ASSERT_TRUE(serial.Err);
    ASSERT_EQ(serial.PNGs.size(), 10u);
    ASSERT_TRUE(serial.Warnings.empty()) << serial.Warnings[0].String();

    constexpr int printers = 4;
    std::vector<PNGResult> results(printers);
    std::latch start(printers);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < printers; ++t) {
            pool.emplace_back([&, t] {
                auto q = zpl::NewPrinter({});
                start.arrive_and_wait();
                if (q) results[static_cast<size_t>(t)] = (*q)->RenderPNG(job);
            });
        }
    }
    for (const auto& r : results) {
        EXPECT_TRUE(r.Err);
        EXPECT_EQ(r.PNGs, serial.PNGs);
    }
}

}  // namespace
}  // namespace zpl::engine

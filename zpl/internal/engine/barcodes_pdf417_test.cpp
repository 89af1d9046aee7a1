// ^B7 PDF417 and ^BF MicroPDF417 on labels: rendered to PNG and read back with zxing-cpp where a
// reader exists, the parameter clamps and defaults measured on the shapes, every warning exact,
// Macro PDF417 over ^FM positions, and printers rendering at once.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;

using testdata::black;
using testdata::crop;
using testdata::inkBox;
using testdata::Rendered;
using testdata::renderAtOnce;
using testdata::renderPNG;
using tu::bytesOf;

// Reads the one PDF417 symbol on a label, cut out with a quiet zone so the reader has less to scan.
ZXing::Result decodePDF(const Bitmap& b, bool rotated = false) {
    const Rect ink = inkBox(b);
    if (ink.Max.X <= ink.Min.X) return {};
    auto g = tu::greyOf(crop(b, ink));
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::PDF417);
    h.setTryHarder(true);
    h.setTryRotate(rotated);
    return tu::read(g, h);
}

// Every byte as a ^FH escape, so any data survives the field.
std::string hexField(std::string_view data) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "^FH_^FD";
    for (unsigned char c : data) {
        s += '_';
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s + "^FS";
}

// The shape builders called directly, to measure masks whatever the label size.
struct Pdf417Fixture {
    std::unique_ptr<Printer> pr;
    std::optional<format> f;
    fieldState st;
    field fld = newField();

    explicit Pdf417Fixture(Options o = {}) {
        pr = std::move(*Printer::New(std::move(o)));
        f.emplace(pr->newFormat(0, 0, nullptr));
    }
    Result<std::vector<shape>> shapes(std::string cmd, std::vector<std::string> ps, std::string_view data) {
        const barcodeSpec spec{std::move(cmd), params(std::move(ps)), 0};
        return f->stackedBarcode(fld, spec, data, st);
    }
};

Point maskSize(const shape& s) { return s.mask ? Point{s.mask->W, s.mask->H} : Point{-1, -1}; }

TEST(PDF417Command, DefaultsAndGeometry) {
    // Level 0, 1 column x 5 rows, 86 modules a row, the ^BY height shared out: 2 dots a row.
    auto r = renderPNG("^XA^BY2,3,10^FO50,50^B7^FDABC^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(inkBox(r.labels[0]), (Rect{{50, 50}, {222, 60}}));

    struct Case {
        std::vector<std::string> ps;
        int64_t module, byHeight;
        Point want;
    };
    const Case cases[] = {
        {{"N"}, 2, 10, {172, 10}},
        {{"N", "3", "9"}, 2, 10, {(17 * 12 + 69) * 2, 43 * 3}},       // security 9 is level 8: 12 x 43
        {{"N", "3", "-4"}, 2, 10, {172, 15}},                         // below 0 is level 0
        {{"N", "3", "0", "40"}, 2, 10, {(17 * 30 + 69) * 2, 3 * 3}},  // 40 columns are 30
        {{"N", "3", "0", "-2"}, 2, 10, {172, 15}},
        {{"N", "1", "0", "0", "100"}, 2, 10, {172, 90}},  // 100 rows are 90
        {{"N", "1", "0", "0", "-7"}, 1, 10, {86, 5}},
        {{"N", "6", "0", "1", "", "Y"}, 2, 10, {104, 30}},  // truncated: 34 modules narrower
        {{"N", "6", "0", "1", "", "y"}, 2, 10, {104, 30}},
        {{"N", "6", "0", "1", "", "N"}, 2, 10, {172, 30}},
        {{"N", "6", "0", "1", "", "X"}, 2, 10, {172, 30}},
        {{"N", "3"}, 7, 100, {86 * 7, 15}},  // an explicit row height ignores ^BY
        {{"N", "0"}, 2, 12, {172, 10}},      // 12 / 5 rows = 2.4: 2
        {{"N", "-3"}, 2, 13, {172, 15}},     // 2.6: 3
        {{"N", ""}, 2, 2, {172, 5}},         // 0.4: never below 1
        {{"N", "", "0", "0", "4"}, 2, 10, {(17 * 2 + 69) * 2, 12}},  // 2 x 4: 2.5 rounds up to 3
        {{"N", "1000"}, 2, 10, {172, 5 * (2438 / 5)}},               // no row taller than maxDim / rows
    };
    for (const auto& c : cases) {
        Pdf417Fixture fx;
        fx.st.by.module = c.module;
        fx.st.by.height = c.byHeight;
        auto s = fx.shapes("^B7", c.ps, "ABC");
        ASSERT_TRUE(s) << testing::PrintToString(c.ps) << ": " << s.error().message();
        ASSERT_EQ(s->size(), 1u);
        EXPECT_EQ(maskSize(s->front()), c.want) << testing::PrintToString(c.ps);
        EXPECT_EQ(s->front().anchor, (Point{0, c.want.Y}));
    }
}

TEST(PDF417Command, EveryLevelAndColumnCountDecodes) {
    // Truncated rows keep their start and left indicators; zxing-cpp reads those too.
    for (bool truncated : {false, true}) {
        for (int level = 0; level <= 8; ++level) {
            for (int columns : {0, 1, 8, 20}) {
                if (columns == 1 && level >= 5) continue;  // 64 or more check codewords need more rows than 90
                const std::string data = "Level " + std::to_string(level) + ", columns " + std::to_string(columns) +
                                         ": PDF417 0123456789";
                const std::string job = "^XA^PW1000^LL1000^BY2^FO50,50^B7N,6," + std::to_string(level) + "," +
                                        std::to_string(columns) + ",," + (truncated ? "Y" : "N") + "^FD" + data +
                                        "^FS^XZ";
                auto r = renderPNG(job);
                ASSERT_EQ(r.labels.size(), 1u) << job;
                ASSERT_TRUE(r.warnings.empty()) << job << ": " << r.warnings[0];
                auto res = decodePDF(r.labels[0]);
                ASSERT_TRUE(res.isValid()) << job;
                EXPECT_EQ(res.text(), data) << job;
                EXPECT_EQ(res.ecLevel(), std::to_string(level)) << job;
            }
        }
    }
}

TEST(PDF417Command, PayloadsDecodeInEveryOrientation) {
    std::string all;
    for (int i = 0; i < 300; ++i) all += static_cast<char>(i % 256);
    const std::string payloads[] = {
        "PDF417 test 0123456789",
        "Hello",
        "abc",
        "1234567890123456789012345678901234567890",
        "AB\xff" "CDEFGH",
        "AB\xff" "CD",
        "1234567890123",
        "Mixed: a1b2c3 ;<>@[] {CR}\r\n{TAB}\t |x|",
        all,
        std::string(2000, '7'),
    };
    for (const auto& data : payloads) {
        for (char o : std::string("NRIB")) {
            if (o != 'N' && data.size() > 100) continue;
            const std::string job =
                std::string("^XA^PW1000^LL1000^BY2^FO50,50^B7") + o + ",6,2" + hexField(data) + "^XZ";
            auto r = renderPNG(job);
            ASSERT_EQ(r.labels.size(), 1u);
            ASSERT_TRUE(r.warnings.empty()) << r.warnings[0];
            auto res = decodePDF(r.labels[0], o != 'N');
            ASSERT_TRUE(res.isValid()) << testing::PrintToString(data.substr(0, 40)) << " " << o;
            EXPECT_EQ(bytesOf(res), data) << testing::PrintToString(data.substr(0, 40)) << " " << o;
        }
    }
}

TEST(PDF417Command, FieldEscapesInPDF417Only) {
    auto r = renderPNG("^XA^BY2^FO50,50^B7N,6^FDA\\&B\\\\C^FS^XZ");
    auto res = decodePDF(r.labels[0]);
    ASSERT_TRUE(res.isValid());
    EXPECT_EQ(bytesOf(res), "A\r\nB\\C");

    // ^BF encodes the bytes as they are.
    Pdf417Fixture fx;
    auto s = fx.shapes("^BF", {"N", "1", "10"}, "A\\&B\\\\C");
    ASSERT_TRUE(s);
    auto m = barcode::micropdf::Encode("A\\&B\\\\C", 10, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(*s->front().mask, barcode::raster::Matrix(*m, 2, 1));
}

TEST(PDF417Command, WarningsAreExact) {
    struct Case {
        std::string job;
        std::string warning;
    };
    const Case cases[] = {
        {"^XA^FO50,50^B7N,,,,2^FDABC^FS^XZ",
         "^B7 at byte 11: barcode: invalid data: pdf417: columns 0 / rows 2 out of range"},
        {"^XA^FO50,50^B7N,,,,1^FDABC^FS^XZ",
         "^B7 at byte 11: barcode: invalid data: pdf417: columns 0 / rows 1 out of range"},
        {"^XA^FO50,50^B7N,,9,40,100^FDABC^FS^XZ",
         "^B7 at byte 11: barcode: invalid data: pdf417: 515 codewords do not fit (columns 30, rows 90)"},
        {"^XA^FO50,50^B7N,,8,1^FDABC^FS^XZ",
         "^B7 at byte 11: barcode: invalid data: pdf417: 515 codewords do not fit (columns 1, rows 0)"},
        {"^XA^FO50,50^B7N,,0,1,3^FD" + std::string(20, 'A') + "^FS^XZ",
         "^B7 at byte 11: barcode: invalid data: pdf417: 13 codewords do not fit (columns 1, rows 3)"},
        {"^XA^FM50,50,50,250^B7N,6,0,2,10^FD" + std::string(60, 'A') + "^FS^XZ",
         "^B7 at byte 18: barcode: invalid data: pdf417: data needs more than 2 structured append symbols"},
        {"^XA^FO50,50^BFN,,0^FDABCDEFG^FS^XZ",
         "^BF at byte 11: barcode: invalid data: micropdf: 5 data codewords exceed 1-column 11-row capacity 4"},
        {"^XA^FO50,50^BFN,,32^FD" + std::string(253, 'A') + "^FS^XZ",
         "^BF at byte 11: barcode: invalid data: micropdf: 128 data codewords exceed 4-column 44-row capacity 126"},
        // 30 columns of 10-dot modules, 30 rows as tall as the label allows: beyond the pixel budget.
        {"^XA^PW400^LL8000^BY10^FO0,0^B7N,600,0,30,30^FDABC^FS^XZ",
         "^B7 at byte 27: symbol larger than 67108864 dots not drawn"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG(c.job);
        ASSERT_EQ(r.labels.size(), 1u) << c.job;
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.job;
        EXPECT_EQ(black(r.labels[0]), 0) << c.job;
    }

    // Under ^CV the failed field is marked instead.
    auto marked = renderPNG("^XA^CVY^FO50,50^B7N,,,,2^FDABC^FS^XZ");
    EXPECT_EQ(marked.warnings.size(), 1u);
    EXPECT_GT(black(marked.labels[0]), 0);
}

TEST(PDF417Command, MacroPDF417AcrossFieldPositions) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH";
    auto r = renderPNG("^XA^BY2^FM50,50,50,250,50,450^B7N,6,0,2,10^FD" + letters + "^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    const std::string pieces[] = {letters.substr(0, 26), letters.substr(26, 26), letters.substr(52)};
    const Point size{(17 * 2 + 69) * 2, 10 * 6};
    std::vector<ZXing::Result> results;
    for (int i = 0; i < 3; ++i) {
        const Rect at{{50, 50 + 200 * i}, {50 + size.X, 50 + 200 * i + size.Y}};
        const Bitmap part = crop(r.labels[0], Rect{{0, at.Min.Y - 20}, {400, at.Max.Y + 20}});
        EXPECT_EQ(inkBox(part), (Rect{{50, 20}, {50 + size.X, 20 + size.Y}})) << i;
        auto res = decodePDF(part);
        ASSERT_TRUE(res.isValid()) << i;
        EXPECT_EQ(res.text(), pieces[i]);
        EXPECT_EQ(res.sequenceIndex(), i);
        EXPECT_EQ(res.isLastInSequence(), i == 2) << res.sequenceSize();
        results.push_back(res);
    }
    EXPECT_EQ(ZXing::MergeStructuredAppendSequence(results).text(), letters);

    // A position marked to be left out drops its symbol; the others stay where they were.
    auto skipped = renderPNG("^XA^BY2^FM50,50,e,250,50,450^B7N,6,0,2,10^FD" + letters + "^FS^XZ");
    EXPECT_TRUE(skipped.warnings.empty());
    EXPECT_EQ(inkBox(skipped.labels[0]), (Rect{{50, 50}, {50 + size.X, 450 + size.Y}}));
    EXPECT_FALSE(decodePDF(crop(skipped.labels[0], Rect{{0, 230}, {400, 330}})).isValid());

    // Data that fits one symbol is one plain symbol at the first position.
    auto plain = renderPNG("^XA^BY2^FM50,50,50,250,50,450^B7N,6,0,2,10^FDABC^FS^XZ");
    EXPECT_TRUE(plain.warnings.empty());
    EXPECT_EQ(inkBox(plain.labels[0]), (Rect{{50, 50}, {50 + size.X, 50 + size.Y}}));
    auto res = decodePDF(plain.labels[0]);
    ASSERT_TRUE(res.isValid());
    EXPECT_EQ(res.text(), "ABC");
    EXPECT_FALSE(res.isPartOfSequence());
}

TEST(PDF417Command, HugeFieldOverFewPositionsIsRefused) {
    // Five megabytes over three positions: refused after three bounded bisections.
    const std::string job = "^XA^FM50,50,50,250,50,450^B7N,6,0,2,10^FD" + std::string(5 << 20, 'q') + "^FS^XZ";
    auto r = renderPNG(job);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"^B7 at byte 25: barcode: invalid data: pdf417: data needs more "
                                                   "than 3 structured append symbols"});
}

TEST(MicroPDF417Command, ModesAndGeometry) {
    auto r = renderPNG("^XA^BY2^FO50,50^BFN,4,0^FDABC^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(inkBox(r.labels[0]), (Rect{{50, 50}, {50 + 76, 50 + 44}}));

    struct Case {
        std::vector<std::string> ps;
        int64_t mode;  // the mode it encodes as
        Point want;
    };
    const Case cases[] = {
        {{"N", "4", "0"}, 0, {38 * 2, 11 * 4}},
        {{"N", "4"}, 0, {38 * 2, 11 * 4}},
        {{"N", "4", "-5"}, 0, {38 * 2, 11 * 4}},
        {{"N", "4", "40"}, 33, {99 * 2, 4 * 4}},
        {{"N", "4", "33"}, 33, {99 * 2, 4 * 4}},
        {{"N", "4", "23"}, 23, {99 * 2, 6 * 4}},
        {{"N", "4", "13"}, 13, {82 * 2, 6 * 4}},
        {{"N", "", "6"}, 6, {55 * 2, 8}},  // ^BY height 10 over 8 rows: 1 dot
        {{"N", "0", "12"}, 12, {55 * 2, 26}},
    };
    for (const auto& c : cases) {
        Pdf417Fixture fx;
        auto s = fx.shapes("^BF", c.ps, "ABC");
        ASSERT_TRUE(s) << testing::PrintToString(c.ps);
        ASSERT_EQ(s->size(), 1u);
        EXPECT_EQ(maskSize(s->front()), c.want) << testing::PrintToString(c.ps);
        auto m = barcode::micropdf::Encode("ABC", c.mode, true);
        ASSERT_TRUE(m);
        const int64_t rowH = c.want.Y / m->Height();
        EXPECT_EQ(*s->front().mask, barcode::raster::Matrix(*m, 2, rowH)) << testing::PrintToString(c.ps);
    }
}

TEST(StackedDispatch, PDF417FamilyReachesItsBuilders) {
    // The PDF417 family answers through the stacked dispatch with its own results.
    Pdf417Fixture fx;
    auto pdf = fx.shapes("^B7", {"N", "2"}, "ABC");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(maskSize(pdf->front()), (Point{172, 10}));
    auto micro = fx.shapes("^BF", {"N", "2"}, "ABC");
    ASSERT_TRUE(micro);
    EXPECT_EQ(maskSize(micro->front()), (Point{76, 22}));
    // A key the family does not know is a plain error, not an invalid-data one.
    auto other = fx.shapes("^BZZ", {}, "ABC");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "symbology not available");
    EXPECT_FALSE(other.error().is(base::ErrKind::InvalidData));
}

// Printers render on their own threads; the one state they share is the generator cache. Under
// ThreadSanitizer this is the race check; in every build the labels must match a serial run.
TEST(PDF417Command, PrintersRenderAtOnce) {
    std::string job;
    for (int level = 0; level <= 8; ++level)
        job += "^XA^PW600^LL600^BY1^FO20,20^B7N,2," + std::to_string(level) + ",6^FDLevel " + std::to_string(level) +
               " 0123456789^FS^FO20,400^BFN,2," + std::to_string(4 + level * 3) + "^FDMicro " + std::to_string(level) +
               "^FS^XZ";
    const Rendered serial = renderPNG(job);
    ASSERT_EQ(serial.pngs.size(), 9u);
    ASSERT_TRUE(serial.warnings.empty()) << serial.warnings[0];

    constexpr int printers = 8;
    for (const auto& r : renderAtOnce(job, printers)) {
        EXPECT_TRUE(r.Err);
        EXPECT_EQ(r.PNGs, serial.pngs);
    }
}

}  // namespace
}  // namespace zpl::engine

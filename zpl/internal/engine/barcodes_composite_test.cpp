// ^BR composite symbols through the rendering interface: every carrier is rendered to PNG and
// read back with zxing-cpp with its 2-D component present, and the component's rows are sampled
// from the same PNG and read back as codewords with the reference tables; sizes, parameters and
// warnings are checked on the rendered labels.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/testutil/pdfrows.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/internal/barcode/upcean/upcean.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
namespace cc = barcode::composite;

using testdata::expectInk;
using testdata::inkBox;
using testdata::inkCrop;
using testdata::Rendered;
using testdata::renderPNG;

// One label with one ^BR field at 50,50.
Rendered compositeLabel(const std::string& command, const std::string& data, zpl::Options o = {}) {
    return renderPNG("^XA^PW1200^LL1200^FO50,50" + command + "^FD" + data + "^FS^XZ", std::move(o));
}

// Decodes a label cut out to its ink (greyOf adds a quiet zone back).
ZXing::Result decodeComposite(const bitmap::Bitmap& b, ZXing::BarcodeFormats formats) {
    auto g = tu::greyOf(inkCrop(b));
    ZXing::DecodeHints h;
    h.setFormats(formats);
    h.setTryHarder(true);
    h.setTryRotate(true);
    return tu::read(g, h);
}

// The width in modules of a ^BR carrier's linear part, for the component's own encoding.
int64_t carrierWidth(int type, std::string_view linear, bool linked) {
    Result<barcode::Linear> lin = type == 7    ? barcode::upcean::EncodeUPCA(linear, true)
                                  : type == 8  ? barcode::upcean::EncodeUPCE(linear, true)
                                  : type == 9  ? barcode::upcean::EncodeEAN13(linear)
                                  : type == 10 ? barcode::upcean::EncodeEAN8(linear)
                                               : barcode::code128::EncodeComposite(linear, !linked ? 0 : type == 12 ? 2 : 1);
    return lin ? lin->Width(2) : -1;
}

cc::Linear linearOf(int type) {
    switch (type) {
        case 1:
        case 2: return cc::LinearDataBar;
        case 3:
        case 4: return cc::LinearDataBarStacked;
        case 5: return cc::LinearDataBarLimited;
        case 6: return cc::LinearDataBarExpanded;
        case 7: return cc::LinearUPCA;
        case 8: return cc::LinearUPCE;
        case 9: return cc::LinearEAN13;
        case 10: return cc::LinearEAN8;
        default: return cc::LinearGS1128;
    }
}

// The component as the package builds it for this field.
Result<cc::Component> componentOf(int type, const std::string& data) {
    const auto split = barcode::databar::SplitComposite(data);
    int64_t width = 0;
    if (type <= 6) {
        auto sym = barcode::databar::Encode(type, split.linear, true, true, 22);
        if (!sym) return std::unexpected(sym.error());
        width = sym->Width();
    } else {
        width = carrierWidth(type, split.linear, true);
    }
    return cc::Encode(split.component, linearOf(type), type == 12 ? cc::KindC : cc::KindAuto, width, true);
}

// The component's rows sampled from the label, read back with the reference tables: they must
// be the package's codewords, whose check codewords must hold.
void expectComponentOnLabel(const bitmap::Bitmap& b, int64_t x0, int64_t y0, int64_t m, const cc::Component& comp,
                            const std::string& what) {
    const int64_t rowDots = comp.RowHeights.at(0) * m;
    const auto rows = tu::sampleRows(b, x0, y0, m, rowDots, comp.Height(), comp.Width());
    const auto read = comp.Kind == cc::KindC ? tu::readPdfRows(rows, comp.Columns)
                                             : tu::readMicroRows(rows, comp.Columns, comp.Columns != 3 || comp.Kind == cc::KindB);
    EXPECT_EQ(read.fault, "") << what;
    EXPECT_EQ(read.codewords, comp.Codewords) << what;
    // The check codewords: CC-C's by the level its second row indicator gives, the others' by
    // their size.
    int checks = 0;
    if (comp.Kind == cc::KindC && read.left.size() > 1) checks = 2 << (read.left[1] / 3);
    if (comp.Kind == cc::KindA)
        for (const auto& v : cc::ccaVariants)
            if (v.cols == comp.Columns && v.rows == comp.Height()) checks = v.ec;
    if (comp.Kind == cc::KindB)
        for (const auto& v : barcode::micropdf::Variants())
            if (v.Columns == comp.Columns && v.Rows == comp.Height()) checks = v.ECCodewords;
    EXPECT_GT(checks, 0) << what;
    EXPECT_TRUE(tu::validChecks(read.codewords, checks)) << what;
}

TEST(Composite, CarriersReadBackWithTheirComponent) {
    struct Case {
        std::string command, data;
        ZXing::BarcodeFormat format;
        std::string text;
        int kind;                 // of the component
        int64_t m, componentX;    // componentX: dots from the field origin; -1 from the offset
    };
    const std::string lot = "10ABC123";
    const std::string longLot = "21" + std::string(60, '7');  // past every CC-A
    const Case cases[] = {
        {"^BRN,7", "03600029145|" + lot, ZXing::BarcodeFormat::UPCA, "036000291452", cc::KindA, 2, 8},
        {"^BRN,7", "03600029145|" + longLot, ZXing::BarcodeFormat::UPCA, "036000291452", cc::KindB, 2, 8},
        {"^BRN,8", "04210000526|" + lot, ZXing::BarcodeFormat::UPCE, "04252614", cc::KindA, 2, 8},
        {"^BRN,8", "04210000526|21" + std::string(50, '7'), ZXing::BarcodeFormat::UPCE, "04252614", cc::KindB, 2, 8},
        {"^BRN,9", "123456789012|" + lot, ZXing::BarcodeFormat::EAN13, "1234567890128", cc::KindA, 2, 8},
        {"^BRN,9,3", "590123412345|" + longLot, ZXing::BarcodeFormat::EAN13, "5901234123457", cc::KindB, 3, 12},
        {"^BRN,10", "1234567|" + lot, ZXing::BarcodeFormat::EAN8, "12345670", cc::KindA, 2, 6},
        {"^BRN,10", "1234567|" + longLot, ZXing::BarcodeFormat::EAN8, "12345670", cc::KindB, 2, 2},
        {"^BRN,11", "0109501101530003|" + lot, ZXing::BarcodeFormat::Code128, "0109501101530003", cc::KindA, 2, 62},
        {"^BRN,11", "0109501101530003|" + longLot, ZXing::BarcodeFormat::Code128, "0109501101530003", cc::KindB, 2,
         62},
        {"^BRN,11,2,2,40", "(01)09501101530003|(10)ABC123", ZXing::BarcodeFormat::Code128, "(01)09501101530003",
         cc::KindA, 2, -1},
        {"^BRN,12", "0109501101530003|" + lot, ZXing::BarcodeFormat::Code128, "0109501101530003", cc::KindC, 2, 6},
        {"^BRN,12,3", "0109501101530003|" + longLot, ZXing::BarcodeFormat::Code128, "0109501101530003", cc::KindC, 3,
         9},
        {"^BRN,12", "1|10A", ZXing::BarcodeFormat::Code128, "1", cc::KindC, 2, 6},
    };
    for (const auto& c : cases) {
        auto r = compositeLabel(c.command, c.data);
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_TRUE(r.warnings.empty()) << c.command << " " << c.data << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        auto res = decodeComposite(r.labels[0], c.format);
        ASSERT_TRUE(res.isValid()) << c.command << " " << c.data;
        EXPECT_EQ(res.text(), c.text) << c.command << " " << c.data;
        const int type = std::stoi(c.command.substr(5));
        auto comp = componentOf(type, c.data);
        ASSERT_TRUE(comp) << c.data;
        EXPECT_EQ(comp->Kind, c.kind) << c.command << " " << c.data;
        const int64_t x = c.componentX >= 0 ? c.componentX : c.m * (comp->Offset + std::max<int64_t>(10, 1 - comp->Offset));
        expectComponentOnLabel(r.labels[0], 50 + x, 50, c.m, *comp, c.command + " " + c.data);
        // Nothing above the component and nothing left of it: the field starts with it.
        EXPECT_EQ(inkBox(r.labels[0]).Min.Y, 50) << c.command;
    }
}

TEST(Composite, ComponentVectorsOnTheLabel) {
    using V = std::vector<int>;
    // "10ABC123": method 10 with AI 10, then ABC and 123 in alphanumeric mode, 41 bits: CC-A 4 x 3
    // on EAN-13; as CC-C 5 x 4 on GS1-128, 80 bits in 10 bytes.
    auto a = compositeLabel("^BRN,9", "123456789012|10ABC123");
    EXPECT_EQ(tu::readMicroRows(tu::sampleRows(a.labels.at(0), 58, 50, 2, 4, 3, 99), 4, true).codewords,
              (V{637, 227, 708, 52, 756, 14, 353, 16, 578, 885, 275, 99}));
    auto c = compositeLabel("^BRN,12", "0109501101530003|10ABC123");
    EXPECT_EQ(tu::readPdfRows(tu::sampleRows(c.labels.at(0), 56, 50, 2, 6, 4, 154), 5).codewords,
              (V{12, 920, 901, 295, 717, 754, 394, 392, 132, 33, 8, 66, 352, 771, 658, 801, 593, 107, 915, 103}));
    // 62 digits, 218 bits: CC-B 4 x 12 (264 bits, 33 bytes).
    auto b = compositeLabel("^BRN,9", "123456789012|21" + std::string(60, '7'));
    EXPECT_EQ(tu::readMicroRows(tu::sampleRows(b.labels.at(0), 58, 50, 2, 4, 12, 99), 4, true).codewords,
              (V{920, 901, 53,  148, 203, 714, 703, 77,  625, 565, 593, 119, 253, 318, 318, 408,
                 37,  341, 164, 644, 765, 446, 385, 87,  804, 305, 733, 8,   66,  16,  108, 470,
                 841, 195, 869, 462, 680, 491, 271, 698, 147, 658, 128, 640, 521, 217, 32,  400}));
}

TEST(Composite, CCCReadsBackAsPDF417) {
    // CC-C is a PDF417 symbol whose data is the linkage flag 920 and the padded bit stream in Byte
    // Compaction: a PDF417 reader returns exactly the bytes of that bit stream.
    struct Case {
        std::string command, data;
        int64_t m;
        int columns;
    };
    const Case cases[] = {
        {"^BRN,12", "0109501101530003|10ABC123", 2, 5},
        {"^BRN,12,3", "0109501101530003|21" + std::string(300, '7'), 3, 5},
        {"^BRN,12", "(01)09501101530003(10)LOT42(21)SERIAL7|(17)261231(10)ABC-1234/x", 2, 21},
        {"^BRN,12", "1|10A", 2, 1},
        {"^BRN,12", "0109501101530003|1125013110Lot 7_1D21abc", 2, 5},
    };
    for (const auto& c : cases) {
        const std::string fh = c.data.find('_') != std::string::npos ? "^FH" : "";
        auto r = compositeLabel(c.command + fh, c.data);
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_TRUE(r.warnings.empty()) << c.data;
        std::string data = c.data;
        if (!fh.empty()) data.replace(data.find("_1D"), 3, "\x1d");
        auto comp = componentOf(12, data);
        ASSERT_TRUE(comp) << c.data;
        EXPECT_EQ(comp->Columns, c.columns) << c.data;
        // The bit stream on its own, from the component's text.
        const auto split = barcode::databar::SplitComposite(data);
        const int64_t width = carrierWidth(12, split.linear, true);
        std::string text(split.component);
        if (!text.starts_with('(')) text = *cc::ElementString(text);
        auto bits = cc::bitString(text, [&](int64_t n) { return cc::cccCapacity(width, n); });
        ASSERT_TRUE(bits);
        std::string bytes;
        for (size_t i = 0; i < bits->bits.size(); i += 8) {
            int v = 0;
            for (size_t k = 0; k < 8; ++k) v = v << 1 | bits->bits[i + k];
            bytes += static_cast<char>(v);
        }
        // Only the component: the label above the carrier's separator row.
        const int64_t top = 50 + comp->Height() * 3 * c.m;
        auto cut = bitmap::New(r.labels[0].W, top);
        cut.Draw(r.labels[0], 0, 0, bitmap::Mode::Set);
        auto res = decodeComposite(cut, ZXing::BarcodeFormat::PDF417);
        ASSERT_TRUE(res.isValid()) << c.data;
        EXPECT_EQ(tu::bytesOf(res), bytes) << c.data;
    }
}

TEST(Composite, LinkedDataBarReadsBackWithItsComponent) {
    struct Case {
        std::string command, data;
        ZXing::BarcodeFormat format;
        std::string text;
        int64_t componentX;
    };
    // The decoder in use takes the linkage flag of a linked omnidirectional symbol (10^13 added to
    // the value) for a leading digit 1 and computes the check digit over all 14: 0950110153000
    // reads as 1 0950110153000 2. That the 1 is there shows the symbol is marked as linked.
    const std::string linkedGTIN = "109501101530002";
    const Case cases[] = {
        {"^BRN,1", "0950110153000|10ABC123", ZXing::BarcodeFormat::DataBar, linkedGTIN, 2},
        {"^BRN,2", "0950110153000|10ABC123", ZXing::BarcodeFormat::DataBar, linkedGTIN, 2},
        {"^BRN,3", "0950110153000|10ABC123", ZXing::BarcodeFormat::DataBar, linkedGTIN, 2},
        {"^BRN,4", "0950110153000|10ABC123", ZXing::BarcodeFormat::DataBar, linkedGTIN, 2},
        // Expanded holding AI (01) alone is not read by this decoder, linked or not.
        {"^BRN,6", "[01]98898765432106[10]A|10ABC123", ZXing::BarcodeFormat::DataBarExpanded,
         "(01)98898765432106(10)A", 4},
        {"^BRN,6,2,1,25,4", "[01]98898765432106[3202]012345[15]991231|" + std::string("21") + std::string(60, '7'),
         ZXing::BarcodeFormat::DataBarExpanded, "(01)98898765432106(3202)012345(15)991231", 4},
    };
    for (const auto& c : cases) {
        auto r = compositeLabel(c.command, c.data);
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_TRUE(r.warnings.empty()) << c.command << " " << c.data;
        auto res = decodeComposite(r.labels[0], c.format);
        ASSERT_TRUE(res.isValid()) << c.command << " " << c.data;
        EXPECT_EQ(res.text(), c.text) << c.command;
        auto comp = componentOf(std::stoi(c.command.substr(5)), c.data);
        ASSERT_TRUE(comp);
        expectComponentOnLabel(r.labels[0], 50 + c.componentX, 50, 2, *comp, c.command + " " + c.data);
    }
    // Limited has no reader here: its component is read back alone.
    auto lim = compositeLabel("^BRN,5", "0950110153000|10ABC123");
    EXPECT_TRUE(lim.warnings.empty());
    auto comp = componentOf(5, "0950110153000|10ABC123");
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->Columns, 3);
    expectComponentOnLabel(lim.labels.at(0), 52, 50, 2, *comp, "limited");
}

TEST(Composite, Sizes) {
    struct Case {
        std::string command, data;
        bitmap::Rect ink;
    };
    const Case cases[] = {
        // EAN-13 with CC-A 4 x 3: a 206 x 172 mask, the component from x = 8, the bars from 14.
        {"^BRN,9", "123456789012|10ABC123", {{58, 50}, {256, 222}}},
        // No 2-D part: the bars, 14 dots of white on their left.
        {"^BRN,9", "123456789012", {{64, 50}, {254, 198}}},
        {"^BRN,9", "123456789012|", {{64, 50}, {254, 198}}},
        // Parameter 4 does not reach UPC/EAN carriers; EAN-8 bars are 60 modules high.
        {"^BRN,9,2,2,99", "123456789012|10ABC123", {{58, 50}, {256, 222}}},
        {"^BRN,10", "1234567", {{64, 50}, {198, 170}}},
        {"^BRN,7,1", "03600029145", {{57, 50}, {152, 124}}},
        // GS1-128 bars are parameter 4 modules high: 50 x 2 dots.
        {"^BRN,11,2,1,50", "0109501101530003", {{70, 50}, {338, 150}}},
        {"^BRN,11,2,1,50", "0109501101530003|", {{70, 50}, {338, 150}}},
        {"^BRN,12,2,1,50", "0109501101530003|", {{70, 50}, {338, 150}}},
        {"^BRN,11,2,1,0", "0109501101530003", {{70, 50}, {338, 52}}},  // at least one module
        // With a component: the separator row once or twice, then the bars.
        {"^BRN,11,2,1,50", "0109501101530003|10ABC123", {{70, 50}, {360, 164}}},
        {"^BRN,11,2,2,50", "0109501101530003|10ABC123", {{70, 50}, {360, 166}}},
        {"^BRN,12,2,1,50", "0109501101530003|10ABC123", {{56, 50}, {364, 176}}},
        // Linked DataBar omnidirectional: CC-A, the composite separator, the symbol.
        {"^BRN,1", "0950110153000|10ABC123", {{52, 50}, {252, 130}}},
    };
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE(expectInk(compositeLabel(c.command, c.data), c.ink, c.command + " " + c.data));
    // ^FT places the mask's bottom-left corner: the bottom of the carrier.
    auto ft = renderPNG("^XA^PW800^LL600^FT50,400^BRN,9^FD123456789012|10ABC123^FS^XZ");
    EXPECT_EQ(inkBox(ft.labels.at(0)).Max.Y, 400);
    EXPECT_EQ(inkBox(ft.labels.at(0)).Min.Y, 400 - 172);
    // An empty 2-D part: no linkage character, the same bars as without a "|".
    EXPECT_EQ(compositeLabel("^BRN,11,2,1,50", "0109501101530003|").labels.at(0),
              compositeLabel("^BRN,11,2,1,50", "0109501101530003").labels.at(0));
}

TEST(Composite, ParametersAndDensity) {
    auto height = [](const std::string& cmd, zpl::Options o = {}) {
        auto r = compositeLabel(cmd, "123456789012|10ABC123", std::move(o));
        EXPECT_TRUE(r.warnings.empty()) << cmd;
        const auto box = inkBox(r.labels.at(0));
        return box.Max.Y - box.Min.Y;
    };
    // 3 rows of 2 modules, 6 separator rows and 74 modules of bars: 86 modules.
    EXPECT_EQ(height("^BRN,9"), 172);
    EXPECT_EQ(height("^BRN,9", zpl::Options{.DPMM = 12}), 258);
    EXPECT_EQ(height("^BRN,9", zpl::Options{.DPMM = 24}), 516);
    EXPECT_EQ(height("^BRN,9,0"), 86);   // an explicit 0 is 1
    EXPECT_EQ(height("^BRN,9,11"), 860);  // clamped to 10
    EXPECT_EQ(height("^BRN,9,2,2"), 172);  // the separator height is not used for UPC/EAN
    // A type above 12 is 12, so GS1-128 with CC-C.
    EXPECT_EQ(compositeLabel("^BRN,13", "0109501101530003|10A").labels.at(0),
              compositeLabel("^BRN,12", "0109501101530003|10A").labels.at(0));
    // Rotation from parameter 0.
    auto rot = compositeLabel("^BRR,9", "123456789012|10ABC123");
    const auto box = inkBox(rot.labels.at(0));
    EXPECT_EQ(box.Max.X - box.Min.X, 172);
    EXPECT_TRUE(decodeComposite(rot.labels.at(0), ZXing::BarcodeFormat::EAN13).isValid());
}

TEST(Composite, HugeBarHeightStopsAtTheLabel) {
    // The height parameter is bounded before it is multiplied: as tall as the largest allowed.
    const std::string job = "^XA^PW400^LL1219^FO0,0^BRN,11,10,1,";
    auto huge = renderPNG(job + "999999999999999999^FD01^FS^XZ");
    auto cap = renderPNG(job + "2438^FD01^FS^XZ");
    ASSERT_EQ(huge.labels.size(), 1u);
    ASSERT_EQ(cap.labels.size(), 1u);
    EXPECT_TRUE(huge.warnings.empty());
    EXPECT_EQ(huge.labels[0], cap.labels[0]);
    EXPECT_EQ(inkBox(huge.labels[0]).Max.Y, 1219);  // the bars run past the label's end
    auto smaller = renderPNG(job + "2437^FD01^FS^XZ");
    EXPECT_EQ(smaller.labels.at(0), cap.labels[0]);  // 24370 dots: cut to 2438 all the same
}

TEST(Composite, Warnings) {
    struct Case {
        std::string command, data, warning;
    };
    const std::string invalid = "^BR at byte 11: barcode: invalid data: ";
    const Case cases[] = {
        {"^BRN,1", "0950110153000|", invalid + "composite: empty 2D component"},
        {"^BRN,9", "123456789012|_1D", invalid + "composite: empty 2D component"},
        {"^BRN,9", "123456789012|10A#", invalid + "composite: character '#' not encodable"},
        {"^BRN,5", "0950110153000|10a[", invalid + "composite: character '[' not encodable"},
        {"^BRN,8", "04210000526|21" + std::string(100, '1'), invalid + "composite: 2D component data too long"},
        {"^BRN,12", "0109501101530003|21" + std::string(2400, '1'), invalid + "composite: 2D component data too long"},
        {"^BRN,7", "12A|10A", invalid + "upca: character 'A' not encodable"},
        {"^BRN,8", "21234500007|10A", invalid + "upce: number system 2 not supported"},
        {"^BRN,9", "12345678901X", invalid + "ean13: character 'X' not encodable"},
        {"^BRN,10", "x|10A", invalid + "ean8: character 'x' not encodable"},
        {"^BRN,11", "|10A", invalid + "code128: no encodable data in \"\""},
        {"^BRN,12", "(01)\xC3|10A", invalid + "code128: GS1 data must be ASCII"},
        {"^BRN,1", "12A|10A", "^BR at byte 11: databar: GTIN \"12A\" is not numeric: barcode: invalid data"},
        // 2438 dots of bars under 300 letters at 10 dots a module: past the pixel budget.
        {"^BRN,11,10,1,9999", "21" + std::string(300, 'A') + "|10A", "^BR at byte 11: symbol larger than 67108864 dots not drawn"},
    };
    for (const auto& c : cases) {
        const std::string fh = c.data.find('_') != std::string::npos ? "^FH" : "";
        auto r = renderPNG("^XA^FO50,50" + c.command + fh + "^FD" + c.data + "^FS^XZ");
        ASSERT_EQ(r.labels.size(), 1u);
        std::string want = c.warning;
        EXPECT_EQ(r.warnings, std::vector<std::string>{want}) << c.command << " " << c.data;
        EXPECT_EQ(inkBox(r.labels[0]).Max.X, INT64_MIN) << c.command << " " << c.data;  // nothing drawn
    }
    // With ^CV on the field is marked instead.
    auto marked = renderPNG("^XA^CVY^FO50,50^BRN,9^FD123456789012|10A#^FS^XZ");
    EXPECT_EQ(marked.warnings.size(), 1u);
    EXPECT_GT(inkBox(marked.labels.at(0)).Max.X, 50);
}

}  // namespace
}  // namespace zpl::engine

// ^BQ through the rendering interface: labels are rendered to PNG, read back and decoded with
// zxing-cpp; module sizes, levels, anchors and warnings are checked on the rendered labels.
#include <gtest/gtest.h>

#include <fstream>

#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;

using testdata::black;
using testdata::inkBox;
using testdata::renderPNG;

// The one label of a job that must render without warnings.
bitmap::Bitmap qrLabel(std::string_view job, zpl::Options o = {}) {
    auto r = renderPNG(job, std::move(o));
    EXPECT_TRUE(r.warnings.empty()) << job << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
    EXPECT_EQ(r.labels.size(), 1u) << job;
    return r.labels.empty() ? bitmap::Bitmap{} : r.labels[0];
}

// The module size: the top row of the top-left finder is 7 dark modules from (x, y).
int64_t moduleAt(const bitmap::Bitmap& b, int64_t x, int64_t y) {
    int64_t run = 0;
    while (b.Get(x + run, y)) ++run;
    return run / 7;
}

ZXing::Result decodeQR(const bitmap::Bitmap& b) {
    return tu::decode(tu::greyOf(b), ZXing::BarcodeFormat::QRCode);
}

TEST(QRCode, PlacedBelowTheBandAndReadBack) {
    // 21 modules of 5 dots; the symbol's top row is 10 dots below the ^FO origin.
    const auto l = qrLabel("^XA^FO20,20^BQN,2,5^FDQA,HELLO WORLD^FS^XZ");
    EXPECT_EQ(inkBox(l), (bitmap::Rect{{20, 30}, {125, 135}}));
    EXPECT_TRUE(l.Get(20, 30));
    for (int64_t x = 0; x < l.W; ++x) ASSERT_FALSE(l.Get(x, 29)) << x;
    EXPECT_EQ(moduleAt(l, 20, 30), 5);
    const auto r = decodeQR(l);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), "HELLO WORLD");
    EXPECT_EQ(r.ecLevel(), "Q");

    // ^FT puts the symbol's bottom edge on the origin; the band lies above it.
    const auto ft = qrLabel("^XA^FT20,200^BQN,2,5^FDQA,HELLO WORLD^FS^XZ");
    EXPECT_EQ(inkBox(ft), (bitmap::Rect{{20, 95}, {125, 200}}));

    // The band sets no dots: under ^FR over a black box it stays black.
    const auto fr = qrLabel("^XA^FO0,0^GB200,200,200^FS^FO20,20^FR^BQN,2,5^FDQA,HELLO WORLD^FS^XZ");
    for (int64_t y = 20; y < 30; ++y) EXPECT_TRUE(fr.Get(60, y)) << y;
    EXPECT_FALSE(fr.Get(20, 30));  // a finder module, inverted

    // Orientation and ^FW are ignored: always upright.
    const auto upright = qrLabel("^XA^FO20,20^BQN,2,5^FDQA,HELLO WORLD^FS^XZ");
    for (std::string job : {"^XA^FWR^FO20,20^BQR,2,5^FDQA,HELLO WORLD^FS^XZ", "^XA^FO20,20^BQI,2,5^FDQA,HELLO WORLD^FS^XZ",
                            "^XA^FWB^FO20,20^BQ,2,5^FDQA,HELLO WORLD^FS^XZ"})
        EXPECT_EQ(qrLabel(job), upright) << job;
}

TEST(QRCode, MagnificationByDensityAndClamps) {
    struct Case {
        int64_t dpmm;
        std::string prefix, params, data;
        int64_t module;
        int64_t band = 10;  // the rows above the symbol, in output dots
    };
    const std::string hello = "QA,HELLO WORLD";
    const std::string v40 = "LA," + std::string(2953, 'a');  // exactly 40-L in byte mode
    const Case cases[] = {
        {6, "", "2", hello, 1},
        {8, "", "2", hello, 2},
        {12, "", "2", hello, 3},
        {24, "", "2", hello, 6},
        // Half density draws at half the dots and doubles the label: the default is still 6.
        {24, "^JMB", "2", hello, 12, 20},
        {8, "", "2,", hello, 2},
        {8, "", "2,0", hello, 1},
        {8, "", "2,-3", hello, 1},
        {8, "", "2,7x", hello, 7},
        {8, "", "2,150", hello, 100},
        {8, "", "2,100", v40, 13},  // 2438 / 177: the symbol stays within twice the label side
        {8, "", "2,3", v40, 3},
    };
    for (const auto& c : cases) {
        const std::string job = "^XA" + c.prefix + "^FO0,0^BQN," + c.params + "^FD" + c.data + "^FS^XZ";
        const auto l = qrLabel(job, zpl::Options{.DPMM = c.dpmm});
        EXPECT_EQ(moduleAt(l, 0, c.band), c.module) << c.dpmm << c.prefix << " " << c.params;
        EXPECT_FALSE(l.Get(0, c.band - 1)) << c.dpmm << c.prefix << " " << c.params;
    }
    // A version 40 symbol at 3 dots reads back whole from the label.
    const auto l = qrLabel("^XA^FO20,20^BQN,2,3^FD" + v40 + "^FS^XZ");
    const auto r = decodeQR(l);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), std::string(2953, 'a'));
    EXPECT_EQ(inkBox(l).Max.X - 20, 177 * 3);
}

TEST(QRCode, ModelAndLevelPrecedence) {
    struct Case {
        std::string params, data, level;
        std::string text = "HELLO";
    };
    const Case cases[] = {
        {"2,4,L", "HA,HELLO", "H"},
        {"2,4,H", "MA,HELLO", "M"},
        {"2,4,L", "xA,HELLO", "L"},
        {"2,4,h", "xA,HELLO", "H"},
        {"2,4,X", "xA,HELLO", "M"},
        {"2,4", "xA,HELLO", "Q"},
        {"2,4, ", "xA,HELLO", "Q"},
        {"2,4,L", "D01020A,QA,HELLO", "Q"},
        {"2,4,H", "D0304FF,xA,HELLO", "H"},
        {"0,4,L", "QA,HELLO", "Q"},   // model 0 is Model 2
        {"3,4,L", "QA,HELLO", "Q"},   // and so is 3
        {"-1,4,L", "QA,HELLO", "Q"},
    };
    for (const auto& c : cases) {
        const std::string job = "^XA^FO20,20^BQN," + c.params + "^FD" + c.data + "^FS^XZ";
        const auto r = decodeQR(qrLabel(job));
        ASSERT_TRUE(r.isValid()) << job;
        EXPECT_EQ(r.text(), c.text) << job;
        EXPECT_EQ(r.ecLevel(), c.level) << job;
        if (c.data[0] == 'D') {
            EXPECT_EQ(r.sequenceIndex(), c.data[2] - '1') << job;
            EXPECT_EQ(r.sequenceSize(), c.data[4] - '0') << job;
        }
    }
}

TEST(QRCode, SegmentsReadBack) {
    struct Case {
        std::string data, want;
        int64_t modules;
    };
    const Case cases[] = {
        {"QM,N0123,AABC", "0123ABC", 21},
        {"QM,B0005a,b,c", "a,b,c", 21},
        {"QA0123", "123", 21},
        {"MA," + std::string(14, 'a'), std::string(14, 'a'), 21},  // 124 bits: 1-M
        {"MA," + std::string(15, 'a'), std::string(15, 'a'), 25},  // 132 bits: 2-M
        {"HM,N12345678901234567890,AHELLO WORLD,B0003a,b,K\x93\x5F", "12345678901234567890HELLO WORLDa,b\x93\x5F", 33},
        {"LA,https://example.com/track?id=0123456789&x=ABCDEF", "https://example.com/track?id=0123456789&x=ABCDEF", 29},
    };
    for (const auto& c : cases) {
        const auto l = qrLabel("^XA^FO20,20^BQN,2,4^FD" + c.data + "^FS^XZ");
        EXPECT_EQ(inkBox(l).Max.X - 20, c.modules * 4) << c.data;
        const auto r = decodeQR(l);
        ASSERT_TRUE(r.isValid()) << c.data;
        EXPECT_EQ(tu::bytesOf(r), c.want) << c.data;
    }
}

TEST(QRCode, CharsetOnlyDecidesKanji) {
    // The bytes are never converted; ^CI28, 29 and 30 keep automatic segmentation off Kanji.
    const auto asKanji = qrLabel("^XA^FO20,20^BQN,2,4^FDQM,K\x93\x5F\x88\x9F^FS^XZ");
    const auto asBytes = qrLabel("^XA^FO20,20^BQN,2,4^FDQM,B0004\x93\x5F\x88\x9F^FS^XZ");
    ASSERT_NE(asKanji, asBytes);
    for (int ci : {0, 10, 26, 28, 29, 30}) {
        const std::string job = "^XA^CI" + std::to_string(ci) + "^FO20,20^BQN,2,4^FDQA,\x93\x5F\x88\x9F^FS^XZ";
        const bool noKanji = ci == 28 || ci == 29 || ci == 30;
        EXPECT_EQ(qrLabel(job), noKanji ? asBytes : asKanji) << ci;
    }
    EXPECT_EQ(tu::bytesOf(decodeQR(asKanji)), "\x93\x5F\x88\x9F");
}

TEST(QRCode, Model1Symbol) {
    // 01234567 at Q: a 21-module Model 1 symbol, its bottom-right corner dark with three light
    // neighbours, and no alignment pattern.
    const auto l = qrLabel("^XA^FO0,0^BQN,1,4^FDQA,01234567^FS^XZ");
    EXPECT_EQ(inkBox(l).Max.X, 84);
    auto module = [&](int64_t x, int64_t y) { return l.Get(x * 4 + 1, 10 + y * 4 + 1); };
    EXPECT_TRUE(module(20, 20));
    EXPECT_FALSE(module(19, 20));
    EXPECT_FALSE(module(20, 19));
    EXPECT_FALSE(module(19, 19));
    // A longer text needs version 2 (25 modules), where Model 2 would have its alignment pattern.
    const auto v2 = qrLabel("^XA^FO0,0^BQN,1,4^FDLA,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789^FS^XZ");
    EXPECT_EQ(inkBox(v2).Max.X, 100);
    EXPECT_NE(v2, qrLabel("^XA^FO0,0^BQN,2,4^FDLA,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789^FS^XZ"));
}

TEST(QRCode, Errors) {
    const std::string p = "^BQ at byte 11: barcode: invalid data: qr: ";
    struct Case {
        std::string params, data, want;
    };
    const Case cases[] = {
        {"2,5", "DATA", "mixed mode switch must be D<ii><jj><xx>,"},
        {"2,5", "D17020A,HA,text", "invalid mixed mode switch \"D17020A\""},
        {"2,5", "D01170A,HA,text", "invalid mixed mode switch \"D01170A\""},
        {"2,5", "", "no data"},
        {"2,5", "Q", "no data"},
        {"2,5", "QA,", "no data"},
        {"2,5", "QM,N,A", "no data"},
        {"2,5", "QM,B12", "byte mode needs a 4-digit count"},
        {"2,5", "QM,B00x5abcde", "invalid byte count \"00x5\""},
        {"2,5", "QM,B0010abc", "byte count 10 exceeds remaining data (3 bytes)"},
        {"2,5", "QM,Xabc", "unknown character mode 'X'"},
        {"2,5", "QM,N1,,A2", "unknown character mode ','"},
        {"2,5", "QM,N12a", "non-digit 'a' in numeric segment"},
        {"2,5", "QM,Aab", "character 'a' not allowed in alphanumeric segment"},
        {"2,5", "QM,K\x93", "Kanji segment has an odd byte count"},
        {"2,5", "QM,K\x41\x41", "invalid Shift-JIS Kanji 4141"},
        {"2,5", "HA," + std::string(3000, 'a'), "data too long for QR Model 2 version 40-H (24020 bits, capacity 10208)"},
        {"1,2", "HA," + std::string(300, 'a'), "data too long for QR Model 1 version 14-H (2424 bits, capacity 1680)"},
    };
    for (const auto& c : cases) {
        const std::string job = "^XA^FO20,20^BQN," + c.params + "^FD" + c.data + "^FS^XZ";
        auto r = renderPNG(job);
        EXPECT_EQ(r.warnings, std::vector<std::string>{p + c.want}) << c.data;
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_EQ(black(r.labels[0]), 0) << c.data;
    }

    // ^CV Y marks the field with the text of the command instead.
    auto marked = renderPNG("^XA^CVY^FO20,20^BQN,2,5^FDQM,N12a^FS^XZ");
    EXPECT_EQ(marked.warnings, std::vector<std::string>{"^BQ at byte 15: barcode: invalid data: qr: non-digit 'a' in numeric segment"});
    ASSERT_EQ(marked.labels.size(), 1u);
    EXPECT_EQ(marked.labels[0], qrLabel("^XA^FO20,20^FDINVALID - BQ^FS^XZ"));
}

TEST(QRCode, SymbolOverThePixelBudget) {
    // 24 dots/mm on a 4 x 8 inch label allows 55-dot modules for 177 modules: 9735 x 9745 dots.
    const std::string job = "^XA^FO0,0^BQN,2,55^FDLA," + std::string(2953, 'a') + "^FS^XZ";
    auto r = renderPNG(job, zpl::Options{.DPMM = 24, .Width = 4, .Height = 8});
    EXPECT_EQ(r.warnings, std::vector<std::string>{"^BQ at byte 9: symbol larger than 67108864 dots not drawn"});
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_EQ(black(r.labels[0]), 0);
}

TEST(QRCode, SampleLabelForPeople) {
    // A shipping-style label with QR symbols of both models, text and a Code 128, saved for a
    // person to look at; the Model 2 symbols read back from it.
    const std::string job =
        "^XA^PW812^LL1218"
        "^FO40,30^A0N,50,50^FDOstrelle QR Code^FS"
        "^FO40,100^GB732,3,3^FS"
        "^FO40,120^BQN,2,6^FDQA,https://example.com/parcel/0123456789^FS"
        "^FO400,140^A0N,30,30^FDParcel 0123456789^FS"
        "^FO400,180^A0N,30,30^FDLevel Q, automatic^FS"
        "^FO40,460^BQN,2,4^FDHM,N0123456789,AHELLO WORLD,B0006a,b,c!^FS"
        "^FO400,480^A0N,30,30^FDManual segments, level H^FS"
        "^FO40,720^BQN,2,5^FDD01020A,MA,part one of two^FS"
        "^FO250,720^BQN,2,5^FDD02020A,MA,part two of two^FS"
        "^FO520,720^BQN,1,5^FDQA,MODEL 1^FS"
        "^FO40,880^A0N,30,30^FDStructured append 1 and 2 of 2^FS^FO520,880^A0N,30,30^FDModel 1^FS"
        "^FO40,1000^BY3^BCN,120,Y,N,N^FD0123456789^FS"
        "^XZ";
    auto r = renderPNG(job);
    EXPECT_TRUE(r.warnings.empty()) << (r.warnings.empty() ? "" : r.warnings[0]);
    ASSERT_EQ(r.pngs.size(), 1u);
    std::ofstream(std::string(OST_BINARY_DIR) + "/qr_label.png", std::ios::binary) << r.pngs[0];

    const auto g = tu::greyOf(r.labels[0]);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::QRCode);
    h.setTryHarder(true);
    std::vector<std::string> texts;
    for (const auto& res : tu::readAll(g, h)) texts.push_back(res.text());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"0123456789HELLO WORLDa,b,c!", "https://example.com/parcel/0123456789",
                                               "part one of two", "part two of two"}));
}

}  // namespace
}  // namespace zpl::engine

// Barcodes through the rendering interface: labels are rendered to PNG, read back and decoded
// with zxing-cpp; the framework's placement, warnings and interpretation lines are checked on
// the rendered labels.
#include <gtest/gtest.h>

#include <filesystem>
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

ZXing::Result decodeBarcode(const bitmap::Bitmap& b, ZXing::BarcodeFormats formats, bool code39Check = false,
                            bool code39Extended = false) {
    return tu::decode(tu::greyOf(b), formats, code39Extended, code39Check);
}

std::string replace(std::string s, std::string_view from, std::string_view to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

TEST(Barcodes, DecodeInEveryOrientationAndModule) {
    using F = ZXing::BarcodeFormat;
    struct Case {
        std::string command;  // {o} is the orientation
        std::string data;
        F format;
        std::string want;
        bool code39Check = false, code39Extended = false;
    };
    const Case cases[] = {
        {"^B3{o},N,80,N", "CODE39 TEST", F::Code39, "CODE39 TEST"},
        {"^B3{o},Y,80,N", "CHECK 39", F::Code39, "CHECK 39", true},
        {"^B3{o},N,80,N", "Full ASCII!", F::Code39, "Full ASCII!", false, true},
        {"^BL{o},80", "logmars1", F::Code39, "LOGMARS1", true},
        {"^BA{o},80,N", "CODE 93&A)B", F::Code93, "CODE 93\x01" "b"},
        {"^B2{o},80,N", "1234567", F::ITF, "01234567"},
        {"^B2{o},80,N,N,Y", "123456", F::ITF, "01234565"},  // with check: odd count gets a leading zero
        {"^BC{o},80,N", ">:Code 128>5123456", F::Code128, "Code 128123456"},
        {"^BC{o},80,N,N,N,A", "auto 12345678 mode", F::Code128, "auto 12345678 mode"},
        {"^BC{o},80,N,N,N,U", "1234567", F::Code128, "00000000000012345670"},
        {"^BC{o},80,N,N,N,D", "(10)ABC(21)XYZ", F::Code128, "10ABC\x1d" "21XYZ"},
        {"^BE{o},80,N", "590123412345", F::EAN13, "5901234123457"},
        {"^B8{o},80,N", "9638507", F::EAN8, "96385074"},
        {"^BU{o},80,N", "03600029145", F::UPCA, "036000291452"},
        {"^B9{o},80,N", "01234500007", F::UPCE, "01234572"},
        {"^B9{o},80,N", "11234500007", F::UPCE, "11234579"},
        {"^BK{o},N,80,N,N,B,D", "31117013206375", F::Codabar, "B31117013206375D"},
        {"^BK{o},N,80,N,N,a,c", "40156", F::Codabar, "A40156C"},
    };
    // Each label holds its symbol with 100 dots of quiet zone around it: the upright symbol's
    // ink sizes the labels of the turned ones.
    const char* orientations = "NRIB";
    for (const auto& c : cases) {
        for (int m = 1; m <= 4; ++m) {
            int64_t across = 1600, down = 400;
            for (int o = 0; o < 4; ++o) {
                const bool upright = o % 2 == 0;
                const std::string cmd = replace(c.command, "{o}", std::string(1, orientations[o]));
                const std::string job = "^XA^PW" + std::to_string(upright ? across : down) + "^LL" +
                                        std::to_string(upright ? down : across) + "^BY" + std::to_string(m) +
                                        "^FO100,100" + cmd + "^FD" + c.data + "^FS^XZ";
                auto r = renderPNG(job);
                ASSERT_EQ(r.labels.size(), 1u) << job;
                if (o == 0) {
                    const auto box = inkBox(r.labels[0]);
                    ASSERT_LE(box.Max.X, across - 100) << job;
                    ASSERT_LE(box.Max.Y, down - 100) << job;
                    across = box.Max.X + 100;
                    down = box.Max.Y + 100;
                }
                EXPECT_TRUE(r.warnings.empty()) << job << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
                auto res = decodeBarcode(r.labels[0], c.format, c.code39Check, c.code39Extended);
                ASSERT_TRUE(res.isValid()) << job;
                EXPECT_EQ(res.text(), c.want) << job;
            }
        }
    }
}

TEST(Barcodes, GS1FlaggedAndEANAddOnsBeside) {
    auto r = renderPNG("^XA^BY2^FO50,50^BCN,80,Y,N,N,D^FD(01)1234567890123(10)AB1^FS^XZ");
    auto res = decodeBarcode(r.labels[0], ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(res.isValid());
    EXPECT_EQ(res.contentType(), ZXing::ContentType::GS1);
    EXPECT_EQ(res.text(), "011234567890123110AB1");

    struct Case {
        std::string addOn, want;
    };
    for (const Case& c : {Case{"12", "5901234123457 12"}, Case{"52495", "5901234123457 52495"}}) {
        for (int m = 1; m <= 4; ++m) {
            // The add-on stands 9 modules right of the EAN-13 symbol (95 modules), its bars level
            // with the main bars: the add-on's text is above them.
            const int x2 = 100 + 104 * m;
            const std::string job = "^XA^PW1600^BY" + std::to_string(m) + "^FO100,100^BEN,100,N^FD590123412345^FS^FO" +
                                    std::to_string(x2) + ",100^BSN,100,N^FD" + c.addOn + "^FS^XZ";
            auto rr = renderPNG(job);
            auto d = decodeBarcode(rr.labels[0], ZXing::BarcodeFormat::EAN13);
            ASSERT_TRUE(d.isValid()) << job;
            EXPECT_EQ(d.text(), c.want) << job;
        }
    }
}

TEST(Barcodes, EncoderErrorWarnsAndMarks) {
    auto on = renderPNG("^XA^CVY^FO100,100^B1N,N,50^FD12A^FS^XZ");
    ASSERT_EQ(on.warnings, std::vector<std::string>{"^B1 at byte 17: barcode: invalid data: code11: character 'A' not encodable"});
    // The mark stands at the field origin in font A.
    const auto box = inkBox(on.labels[0]);
    EXPECT_GE(box.Min.X, 100);
    EXPECT_LT(box.Min.X, 105);
    EXPECT_GE(box.Min.Y, 100);
    EXPECT_LT(box.Min.Y, 110);
    EXPECT_GT(box.Max.X - box.Min.X, 50);  // "INVALID - B1": 12 cells

    // Every copy carries the mark; the warning comes once.
    auto copies = renderPNG("^XA^CVY^FO100,100^B1N,N,50^FD12A^FS^PQ3^XZ", zpl::Options{.ExpandCopies = true});
    ASSERT_EQ(copies.labels.size(), 3u);
    EXPECT_EQ(copies.warnings.size(), 1u);
    for (const auto& l : copies.labels) EXPECT_EQ(inkBox(l), box);

    auto off = renderPNG("^XA^FO100,100^B1N,N,50^FD12A^FS^XZ");
    EXPECT_EQ(off.warnings.size(), 1u);
    EXPECT_EQ(black(off.labels[0]), 0);

    // An encoder's error takes the same path: the warning and, under ^CV Y, the mark.
    auto pdf = renderPNG("^XA^CVY^FO10,10^B7N,4,,,2^FDhello^FS^XZ");
    EXPECT_EQ(pdf.warnings, std::vector<std::string>{
                                "^B7 at byte 15: barcode: invalid data: pdf417: columns 0 / rows 2 out of range"});
    EXPECT_GT(black(pdf.labels[0]), 0);
}

TEST(Barcodes, InvalidMarkIsATextLineInFontA) {
    // The mark draws like the text field "INVALID - B1" in font A at magnification 1 with the
    // field's origin and ^FP, in the ^FW rotation; the field's ^A, ^CF and the barcode's own
    // orientation play no part, and a following ^FT field continues after it.
    struct Case {
        std::string barcode, text;  // {b} is the failing barcode field, {t} the text it stands for
    };
    const std::string b = "^B1N,N,50^FD12A^FS", t = "^FDINVALID - B1^FS";
    const Case cases[] = {
        {"^FO100,100{b}", "^FO100,100{t}"},
        {"^FT100,100{b}", "^FT100,100{t}"},
        {"^FT100,100{b}^FT^FDXY^FS", "^FT100,100{t}^FT^FDXY^FS"},
        {"^FWR^FO100,100{b}", "^FWR^FO100,100{t}"},
        {"^FO100,100^B1R,N,50^FD12A^FS", "^FO100,100{t}"},
        {"^FWI^FO300,100^B1N,N,50^FD12A^FS", "^FWI^FO300,100{t}"},
        {"^CF0,40^FO100,100{b}", "^FO100,100{t}"},
        {"^FO100,100^ADN,36,20{b}", "^FO100,100{t}"},
        {"^FO100,100^FPV,2{b}", "^FO100,100^FPV,2{t}"},
        {"^FO100,100^FPR{b}", "^FO100,100^FPR{t}"},
        {"^FO300,100^FB200,1,0,R{b}", "^FO300,100{t}"},  // a block does not apply to the mark
    };
    for (const auto& c : cases) {
        const std::string job = "^XA^PW600^LL600^CVY" + replace(c.barcode, "{b}", b) + "^XZ";
        const std::string ref = "^XA^PW600^LL600" + replace(c.text, "{t}", t) + "^XZ";
        auto got = renderPNG(job), want = renderPNG(ref);
        ASSERT_EQ(got.labels.size(), 1u) << job;
        EXPECT_EQ(got.warnings.size(), 1u) << job;
        EXPECT_TRUE(want.warnings.empty()) << ref;
        EXPECT_GT(black(want.labels[0]), 0) << ref;
        EXPECT_EQ(got.labels[0], want.labels[0]) << job << " vs " << ref;
    }
}

TEST(Barcodes, InterpretationLineUsesTheFieldsFont) {
    // A downloaded bitmap font whose digits 1, 2 and 3 are solid 8 x 8 blocks, 10 dots apart.
    const std::string blocks =
        "~DBR:BLK,N,10,10,8,10,3,x,#31.8.8.0.8.10.FFFFFFFFFFFFFFFF#32.8.8.0.8.10.FFFFFFFFFFFFFFFF"
        "#33.8.8.0.8.10.FFFFFFFFFFFFFFFF";
    // ^BC at ^FO100,100 with bars 50 high: the line's top is row 155, its start the bars' left edge.
    auto line = [&](const std::string& sel) {
        return renderPNG(blocks + "^XA^PW600^LL400^BY2" + sel + "^FO100,100^BCN,50,Y,N,N^FD123^FS^XZ");
    };
    auto text = [&](const std::string& sel) {
        return renderPNG(blocks + "^XA^PW600^LL400" + sel + "^FO100,155^FD123^FS^XZ");
    };
    // Everything under the bars.
    auto under = [](const bitmap::Bitmap& b) {
        bitmap::Bitmap out = bitmap::New(b.W, b.H);
        b.eachBlack([&](int64_t x, int64_t y) {
            if (y >= 150) out.Set(x, y, true);
        });
        return out;
    };

    struct Case {
        std::string sel;
        bool blocks;          // drawn in the downloaded font
        std::string warning;  // the face lookup's own warning, if any
    };
    const Case cases[] = {
        {"^CWZ,R:BLK.FNT^AZN,10,10", true, ""},
        {"^CWZ,R:BLK^AZN", true, ""},  // the ^CF sizes, default extension FNT
        {"^A@N,10,10,R:BLK.FNT", true, ""},
        {"^A@N,20,20,R:BLK.FNT", true, ""},
        {"^A0N,30,30", false, ""},
        {"^A0N,30", false, ""},
        {"^ADN,36", false, ""},
        {"^ADN,36,20", false, ""},
        {"^APN", false, ""},
        {"^CWD,R:BLK.FNT^ADN,10,10", true, ""},  // an alias wins over the letter's own font
        {"^CWZ,E:MISSING.FNT^AZN,30,30", false, "^A@ at byte 0: font E:MISSING.FNT not found; using font 0"},
        {"^A@N,30,30,E:NONE.FNT", false, "^A@ at byte 0: font E:NONE.FNT not found; using font 0"},
    };
    for (const auto& c : cases) {
        auto got = line(c.sel);
        auto want = text(c.sel);
        ASSERT_EQ(got.labels.size(), 1u) << c.sel;
        const std::vector<std::string> warned = c.warning.empty() ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{c.warning};
        EXPECT_EQ(got.warnings, warned) << c.sel;
        EXPECT_EQ(want.warnings, warned) << c.sel;
        EXPECT_EQ(black(want.labels[0]), black(under(want.labels[0]))) << c.sel;  // nothing above row 150
        EXPECT_GT(black(want.labels[0]), 0) << c.sel;
        EXPECT_EQ(under(got.labels[0]), want.labels[0]) << c.sel;
        if (c.blocks) {
            // Three solid blocks, magnified with the requested size.
            const int64_t mag = c.sel.find(",20,20,") != std::string::npos ? 2 : 1;
            const auto ink = under(got.labels[0]);
            EXPECT_EQ(inkBox(ink), (bitmap::Rect{{100, 155}, {100 + (20 + 8) * mag, 155 + 8 * mag}})) << c.sel;
            EXPECT_EQ(black(ink), 3 * 64 * mag * mag) << c.sel;
        }
    }
    // The downloaded font really differs from the font-0 fallback.
    EXPECT_NE(under(line("^A@N,10,10,R:BLK.FNT").labels[0]), under(line("^A@N,10,10,R:NONE.TTF").labels[0]));
}

TEST(Barcodes, FieldRules) {
    // Two ^B commands in one field: only the last draws.
    auto two = renderPNG("^XA^FO50,50^B3N,N,60,N^BCN,60,N^FD12345678^FS^XZ");
    EXPECT_EQ(decodeBarcode(two.labels[0], ZXing::BarcodeFormat::Code128).text(), "12345678");
    EXPECT_FALSE(decodeBarcode(two.labels[0], ZXing::BarcodeFormat::Code39).isValid());

    // No data, no drawing and no warning; empty data reaches the encoder.
    auto none = renderPNG("^XA^FO50,50^BCN,60^FS^XZ");
    EXPECT_TRUE(none.warnings.empty());
    EXPECT_EQ(black(none.labels[0]), 0);
    auto empty = renderPNG("^XA^FO50,50^BCN,60^FD^FS^XZ");
    EXPECT_EQ(empty.warnings, std::vector<std::string>{"^BC at byte 11: barcode: invalid data: code128: no encodable data in \"\""});

    // Orientation from parameter 0, else ^FW.
    auto fw = renderPNG("^XA^FWR^BY2^FO50,50^BC,60,N^FDABC^FS^XZ");
    auto box = inkBox(fw.labels[0]);
    EXPECT_EQ(box.Max.X - box.Min.X, 60);  // turned: the bar height runs across
    auto bad = renderPNG("^XA^FWB^BY2^FO50,50^BCX,60,N^FDABC^FS^XZ");
    EXPECT_EQ(inkBox(bad.labels[0]).Max.X - inkBox(bad.labels[0]).Min.X, 60);
    auto n = renderPNG("^XA^FWR^BY2^FO50,50^BCN,60,N^FDABC^FS^XZ");
    EXPECT_EQ(inkBox(n.labels[0]).Max.Y - inkBox(n.labels[0]).Min.Y, 60);
}

TEST(Barcodes, MultiplePositions) {
    // ^FM places a linear symbol once, at the first position, or not at all when it is skipped.
    auto three = renderPNG("^XA^BY2^FM100,100,300,400,500,700^BCN,50,N^FDAB^FS^XZ");
    const auto box = inkBox(three.labels[0]);
    EXPECT_EQ(box.Min.X, 100);
    EXPECT_EQ(box.Min.Y, 100);
    EXPECT_EQ(box.Max.Y, 150);
    auto skipped = renderPNG("^XA^BY2^FMe,e,300,400^BCN,50,N^FDAB^FS^XZ");
    EXPECT_EQ(black(skipped.labels[0]), 0);
}

TEST(Barcodes, ByDefaultsAndHeights) {
    // ^BC without parameters: ^BY height 10, line below.
    auto def = renderPNG("^XA^FO0,0^BC^FDAB^FS^XZ");
    auto d = inkBox(def.labels[0]);
    EXPECT_EQ(d.Min.Y, 0);
    EXPECT_GT(d.Max.Y, 15);  // bars and the text line under them
    auto one = renderPNG("^XA^FO0,0^BCN,0,N^FDAB^FS^XZ");
    EXPECT_EQ(inkBox(one.labels[0]).Max.Y, 1);
    auto tall = renderPNG("^XA^LL100^PW100^FO0,0^BCN,99999,N^FDAB^FS^XZ");
    // maxDim is twice the larger side; the label clips what lies beyond it.
    EXPECT_EQ(inkBox(tall.labels[0]).Max.Y, 100);
    // Module width 3 from ^BY: Code 128 "AB" is 4 * 11 + 13 = 57 modules.
    auto wide = renderPNG("^XA^BY3^FO0,0^BCN,20,N^FDAB^FS^XZ");
    EXPECT_EQ(inkBox(wide.labels[0]).Max.X, 57 * 3);
}

TEST(Barcodes, CommandParameters) {
    auto label = [](const std::string& cmd, const std::string& data) {
        return renderPNG("^XA^BY2^FO100,100" + cmd + "^FD" + data + "^FS^XZ").labels.at(0);
    };
    struct Same {
        std::string a, b, data;
    };
    const Same same[] = {
        {"^BZN,40,Y,N,2", "^BZN,40,Y,N,0", "12345"},  // any other value is POSTNET
        {"^BZN,40,Y,N,7", "^BZN,40,Y,N", "12345"},
        {"^BZN,40,Y,N,1", "^B5N,40,Y,N", "12345"},  // PLANET
        {"^BUN,40,Y,N,Y", "^BUN,40,Y,N,", "03600029145"},
        {"^BKN,N,80,Y,N,b,d", "^BKN,N,80,Y,N,B,D", "123"},
        {"^BC", "^BCN,10,Y,N,N,N", "AB"},
    };
    for (const auto& c : same) EXPECT_EQ(label(c.a, c.data), label(c.b, c.data)) << c.a << " vs " << c.b;
    EXPECT_NE(label("^BUN,40,Y,N,N", "03600029145"), label("^BUN,40,Y,N,Y", "03600029145"));
    EXPECT_NE(label("^BZN,40,N,N,1", "12345"), label("^BZN,40,N,N,0", "12345"));

    struct Ink {
        std::string cmd, data;
        int64_t top, bottom;  // -1: above the origin / below the bars
    };
    const Ink inks[] = {
        {"^B5N,40", "12345", 100, 140},     // PLANET prints no line unless asked
        {"^BZN,40,N,N,3", "01234567094987654321", 100, 140},
        {"^B3N,Y,100,N,N", "A", 100, 200},  // check character, no line
        {"^BLN,50", "A", 100, -1},          // LOGMARS line below
        {"^BLN,50,Y", "A", -1, 150},        // and above
        {"^BSN,40", "12", -1, 140},         // the add-on prints above by default
        {"^BSN,40,Y,N", "12", 100, -1},
    };
    for (const auto& c : inks) {
        const auto box = inkBox(label(c.cmd, c.data));
        if (c.top >= 0) EXPECT_EQ(box.Min.Y, c.top) << c.cmd; else EXPECT_LT(box.Min.Y, 100) << c.cmd;
        if (c.bottom >= 0) EXPECT_EQ(box.Max.Y, c.bottom) << c.cmd; else EXPECT_GT(box.Max.Y, 150) << c.cmd;
    }
    EXPECT_EQ(decodeBarcode(label("^B3N,Y,100,N,N", "A"), ZXing::BarcodeFormat::Code39).text(), "AA");
}

}  // namespace
}  // namespace zpl::engine

namespace zpl::engine {
namespace {

TEST(Barcodes, WarningsQuoteAHeadOfLongFields) {
    // A warning about a field of megabytes quotes its first 64 bytes and gives its length; the
    // field's own text would make a line of megabytes on every label and in the front end.
    const std::string digits(4 << 20, '1'), head = "\"" + std::string(64, '1') + "\"\u2026 (4194304 bytes)";
    struct Case {
        std::string command, want;
    };
    const Case cases[] = {
        {"^BRN,1", "^BR at byte 11: databar: GTIN must have 1 to 14 digits, got " + head + ": barcode: invalid data"},
        {"^BTN", "^BT at byte 11: barcode: invalid data: tlc39: ECI number must be exactly 6 digits followed by a comma, got " +
                     head},
        {"^BON,2,,300", "^BO at byte 11: barcode: invalid data: aztec rune: data " + head + " is not a number 0-255"},
    };
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        auto r = (*p)->Render("^XA^FO20,20" + c.command + "^FD" + digits + "^FS^XZ");
        ASSERT_TRUE(r.Err) << c.command;
        std::vector<std::string> texts;
        for (const auto& w : r.Warnings) texts.push_back(w.String());
        EXPECT_EQ(texts, std::vector<std::string>{c.want});
    }
}

TEST(Barcodes, SymbolBeyondThePixelBudgetWarnsOnce) {
    // 200,000 Code 128 characters at 10-dot modules are far wider than any bitmap may be: nothing
    // is drawn, and the job says so instead of printing a blank label in silence.
    const std::string job = "^XA^BY10^FO10,10^BCN,200,N,N,N,N^FD" + std::string(200000, 'A') + "^FS^XZ";
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    auto r = (*p)->Render(job);
    ASSERT_TRUE(r.Err);
    std::vector<std::string> texts;
    for (const auto& w : r.Warnings) texts.push_back(w.String());
    EXPECT_EQ(texts, std::vector<std::string>{"^BC at byte 16: symbol larger than 67108864 dots not drawn"});
}

TEST(Barcodes, LinearSymbolsTooWideToDrawAreCheckedButNotBuilt) {
    // At 10-dot modules and 200-dot bars no bitmap holds 100,000 characters: each encoder still
    // reads every byte, so a byte it cannot encode is reported wherever it is, but builds no bars.
    const std::string n(100000, '1'), a(100000, 'A');
    struct Case {
        std::string command, data, bad, want;
    };
    const Case cases[] = {
        {"^B1N,N,200", n, "A", "code11: character 'A' not encodable"},
        {"^B2N,200", n, "A", "i2of5: character 'A' not encodable"},
        {"^B3N,N,200", a, "\xB0", "code39: character '\xC2\xB0' not encodable"},
        {"^BLN,200", a, "&", "logmars: character '&' not encodable"},
        {"^BAN,200", a, "\xB0", "code93: character '\xC2\xB0' not encodable"},
        {"^BCN,200", n, "", ""},
        {"^BIN,200", n, "A", "2 of 5: character 'A' not encodable"},
        {"^BJN,200", n, "A", "2 of 5: character 'A' not encodable"},
        {"^BKN,N,200", n, "x", "codabar: character 'x' not encodable"},
        {"^BMN,B,200", n, "A", "msi: character 'A' not encodable"},
        {"^BPN,N,200", a, "G", "plessey: character 'G' not encodable"},
        {"^BRN,12,10,1,200", n, "", ""},
    };
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        const std::string cmd = c.command.substr(0, 3);
        std::vector<std::string> tails{""};
        if (!c.bad.empty()) tails.push_back(c.bad);
        for (const std::string& tail : tails) {
            auto r = (*p)->Render("^XA^BY10^FO10,10" + c.command + "^FD" + c.data + tail + "^FS^XZ");
            ASSERT_TRUE(r.Err) << c.command;
            std::vector<std::string> texts;
            for (const auto& w : r.Warnings) texts.push_back(w.String());
            const std::string want = tail.empty() ? "symbol larger than 67108864 dots not drawn"
                                                  : "barcode: invalid data: " + c.want;
            EXPECT_EQ(texts, std::vector<std::string>{cmd + " at byte 16: " + want}) << c.command << " " << tail;
        }
    }
}

TEST(Barcodes, LinearSymbolsAtTheEdgeOfThePixelBudget) {
    // Encoders refuse a symbol wider in modules than its caller can draw before they build it;
    // one that fits exactly must still be drawn. At one-dot modules and 32,000-dot bars at most
    // 2,097 dots of width fit: the most characters that fit, and one more.
    struct Case {
        std::string command;
        char fill;
        size_t most;  // characters of the widest symbol that fits
    };
    const Case cases[] = {
        {"^BCN,32000,N", 'A', 187},        // 11 modules a character and 35 more
        {"^B3N,N,32000,N", 'A', 159},      // 13 a character at ratio 2 and 25 more
        {"^BAN,32000,N", 'A', 228},        // 9 a character and 37 more
    };
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (const auto& c : cases) {
        for (const size_t n : {c.most, c.most + 1}) {
            auto r = (*p)->Render("^XA^PW800^LL32000^BY1,2.0^FO0,0" + c.command + "^FD" + std::string(n, c.fill) + "^FS^XZ");
            ASSERT_TRUE(r.Err) << c.command;
            ASSERT_EQ(r.Images.size(), 1u) << c.command;
            std::vector<std::string> texts;
            for (const auto& w : r.Warnings) texts.push_back(w.String());
            if (n == c.most) {
                EXPECT_TRUE(texts.empty()) << c.command << ": " << ::testing::PrintToString(texts);
                EXPECT_GT(black(r.Images[0].Bitmap()), 0) << c.command;
            } else {
                EXPECT_EQ(texts, std::vector<std::string>{c.command.substr(0, 3) +
                                                          " at byte 31: symbol larger than 67108864 dots not drawn"});
                EXPECT_EQ(black(r.Images[0].Bitmap()), 0) << c.command;
            }
        }
    }
}

TEST(Barcodes, RecalledSymbolsStopAtTheLabelsSymbolData) {
    // A stored format that recalls itself replays its QR Code tens of thousands of times a copy;
    // the encoding stops once 256 KiB of symbol data is spent, and says so once. The first
    // symbols still print, and a new copy starts with the budget whole.
    std::string store = "^XA^DFR:F.ZPL^FS^FO0,0^BQN,2,1^FDMA," + std::string(1800, 'A') + "^FS";
    for (int i = 0; i < 5; ++i) store += "^XFR:F.ZPL^FS";
    store += "^XZ";
    const auto r = testdata::render(store + "^XA^XFR:F.ZPL^FS^PQ2^XZ", zpl::Options{.ExpandCopies = true});
    ASSERT_EQ(r.labels.size(), 2u);
    int refused = 0;
    for (const auto& w : r.warnings) refused += w.find("barcode data past 262144 bytes in one label") != std::string::npos;
    EXPECT_EQ(refused, 2) << ::testing::PrintToString(r.warnings);
    for (const auto& l : r.labels) EXPECT_GT(black(l), 0);
}

}  // namespace
}  // namespace zpl::engine

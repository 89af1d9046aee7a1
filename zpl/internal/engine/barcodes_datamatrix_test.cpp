// ^BX through the rendering interface: labels are rendered to PNG, read back and decoded with
// zxing-cpp; sizes, module size, escapes and the warnings are checked on the rendered labels.
#include <gtest/gtest.h>

#include <string>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
namespace dm = barcode::datamatrix;

using testdata::inkBox;
using testdata::inkCrop;
using testdata::renderPNG;
using tu::bytesOf;

int64_t inkWidth(const bitmap::Bitmap& b) {
    const auto r = inkBox(b);
    return r.Max.X > r.Min.X ? r.Max.X - r.Min.X : 0;
}
int64_t inkHeight(const bitmap::Bitmap& b) {
    const auto r = inkBox(b);
    return r.Max.Y > r.Min.Y ? r.Max.Y - r.Min.Y : 0;
}

// Decodes the symbol cut out of the label with a white margin of 20 dots around its ink.
ZXing::Result decodeDataMatrix(const bitmap::Bitmap& b) {
    const auto g = tu::greyOf(inkCrop(b), 20);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::DataMatrix);
    h.setTryHarder(true);
    h.setTryRotate(true);
    return tu::read(g, h);
}

std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + i / 10) % 10);
    return s;
}

// A label just large enough for a symbol of w x h dots at ^FO20,20.
std::string dataMatrixJob(int64_t w, int64_t h, const std::string& body) {
    return "^XA^PW" + std::to_string(w + 40) + "^LL" + std::to_string(h + 40) + "^FO20,20" + body + "^XZ";
}

TEST(DataMatrixLabel, EverySizeForcedAndReadBack) {
    const int m = 3;
    for (const auto& z : dm::sizes) {
        const std::string name = std::to_string(z.rows) + "x" + std::to_string(z.cols);
        const std::string force = "^BXN," + std::to_string(m) + ",200," + std::to_string(z.cols) + "," + std::to_string(z.rows);
        // Digit pairs fill the symbol to the last data codeword; 144 x 144 takes the 3072 digits
        // that the input cut leaves, so every error-correction slot of its ten blocks is exercised.
        const std::string data = digits(std::min<size_t>(2 * static_cast<size_t>(z.dataWords), 3072));
        auto r = renderPNG(dataMatrixJob(z.cols * m, z.rows * m, force + "^FD" + data + "^FS"));
        ASSERT_EQ(r.labels.size(), 1u) << name;
        EXPECT_TRUE(r.warnings.empty()) << name << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        EXPECT_EQ(inkBox(r.labels[0]), (bitmap::Rect{{20, 20}, {20 + z.cols * m, 20 + z.rows * m}})) << name;
        auto d = decodeDataMatrix(r.labels[0]);
        ASSERT_TRUE(d.isValid()) << name;
        EXPECT_EQ(d.text(), data) << name;

        // One letter in a forced size is padded out to it. ^BX reads columns and rows above 49
        // as automatic, so the larger squares fall back to the smallest symbol.
        const bool forcible = z.cols <= 49 && z.rows <= 49;
        auto a = renderPNG(dataMatrixJob(z.cols * m, z.rows * m, force + "^FDA^FS"));
        ASSERT_EQ(a.labels.size(), 1u) << name;
        EXPECT_TRUE(a.warnings.empty()) << name;
        const int64_t w = forcible ? z.cols * m : 10 * m, h = forcible ? z.rows * m : 10 * m;
        EXPECT_EQ(inkBox(a.labels[0]), (bitmap::Rect{{20, 20}, {20 + w, 20 + h}})) << name;
        auto da = decodeDataMatrix(a.labels[0]);
        ASSERT_TRUE(da.isValid()) << name;
        EXPECT_EQ(da.text(), "A") << name;
    }
}

TEST(DataMatrixLabel, CodewordVectorsInDots) {
    struct Case {
        std::string fd;  // ^FD data, after ^FH when fh is set
        int64_t dots;    // square side at 5-dot modules
        std::string text;
        bool fh = false;
    };
    const Case cases[] = {
        {"123456", 50, "123456"},
        {"ABC", 50, "ABC"},
        {"A", 50, "A"},
        {"ABCDEFGHIJ", 70, "ABCDEFGHIJ"},  // the unlatch dropped: 14 x 14
        {"ABCDEFGHIJK", 80, "ABCDEFGHIJK"},
        {"HELLO WORLD", 80, "HELLO WORLD"},
        {"abcdefghi", 70, "abcdefghi"},
        {"*>*>*>*>*", 70, "*>*>*>*>*"},
        {"_5026ABC", 60, "ABC"},
        {"", 50, ""},
        {"A_0BC", 50, "A"},
        {"A__B", 50, "A_B"},
        {"_G", 50, "\x07"},
        {"_d065", 50, "A"},
        {"[)>_1E05_1DDATA_1E_04", 60, "[)>\x1e" "05\x1d" "DATA\x1e\x04", true},
        {"[)>_1E07_1DDATA_1E_04", 80, "[)>\x1e" "07\x1d" "DATA\x1e\x04", true},  // not a macro: 12 codewords
    };
    for (const auto& c : cases) {
        const std::string body = std::string(c.fh ? "^FH" : "") + "^BXN,5,200^FD" + c.fd + "^FS";
        auto r = renderPNG("^XA^FO20,20" + body + "^XZ");
        ASSERT_EQ(r.labels.size(), 1u) << c.fd;
        EXPECT_TRUE(r.warnings.empty()) << c.fd;
        EXPECT_EQ(inkWidth(r.labels[0]), c.dots) << c.fd;
        EXPECT_EQ(inkHeight(r.labels[0]), c.dots) << c.fd;
        auto d = decodeDataMatrix(r.labels[0]);
        ASSERT_TRUE(d.isValid()) << c.fd;
        EXPECT_EQ(bytesOf(d), c.text) << c.fd;
    }
}

TEST(DataMatrixLabel, EscapesTheReaderSees) {
    // FNC1 first makes a GS1 symbol.
    auto gs1 = renderPNG("^XA^FO20,20^BXN,5,200^FD_10100012345678905^FS^XZ");
    auto g = decodeDataMatrix(gs1.labels[0]);
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.contentType(), ZXing::ContentType::GS1);
    EXPECT_EQ(g.symbologyIdentifier(), "]d2");
    EXPECT_EQ(g.text(), "0100012345678905");

    // Structured append: symbol 2 of 3, file 7/9.
    auto sa = renderPNG("^XA^FO20,20^BXN,5,200^FD_2030007009ABC^FS^XZ");
    auto s = decodeDataMatrix(sa.labels[0]);
    ASSERT_TRUE(s.isValid());
    EXPECT_EQ(s.text(), "ABC");
    EXPECT_EQ(s.sequenceIndex(), 1);
    EXPECT_EQ(s.sequenceSize(), 3);

    // Reader programming.
    auto rp = renderPNG("^XA^FO20,20^BXN,5,200^FD_3ABC^FS^XZ");
    auto p = decodeDataMatrix(rp.labels[0]);
    ASSERT_TRUE(p.isValid());
    EXPECT_TRUE(p.readerInit());

    // Parameter 6 changes the escape character; the old one is plain data then.
    auto tilde = renderPNG("^XA^FO20,20^BXN,5,200,,,,#^FDA#0B^FS^XZ");
    auto t = decodeDataMatrix(tilde.labels[0]);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.text(), "A");
    auto under = renderPNG("^XA^FO20,20^BXN,5,200,,,,#^FDA_0B^FS^XZ");
    auto u = decodeDataMatrix(under.labels[0]);
    ASSERT_TRUE(u.isValid());
    EXPECT_EQ(u.text(), "A_0B");
}

TEST(DataMatrixLabel, Messages) {
    struct Case {
        std::string body;  // after ^FO20,20, so ^BX stands at byte 11
        std::vector<std::string> want;
        bool drawn;
    };
    const std::string P = "^BX at byte 11: ";
    const std::string E = P + "barcode: invalid data: datamatrix: ";
    const std::string noQuality =
        P + "no quality given, so a printer would print ECC 000, which is not supported; rendered as ECC 200 (add "
            "quality 200 to ^BX to match)";
    const Case cases[] = {
        {"^BXN,5^FDABC^FS", {noQuality}, true},
        {"^BXN,5, ^FDABC^FS", {noQuality}, true},
        {"^BXN,5,80^FDABC^FS", {P + "ECC 080 is not supported; rendered as ECC 200"}, true},
        {"^BXN,5,0^FDABC^FS", {P + "ECC 000 is not supported; rendered as ECC 200"}, true},
        {"^BXN,5,140^FDABC^FS", {P + "ECC 140 is not supported; rendered as ECC 200"}, true},
        {"^BXN,5,7^FDABC^FS", {P + "ECC 007 is not supported; rendered as ECC 200"}, true},
        {"^BXN,5,x^FDABC^FS", {P + "ECC 000 is not supported; rendered as ECC 200"}, true},
        {"^BXN,5,200^FDABC^FS", {}, true},
        // The quality warning comes before the encoder's error of the same field.
        {"^BXN,5^FD_4^FS", {noQuality, E + "explicit FNC4 is not allowed"}, false},
        {"^BXN,5,200^FD_d300^FS", {E + "_d escape needs a three-digit value 000-255"}, false},
        {"^BXN,5,200^FD_5AB^FS", {E + "ECI escape needs three digits"}, false},
        {"^BXN,5,200^FD_20010020^FS", {E + "structured append needs nine digits (three values 001-254)"}, false},
        {"^BXN,5,200^FD_2001002003_2001002003^FS", {E + "more than one structured append sequence"}, false},
        {"^BXN,5,200,,,,#^FD#d999^FS", {E + "#d escape needs a three-digit value 000-255"}, false},
        {"^BXN,5,200,20,10^FDA^FS", {E + "no ECC 200 symbol with 20 columns × 10 rows"}, false},
        {"^BXN,5,200,,11^FDA^FS", {E + "no ECC 200 symbol with 0 columns × 11 rows"}, false},
        {"^BXN,5,200,10,10^FDABCD^FS", {E + "data (4 codewords) does not fit the forced symbol size"}, false},
        {"^BXN,5,200,,16^FD1234567890123456789012345^FS", {E + "data (13 codewords) does not fit the forced symbol size"},
         false},
        // 3200 letters are cut to 3072 before they are counted: C40 packs those in 2050 codewords.
        {"^BXN,1,200^FD" + std::string(3200, 'Z') + "^FS", {E + "data too long (2050 codewords, max 1558)"}, false},
    };
    for (const auto& c : cases) {
        auto r = renderPNG("^XA^FO20,20" + c.body + "^XZ");
        ASSERT_EQ(r.labels.size(), 1u) << c.body;
        EXPECT_EQ(r.warnings, c.want) << c.body;
        EXPECT_EQ(inkWidth(r.labels[0]) > 0, c.drawn) << c.body;
    }

    // Too much data for any size, and ^CV's mark in place of the symbol.
    auto big = renderPNG("^XA^CVY^FO20,20^BXN,1,200^FD" + std::string(3072, '\x7f') + "^FS^XZ");
    EXPECT_EQ(big.warnings, std::vector<std::string>{"^BX at byte 15: barcode: invalid data: datamatrix: data too long "
                                                     "(3072 codewords, max 1558)"});
    EXPECT_GT(inkWidth(big.labels[0]), 0);
    EXPECT_LT(inkHeight(big.labels[0]), 30);  // one line of font A
}

TEST(DataMatrixLabel, ShapeAndModule) {
    struct Case {
        std::string job;
        int64_t w, h;  // ink in dots
        std::string text;  // empty: too fine for the reader, only the size is checked
    };
    const std::string forty = digits(40);
    const Case cases[] = {
        // Rectangular flag: 8 x 32, and the smallest square when no rectangle holds the data.
        {"^XA^FO20,20^BXN,5,200,,,,,2^FDABCDEFGHI^FS^XZ", 160, 40, "ABCDEFGHI"},
        {"^XA^FO20,20^BXN,5,200,,,,,2^FD" + digits(100) + "^FS^XZ", 160, 160, digits(100)},
        {"^XA^FO20,20^BXN,5,200,,,,,1^FDABCDEFGHI^FS^XZ", 70, 70, "ABCDEFGHI"},
        // Forced rows alone, and columns or rows of 50 or more meaning automatic.
        {"^XA^FO20,20^BXN,5,200,,12,,,2^FDABC^FS^XZ", 130, 60, "ABC"},
        {"^XA^FO20,20^BXN,5,200,50,50^FDA^FS^XZ", 50, 50, "A"},
        // No module size: the ^BY height divided by the rows.
        {"^XA^BY2,3,100^FO20,20^BXN,,200^FD" + forty + "^FS^XZ", 100, 100, forty},
        {"^XA^BY2,3,100^FO20,20^BXN,0,200^FD" + forty + "^FS^XZ", 100, 100, forty},
        {"^XA^BY2,3,10^FO20,20^BXN,,200^FD" + forty + "^FS^XZ", 20, 20, ""},  // at least 1 dot
        {"^XA^FO20,20^BXN,,200^FDA^FS^XZ", 10, 10, ""},  // the default ^BY height 10
        // Parameter 0 turns the symbol like any barcode.
        {"^XA^FO20,20^BXR,5,200,,,,,2^FDABCDEFGHI^FS^XZ", 40, 160, "ABCDEFGHI"},
        {"^XA^FWB^FO20,20^BX,5,200,,,,,2^FDABCDEFGHI^FS^XZ", 40, 160, "ABCDEFGHI"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG(c.job);
        ASSERT_EQ(r.labels.size(), 1u) << c.job;
        EXPECT_TRUE(r.warnings.empty()) << c.job;
        const auto box = inkBox(r.labels[0]);
        EXPECT_EQ(box.Min, (bitmap::Point{20, 20})) << c.job;
        EXPECT_EQ(box.Max, (bitmap::Point{20 + c.w, 20 + c.h})) << c.job;
        if (c.text.empty()) continue;
        auto d = decodeDataMatrix(r.labels[0]);
        ASSERT_TRUE(d.isValid()) << c.job;
        EXPECT_EQ(d.text(), c.text) << c.job;
    }

    // A module larger than twice the label's larger side over the symbol's larger side is cut to
    // that quotient: ^PW400^LL300 gives 800 / 10 = 80-dot modules for a 10 x 10 symbol. The top
    // row's timing pattern shows the module as its first light run.
    auto r = renderPNG("^XA^PW400^LL300^FO0,0^BXN,100,200^FDA^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    int64_t firstLight = -1;
    for (int64_t x = 0; x < r.labels[0].W && firstLight < 0; ++x)
        if (!r.labels[0].Get(x, 0)) firstLight = x;
    EXPECT_EQ(firstLight, 80);
}

TEST(DataMatrixLabel, The144SymbolAndTheCut) {
    const std::string d3072 = digits(3072);
    auto full = renderPNG(dataMatrixJob(288, 288, "^BXN,2,200^FD" + d3072 + "^FS"));
    ASSERT_EQ(full.labels.size(), 1u);
    EXPECT_TRUE(full.warnings.empty());
    EXPECT_EQ(inkWidth(full.labels[0]), 288);
    auto d = decodeDataMatrix(full.labels[0]);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(d.text(), d3072);

    // Only the first 3072 bytes are encoded.
    auto cut = renderPNG(dataMatrixJob(288, 288, "^BXN,2,200^FD" + d3072 + "1234567890123456789012345678^FS"));
    ASSERT_EQ(cut.labels.size(), 1u);
    EXPECT_TRUE(cut.warnings.empty());
    auto c = decodeDataMatrix(cut.labels[0]);
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.text(), d3072);
}

}  // namespace
}  // namespace zpl::engine

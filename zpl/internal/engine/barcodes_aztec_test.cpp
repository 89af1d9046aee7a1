// ^BO and ^B0 through the rendering interface: labels are rendered to PNG, read back, compared
// with the symbol's modules and decoded with zxing-cpp.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/aztec/aztec.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace aztec = barcode::aztec;
namespace tu = barcode::testutil;

using testdata::black;

// The one label of a job, with its warnings.
struct OneLabel {
    bitmap::Bitmap label;
    std::vector<std::string> warnings;
};

OneLabel renderOne(std::string_view job, zpl::Options o = {}) {
    auto r = testdata::renderPNG(job, std::move(o));
    EXPECT_EQ(r.labels.size(), 1u) << job;
    return {r.labels.empty() ? bitmap::Bitmap{} : std::move(r.labels[0]), std::move(r.warnings)};
}

// The label a symbol at (x, y) with `module` dots a module should give, clipped to w x h.
bitmap::Bitmap expected(const barcode::Matrix& m, int64_t module, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto b = bitmap::New(w, h);
    for (int64_t r = 0; r < m.Height(); ++r)
        for (int64_t c = 0; c < m.Width(); ++c)
            if (m.Rows[r][c]) b.FillRect(x + c * module, y + r * module, module, module, true);
    return b;
}

ZXing::Result decodeAztec(const bitmap::Bitmap& b) {
    auto g = tu::greyOf(b, 12);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::Aztec);
    h.setTryHarder(true);
    return tu::read(g, h);
}

std::string at(const std::string& job, std::string_view cmd) {
    return std::string(cmd) + " at byte " + std::to_string(job.find(cmd)) + ": barcode: invalid data: ";
}

// A ^BO field on a label just large enough for a symbol of `side` modules, with two modules of
// white around it.
std::string aztecJob(const std::string& params, const std::string& data, int64_t side, int64_t module) {
    const int64_t edge = 2 * module, size = side * module + 2 * edge;
    return "^XA^PW" + std::to_string(size) + "^LL" + std::to_string(size) + "^FO" + std::to_string(edge) + "," +
           std::to_string(edge) + "^BO" + params + "^FD" + data + "^FS^XZ";
}

TEST(BarcodesAztec, EverySizeReadsBack) {
    // Automatic: data just too long for every size before the one wanted. F1 to F3 hold less
    // than the compact size of the same side, so only menu symbols, barred from C2 to C4, get
    // there. Forced: every value 101-104 and 201-232 with the same short data.
    const std::string unit = "Aztec 24778, mixed: DATA 0123456789 & more. ";
    auto dataOf = [&](size_t n) {
        std::string s;
        while (s.size() < n) s += unit;
        s.resize(n);
        return s;
    };
    struct Case {
        std::string params, data;
        int64_t side;
        bool menu;
        int64_t value = 0;
    };
    std::vector<Case> cases;
    for (const auto& c : aztec::candidates) {
        const bool menu = !c.compact && c.layers <= 3;
        const int64_t side = aztec::symbolSize(c.compact, c.layers);
        auto sideOf = [&](size_t n) {
            auto m = aztec::Encode(dataOf(n), {.Menu = menu});
            return m ? m->Width() : INT64_MAX;
        };
        size_t lo = 1, hi = 3200;
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (sideOf(mid) <= side) lo = mid; else hi = mid - 1;
        }
        cases.push_back({menu ? "N,3,N,0,Y" : "N,3", dataOf(lo), side, menu});
    }
    for (int v = 101; v <= 104; ++v)
        cases.push_back({"N,3,N," + std::to_string(v), "FORCED 123", aztec::symbolSize(true, v - 100), false, v});
    for (int v = 201; v <= 232; ++v)
        cases.push_back({"N,3,N," + std::to_string(v), "FORCED 123", aztec::symbolSize(false, v - 200), false, v});

    for (const auto& c : cases) {
        const std::string j = aztecJob(c.params, c.data, c.side, 3);
        auto r = renderOne(j);
        ASSERT_TRUE(r.warnings.empty()) << c.params << ": " << r.warnings.at(0);
        // The symbol fills the label but for the white edge: a side of modules at 3 dots.
        EXPECT_EQ(r.label.W, c.side * 3 + 12) << c.params;
        const auto res = decodeAztec(r.label);
        ASSERT_TRUE(res.isValid()) << c.params << " side " << c.side;
        EXPECT_EQ(res.text(), c.data) << c.params;
        EXPECT_EQ(res.readerInit(), c.menu) << c.params;
        auto m = aztec::EncodeZPL(c.data, {.Value = c.value, .Menu = c.menu});
        ASSERT_TRUE(m) << c.params;
        EXPECT_EQ(m->Width(), c.side) << c.params;
        EXPECT_EQ(r.label, expected(*m, 3, 6, 6, r.label.W, r.label.H)) << c.params;
    }
}

TEST(BarcodesAztec, ModuleSizes) {
    struct Case {
        std::string job;
        int64_t dpmm, module, side;
    };
    const Case cases[] = {
        {"^XA^FO20,20^BON,4^FDABCDE^FS^XZ", 8, 4, 15},
        {"^XA^FO20,20^B0N^FDABCDE^FS^XZ", 8, 2, 15},
        {"^XA^FO20,20^BON^FDABCDE^FS^XZ", 6, 1, 15},
        {"^XA^FO20,20^BON^FDABCDE^FS^XZ", 12, 3, 15},
        {"^XA^FO20,20^BON^FDABCDE^FS^XZ", 24, 6, 15},

        {"^XA^FO20,20^BON,0^FDABCDE^FS^XZ", 8, 1, 15},
        {"^XA^FO20,20^BON,11^FDABCDE^FS^XZ", 8, 10, 15},
        {"^XA^FO20,20^BON,x^FDABCDE^FS^XZ", 8, 2, 15},
        {"^XA^FO20,20^BON,3^FDABCDEFGHIJKLMNOPQRST^FS^XZ", 8, 3, 19},
        {"^XA^FO20,20^BON,3,,300^FD 65 ^FS^XZ", 8, 3, 11},
    };
    for (const auto& c : cases) {
        auto r = renderOne(c.job, zpl::Options{.DPMM = c.dpmm});
        EXPECT_TRUE(r.warnings.empty()) << c.job;
        const auto start = c.job.find("^FD") + 3;
        const std::string data = c.job.substr(start, c.job.find("^FS") - start);
        auto m = c.side == 11 ? aztec::EncodeRune(65) : aztec::Encode(data, {});
        ASSERT_TRUE(m);
        ASSERT_EQ(m->Width(), c.side) << c.job;
        EXPECT_EQ(r.label, expected(*m, c.module, 20, 20, r.label.W, r.label.H)) << c.job;
    }
    // Half density keeps the default of the configured density; the label is then printed at
    // twice the size of its dots.
    auto half = renderOne("^XA^JMB^FO20,20^BON^FDABCDE^FS^XZ", zpl::Options{.DPMM = 24});
    auto abcde = aztec::Encode("ABCDE", {});
    ASSERT_TRUE(abcde);
    EXPECT_EQ(half.label, expected(*abcde, 12, 40, 40, half.label.W, half.label.H));
}

TEST(BarcodesAztec, NeverShrunkToTheLabel) {
    // A 400-dot label caps ^BQ and ^BX at 800 / 151 = 5 dots; Aztec keeps its 10 and is clipped.
    auto m = aztec::EncodeZPL("A", {.Value = 232});
    ASSERT_TRUE(m);
    auto small = renderOne("^XA^PW400^LL400^FO0,0^BON,10,,232^FDA^FS^XZ");
    EXPECT_EQ(small.label, expected(*m, 10, 0, 0, 400, 400));
    auto whole = renderOne("^XA^FO10,10^BON,10,,232^FDA^FS^XZ", zpl::Options{.Width = 8, .Height = 8});
    EXPECT_EQ(whole.label, expected(*m, 10, 10, 10, whole.label.W, whole.label.H));
    EXPECT_GE(whole.label.W, 1520);
}

TEST(BarcodesAztec, OrientationsRead) {
    for (char o : std::string("NRIB")) {
        const std::string j = "^XA^PW120^LL120^FO30,30^BO" + std::string(1, o) + ",4^FDTURN " + o + "^FS^XZ";
        auto r = renderOne(j);
        const auto res = decodeAztec(r.label);
        ASSERT_TRUE(res.isValid()) << j;
        EXPECT_EQ(res.text(), std::string("TURN ") + o);
    }
    // ^FW gives the orientation when the parameter is blank.
    auto fw = renderOne("^XA^PW120^LL120^FWR^FO30,30^BO,4^FDTURN R^FS^XZ");
    auto r = renderOne("^XA^PW120^LL120^FO30,30^BOR,4^FDTURN R^FS^XZ");
    EXPECT_EQ(fw.label, r.label);
    EXPECT_NE(fw.label, renderOne("^XA^PW120^LL120^FO30,30^BON,4^FDTURN R^FS^XZ").label);
}

TEST(BarcodesAztec, Warnings) {
    struct Case {
        std::string job, want;  // want follows "^BO at byte N: barcode: invalid data: "
    };
    const std::string x25(25, 'X');
    const Case cases[] = {
        {"^XA^FO20,20^BON,3,,100^FDA^FS^XZ", "aztec: bad size/error control value 100"},
        {"^XA^FO20,20^BON,3,,200^FDA^FS^XZ", "aztec: bad size/error control value 200"},
        {"^XA^FO20,20^B0N,3,,233^FDA^FS^XZ", "aztec: bad size/error control value 233"},
        {"^XA^FO20,20^BON,3,,101^FDABCDEFGHIJKLMNOPQRST^FS^XZ", "aztec: data (17 codewords) does not fit 1-layer symbol"},
        {"^XA^FO20,20^BON,3,,300^FDabc^FS^XZ", "aztec rune: data \"abc\" is not a number 0-255"},
        {"^XA^FO20,20^BON,3,,300^FD^FS^XZ", "aztec rune: data \"\" is not a number 0-255"},
        {"^XA^FO20,20^BON,3,,300^FD256^FS^XZ", "aztec rune value 256 out of range 0-255"},
        {"^XA^FO20,20^BON,3,,300^FD-1^FS^XZ", "aztec rune value -1 out of range 0-255"},
        {"^XA^FO20,20^BON,3,,102,Y^FDA^FS^XZ", "aztec: menu symbols must be compact 1-layer or full-range up to 22 layers"},
        {"^XA^FO20,20^BON,3,N,0,N,2," + x25 + "^FDA^FS^XZ", "aztec: structured append ID \"" + x25 + "\""},
        {"^XA^FO20,20^BON,3,N,0,N,2,A B^FDA^FS^XZ", "aztec: structured append ID \"A B\""},
        {"^XA^FO20,20^BON,3^FD^FS^XZ", "aztec: empty data"},
        {"^XA^FO20,20^BON,3,,232^FD" + std::string(5000, 'A') + "^FS^XZ",
         "aztec: data (2084 codewords) does not fit 32-layer symbol"},
        // Past 8,000 items no symbol holds the data, and no more of it is read.
        {"^XA^FO20,20^BON,3^FD" + std::string(1 << 20, 'A') + "^FS^XZ", "aztec: data too long (40005 bits)"},
        {"^XA^FO20,20^BON,2,,232^FD" + std::string(8001, 'A') + "^FS^XZ",
         "aztec: data (3334 codewords) does not fit 32-layer symbol"},
        {"^XA^FO20,20^BON,2,,104^FD" + std::string(8001, 'A') + "^FS^XZ",
         "aztec: data (5001 codewords) does not fit 4-layer symbol"},
    };
    for (const auto& c : cases) {
        auto r = renderOne(c.job);
        const std::string cmd = c.job.find("^B0") != std::string::npos ? "^B0" : "^BO";
        EXPECT_EQ(r.warnings, std::vector<std::string>{at(c.job, cmd) + c.want}) << c.job.substr(0, 60);
        EXPECT_EQ(black(r.label), 0) << c.job.substr(0, 60);
    }
    // ^CV marks the field.
    auto marked = renderOne("^XA^CVY^FO20,20^BON,3,,100^FDA^FS^XZ");
    EXPECT_EQ(marked.warnings.size(), 1u);
    EXPECT_GT(black(marked.label), 0);
    // Symbol count 0 or blank is no structured append; 27 is 26; the ID is trimmed.
    const std::string hello = "^XA^PW200^LL200^FO20,20^BON,4,N,0,N,";
    EXPECT_EQ(renderOne(hello + "0^FDHELLO^FS^XZ").label, renderOne(hello + "^FDHELLO^FS^XZ").label);
    EXPECT_EQ(renderOne(hello + "27^FDHELLO^FS^XZ").label, renderOne(hello + "26^FDHELLO^FS^XZ").label);
    EXPECT_EQ(renderOne(hello + "2, ID7 ^FDHELLO^FS^XZ").label, renderOne(hello + "2,ID7^FDHELLO^FS^XZ").label);
    EXPECT_TRUE(renderOne(hello + "2, ID7 ^FDHELLO^FS^XZ").warnings.empty());
    // A set's symbol with empty field data still carries its header.
    auto header = renderOne("^XA^FO20,20^BON,3,N,0,N,2^FD^FS^XZ");
    EXPECT_TRUE(header.warnings.empty());
    EXPECT_GT(black(header.label), 0);
}

TEST(BarcodesAztec, RunesMenuEciAndStructuredAppend) {
    // Runes: 11 x 11 modules. zxing-cpp 1.4 does not read Aztec Runes (tried here, so that a
    // reader that learns them shows up); the module check stands in for it.
    auto rune = renderOne(aztecJob("N,3,N,300", "65", 11, 3));
    EXPECT_FALSE(decodeAztec(rune.label).isValid());
    auto r65 = aztec::EncodeRune(65);
    ASSERT_TRUE(r65);
    EXPECT_EQ(rune.label, expected(*r65, 3, 6, 6, rune.label.W, rune.label.H));

    // Menu symbols read as reader initialisation.
    auto menu = decodeAztec(renderOne(aztecJob("N,3,N,0,Y", "MENU", 15, 3)).label);
    ASSERT_TRUE(menu.isValid());
    EXPECT_TRUE(menu.readerInit());
    EXPECT_EQ(menu.text(), "MENU");

    // ECI from escapes only when parameter 2 is Y; otherwise the escape is data.
    auto eci = decodeAztec(renderOne(aztecJob("N,3,Y", "\\000003ABC", 27, 3)).label);
    ASSERT_TRUE(eci.isValid());
    EXPECT_TRUE(eci.hasECI());
    EXPECT_EQ(eci.text(), "ABC");
    auto cyr = decodeAztec(renderOne(aztecJob("N,3,Y", "\\000007\xE0\xE1", 27, 3)).label);
    ASSERT_TRUE(cyr.isValid());
    EXPECT_EQ(cyr.text(), "\xD1\x80\xD1\x81");  // ISO 8859-5: er, es
    auto literal = decodeAztec(renderOne(aztecJob("N,3,N", "\\000003ABC", 27, 3)).label);
    ASSERT_TRUE(literal.isValid());
    EXPECT_FALSE(literal.hasECI());
    EXPECT_EQ(literal.text(), "\\000003ABC");
    auto twice = decodeAztec(renderOne(aztecJob("N,3,Y", "A\\\\B", 27, 3)).label);
    EXPECT_EQ(twice.text(), "A\\B");

    // Structured append: every symbol printed from ZPL is symbol 1 of the count.
    for (int count : {2, 26}) {
        auto sa =
            decodeAztec(renderOne(aztecJob("N,3,N,0,N," + std::to_string(count) + ",LOT42", "HELLO", 27, 3)).label);
        ASSERT_TRUE(sa.isValid()) << count;
        EXPECT_EQ(sa.text(), "HELLO");
        EXPECT_EQ(sa.sequenceIndex(), 0);
        EXPECT_EQ(sa.sequenceSize(), count);
        EXPECT_EQ(sa.sequenceId(), "LOT42");
    }
}

}  // namespace
}  // namespace zpl::engine

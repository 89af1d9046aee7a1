// ^BR through the rendering interface: GS1 DataBar labels are rendered to PNG, read back and
// decoded with zxing-cpp, or compared module by module with the encoder's rows where no decoder
// reads the symbol; parameters, sizes and warnings are checked on the rendered labels.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
namespace db = barcode::databar;

using testdata::expectInk;
using testdata::inkBox;
using testdata::inkCrop;
using testdata::Rendered;
using testdata::renderPNG;

// One label of a small job with one ^BR field at 50,50.
Rendered databarLabel(const std::string& command, const std::string& data, zpl::Options o = {},
                       std::string setup = "") {
    return renderPNG("^XA^PW1200^LL700" + setup + "^FO50,50" + command + "^FD" + data + "^FS^XZ", std::move(o));
}

// Decodes the symbol on a label, cut out to its ink (greyOf adds the quiet zone back): the rest
// of the label would only slow the reader down.
ZXing::Result decodeDataBar(const bitmap::Bitmap& b) {
    auto g = tu::greyOf(inkCrop(b));
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::DataBar | ZXing::BarcodeFormat::DataBarExpanded);
    h.setTryHarder(true);
    h.setTryRotate(true);
    return tu::read(g, h);
}

// The label's modules of a symbol at (x0, y0), m dots a module, compared with the encoder's rows
// (each sampled in the middle of its height): the number of modules that differ.
int64_t moduleFaults(const bitmap::Bitmap& b, int64_t x0, int64_t y0, int64_t m, const db::Symbol& sym,
                     int64_t separatorHeight) {
    int64_t faults = 0, y = y0;
    for (size_t r = 0; r < sym.Rows.size(); ++r) {
        int64_t h = sym.RowHeights[r];
        if (std::find(sym.SeparatorRows.begin(), sym.SeparatorRows.end(), static_cast<int64_t>(r)) !=
            sym.SeparatorRows.end())
            h *= separatorHeight;
        for (size_t x = 0; x < sym.Rows[r].size(); ++x)
            for (int64_t dy : {int64_t{0}, h * m - 1})
                if (b.Get(x0 + static_cast<int64_t>(x) * m + m / 2, y + dy) != sym.Rows[r][x]) ++faults;
        y += h * m;
    }
    return faults;
}

TEST(DataBar, OmnidirectionalKindsReadBack) {
    struct Case {
        std::string data, gtin;
    };
    const Case cases[] = {
        {"(01)09501101530003", "09501101530003"},
        {"[01]09501101530003", "09501101530003"},
        {"0109501101530003", "09501101530003"},
        {"09501101530003", "09501101530003"},
        {"09501101530009", "09501101530003"},  // the 14th digit is replaced by the computed one
        {"123", "00000000001236"},
        {"2001234567890", "20012345678909"},
        {"99999999999999", "99999999999997"},
    };
    for (const auto& c : cases) {
        for (int type = 1; type <= 4; ++type) {
            for (const char* o : {"N", "R"}) {
                const std::string cmd = std::string("^BR") + o + "," + std::to_string(type);
                auto r = databarLabel(cmd, c.data);
                ASSERT_EQ(r.labels.size(), 1u);
                EXPECT_TRUE(r.warnings.empty()) << cmd << " " << c.data;
                auto res = decodeDataBar(r.labels[0]);
                ASSERT_TRUE(res.isValid()) << cmd << " " << c.data;
                EXPECT_EQ(res.format(), ZXing::BarcodeFormat::DataBar);
                const std::string text = res.text();
                EXPECT_EQ(text.substr(text.size() - std::min<size_t>(text.size(), 14)), c.gtin) << cmd << " " << c.data;
            }
        }
    }
    // Every magnification reads.
    for (int m = 1; m <= 10; ++m) {
        auto r = databarLabel("^BRN,1," + std::to_string(m), "2001234567890");
        EXPECT_TRUE(decodeDataBar(r.labels[0]).isValid()) << "magnification " << m;
    }
}

TEST(DataBar, ExpandedReadsBackInEveryMethod) {
    struct Case {
        std::string bracketed, raw;  // raw: the element string with ^FH escapes for GS
        int method;
    };
    const Case cases[] = {
        {"[01]00012345678905[10]ABC123", "010001234567890510ABC123", 1},
        // AI (01) alone (method 1 with an empty general field) is not read by the decoder in use;
        // the package tests pin its bits.
        {"[10]ABC[21]12", "10ABC_1D2112", 2},
        // A wrong GTIN check digit falls back to the general method without a word, as written.
        {"[01]00012345678906[10]A", "010001234567890610A", 2},
        {"[10]abc def!%[21]A-1*,./", "10abc def!%_1D21A-1*,./", 2},
        {"[21]12345678901234567890", "2112345678901234567890", 2},
        {"[01]90012345678908[3103]001750", "01900123456789083103001750", 3},
        {"[01]90012345678908[3202]009999", "01900123456789083202009999", 4},
        {"[01]90012345678908[3203]022767", "01900123456789083203022767", 4},
        {"[01]90012345678908[3922]12345", "0190012345678908392212345", 5},
        {"[01]90012345678908[3932]978123", "01900123456789083932978123", 6},
        {"[01]90012345678908[3102]001750[11]100101", "0190012345678908310200175011100101", 7},
        {"[01]90012345678908[3105]012345", "01900123456789083105012345", 7},
        {"[01]90012345678908[3202]001750[11]100101", "0190012345678908320200175011100101", 8},
        {"[01]90012345678908[3202]012345", "01900123456789083202012345", 8},
        {"[01]90012345678908[3102]001750[13]100101", "0190012345678908310200175013100101", 9},
        {"[01]90012345678908[3202]001750[13]100101", "0190012345678908320200175013100101", 10},
        {"[01]90012345678908[3102]001750[15]991231", "0190012345678908310200175015991231", 11},
        {"[01]98898765432106[3202]012345[15]991231", "0198898765432106320201234515991231", 12},
        {"[01]90012345678908[3102]001750[17]100101", "0190012345678908310200175017100101", 13},
        {"[01]90012345678908[3202]001750[17]100101", "0190012345678908320200175017100101", 14},
        {"[01]90012345678908[3922]12345[10]LOT7", "0190012345678908392212345_1D10LOT7", 5},
    };
    for (const auto& c : cases) {
        auto parsed = db::ParseElementString(c.bracketed);
        ASSERT_TRUE(parsed) << c.bracketed;
        // Reads back as the interpretation text, which writes each AI in parentheses.
        const std::string want = parsed->text;
        for (const char* segments : {"22", "4"}) {
            for (const auto& [fh, data] : {std::pair{"", c.bracketed}, std::pair{"^FH", c.raw}}) {
                const std::string cmd = std::string("^BRN,6,2,1,25,") + segments;
                auto r = databarLabel(std::string(fh) + cmd, data);
                ASSERT_EQ(r.labels.size(), 1u);
                EXPECT_TRUE(r.warnings.empty())
                    << cmd << " " << data << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
                auto res = decodeDataBar(r.labels[0]);
                ASSERT_TRUE(res.isValid()) << cmd << " " << data << " (method " << c.method << ")";
                EXPECT_EQ(res.format(), ZXing::BarcodeFormat::DataBarExpanded);
                EXPECT_EQ(res.text(), want) << cmd << " " << data;
            }
        }
    }
}

TEST(DataBar, LabelsCarryTheEncodersModules) {
    // Limited has no reader here, and the decoder does not look at separator rows: the label must
    // show the encoder's rows exactly, whose widths the package tests hold against the tables.
    struct Case {
        std::string command, data;
        db::Type type;
        int64_t m, sep, segments;
    };
    const Case cases[] = {
        {"^BRN,5,2", "0950110153000", 5, 2, 1, 22},
        {"^BRN,5,3", "(01)15012345678907", 5, 3, 1, 22},
        {"^BRN,5,1", "1", 5, 1, 1, 22},
        {"^BRN,3,2,2", "2001234567890", 3, 2, 2, 22},
        {"^BRN,4,3,1", "0950110153000", 4, 3, 1, 22},
        {"^BRN,4,2,2", "2001234567890", 4, 2, 2, 22},
        {"^BRN,6,2,1,25,4", "[01]98898765432106[3202]012345[15]991231", 6, 2, 1, 4},
        {"^BRN,6,2,2,25,2", "[10]ABC[21]12", 6, 2, 2, 2},
        {"^BRN,6,1,1,25,4", "[10]ABCDEFGH", 6, 1, 1, 4},
    };
    for (const auto& c : cases) {
        auto sym = db::Encode(c.type, c.data, false, true, c.segments);
        ASSERT_TRUE(sym) << c.data;
        auto r = databarLabel(c.command, c.data);
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_TRUE(r.warnings.empty()) << c.command;
        EXPECT_EQ(moduleFaults(r.labels[0], 50, 50, c.m, *sym, c.sep), 0) << c.command << " " << c.data;
        // Nothing is drawn besides the symbol: no interpretation line.
        const auto box = inkBox(r.labels[0]);
        int64_t h = 0;
        for (size_t k = 0; k < sym->RowHeights.size(); ++k) {
            const bool sepRow = std::find(sym->SeparatorRows.begin(), sym->SeparatorRows.end(),
                                          static_cast<int64_t>(k)) != sym->SeparatorRows.end();
            h += sym->RowHeights[k] * (sepRow ? c.sep : 1);
        }
        EXPECT_EQ(box.Max.Y, 50 + h * c.m) << c.command;
        EXPECT_LE(box.Max.X, 50 + static_cast<int64_t>(sym->Rows[0].size()) * c.m) << c.command;
    }
}

TEST(DataBar, SizesAtModuleTwo) {
    struct Case {
        std::string command, data;
        bitmap::Rect ink;  // the first light guard module and a final light run are not ink
    };
    const Case cases[] = {
        {"^BRN,1", "0950110153000", {{52, 50}, {242, 116}}},
        {"^BRN,2", "0950110153000", {{52, 50}, {242, 76}}},
        {"^BRN,3", "0950110153000", {{50, 50}, {150, 76}}},
        {"^BRN,3,2,2", "0950110153000", {{50, 50}, {150, 78}}},
        {"^BRN,4", "0950110153000", {{50, 50}, {150, 188}}},
        {"^BRN,5", "0950110153000", {{52, 50}, {198, 70}}},
        {"^BRN,6", "[01]98898765432106[3202]012345[15]991231", {{52, 50}, {450, 118}}},
        {"^BRN,6", "(01)98898765432106(3202)012345(15)991231", {{52, 50}, {1038, 118}}},
        {"^BRN,6,2,1,25,4", "[01]98898765432106[3202]012345[15]991231", {{50, 50}, {254, 192}}},
        {"^BRN,6", "1", {{52, 50}, {254, 118}}},
        {"^BRR,1", "0950110153000", {{50, 52}, {116, 242}}},  // turned a quarter clockwise
    };
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE(expectInk(databarLabel(c.command, c.data), c.ink, c.command + " " + c.data));
    // The literal bracketed form is no valid GS1 data for a reader.
    EXPECT_FALSE(decodeDataBar(databarLabel("^BRN,6", "(01)98898765432106(3202)012345(15)991231").labels[0]).isValid());
    // ^FT places the symbol's bottom-left corner.
    auto ft = renderPNG("^XA^PW600^LL400^FT50,200^BRN,1^FD0950110153000^FS^XZ");
    EXPECT_EQ(inkBox(ft.labels[0]).Max.Y, 200);
}

TEST(DataBar, ParameterDefaultsAndClamps) {
    const std::string gtin = "0950110153000";
    auto height = [&](const std::string& cmd, zpl::Options o = {}, std::string setup = "") {
        auto r = databarLabel(cmd, gtin, std::move(o), std::move(setup));
        EXPECT_TRUE(r.warnings.empty()) << cmd;
        const auto box = inkBox(r.labels.at(0));
        return box.Max.Y - box.Min.Y;
    };
    // Magnification by density: 33 modules high.
    EXPECT_EQ(height("^BR"), 66);
    EXPECT_EQ(height("^BR", zpl::Options{.DPMM = 6}), 66);
    EXPECT_EQ(height("^BR", zpl::Options{.DPMM = 12}), 99);
    EXPECT_EQ(height("^BR", zpl::Options{.DPMM = 24}), 198);
    // Half density draws at half the dots per millimetre and prints every dot twice.
    EXPECT_EQ(height("^BR", {}, "^JMB"), 2 * 66);                        // 4 dots/mm: module 2
    EXPECT_EQ(height("^BR", zpl::Options{.DPMM = 24}, "^JMB"), 2 * 99);  // 12 dots/mm: module 3
    EXPECT_EQ(height("^BRN,1,0"), 33);                                   // an explicit 0 is clamped to 1
    EXPECT_EQ(height("^BRN,1,11"), 330);
    EXPECT_EQ(height("^BRN,1,", zpl::Options{.DPMM = 12}), 99);  // blank: the density's default
    EXPECT_EQ(height("^BRN,1,X"), 33);                           // unreadable at 8 dots/mm: 0, so 1

    auto same = [&](const std::string& a, const std::string& b, const std::string& data) {
        EXPECT_EQ(databarLabel(a, data).labels.at(0), databarLabel(b, data).labels.at(0)) << a << " vs " << b;
    };
    same("^BR", "^BRN,1,2,1,25,22", gtin);
    same("^BRN,0", "^BRN,1", gtin);
    same("^BRN,-5", "^BRN,1", gtin);
    same("^BRN,3,2,0", "^BRN,3,2,1", gtin);
    same("^BRN,3,2,3", "^BRN,3,2,2", gtin);
    same("^BRN,6,2,1,25,0", "^BRN,6,2,1,25,22", "[01]00012345678905[10]ABC123");
    same("^BRN,6,2,1,25,23", "^BRN,6,2,1,25,22", "[01]00012345678905[10]ABC123");
    same("^BRN,6,2,1,25,5", "^BRN,6,2,1,25,4", "[01]00012345678905[10]ABC123");
    same("^BRN,6,2,1,99,4", "^BRN,6,2,1,25,4", "[01]00012345678905[10]ABC123");  // no carrier here
    EXPECT_NE(databarLabel("^BRN,3,2,2", gtin).labels.at(0), databarLabel("^BRN,3,2,1", gtin).labels.at(0));

    // Orientation from parameter 0, else ^FW.
    auto fw = renderPNG("^XA^PW600^LL400^FWR^FO50,50^BR,1^FD0950110153000^FS^XZ");
    EXPECT_EQ(inkBox(fw.labels[0]).Max.X - inkBox(fw.labels[0]).Min.X, 66);
}

TEST(DataBar, FNC1RunsAndEndsDrawWithoutWarning) {
    // Raw data with two GS in a row, or one left at the end, encodes each GS as an FNC1 of its own.
    for (const char* data : {"1012_1D_1D2112", "1012_1D_1D", "_1D1012_1D_1D_1D3"}) {
        auto a = databarLabel("^FH^BRN,6", data);
        ASSERT_EQ(a.labels.size(), 1u);
        EXPECT_TRUE(a.warnings.empty()) << data;
        EXPECT_GT(inkBox(a.labels[0]).Max.X, 100) << data;
        EXPECT_EQ(a.labels[0], databarLabel("^FH^BRN,6", data).labels[0]) << data;
    }
}

TEST(DataBar, Warnings) {
    struct Case {
        std::string command, data, warning;
    };
    const Case cases[] = {
        {"^BRN,5", "2001234567890",
         "^BR at byte 11: databar: DataBar Limited GTIN-14 must start with 0 or 1, got \"2001234567890\": "
         "barcode: invalid data"},
        {"^BRN,1", "(01)",
         "^BR at byte 11: databar: GTIN must have 1 to 14 digits, got \"(01)\": barcode: invalid data"},
        {"^BRN,2", "123456789012345",
         "^BR at byte 11: databar: GTIN must have 1 to 14 digits, got \"123456789012345\": barcode: invalid data"},
        {"^BRN,3", " 12 34 ", "^BR at byte 11: databar: GTIN \" 12 34 \" is not numeric: barcode: invalid data"},
        {"^BRN,6", std::string(77, 'A'),
         "^BR at byte 11: databar: GS1 data needs 41 symbol characters, maximum is 22: barcode: invalid data"},
        {"^BRN,6", std::string(78, '1'),
         "^BR at byte 11: databar: GS1 data too long for DataBar Expanded (78 > 77 characters): barcode: invalid data"},
        {"^BRN,6", "[01]123",
         "^BR at byte 11: databar: AI (01) needs 14 data characters, got \"123\": barcode: invalid data"},
        {"^BRN,6", "[10][21]12", "^BR at byte 11: databar: AI (10) has no data: barcode: invalid data"},
        {"^BRN,6", "[ab]1", "^BR at byte 11: databar: expected (AI) at offset 0 in \"[ab]1\": barcode: invalid data"},
        {"^BRN,6", "[10]A#B",
         "^BR at byte 11: databar: character '#' cannot be encoded in DataBar Expanded: barcode: invalid data"},
        {"^BRN,6", "(10)A[B",
         "^BR at byte 11: databar: character '[' cannot be encoded in DataBar Expanded: barcode: invalid data"},
        {"^BRN,6", "[10]ABC|", "^BR at byte 11: barcode: invalid data: composite: empty 2D component"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG("^XA^FO50,50" + c.command + "^FD" + c.data + "^FS^XZ");
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.command << " " << c.data;
        EXPECT_EQ(inkBox(r.labels[0]).Max.X, INT64_MIN) << c.command << " " << c.data;  // nothing drawn
    }
    // With ^CV on the field is marked instead.
    auto marked = renderPNG("^XA^CVY^FO50,50^BRN,5^FD2001234567890^FS^XZ");
    EXPECT_GT(inkBox(marked.labels[0]).Max.X, 50);
}

}  // namespace
}  // namespace zpl::engine

// ^BB through the rendering interface: every data row of a Codablock symbol, cropped from the
// rendered label, is read back with zxing-cpp as Code 128 (modes E and F) or Code 39 (mode A),
// and the rows together must give back the field data.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/engine/testing/labels.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
using testdata::crop;
using testdata::fh;
using testdata::inkBox;
using testdata::renderPNG;
using tu::bytesOf;

// The data rows of a stacked symbol as [top, bottom) pixel rows: those with white in their
// middle half, where the bars and separators are dark throughout.
std::vector<std::pair<int64_t, int64_t>> dataRows(const bitmap::Bitmap& b) {
    const auto box = inkBox(b);
    std::vector<std::pair<int64_t, int64_t>> rows;
    const int64_t w = box.Max.X - box.Min.X;
    for (int64_t y = box.Min.Y; y < box.Max.Y; ++y) {
        bool white = false;
        for (int64_t x = box.Min.X + w / 4; x < box.Max.X - w / 4 && !white; ++x) white = !b.Get(x, y);
        if (!white) continue;
        if (!rows.empty() && rows.back().second == y) rows.back().second = y + 1;
        else rows.push_back({y, y + 1});
    }
    return rows;
}

// Each data row cut out across the symbol's width and decoded on its own.
std::vector<ZXing::Result> decodeRows(const bitmap::Bitmap& label, ZXing::BarcodeFormat format) {
    const auto box = inkBox(label);
    std::vector<ZXing::Result> out;
    for (auto [y0, y1] : dataRows(label)) {
        auto g = tu::greyOf(crop(label, box.Min.X, y0, box.Max.X - box.Min.X, y1 - y0));
        ZXing::DecodeHints h;
        h.setFormats(format);
        h.setTryHarder(true);
        out.push_back(tu::read(g, h));
    }
    return out;
}

// The row indicators and symbol checks outside code set C: ASCII without the digits.
char checkChar(int k) { return static_cast<char>((k < 32 ? k + 64 : k <= 47 ? k - 32 : k - 22) + 32); }

// What a Code 128 reader gives for Codablock E or F field data: bytes 128-131 are FNC1-FNC4
// (FNC1 reads as GS, FNC2 and FNC3 as nothing, FNC4 adds 128 to the next byte), 132 is NUL.
std::string readerContent(std::string_view data) {
    std::string out;
    bool fnc4 = false;
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 128) out += '\x1d';
        if (b == 131) fnc4 = true;
        if (b < 128 || b >= 132) {
            out += static_cast<char>((b == 132 ? 0 : b) + (fnc4 ? 128 : 0));
            fnc4 = false;
        }
    }
    return out;
}

// K1 and K2 over the field data as the symbol counts it.
std::pair<int, int> symbolChecks(std::string_view data, bool modeE) {
    std::vector<int> s;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == 128 && (i > 0 || modeE)) s.push_back(29);
        else if (b < 128 || b >= 132) s.push_back(b == 132 ? 0 : b);
    }
    int k1 = 0, k2 = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        k1 = static_cast<int>((k1 + (i + 1) * s[i]) % 86);
        k2 = static_cast<int>((k2 + i * s[i]) % 86);
    }
    return {k1, k2};
}

std::string codablockJob(std::string_view params, std::string_view data, int module = 2) {
    return base::format("^XA^PW1600^LL1600^BY%d^FO50,50^BB%s^FH^FD%s^FS^XZ", module, params, fh(data));
}

TEST(CodablockLabels, EveryRowOfModesEAndFReadsAsCode128) {
    struct Case {
        std::string params;  // after ^BB
        std::string data;
        int module = 2;
    };
    const Case cases[] = {
        {"N", "AB"},
        {"N,,,,,F", "12345678901234567890123"},                  // set C, odd count
        {"N", "\x01\x02\t\r\nA\x1f" "BC\x7f"},                   // control characters: set A
        {"N", "the quick brown fox jumps over the lazy dog"},   // lower case: set B
        {"N", "aB\x01" "cD\x02" "eF\x03g"},                      // shifts between A and B
        {"N", "A\x01" "A\x01" "A\x01" "abc\x01" "d"},            // latches
        {"N", "\xc8\xe9\xfc\xa0\xff caf\xe9 \x85\x9f"},          // bytes above 132: FNC4
        {"N", "Order 12345, lot a-17\tqty 0042\r\nend 9"},
        {"N", "AB\x80" "CD x\x81y\x82z \x83" "A \x84!"},         // FNC1-FNC4 and NUL
        {"N,,,6", "the quick brown fox jumps over the lazy dog"},
        {"N,,,,5", "the quick brown fox jumps over the lazy dog"},
        {"N,,,62", "the quick brown fox jumps over the lazy dog 0123456789"},
        {"N,,,4", std::string(43 * 4 + 2, 'a')},                // 44 rows, the most there are
        {"N,20", "Tall rows 123"},
        {"N,,,,,E", "ABC\x80" "DEF 123"},
        {"N,,,,,E", "0123456789"},
        {"N", "Module one 1234567", 1},
        {"N", "Module three \x01x", 3},
    };
    for (const auto& c : cases) {
        const std::string j = codablockJob(c.params, c.data, c.module);
        auto r = renderPNG(j);
        ASSERT_EQ(r.labels.size(), 1u) << j;
        EXPECT_TRUE(r.warnings.empty()) << j << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        const auto rows = decodeRows(r.labels[0], ZXing::BarcodeFormat::Code128);
        ASSERT_GE(rows.size(), 2u) << j;
        const bool modeE = c.params.ends_with(",E");
        const int count = static_cast<int>(rows.size());
        std::string content;
        for (int k = 0; k < count; ++k) {
            ASSERT_TRUE(rows[k].isValid()) << j << " row " << k;
            std::string t = bytesOf(rows[k]);
            // The row indicator: the row count less 2 on the first row, then the row number
            // plus 42; two digits in a row that starts in code set C.
            const int indicator = k == 0 ? count - 2 : k + 42;
            ASSERT_FALSE(t.empty()) << j << " row " << k;
            if (t[0] >= '0' && t[0] <= '9') {
                EXPECT_EQ(t.substr(0, 2), base::format("%02d", indicator)) << j << " row " << k;
                t.erase(0, 2);
            } else {
                EXPECT_EQ(t[0], checkChar(indicator)) << j << " row " << k;
                t.erase(0, 1);
            }
            if (k + 1 == count) {
                const auto [k1, k2] = symbolChecks(c.data, modeE);
                // Read in set B, or in set A, where values under 32 are control characters, or as
                // two digit pairs in set C.
                auto inA = [](int k) { return k < 32 ? static_cast<char>(k) : checkChar(k); };
                const std::string b{checkChar(k1), checkChar(k2)}, a{inA(k1), inA(k2)};
                if (t.ends_with(b) || t.ends_with(a)) {
                    t.resize(t.size() - 2);
                } else {
                    ASSERT_TRUE(t.ends_with(base::format("%02d%02d", k1, k2))) << j << ": " << base::quote(t);
                    t.resize(t.size() - 4);
                }
            }
            content += t;
        }
        // Mode E's leading FNC1 stands first in the data. After a letter or a digit pair (the
        // row indicator) a Code 128 reader takes it for the AIM flag; otherwise it reads a GS.
        if (modeE) {
            if (content.starts_with('\x1d')) content.erase(0, 1);
            else EXPECT_EQ(rows[0].symbologyIdentifier(), "]C2") << j;
        }
        EXPECT_EQ(content, readerContent(c.data)) << j;
    }
}

TEST(CodablockLabels, CodablockFAB) {
    auto r = renderPNG("^XA^BY2^FO50,50^BBN,,,,,F^FDAB^FS^XZ");
    ASSERT_EQ(r.labels.size(), 1u);
    EXPECT_TRUE(r.warnings.empty());
    // 101 modules of 2 dots; 6-dot rows between 2-dot bars.
    EXPECT_EQ(inkBox(r.labels[0]), (bitmap::Rect{{50, 50}, {252, 68}}));
    EXPECT_EQ(dataRows(r.labels[0]), (std::vector<std::pair<int64_t, int64_t>>{{52, 58}, {60, 66}}));
    const auto rows = decodeRows(r.labels[0], ZXing::BarcodeFormat::Code128);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(), "`AB");
    EXPECT_EQ(rows[1].text(), "+yL");  // indicator 43, K1 25, K2 66
}

TEST(CodablockLabels, EveryRowOfModeAReadsAsCode39) {
    struct Case {
        std::string params;
        std::string data;
        std::vector<std::string> want;  // each row as read, indicators included
    };
    const std::string many(22 * 4 - 2, 'Q');
    std::vector<std::string> limit;
    for (int k = 0; k < 22; ++k) {
        const char ind = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"[k == 0 ? 42 : k - 1];
        limit.push_back(std::string(1, ind) + (k < 21 ? "QQQQ" : "QQ") + std::string(1, ind));
    }
    // Check characters over the 86 Q cells (value 26): 26 x (1 + ... + 86) and 26 x (0 + ... + 85).
    limit.back().insert(3, std::string{"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"[26 * 3741 % 43],
                                       "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"[26 * 3655 % 43]});
    const Case cases[] = {
        {"N,,,,,A", "ABCDE", {"LABCDE"}},  // one row: the indicator R + 20 once, no checks
        {"N,,,5,,A", "0123456789", {"N01234N", "0567890", "1   LY1"}},  // spaces fill, then the checks
        {"N,,N,5,,A", "0123456789", {"M01234M", "0567890"}},  // no check characters
        {"N,,,3,,A", "A B-C.D", {"NA BN", "0-C.0", "1DY61"}},  // three columns need no warning
        {"N,,,4,,A", many, limit},                           // 22 rows, the most there are
    };
    for (const auto& c : cases) {
        const std::string j = codablockJob(c.params, c.data);
        auto r = renderPNG(j);
        ASSERT_EQ(r.labels.size(), 1u) << j;
        EXPECT_TRUE(r.warnings.empty()) << j << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        const auto rows = decodeRows(r.labels[0], ZXing::BarcodeFormat::Code39);
        std::vector<std::string> got;
        for (const auto& row : rows) got.push_back(row.isValid() ? row.text() : "(unread)");
        EXPECT_EQ(got, c.want) << j;
    }
    // The one-row symbol: eight characters of 30 dots, seven gaps of 2 and the bars 2 dots
    // longer; 6-dot row, 2-dot bars.
    auto one = renderPNG("^XA^BY2^FO50,50^BBN,,,,,A^FDABCDE^FS^XZ");
    EXPECT_EQ(inkBox(one.labels.at(0)), (bitmap::Rect{{50, 50}, {306, 60}}));
}

TEST(CodablockLabels, WarningsAndErrors) {
    struct Case {
        std::string zpl;
        std::vector<std::string> warnings;
        std::string same;  // a job that draws the same label, or empty when nothing is drawn
    };
    const Case cases[] = {
        // Too few columns for modes E and F: a warning of its own, and the symbol prints.
        {"^XA^BY2^FO50,50^BBN,,,3,,F^FDAB^FS^XZ",
         {"^BB at byte 15: CODABLOCK F needs at least 4 columns; using 4"},
         "^XA^BY2^FO50,50^BBN,,,4,,F^FDAB^FS^XZ"},
        {"^XA^BY2^FO50,50^BBN,,,1,,E^FDAB^FS^XZ",
         {"^BB at byte 15: CODABLOCK E needs at least 4 columns; using 4"},
         "^XA^BY2^FO50,50^BBN,,,4,,E^FDAB^FS^XZ"},
        {"^XA^FO50,50^BBN,,,63^FDAB^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: columns 63 out of range 2..62"},
         ""},
        {"^XA^FO50,50^BBN,,,1,,A^FDAB^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: columns 1 out of range 2..62"},
         ""},
        {"^XA^FO50,50^BBN,,,,,A^FDabc^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: character 'a' not in the Code 39 set"},
         ""},
        {"^XA^FO50,50^BBN,,,,,A^FD^FS^XZ", {"^BB at byte 11: barcode: invalid data: codablock: no data"}, ""},
        {"^XA^FO50,50^BBN,,,4,,A^FD" + std::string(100, 'A') + "^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: data needs 26 rows (max 22)"},
         ""},
        {"^XA^FO50,50^BBN,,,,,E^FH^FDAB_C8^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: byte 0xC8 not allowed in Codablock E"},
         ""},
        {"^XA^FO50,50^BBN,,,4^FD" + std::string(176, 'a') + "^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: data needs more than 44 rows"},
         ""},
        // The warning and an encoder error both stand.
        {"^XA^FO50,50^BBN,,,2,,E^FH^FD_C8^FS^XZ",
         {"^BB at byte 11: CODABLOCK E needs at least 4 columns; using 4",
          "^BB at byte 11: barcode: invalid data: codablock: byte 0xC8 not allowed in Codablock E"},
         ""},
        // Any mode but A and E is F; empty data is no error in F.
        {"^XA^BY2^FO50,50^BBN,,,,,X^FDAB^FS^XZ", {}, "^XA^BY2^FO50,50^BBN^FDAB^FS^XZ"},
        {"^XA^BY2^FO50,50^BBN,,,,,f^FDAB^FS^XZ", {}, "^XA^BY2^FO50,50^BBN^FDAB^FS^XZ"},
        {"^XA^BY2^FO50,50^BBN,,,,,a^FDAB^FS^XZ", {}, "^XA^BY2^FO50,50^BBN,,,,,A^FDAB^FS^XZ"},
        // Parameters as large as 64 bits hold.
        {"^XA^BY2^FO50,50^BBN,,,,9223372036854775807^FDAB^FS^XZ", {}, "^XA^BY2^FO50,50^BBN,,,4^FDAB^FS^XZ"},
        {"^XA^FO50,50^BBN,,,9223372036854775807^FDAB^FS^XZ",
         {"^BB at byte 11: barcode: invalid data: codablock: columns 9223372036854775807 out of range 2..62"},
         ""},
        // Security "N" only matters in mode A.
        {"^XA^BY2^FO50,50^BBN,,N^FDAB^FS^XZ", {}, "^XA^BY2^FO50,50^BBN^FDAB^FS^XZ"},
    };
    for (const auto& c : cases) {
        auto r = renderPNG(c.zpl);
        ASSERT_EQ(r.labels.size(), 1u) << c.zpl;
        EXPECT_EQ(r.warnings, c.warnings) << c.zpl;
        if (c.same.empty()) {
            EXPECT_EQ(inkBox(r.labels[0]).Max.X, INT64_MIN) << c.zpl;  // nothing drawn
            continue;
        }
        auto want = renderPNG(c.same);
        EXPECT_NE(inkBox(want.labels.at(0)).Max.X, INT64_MIN) << c.same;
        EXPECT_EQ(r.labels[0], want.labels.at(0)) << c.zpl;
    }
    auto empty = renderPNG("^XA^BY2^FO50,50^BBN^FD^FS^XZ");
    EXPECT_TRUE(empty.warnings.empty());
    EXPECT_EQ(decodeRows(empty.labels.at(0), ZXing::BarcodeFormat::Code128).size(), 2u);
}

TEST(CodablockLabels, RowHeights) {
    struct Case {
        std::string params;
        int module;
        int64_t row, bar;  // dots
    };
    // Parameter 1 is a row and its separator together, at most twice the label's larger side
    // over 44, and never less than 1 dot of row.
    const Case cases[] = {
        {"N,20", 2, 18, 2}, {"N,2", 2, 1, 2}, {"N,1", 2, 1, 2}, {"N,-5", 2, 1, 2}, {"N", 3, 5, 3},
        {"N,1000", 2, 53, 2},  // 2438 / 44 = 55 dots, less the bar
        {"N,99999999999999999999", 2, 6, 2},  // unreadable: the default 8
    };
    for (const auto& c : cases) {
        auto r = renderPNG(base::format("^XA^BY%d^FO50,50^BB%s^FDAB^FS^XZ", c.module, c.params));
        const auto rows = dataRows(r.labels.at(0));
        ASSERT_EQ(rows.size(), 2u) << c.params;
        EXPECT_EQ(rows[0].second - rows[0].first, c.row) << c.params;
        EXPECT_EQ(rows[0].first - 50, c.bar) << c.params;
        EXPECT_EQ(rows[1].first - rows[0].second, c.bar) << c.params;
    }
}

TEST(CodablockLabels, Orientation) {
    auto n = renderPNG("^XA^BY2^FO50,50^BBN^FDAB^FS^XZ");
    auto rot = renderPNG("^XA^BY2^FO50,50^BBR^FDAB^FS^XZ");
    EXPECT_EQ(inkBox(rot.labels.at(0)), (bitmap::Rect{{50, 50}, {68, 252}}));
    auto fw = renderPNG("^XA^FWR^BY2^FO50,50^BB^FDAB^FS^XZ");
    EXPECT_EQ(fw.labels.at(0), rot.labels.at(0));
}

}  // namespace
}  // namespace zpl::engine

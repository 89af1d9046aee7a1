/*
 * Checks the Code 39 encoder from three sides: its pattern and full-ASCII tables against reference
 * files, its elements and text against hand-worked values, and its drawn bars through the ZXing
 * reader. The hand-worked cases turn symbol values into a string of element kinds taken from the
 * same pattern table, so they test order, gaps and check characters, while the patterns themselves
 * rest on the reference test. LOGMARS is tied to the plain encoder by comparing its elements with
 * those for upper-cased input.
 */
#include "zpl/internal/barcode/code39/code39.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::code39 {
namespace {

using testutil::readTable;

TEST(Code39, TablesMatchReference) {
    const auto rows = readTable("code39_patterns.txt");
    ASSERT_EQ(rows.size(), Patterns.size());
    for (const auto& r : rows) EXPECT_EQ(Patterns[std::stoi(r[0])], r[2]) << r[0];

    const auto ascii = readTable("code39_full_ascii.txt");
    ASSERT_EQ(ascii.size(), 128u);
    // Rows marked "F" hold the sequence in the third column; for the other rows FullASCII must
    // return an empty string, which keeps natives from being given a sequence.
    for (const auto& r : ascii) {
        const int b = std::stoi(r[0]);
        EXPECT_EQ(FullASCII(static_cast<unsigned char>(b)), r[1] == "F" ? r[2] : "") << b;
    }
}

// Kind string of one character's pattern: '0' narrow -> 1, '1' wide -> 2.
std::string kinds(int v) {
    std::string s;
    for (char c : Patterns[v]) s += c == '1' ? '2' : '1';
    return s;
}

// The values listed include the check character but not start and stop. For "a" the values are 41
// for '+' and 10 for 'A', and 51 mod 43 gives the check 8, yet the text shows the data's own "a".
// The zero byte needs an explicit length, because a plain literal would end there.
TEST(Code39, EncodesValuesAndText) {
    struct Case {
        std::string_view data;
        bool check;
        std::vector<int> values;  // between start and stop
        std::string text;
    };
    const Case cases[] = {
        {"A", true, {10, 10}, "*AA*"},
        {"a", false, {41, 10}, "*a*"},
        {"a", true, {41, 10, 8}, "*a8*"},
        {"", false, {}, "**"},
        {"", true, {0}, "*0*"},
        {"1 $", false, {1, 38, 39}, "*1 $*"},
        {std::string_view("\x00", 1), false, {42, 30}, std::string("*\0*", 3)},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.check);
        ASSERT_TRUE(got) << c.data;
        EXPECT_TRUE(got->Ratio);
        EXPECT_EQ(got->Text, c.text);
        std::string want = kinds(43);
        // The leading "1" is the narrow gap that parts characters; the start has none before it
        // and the stop has none after it.
        for (int v : c.values) want += "1" + kinds(v);
        want += "1" + kinds(43);
        EXPECT_EQ(testutil::digits(*got), want) << c.data;
    }
}

TEST(Code39, Errors) {
    auto e = Encode("AB\xC3", false);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().is(ErrKind::InvalidData));
    EXPECT_EQ(e.error().message(), "barcode: invalid data: code39: character '\u00c3' not encodable");

    auto l = EncodeLOGMARS("AB_C");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message(), "barcode: invalid data: logmars: character '_' not encodable");

    // A byte of 128 or more is quoted as the data holds it, as Code 39 quotes it: 0xE9 (é in
    // Latin-1) is U+00E9, and the first of a UTF-8 pair is its own byte too.
    for (std::string_view data : {"AB\xE9", "ab\xC3\xA9", "A_\xE9"}) {
        // For "A_\xE9" the two encoders stop at different bytes: Code 39 writes '_' as a pair and
        // fails on 0xE9, while LOGMARS has no pairs and fails on '_'.
        auto b3 = Encode(data, false);
        auto bl = EncodeLOGMARS(data);
        ASSERT_FALSE(b3);
        ASSERT_FALSE(bl);
        const std::string quoted = data.find('_') != std::string_view::npos ? "'_'" : base::format("%q", data[2]);
        EXPECT_EQ(bl.error().message(), "barcode: invalid data: logmars: character " + quoted + " not encodable") << data;
    }
    EXPECT_EQ(EncodeLOGMARS("AB\xE9").error().message(), "barcode: invalid data: logmars: character '\u00e9' not encodable");
}

TEST(Code39, LOGMARS) {
    struct Case {
        std::string_view data;
        std::string text;
    };
    // The last character of each text is the check: "abc" sums to 10 + 11 + 12 = 33, which is 'X',
    // and "A-1" to 10 + 36 + 1 = 47, which leaves 4.
    const Case cases[] = {{"abc", "ABCX"}, {"", "0"}, {"A-1", "A-14"}};
    for (const auto& c : cases) {
        auto got = EncodeLOGMARS(c.data);
        ASSERT_TRUE(got) << c.data;
        EXPECT_EQ(got->Text, c.text);
        // The same bars as Code 39 with check over the upper-cased data.
        std::string up(c.data);
        for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(got->Elements, Encode(up, true)->Elements) << c.data;
    }
}

TEST(Code39, DecodesWithZXing) {
    struct Case {
        std::string data;
        bool check;
        bool extended;
        std::string want;
    };
    const Case cases[] = {
        {"CODE 39-1234", false, false, "CODE 39-1234"},
        {"ABC123", true, false, "ABC123"},
        {"Hello, World!", false, true, "Hello, World!"},
        {"lower case 1", true, true, "lower case 1"},
    };
    for (const auto& c : cases) {
        // Each case is read at twelve sizes, four module widths by three wide-to-narrow ratios.
        for (int module = 1; module <= 4; ++module) {
            for (double ratio : {2.0, 2.5, 3.0}) {
                auto lin = c.check || c.extended ? Encode(c.data, c.check) : Encode(c.data, false);
                ASSERT_TRUE(lin);
                ZXing::DecodeHints h;
                auto g = testutil::greyBars(*lin, module, ratio);
                h.setFormats(ZXing::BarcodeFormat::Code39);
                // Without extended mode the reader would return the shift pairs as they are
                // encoded, such as "+E" for 'e', and not the original text.
                h.setTryCode39ExtendedMode(c.extended);
                h.setValidateCode39CheckSum(c.check);
                auto res = ZXing::ReadBarcode(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), h);
                ASSERT_TRUE(res.isValid()) << c.data << " module " << module << " ratio " << ratio;
                EXPECT_EQ(res.text(), c.want);
            }
        }
    }
}

}  // namespace
}  // namespace zpl::barcode::code39

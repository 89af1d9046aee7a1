#include "zpl/internal/barcode/tlc39/tlc39.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/code39/code39.h"
#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::tlc39 {
namespace {

namespace tu = testutil;

micropdf::Variant fourColumns(int rows) {
    for (const auto& v : micropdf::Variants())
        if (v.Columns == 4 && v.Rows == rows) return v;
    ADD_FAILURE() << "no 4-column variant with " << rows << " rows";
    return {};
}

TEST(TLC39, Code39PartReadsBack) {
    for (std::string_view data : {"123456", "000000,A", "987654,SERIAL1,X,YZ"}) {
        auto p = Encode(data, '*', true);
        ASSERT_TRUE(p) << data << ": " << p.error().message();
        EXPECT_EQ(p->Code39.Text, data.substr(0, 6));
        EXPECT_TRUE(p->Code39.Ratio);
        // The same bars as a plain Code 39 symbol of the digits without a check character.
        auto plain = code39::Encode(data.substr(0, 6), false);
        ASSERT_TRUE(plain);
        EXPECT_EQ(p->Code39.Elements, plain->Elements) << data;
        for (double ratio : {2.0, 2.5, 3.0}) {
            auto r = tu::decodeLinear(p->Code39, 2, ratio, ZXing::BarcodeFormat::Code39);
            EXPECT_TRUE(r.isValid()) << data << " at " << ratio;
            EXPECT_EQ(r.text(), data.substr(0, 6)) << data << " at " << ratio;
        }
        EXPECT_TRUE(p->Flag.Ratio);
        EXPECT_EQ(tu::digits(p->Flag), "111121221");
        EXPECT_TRUE(p->Flag.Text.empty());
        EXPECT_EQ(p->Micro.has_value(), data.size() > 6) << data;
    }
}

TEST(TLC39, Code39Elements) {
    EXPECT_EQ(code39Elements(""), std::vector<uint8_t>{});
    // "*" is the start/stop character; one narrow space joins two characters.
    EXPECT_EQ(code39Elements("*").size(), 9u);
    EXPECT_EQ(code39Elements("*0*").size(), 29u);
    const auto t = code39Elements("T");
    ASSERT_EQ(t.size(), 9u);
    const std::string_view pattern = code39::Patterns[code39::Charset.find('T')];
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(t[i], pattern[i] == '1' ? Wide : Narrow) << i;
    // Bytes outside Code 39 are left out.
    EXPECT_EQ(code39Elements("T~\x80"), t);
}

TEST(TLC39, SizeEstimate) {
    struct Case {
        std::string_view text;
        int64_t want;
    };
    const Case cases[] = {
        {"", 2},      {"A", 3},       {"ABC", 4},
        {"ABCD", 4},  {"A,B", 5},     {"ABCDE,", 7},
        {"ABCDEF,GHIJK", 12},         {"ABCDEF,GHIJKL", 13},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeEstimate(c.text), c.want) << c.text;
}

TEST(TLC39, FlagExtension) {
    struct Case {
        int64_t h;
        double ratio;
        int64_t want;
    };
    const Case cases[] = {
        {40, 2.0, 8},     {120, 3.0, 23},   {100, 2.2, 20}, {200, 2.5, 40}, {1000, 2.1, 210},
        {1000, 2.35, 205}, {1000, 1.0, 214},  // below the table: its first factor
        {1000, 3.5, 197},                     // above it: its last
        {0, 2.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FlagExtension(c.h, c.ratio), c.want) << c.h << " at " << c.ratio;
}

TEST(TLC39, MicroPDF417Part) {
    // The serial number ABC: 918, text latch, "AB", "C" and a pad value, then the pad sequence up
    // to the capacity of 12 that TLC39 asks for at least.
    auto abc = Encode("123456,ABC", '*', true);
    ASSERT_TRUE(abc);
    ASSERT_TRUE(abc->Micro);
    auto want = micropdf::EncodeCodewords({918, 900, 1, 89, 900, 838, 779, 867, 865, 898, 868, 839}, fourColumns(6));
    ASSERT_TRUE(want);
    EXPECT_EQ(abc->Micro->Rows, want->Rows);
    EXPECT_EQ(abc->Micro->Height(), 6);
    EXPECT_EQ(abc->Micro->Width(), 99);

    // Without pad the codewords are filled with text latches.
    auto unpadded = Encode("123456,ABC", '*', false);
    ASSERT_TRUE(unpadded && unpadded->Micro);
    auto latches = micropdf::EncodeCodewords({918, 900, 1, 89}, fourColumns(6));
    ASSERT_TRUE(latches);
    EXPECT_EQ(unpadded->Micro->Rows, latches->Rows);

    struct Case {
        std::string rest;
        std::string compacted;  // what is compacted: the commas replaced
        int rows;
    };
    const Case cases[] = {
        {"ABC", "ABC", 6},
        {"123456789012", "123456789012", 6},  // numeric compaction
        {"AB,CD", "AB*CD", 6},
        {"ABCDEF,GHIJK", "ABCDEF*GHIJK", 6},    // estimate 12
        {"ABCDEF,GHIJKL", "ABCDEF*GHIJKL", 8},  // estimate 13
        {"S3R1AL,lower,MiXeD,0123456789", "S3R1AL*lower*MiXeD*0123456789", 12},
        {std::string(25, 'Z'), std::string(25, 'Z'), 8},  // estimate 15
    };
    for (const auto& c : cases) {
        auto p = Encode("123456," + c.rest, '*', true);
        ASSERT_TRUE(p) << c.rest << ": " << p.error().message();
        ASSERT_TRUE(p->Micro) << c.rest;
        std::vector<int> cw{918};
        const auto body = pdf417::CompactMicro(c.compacted);
        cw.insert(cw.end(), body.begin(), body.end());
        const auto v = fourColumns(c.rows);
        auto m = micropdf::EncodeCodewords(micropdf::PadZPL(cw, v), v);
        ASSERT_TRUE(m) << c.rest;
        EXPECT_EQ(p->Micro->Rows, m->Rows) << c.rest;
    }

    // Separator 0 leaves the commas in.
    auto commas = Encode("123456,AB,CD", 0, true);
    ASSERT_TRUE(commas && commas->Micro);
    std::vector<int> cw{918};
    const auto body = pdf417::CompactMicro("AB,CD");
    cw.insert(cw.end(), body.begin(), body.end());
    auto m = micropdf::EncodeCodewords(micropdf::PadZPL(cw, fourColumns(6)), fourColumns(6));
    ASSERT_TRUE(m);
    EXPECT_EQ(commas->Micro->Rows, m->Rows);
}

TEST(TLC39, LongestData) {
    // 148 bytes with commas are estimated at 126 codewords, the capacity of 4 by 44; 149 at 127.
    std::string rest;
    while (rest.size() < 148) rest += rest.empty() ? "ABCDEFGHIJKLMNOPQRSTUVWXY" : ",ABCDEFGHIJKLMNOPQRSTUVWX";
    rest.resize(148);
    ASSERT_NE(rest.back(), ',');
    auto fits = Encode("123456," + rest, '*', true);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(fits->Micro->Height(), 44);
    auto over = Encode("123456," + rest + "Z", '*', true);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "barcode: invalid data: tlc39: data too long for MicroPDF417");
    EXPECT_TRUE(over.error().is(ErrKind::InvalidData));
}

TEST(TLC39, Errors) {
    struct Case {
        std::string data;
        std::string want;  // after "barcode: invalid data: tlc39: "
    };
    const Case cases[] = {
        {"", "ECI number must be 6 digits"},
        {"12345", "ECI number must be 6 digits"},
        {"12345A", "ECI number \"12345A\" must be 6 digits"},
        {"12345,ABC", "ECI number \"12345,\" must be 6 digits"},
        {"123456X", "ECI number must be exactly 6 digits followed by a comma, got \"123456X\""},
        {"1234567,ABC", "ECI number must be exactly 6 digits followed by a comma, got \"1234567,ABC\""},
        {"123456,", "missing serial number"},
        {"123456,,AB", "missing serial number"},
        {"123456," + std::string(26, 'A'), "field 1 longer than 25 characters"},
        {"123456,AB-C", "field 1: character '-' is not alphanumeric"},
        {"123456,AB,C D", "field 2: character ' ' is not alphanumeric"},
        {"123456,AB,CD,\xC3\xA9", "field 3: character '\u00c3' is not alphanumeric"},
        {"123456,A,B," + std::string(30, 'C'), "field 3 longer than 25 characters"},
        // Bytes in order: a bad character before the 26th byte of its field is reported first,
        // and a bad field before an empty serial number.
        {"123456,A-" + std::string(30, 'C'), "field 1: character '-' is not alphanumeric"},
        {"123456," + std::string(25, 'C') + "-", "field 1 longer than 25 characters"},
        {"123456,,A-B", "field 2: character '-' is not alphanumeric"},
        {"123456," + std::string(151, 'A'), "data after the ECI number exceeds 150 characters"},
    };
    for (const auto& c : cases) {
        auto p = Encode(c.data, '*', true);
        ASSERT_FALSE(p) << c.data;
        EXPECT_EQ(p.error().message(), "barcode: invalid data: tlc39: " + c.want) << c.data;
        EXPECT_TRUE(p.error().is(ErrKind::InvalidData)) << c.data;
    }
    // 150 bytes pass the length rule; with the commas that so many bytes need, the estimate is
    // then above every capacity.
    std::string rest;
    while (rest.size() < 150) rest += "ABCDEFGHIJKLMNOPQRSTUVWXY,";
    rest.resize(150);
    auto full = Encode("123456," + rest, '*', true);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "barcode: invalid data: tlc39: data too long for MicroPDF417");
}

}  // namespace
}  // namespace zpl::barcode::tlc39

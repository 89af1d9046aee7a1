/*
 * Checks the EAN and UPC encoders at several levels. The pattern and parity tables are compared
 * with reference files; then widths, texts, text groups, guard flags, zero suppression and error
 * messages are compared with fixed values. A last test has ZXing read the symbols back, which
 * checks that the widths form a real barcode and not just the expected numbers. Most case tables
 * hold finished results, so the encoders run while the table is being built and the loops just
 * compare.
 */
#include "zpl/internal/barcode/upcean/upcean.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::upcean {
namespace {

TEST(UPCEAN, TablesMatchReference) {
    for (const auto& r : testutil::readTable("ean_upc_digit_patterns.txt")) {
        const int d = std::stoi(r[0]);
        EXPECT_EQ(DigitPatterns[d], r[1]) << d;
        // The third column holds the same widths backwards, the order used for parity G.
        EXPECT_EQ(std::string(DigitPatterns[d].rbegin(), DigitPatterns[d].rend()), r[2]) << d;
    }
    int rows = 0;
    for (const auto& r : testutil::readTable("ean_upc_parity.txt")) {
        const int i = std::stoi(r[1]);
        ++rows;
        if (r[0] == "EAN13") { EXPECT_EQ(EAN13Parity[i], r[2]); }
        if (r[0] == "UPCE0") { EXPECT_EQ(UPCEParity[i], r[2]); }
        // The encoder keeps no table for number system 1, so its reference rows are compared with
        // the complement of the number system 0 rows.
        if (r[0] == "UPCE1") {
            std::string comp(UPCEParity[i]);
            for (auto& c : comp) c = c == 'G' ? 'L' : 'G';
            EXPECT_EQ(comp, r[2]);
        }
        if (r[0] == "EAN5") { EXPECT_EQ(EAN5Parity[i], r[2]); }
        if (r[0] == "EAN2") { EXPECT_EQ(EAN2Parity[i], r[2]); }
    }
    // Four tables of ten rows and one of four make 44. The count also fails the test when the
    // reference yields no rows, which the loop alone would let pass.
    EXPECT_EQ(rows, 44);
}

// Covers exact, short and overlong input. The EAN-13 data ending in a wrong check digit 0 must
// come out with 7, "123" is padded with zeros on the left, and twenty digits are cut to the first
// twelve before the check digit is added. EAN-8 is 3 + 28 + 5 + 28 + 3 = 67 modules wide, and
// UPC-E 3 + 42 + 6 = 51.
TEST(UPCEAN, SizesTextsAndGroups) {
    struct Case {
        Result<Linear> got;
        int64_t modules;
        std::string text;
        std::vector<TextGroup> groups;
    };
    Case cases[] = {
        {EncodeEAN13("590123412345"), 95, "5901234123457", {{"5", -7, -1, false}, {"901234", 3, 45, false}, {"123457", 50, 92, false}}},
        {EncodeEAN13("5901234123450"), 95, "5901234123457", {{"5", -7, -1, false}, {"901234", 3, 45, false}, {"123457", 50, 92, false}}},
        {EncodeEAN13("123"), 95, "0000000001236", {{"0", -7, -1, false}, {"000000", 3, 45, false}, {"001236", 50, 92, false}}},
        {EncodeEAN13("12345678901234567890"), 95, "1234567890128", {{"1", -7, -1, false}, {"234567", 3, 45, false}, {"890128", 50, 92, false}}},
        {EncodeEAN8("123"), 67, "00001236", {{"0000", 3, 31, false}, {"1236", 36, 64, false}}},
        {EncodeEAN8("9638507"), 67, "96385074", {{"9638", 3, 31, false}, {"5074", 36, 64, false}}},
        {EncodeUPCA("03600029145", true), 95, "036000291452",
         {{"0", -7, -1, true}, {"36000", 10, 45, false}, {"29145", 50, 85, false}, {"2", 96, 102, true}}},
        {EncodeUPCA("036000291459", false), 95, "03600029145", {{"0", -7, -1, true}, {"36000", 10, 45, false}, {"29145", 50, 85, false}}},
        {EncodeUPCE("04210000526", true), 51, "04252614", {{"0", -7, -1, true}, {"425261", 3, 45, false}, {"4", 52, 58, true}}},
        {EncodeUPCE("04210000526", false), 51, "0425261", {{"0", -7, -1, true}, {"425261", 3, 45, false}}},
        {EncodeAddOn("5"), 20, "05", {{"05", 0, 20, false}}},
        {EncodeAddOn("123"), 47, "00123", {{"00123", 0, 47, false}}},
        {EncodeAddOn("52495"), 47, "52495", {{"52495", 0, 47, false}}},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.got) << c.text;
        // These elements are module counts, so no wide-to-narrow ratio applies to them.
        EXPECT_FALSE(c.got->Ratio);
        // The expected widths do not depend on the argument, as Ratio is false.
        EXPECT_EQ(c.got->Width(0), c.modules) << c.text;
        EXPECT_EQ(c.got->Text, c.text);
        EXPECT_EQ(c.got->TextGroups, c.groups) << c.text;
    }
}

// Indexes of the elements flagged as guard bars.
std::vector<size_t> guardIndexes(const Linear& lin) {
    std::vector<size_t> out;
    for (size_t i = 0; i < lin.Guards.size(); ++i)
        if (lin.Guards[i]) out.push_back(i);
    return out;
}

TEST(UPCEAN, GuardBars) {
    // Start (0, 2), middle (28, 30), end (56, 58) of 59 elements.
    EXPECT_EQ(guardIndexes(*EncodeEAN13("1")), (std::vector<size_t>{0, 2, 28, 30, 56, 58}));
    // Three start, 24 left, five middle, 24 right and three end elements make 59, one flag for
    // each.
    EXPECT_EQ(EncodeEAN13("1")->Guards.size(), 59u);
    // EAN-8 has 16 elements per half, so the middle guard takes indexes 19 to 23 and the end guard
    // 40 to 42; their bars are the even ones.
    EXPECT_EQ(guardIndexes(*EncodeEAN8("1")), (std::vector<size_t>{0, 2, 20, 22, 40, 42}));
    // UPC-A: the bars of the first and the last digit too.
    EXPECT_EQ(guardIndexes(*EncodeUPCA("1", true)), (std::vector<size_t>{0, 2, 4, 6, 28, 30, 52, 54, 56, 58}));
    // UPC-E: the end pattern's three bars.
    EXPECT_EQ(guardIndexes(*EncodeUPCE("04210000526", true)), (std::vector<size_t>{0, 2, 28, 30, 32}));
    // An empty list, rather than one full of false values, is what an add-on returns.
    EXPECT_TRUE(EncodeAddOn("12")->Guards.empty());
    // printCheck changes the text only, not the bars.
    EXPECT_EQ(EncodeUPCA("1234", true)->Elements, EncodeUPCA("1234", false)->Elements);
}

// Each input reaches a different branch of the suppression or of the length handling before it.
// Reading the first text, 01234505 is number system 0, the six digits 123450 and check digit 5;
// the last of the six names the rule that was used.
TEST(UPCEAN, ZeroSuppression) {
    struct Case {
        std::string_view data;
        std::string text;  // number system, six digits, check digit
    };
    const Case cases[] = {
        {"01200000345", "01234505"},  // manufacturer ends in 200, product 00345
        {"01230000045", "01234531"},  // ends in 00, product 00045 -> "3"
        {"01234000005", "01234543"},  // ends in 0, product 00005 -> "4"
        {"01234500007", "01234572"},  // product 0000 and 5-9
        {"1234500005", "01234558"},   // 10 digits get number system 0
        {"112345000077", "11234579"}, // 12 digits drop the 12th
        {"1", "00000107"},            // padded: 00000 / 00001 -> manufacturer ends in 000
    };
    for (const auto& c : cases) {
        auto got = EncodeUPCE(c.data, true);
        ASSERT_TRUE(got) << c.data << ": " << got.error().message();
        EXPECT_EQ(got->Text, c.text) << c.data;
    }
    // Number system 1 takes the complemented parity row: the symbols differ only in the digits.
    auto ns0 = EncodeUPCE("01234500007", true), ns1 = EncodeUPCE("11234500007", true);
    ASSERT_TRUE(ns0 && ns1);
    EXPECT_EQ(ns1->Text, "11234579");
    EXPECT_EQ(ns0->Elements.size(), ns1->Elements.size());
    EXPECT_NE(ns0->Elements, ns1->Elements);
}

// Several cases place the bad character where the encoder would have cut it off: the A is the
// fifteenth character for EAN-13 and the x the twelfth for UPC-E. They must fail all the same. The
// two UPC-E character cases take different paths, as data under ten digits is checked during
// padding and longer data separately.
TEST(UPCEAN, Errors) {
    struct Case {
        Result<Linear> got;
        std::string msg;
    };
    Case cases[] = {
        {EncodeEAN13("12345678901234A"), "barcode: invalid data: ean13: character 'A' not encodable"},
        {EncodeEAN8("12 4"), "barcode: invalid data: ean8: character ' ' not encodable"},
        {EncodeUPCA("x", true), "barcode: invalid data: upca: character 'x' not encodable"},
        {EncodeUPCE("12-4", true), "barcode: invalid data: upce: character '-' not encodable"},
        {EncodeUPCE("12345678901x", true), "barcode: invalid data: upce: character 'x' not encodable"},
        {EncodeUPCE("21234500007", true), "barcode: invalid data: upce: number system 2 not supported"},
        {EncodeUPCE("01234512345", true),
         "barcode: invalid data: upce: manufacturer 12345 / product 12345 cannot be zero-suppressed"},
        {EncodeAddOn("1a"), "barcode: invalid data: ean2: character 'a' not encodable"},
        {EncodeAddOn("1a3"), "barcode: invalid data: ean5: character 'a' not encodable"},
    };
    for (auto& c : cases) {
        // error() may be called only when the Result holds no value, so this has to stop the test
        // first.
        ASSERT_FALSE(c.got) << c.msg;
        EXPECT_TRUE(c.got.error().is(ErrKind::InvalidData));
        EXPECT_EQ(c.got.error().message(), c.msg);
    }
}

// The main symbol and an add-on beside it, 9 modules apart.
Linear withAddOn(Linear main, const Linear& add) {
    main.Elements.push_back(9);
    main.Elements.insert(main.Elements.end(), add.Elements.begin(), add.Elements.end());
    main.Guards.clear();
    return main;
}

// The expected text has the check digit even for the UPC-A case encoded with printCheck false,
// because that flag leaves the bars alone. For UPC-E, reading back the first and last digit proves
// the parity row, which is their sole carrier. The add-on cases expect both texts separated by a
// space.
TEST(UPCEAN, DecodesWithZXing) {
    using ZXing::BarcodeFormat;
    struct Case {
        Result<Linear> lin;
        BarcodeFormat format;
        std::string want;
    };
    Case cases[] = {
        {EncodeEAN13("590123412345"), BarcodeFormat::EAN13, "5901234123457"},
        {EncodeEAN8("9638507"), BarcodeFormat::EAN8, "96385074"},
        {EncodeUPCA("03600029145", false), BarcodeFormat::UPCA, "036000291452"},
        {EncodeUPCE("01234500007", true), BarcodeFormat::UPCE, "01234572"},
        {EncodeUPCE("11234500007", true), BarcodeFormat::UPCE, "11234579"},
        {withAddOn(*EncodeEAN13("590123412345"), *EncodeAddOn("12")), BarcodeFormat::EAN13, "5901234123457 12"},
        {withAddOn(*EncodeEAN13("978020137962"), *EncodeAddOn("52495")), BarcodeFormat::EAN13, "9780201379624 52495"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.lin);
        // Each symbol is tried at four module sizes, and the messages name the size that failed.
        for (int module = 1; module <= 4; ++module) {
            auto res = testutil::decodeLinear(*c.lin, module, 3.0, c.format);
            ASSERT_TRUE(res.isValid()) << c.want << " module " << module;
            EXPECT_EQ(res.text(), c.want) << " module " << module;
        }
    }
}

}  // namespace
}  // namespace zpl::barcode::upcean

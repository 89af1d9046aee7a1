/*
 * Checks the encoder in three ways: exact text and elements for small inputs, exact error
 * messages, and a round trip through the ZXing reader. The last covers what the first cannot, that
 * the pattern reads back at several sizes and ratios.
 */
#include "zpl/internal/barcode/i2of5/i2of5.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::i2of5 {
namespace {

TEST(I2of5, DigitsAndText) {
    struct Case {
        std::string_view data;
        bool mod10;
        std::string text;
    };
    const Case cases[] = {
        {"123", false, "0123"},
        {"123", true, "1236"},   // 3*3 + 2 + 3*1 = 14 -> 6
        {"12", true, "0123"},    // 2*3 + 1*1 = 7 -> 3, then the leading "0"
        {"1234", false, "1234"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.mod10);
        ASSERT_TRUE(got) << c.data;
        EXPECT_EQ(got->Text, c.text) << c.data;
        // Four start elements, five a digit and three stop elements: "0123" gives 27.
        EXPECT_EQ(got->Elements.size(), 4 + 5 * c.text.size() + 3);
    }
    // "01": bars of 0 (00110) interleaved with the spaces of 1 (10001).
    EXPECT_EQ(testutil::digits(*Encode("01", false)), "1111" "1211212112" "211");
}

// The letter is reported even with the check digit requested, as validation comes before the sum.
TEST(I2of5, Errors) {
    EXPECT_EQ(Encode("", false).error().message(), "barcode: invalid data: i2of5: empty data");
    EXPECT_EQ(Encode("1234A", true).error().message(), "barcode: invalid data: i2of5: character 'A' not encodable");
}

TEST(I2of5, DecodesWithZXing) {
    // With the check digit, "12345" reaches six digits and needs no padding; without it, a leading
    // "0" makes six.
    const std::string cases[] = {"0123456789", "12345", "000000"};
    for (const auto& data : cases) {
        for (bool check : {false, true}) {
            auto lin = Encode(data, check);
            ASSERT_TRUE(lin);
            for (int module = 1; module <= 4; ++module) {
                for (double ratio : {2.0, 2.5, 3.0}) {
                    auto res = testutil::decodeLinear(*lin, module, ratio, ZXing::BarcodeFormat::ITF);
                    ASSERT_TRUE(res.isValid()) << data << " module " << module << " ratio " << ratio;
                    // The reader returns the padded digits and the check digit too, so the
                    // comparison is with Text, not with data.
                    EXPECT_EQ(res.text(), lin->Text);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zpl::barcode::i2of5

/*
 * Checks the Codabar encoder in three ways: the pattern table against a reference file, exact
 * elements and error texts for small inputs, and round trips through the ZXing decoder. The tests
 * share no state and can run in any order.
 */
#include "zpl/internal/barcode/codabar/codabar.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::codabar {
namespace {

TEST(Codabar, TableMatchesReference) {
    const auto rows = testutil::readTable("codabar_patterns.txt");
    // A wrong row count ends the test here; the loop alone would pass on an empty table.
    ASSERT_EQ(rows.size(), 20u);
    for (const auto& r : rows) EXPECT_EQ(Patterns[std::stoi(r[0])], r[2]) << r[0];
}

TEST(Codabar, StartStopAndText) {
    auto got = Encode("", 'b', 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Text, "BA");
    EXPECT_EQ(testutil::digits(*got), "1212112" "1" "1122121");  // B = 0101001, A = 0011010
    EXPECT_EQ(Encode("123", 'C', 'd')->Text, "C123D");

    EXPECT_EQ(Encode("1A2", 'A', 'A').error().message(), "barcode: invalid data: codabar: character 'A' not encodable");
    // Both ends are bad here; the start is checked first, so its error is the one returned.
    EXPECT_EQ(Encode("12", 'E', 'X').error().message(), "barcode: invalid data: codabar: invalid start/stop 'E'");
    EXPECT_EQ(Encode("12", 'A', 'x').error().message(), "barcode: invalid data: codabar: invalid start/stop 'x'");
    EXPECT_TRUE(Encode("1*", 'A', 'A').error().is(ErrKind::InvalidData));
}

TEST(Codabar, DecodesWithZXing) {
    const std::string data[] = {"1234567", "31117013206375", "-$:/.+0", "40156"};
    const char ends[] = {'A', 'B', 'C', 'D'};
    for (const auto& d : data) {
        // Pairs each start with the next letter as stop: A/B, B/C, C/D, D/A.
        for (int i = 0; i < 4; ++i) {
            auto lin = Encode(d, ends[i], ends[(i + 1) % 4]);
            ASSERT_TRUE(lin);
            for (int module = 1; module <= 4; ++module) {
                auto res = testutil::decodeLinear(*lin, module, 3.0, ZXing::BarcodeFormat::Codabar);
                ASSERT_TRUE(res.isValid()) << d << " module " << module;
                EXPECT_EQ(res.text(), lin->Text);
            }
        }
    }
}

}  // namespace
}  // namespace zpl::barcode::codabar

/*
 * Checks the 2 of 5 encoders against a reference table, against element strings written out by
 * hand, and on their error messages.
 */
#include "zpl/internal/barcode/twoof5/twoof5.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::twoof5 {
namespace {

TEST(TwoOfFive, TableMatchesReference) {
    const auto rows = testutil::readTable("two_of_five_patterns.txt");
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& r : rows) EXPECT_EQ(Patterns[std::stoi(r[0])], r[1]) << r[0];
}

TEST(TwoOfFive, ElementsByHand) {
    // Digit 0 = 00110 and 1 = 10001: each pattern element is a bar followed by a narrow space.
    struct Case {
        bool industrial;
        std::string_view data;
        // Start pattern, digits and stop pattern are separate literals that the compiler joins
        // into one string.
        std::string kinds;
    };
    const Case cases[] = {
        {true, "0", "212111" "1111212111" "21112"},
        {true, "10", "212111" "2111111121" "1111212111" "21112"},
        {false, "0", "1111" "1111212111" "211"},
        {false, "01", "1111" "1111212111" "2111111121" "211"},
    };
    for (const auto& c : cases) {
        auto got = c.industrial ? EncodeIndustrial(c.data) : EncodeStandard(c.data);
        // The assertion comes before got is dereferenced, since a failed Result holds no Linear.
        ASSERT_TRUE(got) << c.data;
        EXPECT_TRUE(got->Ratio);
        EXPECT_EQ(testutil::digits(*got), c.kinds) << c.data;
        EXPECT_EQ(got->Text, c.data);
    }
    // Industrial has 6 start, 10 digit and 5 stop elements, 21 in all; Standard has 4 + 10 + 3 =
    // 17.
    EXPECT_EQ(EncodeIndustrial("7")->Elements.size(), 21u);
    EXPECT_EQ(EncodeStandard("7")->Elements.size(), 17u);
}

TEST(TwoOfFive, Errors) {
    EXPECT_EQ(EncodeIndustrial("").error().message(), "barcode: invalid data: 2 of 5: empty data");
    // The valid digits before the x do not yield a partial symbol.
    EXPECT_EQ(EncodeStandard("12x").error().message(), "barcode: invalid data: 2 of 5: character 'x' not encodable");
    EXPECT_TRUE(EncodeStandard("x").error().is(ErrKind::InvalidData));
}

}  // namespace
}  // namespace zpl::barcode::twoof5

/*
 * Checks the Code 11 encoder against a reference pattern table and against worked symbols, with
 * one and with two check characters. It also pins the messages for empty input and for a character
 * outside the set.
 */
#include "zpl/internal/barcode/code11/code11.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::code11 {
namespace {

TEST(Code11, TableMatchesReference) {
    for (const auto& r : testutil::readTable("code11_patterns.txt")) {
        if (r[0] == "START_STOP")
            EXPECT_EQ(StartStop, r[2]);
        else
            EXPECT_EQ(Patterns[std::stoi(r[0])], r[2]) << r[0];
    }
}

// In kinds, 1 is narrow, 2 wide and 4 the dash's stretched bar; the lone "1" strings are gaps. For
// 12345678901 the C sum is 246, which leaves 4; a first digit weighted 11 instead of 1 would leave
// 3.
TEST(Code11, ChecksAndElements) {
    struct Case {
        std::string_view data;
        bool oneCheck;
        std::string text;
        std::string kinds;  // empty: not checked
    };
    const Case cases[] = {
        {"-", false, "--8", "11221" "1" "11411" "1" "11411" "1" "21121" "1" "11221"},
        {"-", true, "--", "11221" "1" "11411" "1" "11411" "1" "11221"},
        {"12345678901", false, "123456789014-", ""},  // C weights restart for the 11th digit from the right
        {"0", false, "000", "11221" "1" "11112" "1" "11112" "1" "11112" "1" "11221"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.oneCheck);
        ASSERT_TRUE(got) << c.data;
        EXPECT_TRUE(got->Ratio);
        EXPECT_EQ(got->Text, c.text);
        if (!c.kinds.empty()) { EXPECT_EQ(testutil::digits(*got), c.kinds) << c.data; }
    }
}

TEST(Code11, Errors) {
    EXPECT_EQ(Encode("", true).error().message(), "barcode: invalid data: code11: empty data");
    EXPECT_EQ(Encode("12A", true).error().message(), "barcode: invalid data: code11: character 'A' not encodable");
}

}  // namespace
}  // namespace zpl::barcode::code11

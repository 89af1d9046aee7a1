/*
 * Checks Encode against a reference table of digit patterns, known check digits and exact error
 * texts. The check digits are read back through the shown text, and the element count confirms
 * that the same digits went into the symbol.
 */
#include "zpl/internal/barcode/msi/msi.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::msi {
namespace {

TEST(MSI, DigitPatternsMatchReference) {
    // A one-digit symbol without check: start 21, the digit's eight kinds, stop 121.
    int rows = 0;
    for (const auto& r : testutil::readTable("msi_plessey_patterns.txt")) {
        if (r[0] != "MSI") continue;
        ++rows;
        EXPECT_EQ(testutil::digits(*Encode(r[1], 'A', false)), "21" + r[3] + "121") << r[1];
    }
    // Without this count, a table with no MSI rows would pass the loop unnoticed.
    EXPECT_EQ(rows, 10);
}

TEST(MSI, CheckOptions) {
    struct Case {
        std::string_view data;
        char check;
        std::string shown;
    };
    const Case cases[] = {
        {"5", 'B', "59"},
        {"5", 0, "59"},
        {"5", 'A', "5"},
        {"5", 'C', "596"},
        {"1234567", 'B', "12345674"},
        {"6", 'D', "6106"},  // Mod 11 leaves 10: two digits, then the Mod 10 of the result
        {"12", 'D', "1248"},  // 2*2 + 1*3 = 7 -> 4; then Mod 10 of "124": 8 + 2 + 2 = 12 -> 8
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.check, true);
        ASSERT_TRUE(got) << c.data;
        EXPECT_EQ(got->Text, c.shown) << c.data << " " << c.check;
        // Start 2, stop 3 and 8 per digit: "6106" takes 37 elements.
        EXPECT_EQ(got->Elements.size(), 2 + 8 * c.shown.size() + 3);
        EXPECT_EQ(Encode(c.data, c.check, false)->Text, c.data);
    }
}

TEST(MSI, Errors) {
    EXPECT_EQ(Encode("", 'B', true).error().message(), "barcode: invalid data: msi: empty data");
    // The option 'E' is wrong as well, so this message also fixes the order: data is checked
    // before the option.
    EXPECT_EQ(Encode("1x", 'E', true).error().message(), "barcode: invalid data: msi: character 'x' not encodable");
    EXPECT_EQ(Encode("12", 'E', true).error().message(), "barcode: invalid data: msi: unknown check option 'E'");
}

}  // namespace
}  // namespace zpl::barcode::msi

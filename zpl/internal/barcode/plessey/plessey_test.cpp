#include "zpl/internal/barcode/plessey/plessey.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::plessey {
namespace {

TEST(Plessey, ElementsAndCheck) {
    // "a" -> "A", bits 0101; CRC worked by hand: check bits 1001 1111 -> "9", "F".
    auto got = Encode("a", true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Text, "A9F");
    EXPECT_EQ(testutil::digits(*got), "21211221" "12211221" "2112122121212121" "321211212");
    EXPECT_EQ(Encode("a", false)->Text, "A");
    EXPECT_EQ(Encode("a", false)->Elements, got->Elements);
}

TEST(Plessey, DigitPatternsMatchReference) {
    for (const auto& r : testutil::readTable("msi_plessey_patterns.txt")) {
        if (r[0] == "PLESSEY_START") {
            EXPECT_EQ(testutil::digits(*Encode("0", false)).substr(0, 8), r[3]);
        } else if (r[0] == "PLESSEY_STOP") {
            const auto d = testutil::digits(*Encode("0", false));
            EXPECT_EQ(d.substr(d.size() - 9), r[3]);
        } else if (r[0] == "PLESSEY") {
            EXPECT_EQ(testutil::digits(*Encode(r[1], false)).substr(8, 8), r[3]) << r[1];
        }
    }
}

TEST(Plessey, Errors) {
    EXPECT_EQ(Encode("", true).error().message(), "barcode: invalid data: plessey: empty data");
    EXPECT_EQ(Encode("12G", true).error().message(), "barcode: invalid data: plessey: character 'G' not encodable");
    EXPECT_EQ(Encode("12g", true).error().message(), "barcode: invalid data: plessey: character 'G' not encodable");
    // A byte of 128 or more is quoted as the data holds it: 0xE9 is U+00E9, not a re-encoded U+FFFD.
    EXPECT_EQ(Encode("12\xE9", true).error().message(), "barcode: invalid data: plessey: character '\u00e9' not encodable");
    EXPECT_EQ(Encode("ab\xC3\xA9", true).error().message(), "barcode: invalid data: plessey: character '\u00c3' not encodable");
}

}  // namespace
}  // namespace zpl::barcode::plessey

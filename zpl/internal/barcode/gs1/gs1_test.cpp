/*
 * Checks the bracket reader, the length table and the check digit with tables of inputs and
 * expected results. Each loop streams its input into the failure message, so a failing row can be
 * told from the others.
 */
#include "zpl/internal/barcode/gs1/gs1.h"

#include <gtest/gtest.h>

namespace zpl::barcode::gs1 {
namespace {

// Rejected inputs must give both an empty identifier and n = 0. The spaced rows fix the limit of
// the scan: a closing bracket at index 9 is accepted, one at index 10 is not.
TEST(GS1, ReadsBracketedIdentifiers) {
    struct Case {
        std::string_view s;
        std::string ai;
        int64_t n;
    };
    const Case cases[] = {
        {"(01)12345678901231", "01", 4},
        {"[21]ABC", "21", 4},
        {"(8017)", "8017", 6},
        {"( 0 1 )", "01", 7},
        {"( 0 1 2 3)", "0123", 10},
        {"(  0 1 2 3)", "", 0},  // closing bracket at index 10
        {"(1)", "", 0},
        {"(12345)", "", 0},
        {"(01]", "", 0},
        {"[01)", "", 0},
        {"(0A1)", "", 0},
        {"()", "", 0},
        {"(01", "", 0},
        {"01)", "", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const auto got = AI(c.s);
        EXPECT_EQ(got.ai, c.ai) << c.s;
        EXPECT_EQ(got.n, c.n) << c.s;
    }
}

// The size check catches an added or dropped table entry that the sampled prefixes would miss. An
// empty optional, written {}, means no predefined length.
TEST(GS1, PredefinedLengthsByPrefix) {
    EXPECT_EQ(PredefinedLengths.size(), 22u);
    struct Case {
        std::string_view ai;
        std::optional<int64_t> want;
    };
    const Case cases[] = {
        {"00", 20}, {"01", 16}, {"04", 18}, {"17", 8},  {"20", 4},         {"3103", 10},
        {"41", 16}, {"410", 16}, {"10", {}}, {"21", {}}, {"80", {}}, {"8017", {}},
        {"1", {}},  {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PredefinedLength(c.ai), c.want) << c.ai;
}

// For "1" the sum is 1 * 3 = 3, so the digit is 7; "" and "0" both sum to 0 and give '0'.
TEST(GS1, CheckDigit) {
    struct Case {
        std::string_view s;
        char want;
    };
    const Case cases[] = {
        {"0001234567890", '5'},   // GTIN-14 0 0012345 67890 5
        {"629104150021", '3'},    // EAN-13 6291041500213
        {"400638133393", '1'},    // EAN-13 4006381333931
        {"4006-3813 3393", '1'},  // non-digits are skipped without advancing the weights
        {"", '0'},
        {"0", '0'},
        {"1", '7'},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckDigit(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace zpl::barcode::gs1

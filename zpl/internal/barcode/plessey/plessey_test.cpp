#include "zpl/internal/barcode/plessey/plessey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(Plessey, CheckIsTheRemainderOfTheLongDivision) {
    // The encoder keeps a remainder register a digit at a time; the check digits must be those
    // of dividing the data bits, eight zero bits after them, by the generator bit by bit.
    auto divided = [](std::string_view hex) {
        static constexpr uint8_t gen[9] = {1, 1, 1, 1, 0, 1, 0, 0, 1};
        std::vector<uint8_t> bits;
        for (char c : hex) {
            const int v = c <= '9' ? c - '0' : c - 'A' + 10;
            for (int k = 0; k < 4; ++k) bits.push_back((v >> k) & 1);
        }
        const size_t n = bits.size();
        bits.resize(n + 8, 0);
        for (size_t k = 0; k < n; ++k)
            if (bits[k])
                for (size_t g = 0; g < 9; ++g) bits[k + g] ^= gen[g];
        std::string check;
        for (size_t g = 0; g < 2; ++g) {
            int v = 0;
            for (int b = 0; b < 4; ++b) v |= bits[n + g * 4 + b] << b;
            check += "0123456789ABCDEF"[v];
        }
        return check;
    };
    std::string grown;
    for (const std::string_view s : {"0", "1", "8", "F", "00", "FF", "0F0F", "123456789ABCDEF0", "FEDCBA9876543210FEDC"}) {
        auto got = Encode(s, true);
        ASSERT_TRUE(got) << s;
        EXPECT_EQ(got->Text, std::string(s) + divided(s)) << s;
    }
    for (int i = 0; i < 200; ++i) {
        grown += "0123456789ABCDEF"[(i * 7 + i / 3) % 16];
        auto got = Encode(grown, true);
        ASSERT_TRUE(got) << grown;
        EXPECT_EQ(got->Text, grown + divided(grown)) << grown;
    }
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

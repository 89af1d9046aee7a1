// Compaction: codeword vectors of the three modes and their switches, the sub-mode tables against
// the reference file, and the multi-word arithmetic behind Numeric Compaction and CC-A.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::pdf417 {
namespace {

using V = std::vector<int>;

TEST(Compaction, CodewordVectors) {
    enum Fn { C, M, B };
    struct Case {
        std::string data;
        Fn fn;
        V want;
    };
    const Case cases[] = {
        {"ABC", C, {1, 89}},
        {"ABC", M, {900, 1, 89}},
        {"abc", C, {810, 32}},
        {"Hello", C, {237, 131, 344}},
        {"PDF417", C, {453, 178, 121, 239}},  // digits enter mixed with ML and stay there
        {"1234567890123", C, {902, 17, 110, 836, 811, 223}},  // 13 digits: the all-digit threshold
        {"123456789012", C, {841, 63, 125, 187, 249, 1, 89}},
        {"123456789012", M, {902, 1, 641, 83, 621, 112}},
        {"12345", C, {841, 63, 125}},
        {"12345", M, {902, 124, 745}},
        {"AB\xff" "CDEFGH", C, {1, 913, 255, 63, 125, 187}},  // shift after an even count
        {"A\xff", C, {29, 901, 255}},                            // latch after an odd count
        {"AB\xff" "CD", C, {1, 901, 255, 67, 68}},               // a short tail folds into bytes
        {"aBcd", C, {810, 811, 63}},                             // AS inside lower
        {"aBCDEF", C, {810, 868, 32, 94, 179}},                  // five capitals: ML AL
        {"A;<>", C, {29, 29, 59, 89}},                           // three punctuation shifts
        {"A;<>@", C, {28, 750, 32, 119}},                        // four: ML PL
        {"1/;<>@", C, {841, 595, 1, 63}},                        // in mixed: PL for four only-punctuation
        {"1;<", C, {841, 870, 871}},                             // in mixed: PS for fewer
        {"A\nB", C, {29, 451}},                                  // LF lies in punctuation only
        {"A B", C, {26, 59}},
        {"12345678901234", C, {902, 171, 209, 269, 12, 434}},
        {"AB12345678901234CD", C, {1, 902, 171, 209, 269, 12, 434, 900, 63}},  // a short tail after digits is text
        {"abcdef", B, {924, 163, 179, 507, 603, 522}},
        {"abcdefg", B, {901, 163, 179, 507, 603, 522, 103}},
        {"", B, {924}},
        {"", C, {}},
        {"", M, {}},
        {"\xff", M, {900, 913, 255}},                            // a leading shift gets its latch
        {"\x01\x02\x03\x04\x05\x06", C, {924, 1, 620, 89, 74, 846}},
        {"\x01\x02\x03\x04\x05\x06" "ABCDEFG", C, {924, 1, 620, 89, 74, 846, 900, 1, 63, 125, 209}},
        {"ABCD\x01" "1234567890123456", C, {1, 63, 913, 1, 902, 19, 23, 229, 801, 348, 256}},
    };
    for (const auto& c : cases) {
        const V got = c.fn == C ? Compact(c.data) : c.fn == M ? CompactMicro(c.data) : ByteCompact(c.data);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.data) << " fn " << c.fn;
    }
}

TEST(Compaction, SubModeTablesMatchTheReference) {
    const auto rows = testutil::readTable("pdf417_text_submodes.txt");
    ASSERT_EQ(rows.size(), 120u);
    const std::map<std::string, int> modes = {{"ALPHA", Alpha}, {"LOWER", Lower}, {"MIXED", Mixed}, {"PUNCT", Punct}};
    int chars = 0;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 4u);
        if (r[2] != "CHAR") continue;
        const int mode = modes.at(r[0]);
        const int value = std::stoi(r[1]);
        const std::string byte(1, static_cast<char>(std::stoi(r[3].substr(0, r[3].find('=')))));
        const auto got = TextValues(byte, mode);
        EXPECT_EQ(got.Values, V{value}) << r[0] << " " << r[1];
        EXPECT_EQ(got.SubMode, mode);
        ++chars;
    }
    EXPECT_EQ(chars, 27 + 27 + 26 + 29);
    // Every text byte has a value in some sub-mode; text never reaches byte compaction.
    for (int b = 32; b <= 126; ++b) {
        const std::string s = std::string("AA") + static_cast<char>(b) + "AA";
        const V cw = Compact(s);
        for (int v : cw) EXPECT_LT(v, 900) << b;
    }
}

TEST(Compaction, NumericGroupsOf44) {
    V got;
    AppendNumeric(got, "000213298174000");
    EXPECT_EQ(got, (V{1, 624, 434, 632, 282, 200}));
    // 45 digits are a group of 44 and a group of 1.
    got.clear();
    AppendNumeric(got, "123456789012345678901234567890123456789012345");
    EXPECT_EQ(got, (V{491, 81, 137, 450, 302, 67, 15, 174, 492, 862, 667, 475, 869, 12, 434, 15}));
    got.clear();
    AppendNumeric(got, std::string(44, '9'));
    EXPECT_EQ(got, (V{874, 223, 532, 264, 888, 236, 358, 185, 93, 795, 72, 289, 146, 822, 199}));
    got.clear();
    AppendNumeric(got, std::string(44, '0'));
    EXPECT_EQ(got, (V{437, 111, 716, 132, 444, 118, 179, 92, 496, 847, 486, 144, 523, 411, 100}));
}

TEST(BigUint, ConversionsWiderThan64Bits) {
    // The 69-bit groups of CC-A: all ones and a single top bit, as 7 base-928 digits.
    std::vector<uint8_t> ones(69, 1), top(69, 0);
    top[0] = 1;
    EXPECT_EQ(BigUint::FromBits(ones).Digits(928, 7), (V{924, 216, 890, 405, 200, 520, 767}));
    EXPECT_EQ(BigUint::FromBits(top).Digits(928, 7), (V{462, 108, 445, 202, 564, 260, 384}));
    // Short groups keep their leading zeros.
    EXPECT_EQ(BigUint::FromBits(std::vector<uint8_t>{1, 0, 1}).Digits(928, 2), (V{0, 5}));
    EXPECT_EQ(BigUint::FromDecimal("1" + std::string(30, '0')).Digits(928),
              (V{2, 103, 141, 371, 176, 696, 722, 738, 748, 410, 448}));
    EXPECT_EQ(BigUint().Digits(900), V{0});
    EXPECT_TRUE(BigUint::FromDecimal("000").IsZero());

    // Against 64-bit arithmetic, and a round trip through the digits beyond it.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        const uint64_t x = rng();
        BigUint b(x);
        V want;
        for (uint64_t y = x; y != 0; y /= 900) want.insert(want.begin(), static_cast<int>(y % 900));
        if (want.empty()) want.push_back(0);
        EXPECT_EQ(b.Digits(900), want);
        EXPECT_EQ(BigUint::FromDecimal(std::to_string(x)), b);

        BigUint wide = b;
        wide.MulAdd(4294967291u, static_cast<uint32_t>(rng()));
        wide.MulAdd(4294967291u, static_cast<uint32_t>(rng()));
        BigUint back;
        for (int d : wide.Digits(928)) back.MulAdd(928, static_cast<uint32_t>(d));
        EXPECT_EQ(back, wide);
        BigUint q = wide;
        const uint32_t r = q.DivMod(1000003);
        q.MulAdd(1000003, r);
        EXPECT_EQ(q, wide);
    }
}

TEST(Compaction, LongDataStaysLinear) {
    // A quarter megabyte of mixed data compacts without a quadratic look-ahead, into valid codewords.
    std::string data;
    for (int i = 0; i < 5000; ++i) data += "Text 12345678901234567890 \x01\xfe lower case UPPER;;;;";
    const V cw = Compact(data);
    EXPECT_GT(cw.size(), data.size() / 3);
    EXPECT_LT(cw.size(), data.size());
    for (int v : cw) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 928);
    }
}

}  // namespace
}  // namespace zpl::barcode::pdf417

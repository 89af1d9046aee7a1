#include <gtest/gtest.h>

#include <map>
#include <random>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::maxicode {
namespace {

TEST(CodeSets, MatchReferenceTable) {
    const std::map<std::string, int> functions = {
        {"ECI", FnECI},           {"PAD", FnPAD},         {"NS", FnNS},
        {"SHIFT_A", FnShiftA},    {"SHIFT_B", FnShiftB},  {"SHIFT_C", FnShiftC},
        {"SHIFT_D", FnShiftD},    {"SHIFT_E", FnShiftE},  {"TWO_SHIFT_A", FnTwoShiftA},
        {"THREE_SHIFT_A", FnThreeShiftA}, {"LATCH_A", FnLatchA}, {"LATCH_B", FnLatchB},
        {"LOCK_IN", FnLockIn},
    };
    const auto rows = testutil::readTable("maxicode_code_sets.txt");
    ASSERT_EQ(rows.size(), 320u);
    for (const auto& r : rows) {
        const int set = r[0][0] - 'A', v = std::stoi(r[1]);
        const auto f = functions.find(r[2]);
        const int want = f != functions.end() ? -f->second - 1 : std::stoi(r[2]);
        EXPECT_EQ(CodeSet(set)[v], want) << r[0] << " " << r[1];
    }
}

TEST(CodeSets, MapsCoverEveryByte) {
    for (int b = 0; b < 256; ++b) {
        int sets = 0;
        for (int s = 0; s < 5; ++s) {
            const uint8_t v = valueIn(s, static_cast<uint8_t>(b));
            if (v == 255) continue;
            ++sets;
            EXPECT_EQ(CodeSet(s)[v], b) << s << " " << b;
        }
        EXPECT_GE(sets, 1) << b;
    }
    // Where a set holds a function twice, the lowest value is the one written.
    EXPECT_EQ(fval(SetB, FnPAD), 33);
    EXPECT_EQ(fval(SetE, FnPAD), 28);
    EXPECT_EQ(fval(SetC, FnLatchA), 58);
    EXPECT_EQ(valueIn(SetA, 29), 29);
    EXPECT_EQ(valueIn(SetE, 27), 30);
    EXPECT_EQ(valueIn(SetA, 'a'), 255);
}

TEST(CodeSets, LatchesAndShifts) {
    struct Case {
        int from, to;
        std::vector<int> want;
    };
    const Case cases[] = {
        {SetA, SetA, {}},       {SetA, SetB, {63}},     {SetB, SetA, {63}},     {SetC, SetA, {58}},
        {SetE, SetB, {63}},     {SetA, SetC, {60, 60}}, {SetB, SetD, {61, 61}}, {SetC, SetE, {62, 62}},
        {SetE, SetC, {60, 60}}, {SetD, SetC, {60, 60}}, {SetA, SetE, {62, 62}},
    };
    for (const auto& c : cases) {
        const auto got = latchSeq(c.from, c.to);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.want) << c.from << "->" << c.to;
    }
    const bool shifts[5][5] = {
        {false, true, true, true, true},   {true, false, true, true, true}, {false, false, false, true, true},
        {false, false, true, false, true}, {false, false, true, true, false},
    };
    for (int s = 0; s < 5; ++s)
        for (int o = 0; o < 5; ++o) EXPECT_EQ(canShift(s, o), shifts[s][o]) << s << " " << o;
}

TEST(EncodeText, ShortestSequences) {
    struct Case {
        std::string data;
        std::vector<int> want;
        int set;
    };
    const Case cases[] = {
        {"ABC", {1, 2, 3}, SetA},
        {"abc", {63, 1, 2, 3}, SetB},
        {"aBc", {59, 1, 2, 59, 3}, SetA},
        {"123456789", {31, 7, 22, 60, 52, 21}, SetA},
        {"12345678", {49, 50, 51, 52, 53, 54, 55, 56}, SetA},
        {"a1234567890", {59, 1, 49, 31, 13, 62, 51, 35, 18}, SetA},
        {"abABCd", {63, 1, 2, 57, 1, 2, 3, 4}, SetB},
        {"abABd", {63, 1, 2, 56, 1, 2, 4}, SetB},
        {"\xE0\xE1", {61, 0, 61, 1}, SetA},
        {"", {}, SetA},
        {"AB\x1d" "CD", {1, 2, 29, 3, 4}, SetA},
        {"\x1b", {62, 30}, SetA},
        {"\x01\x02\x03", {62, 62, 1, 2, 3}, SetE},
        {"\xC0\xC1\xC2", {60, 60, 0, 1, 2}, SetC},
    };
    for (const auto& c : cases) {
        const Text t = encodeText(c.data);
        EXPECT_EQ(std::vector<int>(t.codewords.begin(), t.codewords.end()), c.want) << c.data;
        EXPECT_EQ(t.set, c.set) << c.data;
    }
}

TEST(EncodeText, CostPassAgreesWithTheSearch) {
    // The bounded cost pass must give the length of the full search on any data.
    std::mt19937 rng(20);
    const std::string alphabet = std::string("AZaz09 ,.\x1d\x1b\x01\xC0\xE0\xA0\x80\xFF") + "0123456789";
    for (int trial = 0; trial < 300; ++trial) {
        std::string data(rng() % 60, ' ');
        for (char& ch : data) ch = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        EXPECT_EQ(textCost(data), static_cast<int64_t>(encodeText(data).codewords.size())) << trial;
    }
}

}  // namespace
}  // namespace zpl::barcode::maxicode

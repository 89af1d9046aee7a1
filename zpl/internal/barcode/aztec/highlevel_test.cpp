#include <gtest/gtest.h>

#include <random>

#include "zpl/internal/barcode/aztec/aztec.h"
#include "zpl/internal/barcode/aztec/testing/decode.h"

namespace zpl::barcode::aztec {
namespace {

std::string text(const Bits& bits) {
    std::string s;
    for (uint8_t b : bits) s += static_cast<char>('0' + b);
    return s;
}

std::vector<item> bytes(std::string_view s) { return parseItems(s, false); }

TEST(AztecHighLevel, ShortestStreams) {
    struct Case {
        std::string data;
        std::string want;  // the stream, blanks between codes for reading
    };
    const Case cases[] = {
        {"a", "11100 00010"},                    // L/L a
        {"123", "11110 0011 0100 0101"},         // D/L 1 2 3
        {". ", "00000 00011"},                   // P/S and the pair code
        {".", "11110 1101"},                     // alone, a pair needs two items
        {"\xC8", "11111 00001 11001000"},        // B/S, length 1, the byte
        {"A", "00010"},
        {"AB\r\n", "00010 00011 00000 00010"},  // P/S CR LF
        {"Ab", "00010 11100 00011"},
        {"aB", "11100 00010 11100 00011"},       // U/S from Lower
        {"@", "11101 10100"},                    // M/L @
    };
    for (const auto& c : cases) {
        std::string want;
        for (char ch : c.want)
            if (ch != ' ') want += ch;
        const auto items = bytes(c.data);
        EXPECT_EQ(text(highLevelEncode(items)), want) << c.data;
        EXPECT_EQ(highLevelBitCount(items), static_cast<int64_t>(want.size())) << c.data;
    }
}

TEST(AztecHighLevel, BinaryRuns) {
    struct Case {
        size_t n;
        int64_t bits;
        std::vector<std::pair<size_t, std::string>> headers;  // bit offset, header bits
    };
    const Case cases[] = {
        {31, 10 + 31 * 8, {{0, "1111111111"}}},
        {32, 20 + 32 * 8, {{0, "1111111111"}, {10 + 31 * 8, "1111100001"}}},
        {62, 20 + 62 * 8, {{0, "1111111111"}, {10 + 31 * 8, "1111111111"}}},
        {63, 21 + 63 * 8, {{0, "111110000000000100000"}}},  // 63 - 31 = 32 in 16 bits
        {2078, 21 + 2078 * 8, {{0, "111110000011111111111"}}},
        {2079, 21 + 2078 * 8 + 18, {{0, "111110000011111111111"}, {21 + 2078 * 8, "1111100001"}}},
    };
    for (const auto& c : cases) {
        const std::string data(c.n, '\x80');
        const Bits got = highLevelEncode(bytes(data));
        ASSERT_EQ(static_cast<int64_t>(got.size()), c.bits) << c.n;
        EXPECT_EQ(highLevelBitCount(bytes(data)), c.bits) << c.n;
        const std::string s = text(got);
        for (const auto& [at, h] : c.headers) EXPECT_EQ(s.substr(at, h.size()), h) << c.n << " at " << at;
    }
}

TEST(AztecHighLevel, EciDesignators) {
    // P/S, FLG(n), one digit, the digit 3: the shift beats the 22-bit latch.
    EXPECT_EQ(text(highLevelEncode(parseItems("\\000003", true))), "00000" "00000" "001" "0101");
    // Six digits, leading zeros dropped: 999999 and 0.
    EXPECT_EQ(highLevelBitCount(parseItems("\\999999", true)), 5 + 5 + 3 + 6 * 4);
    EXPECT_EQ(text(highLevelEncode(parseItems("\\000000", true))), "00000" "00000" "001" "0010");
    // A full stop before a designator is coded alone, not as a pair with what follows.
    const auto items = parseItems(".\\000003 ", true);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(highLevelBitCount(items), 9 + 4 + 12 + 4);  // D/L . then P/S FLG(1) 3 and the space, in Digit
}

TEST(AztecHighLevel, ItemsFromEscapes) {
    struct Case {
        std::string data;
        bool eci;
        std::vector<std::pair<int, uint32_t>> want;  // byte, or -1 and the ECI number
    };
    const Case cases[] = {
        {"\\000003ABC", false, {{'\\', 0}, {'0', 0}, {'0', 0}, {'0', 0}, {'0', 0}, {'0', 0}, {'3', 0}, {'A', 0}, {'B', 0}, {'C', 0}}},
        {"\\000003ABC", true, {{-1, 3}, {'A', 0}, {'B', 0}, {'C', 0}}},
        {"a\\\\b", true, {{'a', 0}, {'\\', 0}, {'b', 0}}},
        {"a\\\\b", false, {{'a', 0}, {'\\', 0}, {'\\', 0}, {'b', 0}}},
        {"\\12345", true, {{'\\', 0}, {'1', 0}, {'2', 0}, {'3', 0}, {'4', 0}, {'5', 0}}},  // five bytes left
        {"\\12a456", true, {{'\\', 0}, {'1', 0}, {'2', 0}, {'a', 0}, {'4', 0}, {'5', 0}, {'6', 0}}},
        {"\\0000261\\", true, {{-1, 26}, {'1', 0}, {'\\', 0}}},
    };
    for (const auto& c : cases) {
        const auto items = parseItems(c.data, c.eci);
        std::vector<std::pair<int, uint32_t>> got;
        for (const auto& it : items) got.emplace_back(it.flag ? -1 : it.b, it.eci);
        EXPECT_EQ(got, c.want) << c.data << " eci " << c.eci;
    }
    EXPECT_EQ(parseItems("\\000000", true).at(0).digits(), "0");
    EXPECT_EQ(parseItems("\\000810", true).at(0).digits(), "810");
}

// Text that makes the encoder switch modes often: every class of byte, the four pairs, binary.
std::string mixed(std::mt19937& rng, size_t n) {
    static const std::string pieces[] = {"ABC", "xyz", "0123", ". ", ", ", ": ", "\r\n", "!?", "@\\^", "\x01\x1b",
                                         " ",   "\x80", "\xFF\x00", "}{", "Q", "q", "7", ".", ",", ":"};
    std::string s;
    while (s.size() < n) s += pieces[rng() % std::size(pieces)];
    s.resize(n);
    return s;
}

TEST(AztecHighLevel, StreamsDecode) {
    // The independent judge: zxing-cpp reads the symbol back byte for byte.
    std::mt19937 rng(7);
    for (int k = 0; k < 120; ++k) {
        const std::string data = mixed(rng, 1 + rng() % 160);
        const auto items = bytes(data);
        EXPECT_EQ(highLevelBitCount(items), static_cast<int64_t>(highLevelEncode(items).size()));
        auto m = Encode(data, {});
        ASSERT_TRUE(m) << m.error().message();
        const auto r = testing::decode(*m);
        ASSERT_TRUE(r.isValid()) << k;
        EXPECT_EQ(testing::bytesOf(r), data) << k;
    }
}

TEST(AztecHighLevel, BitCountsAloneMatchTheStream) {
    // Past the size any symbol holds, only the count is followed; it must be the same count.
    std::mt19937 rng(11);
    const std::string data = mixed(rng, 9000);
    EXPECT_EQ(highLevelBitCount(bytes(data)), static_cast<int64_t>(highLevelEncode(bytes(data)).size()));
}

}  // namespace
}  // namespace zpl::barcode::aztec

// The composite bit stream: element strings, the exact bits of each encodation method and
// sub-mode, the final digit, pad bits and errors, and a reader of the general-purpose field
// written here from the encodation tables that takes the bits back to the text.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/composite/composite.h"

namespace zpl::barcode::composite {
namespace {

std::string str(const Bits& b) {
    std::string s;
    for (uint8_t v : b) s += static_cast<char>('0' + v);
    return s;
}

// The bits a pad of 00100 groups adds after s, cut at n bits in all.
std::string padTo(std::string s, size_t n) {
    while (s.size() < n) s += "00100";
    return s.substr(0, n);
}

// A capacity step over fixed sizes, recording every bit count it is asked about.
struct Sizes {
    std::vector<int64_t> sizes;
    std::vector<int64_t>* asked = nullptr;
    Capacity operator()(int64_t n) const {
        if (asked) asked->push_back(n);
        for (int64_t s : sizes)
            if (s >= n) return Capacity{s, 0, 0, 0};
        return {};
    }
};

const Sizes cca4{{78, 108, 138, 167, 197}};

TEST(ElementString, BracketedAndRawForms) {
    struct Case {
        std::string_view text;
        std::string want;
    };
    const Case cases[] = {
        {"(10)ABC(21)123", "10ABC\x1d" "21123"},
        {"(01)12345678901231(10)ABC", "0112345678901231" "10ABC"},  // fixed length: no GS
        {"(17)991231(10)A(90)B", "17991231" "10A\x1d" "90B"},
        {"(10)A(B", "10A(B"},        // "(B" opens no AI, so it is data
        {"(10)A(2)B", "10A(2)B"},
        {"(8004)X(7003)1", "8004X\x1d" "70031"},
        {"(10)ABC(", "10ABC("},
        {"10ABC\x1d" "21123", "10ABC\x1d" "21123"},
        {"]C1\x1d" "10ABC", "10ABC"},
        {"]C1]e0]d2]Q3\x1d\x1d" "10A", "10A"},
        {"]e0]C1X", "]C1X"},  // each identifier once, in its order
        {"10A\x1d\x1d", "10A\x1d\x1d"},  // only leading GS go
    };
    for (const auto& c : cases) {
        auto got = ElementString(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(ElementString, Errors) {
    struct Case {
        std::string_view text, message;
    };
    const Case cases[] = {
        {"(1)ABC", "bad AI in \"(1)ABC\""},
        {"(12345)X", "bad AI in \"(12345)X\""},
        {"(10", "bad AI in \"(10\""},
        {"(1A)X", "bad AI \"1A\""},
        {"(10)(21)12", "AI 10 has no data"},
        {"(10)A(21)", "AI 21 has no data"},
        {"", "empty 2D component"},
        {"]C1", "empty 2D component"},
        {"\x1d\x1d", "empty 2D component"},
    };
    for (const auto& c : cases) {
        auto got = ElementString(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().message(), "barcode: invalid data: composite: " + std::string(c.message)) << c.text;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }
}

TEST(BitString, MethodsAndSubModes) {
    struct Case {
        std::string_view name;
        std::string s;
        std::string want;  // before the pad bits
        size_t capacity;
    };
    const std::string date = "1001010111111111";  // 99-12-31: 99 x 384 + 11 x 32 + 31 = 38399
    const Case cases[] = {
        // Method 10 with AI 10 first, then alphanumeric ABC and the digits 123.
        {"AI 10", "10ABC123", "10" "11" "0000" "100000" "100001" "100010" "00110" "00111" "01000", 78},
        // AI 11 date and AI 10: the date in 16 bits, the lot without its AI.
        {"AI 11 + 10", "1199123110ABC", "10" + date + "0" "0000" "100000" "100001" "100010", 78},
        {"AI 17 + 10", "1799123110A", "10" + date + "1" "0000" "100000", 78},
        // A date element alone: latch to alphanumeric and FNC1, then the numeric pad.
        {"AI 11 alone", "11991231", "10" + date + "0" "000001111" "0000", 78},
        // Another AI after the date: the general field starts with FNC1.
        {"AI 11 + 21", "1199123121123", "10" + date + "0" "1111000" "0010100" "0100001" "0000", 78},
        // Month 13 is no date: method 0 over everything.
        {"AI 17 month 13", "1799133110A", "0" "0011010" "1110100" "0010110" "0101010" "0010011" "0000" "100000", 78},
        // AI 90, numeric sub-mode: one letter, digits after it.
        {"AI 90 numeric", "903B12", "11" "10" "0" "00011" "0000" "0010101" "0000", 78},
        // A letter outside the 16 of the short form.
        {"AI 90 long form", "903A12", "11" "10" "0" "11111" "0000000011" "00000" "0010101" "0000", 78},
        // Alpha sub-mode: letters in 5 bits up to the GS, AI 21 after it implied.
        {"AI 90 alpha + 21", "90ABCD\x1d" "21XY",
         "11" "11" "10" "11111" "0000000000" "00000" "00001" "00010" "00011" "11111" "0000" "110111" "111000", 78},
        // Alpha sub-mode with nothing after it: pad bits begin 11111.
        {"AI 90 alpha alone", "90ABCD", "11" "11" "0" "11111" "0000000000" "00000" "00001" "00010" "00011" "11111" "0000",
         78},
        {"AI 90 + 8004", "902D\x1d" "8004X", "11" "10" "11" "00010" "0001" "0000" "01111" "0000" "110111", 78},
        // Alphanumeric sub-mode: any other character in the AI 90 data.
        {"AI 90 alphanumeric", "90A1-B", "11" "0" "0" "11111" "0000000000" "00000" "00110" "111100" "100001", 78},
        {"AI 90 starting 0", "900A", "0" "1101011" "0000" "00101" "100000", 78},
        // ISO/IEC 646 characters, and the way back to alphanumeric and numeric.
        {"ISO 646", "21a-Z 1234", "0" "0011111" "0000" "00100" "1011010" "11110010" "1011001" "11111100" "000" "0010101"
                                 "0101101" "0000",
         78},
        // The literal bracketed form (as ZPL mode leaves it): method 0, brackets as characters.
        {"brackets", "(10)A", "0" "0000" "00100" "11101101" "00110" "00101" "11101110" "1000000", 78},
        // FNC1 twice, or last: never a pair of two FNC1 and never a final digit.
        {"GS GS", "12\x1d\x1d" "3", "0" "0010101" "0000" "01111" "1111001" "0000", 78},
        {"trailing GS", "12\x1d", "0" "0010101" "0000" "01111" "0000", 78},
        {"GS GS GS", "1\x1d\x1d\x1d", "0" "0011101" "0000" "01111" "0000" "01111" "0000", 78},
    };
    for (const auto& c : cases) {
        auto got = bitString(c.s, cca4);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(str(got->bits), padTo(c.want, c.capacity)) << c.name;
        EXPECT_EQ(got->size.bits, static_cast<int64_t>(c.capacity)) << c.name;
    }
}

TEST(BitString, FinalDigit) {
    // "123": method 0, the pair 12 (8 bits), then the lone digit 3.
    struct Case {
        std::vector<int64_t> sizes;
        std::string want;
        int64_t secondAsk;  // the bit count the size is asked for again, after the digit
    };
    const Case cases[] = {
        {{12}, "0" "0010101" "0100", 12},       // 4 bits of room: digit + 1
        {{13}, "0" "0010101" "0100" "0", 13},   // 5: and one zero bit
        {{14}, "0" "0010101" "0100" "00", 14},  // 6
        // 3 bits of room: the digit paired with FNC1 (7 bits) and the next size, numeric pad.
        {{11, 20}, "0" "0010101" "0110011" "0000" "0", 15},
        // 7 or more: the 7-bit form in the same size.
        {{15}, "0" "0010101" "0110011", 15},
        {{30}, "0" "0010101" "0110011" "0000" "00100" "00100" "0", 15},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> asked;
        auto got = bitString("123", Sizes{c.sizes, &asked});
        ASSERT_TRUE(got) << c.want;
        EXPECT_EQ(str(got->bits), c.want);
        EXPECT_EQ(asked, (std::vector<int64_t>{8, c.secondAsk})) << c.want;
    }
}

TEST(BitString, Errors) {
    struct Case {
        std::string s;
        Sizes sizes;
        std::string message;
    };
    const Case cases[] = {
        {"10A#", cca4, "character '#' not encodable"},
        {"21A[", cca4, "character '[' not encodable"},
        {"21\x01", cca4, "character '\\x01' not encodable"},
        {"21\xC3", cca4, "character '\xC3\x83' not encodable"},
        {"21" + std::string(60, '1'), cca4, "2D component data too long"},
        // Fits before the final digit, not after it.
        {"123", Sizes{{10}}, "2D component data too long"},
    };
    for (const auto& c : cases) {
        auto got = bitString(c.s, c.sizes);
        ASSERT_FALSE(got) << c.s;
        EXPECT_EQ(got.error().message(), "barcode: invalid data: composite: " + c.message) << c.s;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }
}

TEST(BitString, Helpers) {
    EXPECT_EQ(dateValue("991231", 0), 38399);
    EXPECT_EQ(dateValue("x000100", 1), 0);  // day 00 is accepted
    EXPECT_EQ(dateValue("001300", 0), -1);
    EXPECT_EQ(dateValue("000032", 0), -1);
    EXPECT_EQ(dateValue("00013", 0), -1);
    EXPECT_EQ(dateValue("0001a1", 0), -1);
    EXPECT_EQ(dateValue("991231", 7), -1);

    const std::string_view classes[] = {"0123456789\x1d", "ABCDEFGHIJKLMNOPQRSTUVWXYZ*,-./",
                                        "abcdefghijklmnopqrstuvwxyz!\"%&'()+:;<=>?_ "};
    int counted = 0;
    for (int c = 0; c < 256; ++c) {
        int want = -1;
        for (int k = 0; k < 3; ++k)
            if (c != 0 && classes[k].find(static_cast<char>(c)) != std::string_view::npos) want = k;
        EXPECT_EQ(gfType(static_cast<unsigned char>(c)), want) << c;
        counted += want >= 0;
    }
    EXPECT_EQ(counted, 11 + 31 + 42);

    EXPECT_TRUE(nextAll("A1234", 1, 4, 0));
    EXPECT_FALSE(nextAll("A1234", 1, 5, 0));
    EXPECT_TRUE(nextAll("A12B", 0, 4, 1, 0));
    EXPECT_FALSE(nextAll("A1a", 0, 3, 1, 0));
    EXPECT_TRUE(nextTerminate("A1234", 1, 4, 5, 0));
    EXPECT_FALSE(nextTerminate("A123", 1, 4, 5, 0));
    EXPECT_FALSE(nextTerminate("A123456", 1, 4, 5, 0));
    EXPECT_TRUE(nextNone("aAAAAAAAAAAb", 1, 10, 2));
    EXPECT_FALSE(nextNone("aAAAAAAAAAb", 1, 10, 2));
    EXPECT_TRUE(nextNone("aAB", 1, 10, 2));
}

// ---- A reader of method-0 bit streams, from the encodation tables alone.

struct BitReader {
    const Bits& b;
    size_t at = 1;  // after the method bit
    size_t left() const { return b.size() - at; }
    int peek(size_t n) const {
        int v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 1 | b[at + i];
        return v;
    }
    int take(size_t n) {
        const int v = peek(n);
        at += n;
        return v;
    }
};

std::string readGeneral(const Bits& bits) {
    static const std::string_view iso = "!\"%&'()*+,-./:;<=>?_ ";
    BitReader r{bits};
    std::string out;
    int mode = 0;
    for (;;) {
        if (mode == 0) {
            if (r.left() < 4) break;
            if (r.left() < 7) {
                const int v = r.take(4);
                if (v > 0) out += static_cast<char>('0' + v - 1);
                break;
            }
            if (r.peek(4) == 0) {
                r.take(4);
                mode = 1;
                continue;
            }
            const int v = r.take(7) - 8;
            for (int d : {v / 11, v % 11}) out += d == 10 ? GS : static_cast<char>('0' + d);
            continue;
        }
        if (r.left() < 3) break;
        if (r.peek(3) == 0) {
            r.take(3);
            mode = 0;
            continue;
        }
        if (r.left() < 5) break;
        const int v5 = r.peek(5);
        if (v5 == 4) {
            r.take(5);
            mode = mode == 1 ? 2 : 1;
            continue;
        }
        if (v5 == 15) {
            r.take(5);
            out += GS;
            mode = 0;
            continue;
        }
        if (v5 >= 5 && v5 <= 14) {
            r.take(5);
            out += static_cast<char>('0' + v5 - 5);
            continue;
        }
        if (mode == 1) {
            if (r.left() < 6) break;
            const int v = r.take(6);
            if (v >= 32 && v <= 57)
                out += static_cast<char>('A' + v - 32);
            else if (v >= 58 && v <= 62)
                out += "*,-./"[v - 58];
            else
                return out + "<bad alphanumeric value>";
            continue;
        }
        if (r.left() < 7) break;
        if (const int v = r.peek(7); v >= 64 && v <= 115) {
            r.take(7);
            out += v < 90 ? static_cast<char>('A' + v - 64) : static_cast<char>('a' + v - 90);
            continue;
        }
        if (r.left() < 8) break;
        const int v = r.take(8);
        if (v < 232 || v > 252) return out + "<bad ISO/IEC 646 value>";
        out += iso[static_cast<size_t>(v - 232)];
    }
    return out;
}

std::string withoutTrailingGS(std::string s) {
    while (!s.empty() && s.back() == GS) s.pop_back();
    return s;
}

TEST(BitString, GeneralFieldReadsBack) {
    const std::string cases[] = {
        "2112345",
        "21123456",
        "21AB12CD",
        "21abc def!%",
        "21A-1*,./",
        "21ABCDEF123456abcdef1234567ABCD",
        "21abcdefghijklmn1234",
        "21a1b2c3d4e5f6g7",
        "21ABCDE12345",
        "21ABC1234",
        "21(10)ABC",
        "99A\x1d" "12",
        "21\x1d\x1d" "3",
        "211\x1d\x1d\x1d" "2",
        "21a\x1d\x1d" "b",
        "21A\x1d",
        "21A\x1d\x1d",
        "21ab\x1d",
        "213\x1d",
        "21\x1d",
        "2112\x1d" "34\x1d" "567",
        "21" + std::string(20, '7'),
        "21" + std::string(21, '7'),
    };
    for (const auto& s : cases) {
        // A size every 8 bits, so each room for a final digit comes up.
        const auto any = [](int64_t n) { return Capacity{std::max<int64_t>((n + 7) / 8 * 8, 8), 0, 0, 0}; };
        auto got = bitString(s, any);
        ASSERT_TRUE(got) << s;
        ASSERT_EQ(got->bits.at(0), 0) << s;
        // An FNC1 at the very end carries nothing, and a lone final digit may come paired with one.
        EXPECT_EQ(withoutTrailingGS(readGeneral(got->bits)), withoutTrailingGS(s)) << s;
    }
}

}  // namespace
}  // namespace zpl::barcode::composite

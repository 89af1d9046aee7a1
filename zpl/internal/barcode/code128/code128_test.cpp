/*
 * Tests Code 128 at three levels: codeword lists and text for each mode, whole symbols read back
 * from their elements, and symbols decoded by ZXing. The codeword tables pin every set change, so
 * another encoding of the same data fails here even if it would scan. Case and check are shared by
 * the codeword tests, while values turns a finished symbol back into numbers for the tests that
 * need check, stop or link values.
 */
#include "zpl/internal/barcode/code128/code128.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::code128 {
namespace {

// Rows name their own value, so their order does not matter. The count is compared first, so a
// shortened table does not pass unnoticed.
TEST(Code128, PatternsMatchReference) {
    const auto rows = testutil::readTable("code128_patterns.txt");
    ASSERT_EQ(rows.size(), Patterns.size());
    for (const auto& r : rows) EXPECT_EQ(Patterns[std::stoi(r[0])], r[1]) << r[0];
}

struct Case {
    std::string_view data;
    int mode;
    bool ucc;
    std::vector<int> codewords;
    std::string text;
};

// The failed assertion returns from this helper only, so the remaining cases of the calling test
// still run.
void check(const Case& c) {
    auto got = Codewords(c.data, c.mode, c.ucc);
    ASSERT_TRUE(got) << c.data << ": " << got.error().message();
    EXPECT_EQ(got->codewords, c.codewords) << c.data << " mode " << c.mode;
    EXPECT_EQ(got->text, c.text) << c.data << " mode " << c.mode;
}

// Pins what each escape writes and what is silently dropped. Expected lists begin with the start
// value, 103 to 105, and stop before the check value. In "ab>4Xcd", 98 shifts just the X, whose
// value 56 is the same in both sets.
TEST(Code128, ModeNoneEscapes) {
    const Case cases[] = {
        {">;12345", ModeNone, false, {105, 12, 34}, "1234"},
        {"ab>4Xcd", ModeNone, false, {104, 65, 66, 98, 56, 67, 68}, "abXcd"},
        {">:>0>=><", ModeNone, false, {104, 30, 94, 62}, ">~^"},
        {">9>0>=><", ModeNone, false, {103, 30, 94, 62}, ">^"},
        {">;1234", ModeNone, true, {105, 12, 34}, "1234"},  // the Mod 10 digit 8 stays unpaired
        {"12>", ModeNone, false, {104, 17, 18}, "12"},      // a final ">" is dropped
        {"AB>5123>6c", ModeNone, false, {104, 33, 34, 99, 12, 100, 67}, "AB12c"},  // "3" dropped by >6
        {"a>6b>7c>9>:", ModeNone, false, {104, 65, 100, 66, 101, 100}, "ab"},  // "c" has no value in set A
        {">9a\x01>4a", ModeNone, false, {103, 65, 98, 65}, "a"},  // "a" not in set A: dropped
        {"A>8B>1>2>3", ModeNone, false, {104, 33, 102, 34, 95, 96, 97}, "AB"},
        {">;12>8>034", ModeNone, false, {105, 12, 102, 34}, "1234"},
        {">;1>852", ModeNone, false, {105, 102, 52}, "52"},  // an escape discards the pending digit
        {"ab>4>4Cd", ModeNone, false, {104, 65, 66, 98, 35, 68}, "abCd"},
        {"\x01" "A", ModeNone, false, {104, 33}, "A"},  // a control byte has no value in set B
    };
    for (const auto& c : cases) check(c);
}

// Covers where the set changes and where Shift is used instead. "12" is too short for set C,
// "1234" starts in it, and "12345" leaves it for the last digit. With the check digit, "123"
// becomes four digits and so starts in C as well.
TEST(Code128, ModeAutoSetChoice) {
    // Some literals are split after a hex escape because the escape would otherwise take in
    // following letters such as "a" or "b".
    const Case cases[] = {
        {"12", ModeAuto, false, {104, 17, 18}, "12"},
        {"1234", ModeAuto, false, {105, 12, 34}, "1234"},
        {"12345", ModeAuto, false, {105, 12, 34, 100, 21}, "12345"},
        {"a12345b", ModeAuto, false, {104, 65, 17, 99, 23, 45, 100, 66}, "a12345b"},
        {"\x01" "a", ModeAuto, false, {103, 65, 100, 65}, "a"},
        {"a\xC8", ModeAuto, false, {104, 65, 100, 40}, "a\xC8"},
        {"a\x90", ModeAuto, false, {104, 65, 101, 101, 80}, "a\x90"},
        {"a\x01" "b", ModeAuto, false, {104, 65, 98, 65, 66}, "ab"},  // the next item needs B: Shift
        {"a\x01" "A", ModeAuto, false, {104, 65, 101, 65, 33}, "aA"},  // a capital fits both: Code A
        {"A\x01\x02", ModeAuto, false, {103, 33, 65, 66}, "A"},  // the control byte decides set A
        {"ab\x01" "c", ModeAuto, false, {104, 65, 66, 98, 65, 67}, "abc"},  // Shift: the next item needs B
        {"123", ModeAuto, true, {105, 12, 36}, "1236"},
    };
    for (const auto& c : cases) check(c);
}

// In mode U both inputs reduce to 123, and the ucc flag makes no difference. The GS1 cases cover a
// replaced, an added and an untouched check digit, and the separators: identifier 10 gets FNC1
// after it and 11 does not, unless ">8" asks for it. "(1)23" is no known identifier, so its
// brackets are encoded.
TEST(Code128, UCCAndGS1) {
    const Case cases[] = {
        {"123", ModeUCC, false, {105, 102, 0, 0, 0, 0, 0, 0, 0, 0, 12, 36}, "1236"},
        {"A1B2C3", ModeUCC, true, {105, 102, 0, 0, 0, 0, 0, 0, 0, 0, 12, 36}, "1236"},
        {"(01)12345678901234", ModeGS1, false, {105, 102, 1, 12, 34, 56, 78, 90, 12, 31}, "(01)12345678901231"},
        {"(01)1234567890123", ModeGS1, false, {105, 102, 1, 12, 34, 56, 78, 90, 12, 31}, "(01)12345678901231"},
        {"(01)123456789012", ModeGS1, false, {105, 102, 1, 12, 34, 56, 78, 90, 12}, "(01)123456789012"},
        {"(10)ABC(21)XYZ", ModeGS1, false, {104, 102, 17, 16, 33, 34, 35, 102, 18, 17, 56, 57, 58}, "(10)ABC(21)XYZ"},
        {"(11)991231(21)X", ModeGS1, false, {105, 102, 11, 99, 12, 31, 21, 100, 56}, "(11)991231(21)X"},
        {"(10)12 34(17)991231", ModeGS1, false, {105, 102, 10, 12, 34, 102, 17, 99, 12, 31}, "(10)12 34(17)991231"},
        {"(11)99>81231(21)X", ModeGS1, false, {105, 102, 11, 99, 12, 31, 102, 21, 100, 56}, "(11)991231(21)X"},
        {"AB>8(10)1", ModeGS1, false, {104, 102, 33, 34, 102, 17, 16, 17}, "AB(10)1"},
        {"(1)23", ModeGS1, false, {104, 102, 8, 17, 9, 18, 19}, "(1)23"},
        {"", ModeGS1, false, {104, 102}, ""},
    };
    for (const auto& c : cases) check(c);
}

// The two high bytes have no value in set B, which leaves nothing but the start value.
TEST(Code128, Errors) {
    struct ECase {
        std::string_view data;
        int mode;
        bool ucc;
        std::string msg;
    };
    const ECase cases[] = {
        {"", ModeNone, false, "barcode: invalid data: code128: no encodable data in \"\""},
        {"\x80\x90", ModeNone, false, "barcode: invalid data: code128: no encodable data in \"\\x80\\x90\""},
        {"", ModeAuto, false, "barcode: invalid data: code128: no encodable data in \"\""},
        {"A", 4, false, "barcode: invalid data: code128: unknown mode 4"},
        {"A", -1, false, "barcode: invalid data: code128: unknown mode -1"},
    };
    for (const auto& c : cases) {
        auto got = Codewords(c.data, c.mode, c.ucc);
        ASSERT_FALSE(got) << c.data;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
        EXPECT_EQ(got.error().message(), c.msg);
    }
    // Bracketed composite data must be ASCII. Empty data is refused here, though mode D accepts
    // it: a composite needs a codeword beyond the start value and FNC1.
    auto comp = EncodeComposite("(01)\xC3", 0);
    ASSERT_FALSE(comp);
    EXPECT_EQ(comp.error().message(), "barcode: invalid data: code128: GS1 data must be ASCII");
    EXPECT_EQ(EncodeComposite("", 0).error().message(), "barcode: invalid data: code128: no encodable data in \"\"");
}

// The values of a symbol read back from its elements (6 per value, the stop 7).
std::vector<int> values(const Linear& lin) {
    // Cuts the element digits into groups of six, taking all seven when exactly seven remain,
    // which is the stop. A group that matches no pattern adds nothing, so a damaged symbol shows
    // up as a shorter list.
    std::vector<int> out;
    std::string s = testutil::digits(lin);
    for (size_t i = 0; i + 7 <= s.size() || i + 6 < s.size(); i += 6) {
        const auto p = s.substr(i, s.size() - i == 7 ? 7 : 6);
        for (int v = 0; v < 107; ++v)
            if (Patterns[v] == p) out.push_back(v);
    }
    return out;
}

// The width counts five values of 11 modules (start, three letters, check) and the stop of 13, 68
// in all.
TEST(Code128, SymbolWithCheckAndStop) {
    auto lin = Encode("ABC", ModeNone, false);
    ASSERT_TRUE(lin);
    // 104 + 33 + 2*34 + 3*35 = 310 -> 310 % 103 = 1
    EXPECT_EQ(values(*lin), (std::vector<int>{104, 33, 34, 35, 1, 106}));
    EXPECT_EQ(lin->Width(3), 11 * 5 + 13);
    EXPECT_FALSE(lin->Ratio);
    EXPECT_TRUE(lin->Guards.empty());
}

TEST(Code128, Composite) {
    struct CCase {
        std::string_view data;
        int link;
        std::vector<int> body;  // without check and stop
    };
    // The link value follows the final set, not the start: "(01)123" ends in A and gets 100 or 99,
    // "(01)abc" ends in B and gets 99 or 101, and the all-digit data ends in C and gets 101 or
    // 100.
    const CCase cases[] = {
        {"(01)123", 0, {103, 102, 8, 16, 17, 9, 17, 18, 19}},
        {"(01)123", 1, {103, 102, 8, 16, 17, 9, 17, 18, 19, 100}},
        {"(01)123", 2, {103, 102, 8, 16, 17, 9, 17, 18, 19, 99}},
        {"(01)abc", 1, {104, 102, 8, 16, 17, 9, 65, 66, 67, 99}},
        {"(01)abc", 2, {104, 102, 8, 16, 17, 9, 65, 66, 67, 101}},
        {"0112345678901231", 1, {105, 102, 1, 12, 34, 56, 78, 90, 12, 31, 101}},
        {"0112345678901231", 2, {105, 102, 1, 12, 34, 56, 78, 90, 12, 31, 100}},
    };
    for (const auto& c : cases) {
        auto lin = EncodeComposite(c.data, c.link);
        ASSERT_TRUE(lin) << c.data;
        auto got = values(*lin);
        // Guards the resize below: with fewer than two values the subtraction would wrap around.
        ASSERT_GE(got.size(), 2u);
        got.resize(got.size() - 2);
        EXPECT_EQ(got, c.body) << c.data << " link " << c.link;
    }
    EXPECT_EQ(EncodeComposite("(01)123", 0)->Text, "(01)123");
}

// An independent reader must recover the data at module widths 1 to 4. In the mode U case the
// letters vanish, 42 is padded to 19 digits and the check digit 0 follows, giving 20 digits.
TEST(Code128, DecodesWithZXing) {
    struct DCase {
        std::string data;
        int mode;
        std::string want;
    };
    const DCase cases[] = {
        {"Code 128 >;123456>6abc", ModeNone, "Code 128 123456abc"},
        {">9ABC>4aBC", ModeNone, "ABCaBC"},
        {"Hello 1234567 world\x01", ModeAuto, "Hello 1234567 world\x01"},
        {"12345678", ModeAuto, "12345678"},
        {"anything 42", ModeUCC, "00000000000000000420"},
    };
    for (const auto& c : cases) {
        auto lin = Encode(c.data, c.mode, false);
        ASSERT_TRUE(lin) << c.data;
        for (int module = 1; module <= 4; ++module) {
            auto res = testutil::decodeLinear(*lin, module, 3.0, ZXing::BarcodeFormat::Code128);
            ASSERT_TRUE(res.isValid()) << c.data << " module " << module;
            EXPECT_EQ(res.text(), c.want) << c.data;
        }
    }
    // GS1: flagged as such, with a group separator after the variable-length field.
    auto lin = Encode("(10)ABC(21)XYZ", ModeGS1, false);
    auto res = testutil::decodeLinear(*lin, 2, 3.0, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(res.isValid());
    EXPECT_EQ(res.contentType(), ZXing::ContentType::GS1);
    EXPECT_EQ(res.symbologyIdentifier(), "]C1");
    // The reader reports the FNC1 between the fields as byte 0x1d, while the leading one only
    // marks the symbol as GS1. The literal is split so that the digits 21 do not join the hex
    // escape.
    EXPECT_EQ(res.text(), "10ABC\x1d" "21XYZ");
}

}  // namespace
}  // namespace zpl::barcode::code128

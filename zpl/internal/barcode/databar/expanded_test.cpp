/*
 * Exercises DataBar Expanded from input text to finished module rows, one stage at a time.
 * ParseElementString turns brackets into a GS1 element string, expMethod picks an encoding method,
 * NumericStep and encodeGeneral handle the free-form part, expBinary yields the padded bits and
 * the symbol character count, and Encode lays the result out in rows. The lower stages are pinned
 * with exact bits and numbers, while stacked rows are compared with the one-row form built from
 * expBinary and expElements. decodeGeneral reads bits back with its own arithmetic, so that an
 * encoding mistake is not mirrored in the check.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/databar/internal.h"

namespace zpl::barcode::databar {
namespace {

// Writes the bits in stream order, first bit leftmost, so an expected value can be a literal split
// at its field borders, such as 0010101 then 0000 for a digit pair and a latch.
std::string bitsOf(const bitString& b) {
    std::string s;
    for (bool v : b.bits) s += v ? '1' : '0';
    return s;
}

// Covers both input forms. A separator goes after a value of open length when more data follows:
// [10]ABC[21]12 becomes 10ABC, GS, 2112, while (01) and (3202) have set lengths and run on without
// one. Raw input loses one GS at either end and keeps those inside, but its text drops them.
TEST(Expanded, ElementStrings) {
    struct Case {
        std::string_view data;
        // A non-empty error marks a case that must fail; element and text are then not looked at.
        std::string element, text, error;
    };
    const Case cases[] = {
        {"[01]98898765432106[3202]012345[15]991231", "0198898765432106320201234515991231",
         "(01)98898765432106(3202)012345(15)991231", ""},
        {"(01)98898765432106(3202)012345(15)991231", "0198898765432106320201234515991231",
         "(01)98898765432106(3202)012345(15)991231", ""},
        {"[01]00012345678905[10]ABC123", "010001234567890510ABC123", "(01)00012345678905(10)ABC123", ""},
        {"[10]ABC[21]12", "10ABC\x1d" "2112", "(10)ABC(21)12", ""},
        {"[ 10 ]A(B[21]1", "10A(B\x1d" "211", "(10)A(B(21)1", ""},  // "(B" opens no AI: it is data
        {"\x1d" "10ABC\x1d" "2112\x1d", "10ABC\x1d" "2112", "10ABC2112", ""},
        {"1", "1", "1", ""},
        {"", "", "", "databar: empty GS1 element string: barcode: invalid data"},
        {"\x1d", "", "", "databar: empty GS1 element string: barcode: invalid data"},
        {"\x1d\x1d", "", "", "databar: empty GS1 element string: barcode: invalid data"},
        {"[01]123", "", "", "databar: AI (01) needs 14 data characters, got \"123\": barcode: invalid data"},
        {"[10][21]12", "", "", "databar: AI (10) has no data: barcode: invalid data"},
        {"[21]12[10]", "", "", "databar: AI (10) has no data: barcode: invalid data"},
        {"[ab]1", "", "", "databar: expected (AI) at offset 0 in \"[ab]1\": barcode: invalid data"},
        {"(1)23", "", "", "databar: expected (AI) at offset 0 in \"(1)23\": barcode: invalid data"},
    };
    for (const auto& c : cases) {
        auto got = ParseElementString(c.data);
        if (!c.error.empty()) {
            // ASSERT leaves the test on an unexpected success, before error() is called on a
            // result that holds a value.
            ASSERT_FALSE(got) << c.data;
            EXPECT_EQ(got.error().message(), c.error);
            EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
            continue;
        }
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // reached on a good result.
        ASSERT_TRUE(got) << c.data << ": " << got.error().message();
        EXPECT_EQ(got->element, c.element) << c.data;
        EXPECT_EQ(got->text, c.text) << c.data;
    }
}

// Where a compact method is expected the string starts with 01 and fourteen digits, and what
// follows decides. In 01900123456789083103001750 the rest is 3103 and 001750, so method 3; a
// weight of 32768 gives 7, and 100000 gives 1, the plain (01) form. From 7 to 14, odd numbers go
// with 310x and even ones with 320x.
TEST(Expanded, Methods) {
    struct Case {
        std::string_view es;
        int method;
    };
    const Case cases[] = {
        {"0100012345678905", 1},
        {"010001234567890510ABC123", 1},
        {"0100012345678906", 2},  // a wrong check digit falls back to the general method
        {"10ABC", 2},
        {"0190012345678908", 1},                  // indicator 9 with nothing after it
        {"01900123456789083103001750", 3},        // 3103, weight 1750
        {"01900123456789083103032768", 7},        // weight above 32767
        {"01900123456789083102001750", 7},        // 3102
        {"01900123456789083202009999", 4},
        {"01900123456789083202010000", 8},
        {"01900123456789083203022767", 4},
        {"01900123456789083203022768", 8},
        {"01900123456789083103100000", 1},        // weight above 99999
        {"0190012345678908392212345", 5},
        {"01900123456789083932978123", 6},
        {"0190012345678908393297", 1},            // no 3-digit currency
        {"0190012345678908310200175011100101", 7},
        {"0190012345678908320200175011100101", 8},
        {"0190012345678908310200175013100101", 9},
        {"0190012345678908320200175013100101", 10},
        {"0190012345678908310200175015991231", 11},
        {"0198898765432106320201234515991231", 12},
        {"0190012345678908310200175017100101", 13},
        {"0190012345678908320200175017100101", 14},
        {"0190012345678908320200175017101301", 1},  // month 13 is no date
        {"0190012345678908320200175012100101", 1},  // AI 12 is not one of the four
    };
    for (const auto& c : cases) EXPECT_EQ(expMethod(c.es), c.method) << c.es;
    // A date packs as year * 384 + (month - 1) * 32 + day, so 991231 gives 38016 + 352 + 31 =
    // 38399. Day 00 is accepted, which makes 000100 the value 0; since 0 is a real date, failure
    // has to be -1, as for month 13, day 32 or a string of four characters.
    EXPECT_EQ(expDate("991231"), 99 * 384 + 11 * 32 + 31);
    EXPECT_EQ(expDate("000100"), 0);
    EXPECT_EQ(expDate("001301"), -1);
    EXPECT_EQ(expDate("000132"), -1);
    EXPECT_EQ(expDate("0001"), -1);
}

// A pair is coded as 11 * first + second + 8 with FNC1 counting as 10, so two FNC1 would give 128,
// one more than seven bits can hold. That pair must latch to alphanumeric mode instead. A lone
// last digit is reported as FinalDigit, but a lone FNC1 has no such form and latches.
TEST(Expanded, NumericStepKeepsFNC1OutOfTheDigitArithmetic) {
    struct Case {
        std::string_view text;
        // Index of the next character to encode. Text before it counts as done, so a case with i =
        // 2 starts on the first FNC1 after 12.
        size_t i;
        NumericMove want;
    };
    const Case cases[] = {
        {"12", 0, NumericMove::Pair},
        {"1\x1d", 0, NumericMove::Pair},
        {"\x1d" "1", 0, NumericMove::Pair},
        {"\x1d\x1d", 0, NumericMove::Latch},
        {"12\x1d\x1d" "3", 2, NumericMove::Latch},
        {"1", 0, NumericMove::FinalDigit},
        {"\x1d", 0, NumericMove::Latch},
        {"12\x1d", 2, NumericMove::Latch},
        {"1A", 0, NumericMove::Latch},
        {"A1", 0, NumericMove::Latch},
    };
    for (const auto& c : cases) EXPECT_EQ(NumericStep(c.text, c.i), c.want) << testing::PrintToString(c.text);
}

// The literals are split by code, in the order encodeGeneral adds them. Pair 12 is 11 * 1 + 2 + 8
// = 21, or 0010101; FNC1 with 3 is 11 * 10 + 3 + 8 = 121, or 1111001. The field starts in numeric
// mode, which is why letters cost a 0000 latch first.
TEST(Expanded, GeneralPurposeField) {
    struct Case {
        std::string_view text;
        std::string bits;
        gfMode mode;
        // No bits are written for this digit, because its form depends on the room left in the
        // symbol, which encodeGeneral is not told.
        int pending;
    };
    const Case cases[] = {
        // 12 as a pair, 3 left over for the final-digit rule.
        {"123", "0010101", gfMode::Numeric, 3},
        // Two FNC1 in a row: latch, FNC1 in alphanumeric mode, then FNC1 and 3 as a pair.
        {"12\x1d\x1d" "3", "0010101" "0000" "01111" "1111001", gfMode::Numeric, -1},
        // A final FNC1: latch and FNC1; the field ends in numeric mode with nothing pending.
        {"12\x1d", "0010101" "0000" "01111", gfMode::Numeric, -1},
        // Letters: latch, A and B in six bits each.
        {"AB", "0000" "100000" "100001", gfMode::Alpha, -1},
        // Lower case needs ISO/IEC 646: latch twice, then a in seven bits and a space in eight.
        {"a ", "0000" "00100" "1011010" "11111100", gfMode::ISO, -1},
        // Alphanumeric returns to numeric ahead of six digits.
        {"A123456", "0000" "100000" "000" "0010101" "0101101" "1000101", gfMode::Numeric, -1},
    };
    for (const auto& c : cases) {
        bitString b;
        auto end = encodeGeneral(c.text, b);
        ASSERT_TRUE(end) << testing::PrintToString(c.text);
        EXPECT_EQ(bitsOf(b), c.bits) << testing::PrintToString(c.text);
        EXPECT_EQ(end->mode, c.mode) << testing::PrintToString(c.text);
        EXPECT_EQ(end->pending, c.pending) << testing::PrintToString(c.text);
    }
    // A and B can be encoded and # cannot, so the failure comes midway through the text. What b
    // holds afterwards is not checked.
    bitString b;
    auto bad = encodeGeneral("AB#", b);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "databar: character '#' cannot be encoded in DataBar Expanded: barcode: invalid data");
}

// Reads a general-purpose field back from bit `at` on, by the decoding side of the tables: the
// check that an encoding is not only well formed but means the characters it was given.
std::string decodeGeneral(const bitString& b, size_t at) {
    std::string out;
    gfMode mode = gfMode::Numeric;
    // Unread bits. The branches below compare this with their code length before reading, so that
    // value() is not asked for bits past the end.
    auto left = [&] { return b.size() - at; };
    auto take = [&](int n) {
        const uint64_t v = b.value(at, n);
        at += static_cast<size_t>(n);
        return static_cast<int>(v);
    };
    // A final digit paired with FNC1 carries the digit alone.
    bool pairedFNC1 = false;
    // Three bits are the shortest code, the 000 that leaves alphanumeric or ISO mode, so a shorter
    // rest can only be padding.
    while (left() >= 3) {
        const size_t before = out.size();
        if (mode == gfMode::Numeric) {
            // Too short for a pair, so the rest is a final digit in four bits or padding. The
            // digit is stored plus one, which keeps 0000 free: 0100 means 3, and 0000 ends the
            // text.
            if (left() < 7) {
                if (left() >= 4 && b.value(at, 4) != 0) out += static_cast<char>('0' + take(4) - 1);
                break;
            }
            // A pair has a value of at least 8, or 0001000, so four zero bits cannot begin one and
            // must be the latch.
            if (b.value(at, 4) == 0) {
                at += 4;
                mode = gfMode::Alpha;
                continue;
            }
            // Undoes the pair code: 0011101 is 29, less 8 is 21, and 21 / 11 = 1 with 21 % 11 = 10
            // gives the digit 1 followed by FNC1.
            const int v = take(7) - 8;
            for (int d : {v / 11, v % 11}) out += d == 10 ? '\x1d' : static_cast<char>('0' + d);
            // The bits do not tell a real FNC1 from the filler beside a last digit, so it is noted
            // here and settled after the loop. A later pair overwrites the flag, and a character
            // read in the other modes clears it.
            pairedFNC1 = v % 11 == 10;
            continue;
        }
        // Other codes in these two modes start no lower than 00100, so three zero bits can only be
        // the return to numeric mode.
        if (b.value(at, 3) == 0) {
            at += 3;
            mode = gfMode::Numeric;
            continue;
        }
        if (left() < 5) break;
        // The five bits are looked at before being consumed, since they tell how long the code is:
        // 4 switches between alphanumeric and ISO, 5 to 14 are digits, 15 is FNC1, and higher
        // values start a code of six to eight bits. Padding made of 00100 just switches the mode
        // back and forth and adds no character.
        const int five = static_cast<int>(b.value(at, 5));
        if (five == 4) {
            at += 5;
            mode = mode == gfMode::Alpha ? gfMode::ISO : gfMode::Alpha;
        } else if (five == 15) {
            at += 5;
            out += '\x1d';
            // FNC1 also returns to numeric mode, in step with the encoder, which puts the pair
            // 1111001 straight after 01111 with no 000 between them.
            mode = gfMode::Numeric;
        } else if (five >= 5 && five <= 14) {
            at += 5;
            out += static_cast<char>('0' + five - 5);
        } else if (mode == gfMode::Alpha) {
            if (left() < 6) break;
            // Six-bit codes start at 32 for A, so 100001 = 33 is B; 58 to 62 index the five
            // punctuation marks.
            const int v = take(6);
            out += v < 58 ? static_cast<char>('A' + v - 32) : "*,-./"[v - 58];
        } else if (five < 29) {
            if (left() < 7) break;
            // 64 to 89 are capitals and 90 to 115 small letters. A leading 28 ends at 28 * 4 + 3 =
            // 115, hence the limit of 29 above; the eight-bit codes begin at 29 * 8 = 232.
            const int v = take(7);
            out += v < 90 ? static_cast<char>('A' + v - 64) : static_cast<char>('a' + v - 90);
        } else {
            if (left() < 8) break;
            out += "!\"%&'()*+,-./:;<=>?_ "[take(8) - 232];
        }
        if (out.size() != before) pairedFNC1 = false;
    }
    // A text that really ends in FNC1 got it from the code 01111, which leaves the flag clear, so
    // that one is kept.
    if (pairedFNC1) out.pop_back();
    return out;
}

// Goes through expBinary rather than encodeGeneral so that the final digit and the padding are
// part of what is read back. Starting at bit 5 skips the linkage bit, two method bits and two
// length bits. That header belongs to method 2, hence the check on expMethod.
TEST(Expanded, GeneralPurposeFieldReadsBack) {
    const std::string_view cases[] = {
        "10ABC\x1d" "2112",
        "1012\x1d\x1d" "2112",   // two FNC1 in a row
        "1012\x1d",              // FNC1 at the very end
        "1\x1d\x1d",
        "10AB\x1d\x1d",
        "\x1d\x1d\x1d" "123",
        "12\x1d\x1d\x1d\x1d" "3",
        "10abc def!%\x1d" "21A-1",
        "(01)98898765432106(3202)012345(15)991231",
        "99aB1234567*,-./xyz",
        "123",
        "1",
    };
    for (std::string_view text : cases) {
        auto got = expBinary(text, false, 0);
        ASSERT_TRUE(got) << testing::PrintToString(text) << ": " << got.error().message();
        ASSERT_EQ(expMethod(text), 2);
        EXPECT_EQ(decodeGeneral(got->bits, 5), text) << testing::PrintToString(text);
    }
}

// r includes the check character, which has no bits here, so there are 12 * (r - 1) bits: 36 for
// the text 1, and 1 + 1 + 2 + 4 + 40 = 48 for the bare GTIN, which makes r 5.
TEST(Expanded, BitsAndSymbolCounts) {
    // "1": header 0 00 00, the digit paired with FNC1 (29), then 0000 and 00100 up to 36 bits.
    auto one = expBinary("1", false, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->r, 4);
    EXPECT_EQ(bitsOf(one->bits), "00000" "0011101" "0000" "00100" "00100" "00100" "00100");

    // AI (01) alone: linkage 0, method 1, odd r = 5, GTIN digit 0, then 950 110 153 000.
    auto gtin = expBinary("0109501101530003", false, 0);
    // The last GTIN digit, 3, is absent from the bits because a reader can recompute it. That is
    // why a wrong check digit must not reach method 1: it would be lost.
    ASSERT_TRUE(gtin);
    EXPECT_EQ(gtin->r, 5);
    EXPECT_EQ(bitsOf(gtin->bits), "0" "1" "10" "0000" "1110110110" "0001101110" "0010011001" "0000000000");

    struct Case {
        std::string_view es;
        // Symbol characters per row, 0 for no row limit. With 4 per row, 9 % 4 = 1 forces r up to
        // 10, and 9 % 2 = 1 does the same with 2 per row.
        int perRow;
        int r;
    };
    const Case cases[] = {
        {"0198898765432106320201234515991231", 0, 8},
        {"(01)98898765432106(3202)012345(15)991231", 0, 20},
        {"010001234567890510ABC123", 0, 9},
        {"1", 0, 4},
        {"010001234567890510ABC123", 4, 10},  // 9 would leave a lone character in the last row
        {"010001234567890510ABC123", 2, 10},
    };
    for (const auto& c : cases) {
        auto got = expBinary(c.es, false, c.perRow);
        ASSERT_TRUE(got) << c.es << ": " << got.error().message();
        EXPECT_EQ(got->r, c.r) << c.es << " per row " << c.perRow;
        EXPECT_EQ(got->bits.size(), 12u * static_cast<size_t>(c.r - 1)) << c.es;
    }

    // The literal bracketed form needs 217 bits before padding.
    bitString lit;
    // Stands in for the five header bits of method 2. 18 characters hold 216 bits, so 217 need a
    // 19th, and the check character makes the 20 expected for this text above.
    lit.add(0, 5);
    ASSERT_TRUE(encodeGeneral("(01)98898765432106(3202)012345(15)991231", lit));
    EXPECT_EQ(lit.size(), 217u);

    // Linkage bit first; variable-length bits say odd r and r above 14.
    auto linked = expBinary("10ABC", true, 0);
    ASSERT_TRUE(linked);
    // The odd-count bit is worked out from r itself, since padding settles r. The last bit stays 0
    // because so short a text keeps r below 15.
    EXPECT_EQ(bitsOf(linked->bits).substr(0, 5), std::string("100") + (linked->r % 2 ? "1" : "0") + "0");
    auto m1 = expBinary("010001234567890510ABC123", false, 0);
    ASSERT_TRUE(m1);
    EXPECT_EQ(bitsOf(m1->bits).substr(0, 4), "0110");  // method 1, r = 9 is odd, not above 14
}

// Length is checked on the element string: [10] with 76 digits counts as 78, as the brackets go
// but the identifier stays. 77 letters pass that check and then need 5 + 4 + 77 * 6 = 471 bits,
// which is 40 data characters and a check character.
TEST(Expanded, Limits) {
    struct Case {
        std::string data;
        std::string message;
    };
    const Case cases[] = {
        {std::string(77, 'A'), "databar: GS1 data needs 41 symbol characters, maximum is 22: barcode: invalid data"},
        {std::string(78, '1'),
         "databar: GS1 data too long for DataBar Expanded (78 > 77 characters): barcode: invalid data"},
        {"[10]" + std::string(76, '1'),
         "databar: GS1 data too long for DataBar Expanded (78 > 77 characters): barcode: invalid data"},
        {"10AB#", "databar: character '#' cannot be encoded in DataBar Expanded: barcode: invalid data"},
        {"[10]\xc3\xa9", "databar: character '\xc3\x83' cannot be encoded in DataBar Expanded: barcode: invalid data"},
        {"[01]123", "databar: AI (01) needs 14 data characters, got \"123\": barcode: invalid data"},
    };
    // For UTF-8 input the message names the first byte, 0xC3, as code point U+00C3, which itself
    // prints as the two bytes C3 83.
    for (const auto& c : cases) {
        auto got = Encode(6, c.data, false, true, 22);
        ASSERT_FALSE(got) << c.data;
        EXPECT_EQ(got.error().message(), c.message);
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }
    // The most that fits: 70 digits take 250 bits, 21 data characters; 72 would take 22.
    auto most = expBinary(std::string(70, '1'), false, 0);
    ASSERT_TRUE(most) << most.error().message();
    EXPECT_EQ(most->r, 22);
    // 72 digits need 5 + 36 * 7 = 257 bits, five more than the 21 * 12 = 252 that 21 data
    // characters hold.
    auto over = expBinary(std::string(72, '1'), false, 0);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "databar: GS1 data needs 23 symbol characters, maximum is 22: barcode: invalid data");
}

// The modules of symbol pairs [first, first + count) in the one-row form of the same bits.
Row pairModules(const elements& el, int first, int count) {
    // Works on a copy, and sets the two guard elements at either end to one module, as the one-row
    // form has them.
    Widths list = el.list;
    list[0] = list[1] = list[list.size() - 1] = list[list.size() - 2] = 1;
    const Row row = expand(list, false);
    // A full pair is 49 modules, two characters of 17 around a finder of 15; the 2 skips the left
    // guard.
    const size_t from = 2 + 49 * static_cast<size_t>(first);
    // With an odd r the last pair lacks its right character and is 32 modules long, so the end is
    // capped at the right guard.
    const size_t to = std::min(from + 49 * static_cast<size_t>(count), row.size() - 2);
    return Row(row.begin() + static_cast<ptrdiff_t>(from), row.begin() + static_cast<ptrdiff_t>(to));
}

// Each data row must hold the same modules as the matching stretch of one long row, mirrored if it
// reads right to left. Data rows sit at index 0, 4, 8 with three separators between neighbours, so
// three of them give 4 * 3 - 3 = 9 rows.
TEST(Expanded, StackedRowsHoldThePairsOfTheOneRowForm) {
    struct Case {
        std::string data;
        int64_t segments;
        int pairsPerRow;
        // True for an even row that is nevertheless read left to right; it then starts with one
        // more light module.
        std::vector<bool> special;  // per symbol row
    };
    const Case cases[] = {
        {"[01]98898765432106[3202]012345[15]991231", 4, 2, {false, false}},
        {"[01]00012345678905[10]ABC123", 4, 2, {false, false, false}},  // 10 characters: 5 pairs
        {"[10]ABC[21]12", 4, 2, {false, true}},  // 3 pairs: the second row holds one, read left to right
        {"[10]ABCDEFGH", 4, 2, {false, false}},  // 7 characters: the last pair has no right character
        {"[01]00012345678905[10]ABC123", 6, 3, {false, false}},
        {"[01]00012345678905[10]ABC123", 2, 1, {false, false, false, false, false}},
        {"10" + std::string(68, '7'), 8, 4, {false, false, false}},  // 22 characters, 11 pairs
    };
    for (const auto& c : cases) {
        auto sym = Encode(6, c.data, false, false, c.segments);
        ASSERT_TRUE(sym) << c.data << ": " << sym.error().message();
        auto parsed = ParseElementString(c.data);
        ASSERT_TRUE(parsed);
        // The row length must match the one Encode uses, because it can raise r and so change the
        // bits: the ABC123 data grows from 9 to 10 characters at 4 per row.
        auto bin = expBinary(parsed->element, false, 2 * c.pairsPerRow);
        ASSERT_TRUE(bin);
        const elements el = expElements(bin->bits, bin->r);
        const size_t rows = c.special.size();
        ASSERT_EQ(sym->Rows.size(), 4 * rows - 3) << c.data;
        EXPECT_FALSE(sym->Linear.has_value());
        EXPECT_EQ(sym->Text, parsed->text);
        const size_t width = sym->Rows[0].size();
        for (size_t k = 0; k < sym->Rows.size(); ++k) {
            EXPECT_EQ(sym->Rows[k].size(), width) << c.data << " row " << k;
            EXPECT_EQ(sym->RowHeights[k], k % 4 == 0 ? 34 : 1) << c.data << " row " << k;
        }
        std::vector<int64_t> seps;
        for (size_t k = 0; k < sym->Rows.size(); ++k)
            if (k % 4 != 0) seps.push_back(static_cast<int64_t>(k));
        EXPECT_EQ(sym->SeparatorRows, seps);

        for (size_t i = 1; i <= rows; ++i) {
            const int first = static_cast<int>(i - 1) * c.pairsPerRow;
            const int count = std::min(c.pairsPerRow, el.pairs - first);
            const bool special = c.special[i - 1];
            // An odd number of pairs per row keeps all rows left to right; an even number mirrors
            // the even rows, except a special one.
            const bool ltr = c.pairsPerRow % 2 == 1 || i % 2 == 1 || special;
            const Row want = pairModules(el, first, count);
            const Row& row = sym->Rows[4 * (i - 1)];
            const size_t guard = special ? 3 : 2;
            // Odd rows and the special row start light, the others dark; the left guard is a
            // light run of 1 (2 in the special row) and a dark module when read left to right.
            EXPECT_EQ(row[0], !(i % 2 == 1 || special)) << c.data << " row " << i;
            Row got(row.begin() + static_cast<ptrdiff_t>(guard),
                    row.begin() + static_cast<ptrdiff_t>(guard + want.size()));
            if (!ltr) {
                // Cuts the row after its own right guard before turning it round, because a short
                // last row is padded to the full width. For [10]ABCDEFGH the second row uses 2 +
                // 81 + 2 = 85 of 102 modules.
                Row rev(row.begin(), row.begin() + static_cast<ptrdiff_t>(2 + want.size() + 2));
                std::reverse(rev.begin(), rev.end());
                got = Row(rev.begin() + 2, rev.begin() + 2 + static_cast<ptrdiff_t>(want.size()));
            }
            EXPECT_EQ(got, want) << c.data << " row " << i << (ltr ? " left to right" : " right to left");
            if (i > 1) {
                // The middle of the three separators above row i, index 2 for i = 2. Its pattern
                // depends on the width alone, not on what the rows hold.
                const Row& middle = sym->Rows[4 * (i - 1) - 2];
                for (size_t x = 0; x < width; ++x)
                    EXPECT_EQ(middle[x], x >= 5 && x % 2 == 1 && x < 49 * static_cast<size_t>(c.pairsPerRow))
                        << c.data << " middle " << i << " module " << x;
            }
        }
    }
}

// Shows how odd or out-of-range counts are handled. 9 acts as 8 and 3 as 2, while 1 is raised to
// 2; 0, -1 and 23 give one row, as 22 does. A linked symbol gets at least 4 per row, so 1 and 2
// yield 3 rows instead of 5.
TEST(Expanded, SegmentsPerRow) {
    const std::string data = "[01]00012345678905[10]ABC123";  // 9 characters, 5 pairs
    struct Case {
        int64_t segments;
        bool linked;
        size_t rows;
    };
    const Case cases[] = {
        {22, false, 1}, {0, false, 1}, {-1, false, 1}, {23, false, 1}, {10, false, 1},
        {8, false, 2},  {9, false, 2}, {4, false, 3},  {5, false, 3},  {1, false, 5},
        {3, false, 5},  {1, true, 3},  {2, true, 3},
    };
    for (const auto& c : cases) {
        auto sym = Encode(6, data, c.linked, false, c.segments);
        ASSERT_TRUE(sym) << c.segments;
        EXPECT_EQ(sym->Rows.size(), 4 * c.rows - 3) << "segments " << c.segments << " linked " << c.linked;
        EXPECT_EQ(sym->Linear.has_value(), c.rows == 1) << c.segments;
        EXPECT_EQ(sym->CompositeSeparator.size(), c.linked ? sym->Rows[0].size() : 0u) << c.segments;
    }
    auto one = Encode(6, "1", false, false, 22);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Rows.size(), 1u);
    // 4 characters make 2 pairs, so 2 + 2 * 49 + 2 = 102 modules.
    EXPECT_EQ(one->Rows[0].size(), 102u);
    EXPECT_EQ(one->RowHeights, std::vector<int64_t>{34});
    EXPECT_EQ(one->LinearOffset, 1);
}

// The fourth argument of Encode is the ZPL switch. With it set, the 40 characters are encoded as
// they stand and need 20 symbol characters; with it clear, the same input is parsed and fits in 8.
TEST(Expanded, ZPLModeKeepsBracketsAsData) {
    const std::string paren = "(01)98898765432106(3202)012345(15)991231";
    auto literal = Encode(6, paren, false, true, 22);
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->Rows[0].size(), 494u);  // 20 characters, 10 pairs
    EXPECT_EQ(literal->Text, paren);
    auto parsed = Encode(6, paren, false, false, 22);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Rows[0].size(), 200u);  // method 12: 8 characters, 4 pairs
    auto square = Encode(6, "[01]98898765432106[3202]012345[15]991231", false, true, 22);
    ASSERT_TRUE(square);
    // Square brackets are still parsed in ZPL mode when the data has no round one, so both
    // spellings give the same modules.
    EXPECT_EQ(square->Rows, parsed->Rows);
    EXPECT_EQ(square->Text, paren);
    // A "(" anywhere keeps the data unparsed, square brackets and all.
    auto inner = Encode(6, "[10]A(B", false, true, 22);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message(),
              "databar: character '[' cannot be encoded in DataBar Expanded: barcode: invalid data");
    // With the switch off the same input passes: (B opens no identifier and stays in the value of
    // AI 10.
    auto innerParsed = Encode(6, "[10]A(B", false, false, 22);
    ASSERT_TRUE(innerParsed);
    EXPECT_EQ(innerParsed->Text, "(10)A(B");
}

// Linked, so that a composite separator exists, and 4 characters per row, so that there are data
// rows with a separator on both sides.
TEST(Expanded, SeparatorRows) {
    auto sym = Encode(6, "[01]00012345678905[10]ABC123", true, false, 4);
    ASSERT_TRUE(sym);
    for (size_t k = 0; k < sym->Rows.size(); k += 4) {
        const Row& row = sym->Rows[k];
        auto check = [&](const Row& sep, const char* what) {
            // Light at both ends; never dark over a dark module of its row.
            for (size_t x = 0; x < 4; ++x) EXPECT_FALSE(sep[x]) << what << " row " << k << " module " << x;
            for (size_t x = 0; x < sep.size(); ++x) EXPECT_FALSE(sep[x] && row[x]) << what << " " << x;
        };
        // The first data row has nothing above it in Rows, as the composite separator is kept in
        // its own field, and the last has nothing below.
        if (k > 0) check(sym->Rows[k - 1], "above");
        if (k + 1 < sym->Rows.size()) check(sym->Rows[k + 1], "below");
    }
    // The composite separator follows the first row like the separator below it, from the
    // same finder parity.
    EXPECT_EQ(sym->CompositeSeparator, sym->Rows[1]);
}

}  // namespace
}  // namespace zpl::barcode::databar

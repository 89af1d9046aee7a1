/*
 * Checks the formatter, the error helpers and the UTF-8 functions by comparing their results with
 * expected text, code points or error kinds. The larger tests fill a local table and loop over it
 * with EXPECT_EQ, so one failing case does not hide the next. The tests share no state and can run
 * in any order. Expected strings spell non-ASCII output as escapes, mostly byte by byte, so the
 * exact encoding is what gets compared.
 */
#include "zpl/internal/base/format.h"

#include <gtest/gtest.h>

#include "zpl/internal/base/utf8.h"

namespace zpl::base {
namespace {

TEST(Format, Verbs) {
    const Error cause("barcode: invalid data", ErrKind::InvalidData);
    struct Case {
        std::string got, want;
    };
    // The got column is computed while the table is built. The less obvious rows: the sign goes
    // before the hex digits (-255 gives -ff) and before zero padding, where it counts toward the
    // width (-0042 fills five columns); 2.25 is exact in binary, so %.1f meets a true tie and
    // rounds to the even digit, 2.2; a verb with no argument left prints a MISSING marker instead
    // of reading past the list.
    const Case cases[] = {
        {format("%s at byte %d: %s", "^BC", 11, "bad"), "^BC at byte 11: bad"},
        {format("%02X", 10), "0A"},
        {format("%04x", 0xBEEF), "beef"},
        {format("%x", -255), "-ff"},
        {format("%03d", 7), "007"},
        {format("%-4s|", "ab"), "ab  |"},
        {format("%5d", -42), "  -42"},
        {format("%05d", -42), "-0042"},
        {format("%.3f", 2.0 / 3.0), "0.667"},
        {format("%.1f", 2.25), "2.2"},
        {format("%v", 1.5), "1.5"},
        {format("%v", 3.0), "3"},
        {format("%v", int64_t{-9}), "-9"},
        {format("%w: %dx%d", Error("image too large"), 9000, 8), "image too large: 9000x8"},
        {format("%v", cause), "barcode: invalid data"},
        {format("%c", 'Z'), "Z"},
        {format("%c", static_cast<unsigned char>(0xC3)), "\xC3"},
        {format("100%%"), "100%"},
        {format("%d %d"), "%!d(MISSING) %!d(MISSING)"},
        {format("%t", true), "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteString) {
    struct Case {
        std::string_view in;
        std::string want;
    };
    const Case cases[] = {
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string_view("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xc2\xa0", "\"\\u00a0\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
        {"it's", "\"it's\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Format, QuoteHead) {
    const std::string x64(64, 'x');
    struct Case {
        std::string in;
        std::string want;
    };
    // The limit is 64 bytes of input, not of output. With 63 x's and a two-byte character, the
    // character would end at byte 65, so the head stops at 63; with 62 x's it ends exactly at 64
    // and is kept. The count in parentheses is that of the whole input.
    const Case cases[] = {
        {"", "\"\""},
        {x64, "\"" + x64 + "\""},
        {x64 + "y", "\"" + x64 + "\"\u2026 (65 bytes)"},
        {std::string(4 << 20, '1'), "\"" + std::string(64, '1') + "\"\u2026 (4194304 bytes)"},
        // A character is never cut: the head ends before it.
        {std::string(63, 'x') + "\xc3\xa9", "\"" + std::string(63, 'x') + "\"\u2026 (65 bytes)"},
        {std::string(62, 'x') + "\xc3\xa9z", "\"" + std::string(62, 'x') + "\xc3\xa9\"\u2026 (65 bytes)"},
        // Invalid bytes count one each, escaped as quote escapes them.
        {std::string(64, '\xff') + "z", "\"" + [] {
             // Builds 64 copies of the four-character escape, so the expected head is 256
             // characters long although it stands for 64 input bytes.
             std::string s;
             for (int k = 0; k < 64; ++k) s += "\\xff";
             return s;
         }() + "\"\u2026 (65 bytes)"},
    };
    // The input is cut to 80 bytes in the failure message, since one case is 4 MiB long.
    for (const auto& c : cases) EXPECT_EQ(quoteHead(c.in), c.want) << c.in.substr(0, 80);
}

TEST(Format, QuoteCharacters) {
    struct Case {
        std::string got, want;
    };
    // Under %q a byte is taken as the code point of the same number, so 0xC3 comes out as U+00C3
    // in its two-byte encoding, unlike %c, which emits the raw byte. The surrogate is built from a
    // number because a character literal cannot name one; it prints as U+FFFD.
    const Case cases[] = {
        {format("%q", 'A'), "'A'"},
        {format("%q", '\''), "'\\''"},
        {format("%q", '\\'), "'\\\\'"},
        {format("%q", '"'), "'\"'"},
        {format("%q", '\x01'), "'\\x01'"},
        {format("%q", '\n'), "'\\n'"},
        {format("%q", static_cast<unsigned char>(0xC3)), "'\xC3\x83'"},
        {format("%q", static_cast<unsigned char>(0x80)), "'\\u0080'"},
        {format("%q", static_cast<unsigned char>(0x9F)), "'\\u009f'"},
        {format("%q", static_cast<unsigned char>(0xA0)), "'\\u00a0'"},
        {format("%q", static_cast<unsigned char>(0xAD)), "'\\u00ad'"},
        {format("%q", U'\u20ac'), "'\xE2\x82\xAC'"},
        {format("%q", char32_t{0xD800}), "'\xEF\xBF\xBD'"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ErrorfKeepsWrappedKind) {
    const Error cause("barcode: invalid data", ErrKind::InvalidData);
    const Error e = errorf("%w: code39: character %q not encodable", cause, 'a');
    EXPECT_EQ(e.message(), "barcode: invalid data: code39: character 'a' not encodable");
    EXPECT_TRUE(e.is(ErrKind::InvalidData));
    // With no error among the arguments, errorf leaves both kinds at None.
    EXPECT_FALSE(errorf("plain %d", 1).is(ErrKind::InvalidData));
    const Error w = wrap("engine: ", e);
    EXPECT_EQ(w.message(), "engine: " + e.message());
    EXPECT_TRUE(w.is(ErrKind::InvalidData));
    EXPECT_EQ(w.also(), ErrKind::None);
}

TEST(Format, ErrorfKeepsTwoWrappedKinds) {
    const Error invalid("barcode: invalid data", ErrKind::InvalidData);
    const Error sort("datamatrix: ECC 000-140 symbols are not supported", ErrKind::ECC000140);
    // The first %w fills the kind and the second, being different, fills the also slot. The
    // integer argument is skipped when kinds are collected.
    const Error e = errorf("%w: %w (quality %d)", invalid, sort, 80);
    EXPECT_EQ(e.message(), "barcode: invalid data: datamatrix: ECC 000-140 symbols are not supported (quality 80)");
    EXPECT_TRUE(e.is(ErrKind::InvalidData));
    EXPECT_TRUE(e.is(ErrKind::ECC000140));
    EXPECT_FALSE(e.is(ErrKind::None));
    EXPECT_FALSE(e.is(ErrKind::NotFound));
    // Both kinds survive a further wrap; the same kind twice stays one kind.
    const Error w = wrap("engine: ", errorf("%w", e));
    EXPECT_TRUE(w.is(ErrKind::InvalidData));
    EXPECT_TRUE(w.is(ErrKind::ECC000140));
    // The second InvalidData equals the kind already stored, so it does not take up the also slot.
    const Error same = errorf("%w and %w", invalid, invalid);
    EXPECT_EQ(same.kind(), ErrKind::InvalidData);
    EXPECT_EQ(same.also(), ErrKind::None);
}

TEST(UTF8, RoundTripAndInvalid) {
    EXPECT_EQ(toUTF32("a\xC3\xA9\xFF"), (std::u32string{U'a', U'\u00e9', U'\uFFFD'}));
    // A lone surrogate cannot be encoded and becomes the three bytes of U+FFFD, while U+1F600
    // takes the four-byte form.
    EXPECT_EQ(toUTF8(std::u32string{U'a', char32_t{0xDC00}, U'\U0001F600'}), "a\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeUTF8("\xC0\x80").second, 0u);  // overlong
}

}  // namespace
}  // namespace zpl::base

namespace zpl::base {
namespace {

TEST(UTF8, RunesKeepingBytesNeverMatchAnotherCharacter) {
    const std::u32string got = runesKeepingBytes("a\xC3\xA9\xFF");
    EXPECT_EQ(got, (std::u32string{U'a', U'\u00e9', char32_t{0x110000 + 0xFF}}));
    // toUTF32 would map both inputs to U+FFFD and make them equal; here the stray byte becomes
    // 0x1100FF, which no decoded character can be.
    EXPECT_NE(runesKeepingBytes("\xFF"), runesKeepingBytes("\xEF\xBF\xBD"));  // not U+FFFD
}

}  // namespace
}  // namespace zpl::base

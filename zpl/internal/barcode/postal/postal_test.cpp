/*
 * Checks both postal encoders against reference tables read through testutil, and against literal
 * cases for lengths, text and error messages. The Intelligent Mail route is tested in stages,
 * first the character tables, then the intermediate values of imbSteps, then the finished bars, so
 * a failure points to the step that caused it.
 */
#include "zpl/internal/barcode/postal/postal.h"

#include <gtest/gtest.h>

#include <set>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::postal {
namespace {

// Indexes names by the numeric value of the state, so the letters must follow the order of the
// BarState enumerators.
std::string letters(const std::vector<BarState>& s, std::string_view names) {
    std::string out;
    for (BarState b : s) out += names[b];
    return out;
}

TEST(Postal, PatternsMatchReference) {
    for (const auto& r : testutil::readTable("postnet_planet_patterns.txt")) EXPECT_EQ(Patterns[std::stoi(r[0])], r[1]);
}

TEST(Postal, PostnetAndPlanetExamples) {
    const auto rows = testutil::readTable("postnet_planet_examples.txt");
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& r : rows) {
        // PLANET rows pass '0' as the full-bar character because both symbologies share Patterns.
        const bool planet = r[0] == "PLANET";
        auto got = encode5(planet ? "planet" : "postnet", r[1], planet ? '0' : '1');
        ASSERT_TRUE(got) << r[1];
        // The question marks stand for the two states encode5 does not produce; one turning up
        // would not match the expected string.
        EXPECT_EQ(letters(got->states, "F??S"), r[3]) << r[1];
        EXPECT_EQ(got->text, r[1]);
    }
    // Five bars per digit, check digit included, plus two frame bars: (5 + 1) x 5 + 2 = 32.
    EXPECT_EQ(encode5("postnet", "12345", '1')->states.size(), 32u);
    EXPECT_EQ(encode5("postnet", "123456789", '1')->states.size(), 52u);
    EXPECT_EQ(encode5("postnet", "1", '1')->states.size(), 12u);  // any length
    EXPECT_EQ(encode5("planet", "", '0').error().message(), "barcode: invalid data: planet: empty data");
    EXPECT_EQ(encode5("postnet", "1234-", '1').error().message(),
              "barcode: invalid data: postnet: character '-' not encodable");
}

TEST(Postal, CharacterTablesMatchReference) {
    const auto five = testutil::readTable("imb_5of13_table.txt");
    const auto two = testutil::readTable("imb_2of13_table.txt");
    // Sizes are asserted first, so that neither table can have entries the row-by-row comparison
    // would miss.
    ASSERT_EQ(table5of13().size(), five.size());
    ASSERT_EQ(table2of13().size(), two.size());
    for (const auto& r : five) EXPECT_EQ(table5of13()[std::stoi(r[0])], std::stoi(r[1], nullptr, 16)) << r[0];
    for (const auto& r : two) EXPECT_EQ(table2of13()[std::stoi(r[0])], std::stoi(r[1], nullptr, 16)) << r[0];
}

// 26 hex digits are 104 bits, the same 13 bytes crc11 reads. They are filled from the right, so
// leading zeros remain.
std::string hex128(U128 v) {
    std::string s(26, '0');
    for (int i = 25; i >= 0; --i, v >>= 4) s[i] = "0123456789ABCDEF"[static_cast<int>(v & 15)];
    return s;
}

TEST(Postal, IntelligentMailIntermediateValues) {
    const auto rows = testutil::readTable("imb_intermediate_values.txt");
    ASSERT_EQ(rows.size(), 16u);
    for (const auto& r : rows) {
        // A "-" in the third column marks a row without a routing code.
        const std::string data = r[1] + (r[2] == "-" ? "" : r[2]);
        auto s = imbSteps(data);
        ASSERT_TRUE(s) << data;
        EXPECT_EQ(hex128(s->value), r[3]) << data;
        EXPECT_EQ(s->fcs, static_cast<uint32_t>(std::stoi(r[4], nullptr, 16))) << data;
        for (int k = 0; k < 10; ++k) {
            // These are the final codewords, after the last is doubled and the first may have
            // gained 659.
            EXPECT_EQ(s->codewords[k], static_cast<uint32_t>(std::stoi(r[5 + k]))) << data << " codeword " << k;
            // The characters share one column as four-digit hex groups with one separator between
            // them, so group 3 starts at offset 15.
            EXPECT_EQ(s->characters[k], static_cast<uint32_t>(std::stoi(r[15].substr(5 * k, 4), nullptr, 16)))
                << data << " character " << k;
        }
    }
}

TEST(Postal, IntelligentMailBars) {
    const auto rows = testutil::readTable("imb_examples.txt");
    ASSERT_EQ(rows.size(), 16u);
    for (const auto& r : rows) {
        const std::string data = r[1] + (r[2] == "-" ? "" : r[2]);
        auto got = EncodeIMb(data);
        ASSERT_TRUE(got) << data;
        EXPECT_EQ(letters(got->states, "FADT"), r[3]) << data;
    }
    // Spaces and dashes are skipped in the value but kept in the text.
    auto plain = EncodeIMb("0123456709498765432101234");
    // The separators fall at irregular places to show that digit positions are counted after they
    // are removed.
    auto spaced = EncodeIMb("01 234 567094 987654321-01234");
    ASSERT_TRUE(plain && spaced);
    EXPECT_EQ(plain->states, spaced->states);
    EXPECT_EQ(spaced->text, "01 234 567094 987654321-01234");
}

TEST(Postal, IntelligentMailErrors) {
    struct Case {
        std::string data;
        std::string msg;
    };
    const std::string w = "barcode: invalid data: imb: ";
    // The first case has only 19 digits as well, but the bad character is reported because
    // characters are checked before the length. The routing cases leave 1, 4 and 12 digits after
    // the first 20.
    const Case cases[] = {
        {"0123456709498765432A", w + "character 'A' not encodable"},
        {"012", w + "character '\\x00' not encodable"},
        {"0123456709498765432", w + "tracking code needs 20 digits"},
        {"0523456709498765432101234", w + "second barcode ID digit must be 0-4"},
        {"012345670949876543210", w + "routing code must have 0, 5, 9 or 11 digits"},
        {"012345670949876543210123", w + "routing code must have 0, 5, 9 or 11 digits"},
        {"01234567094987654321012345678901", w + "routing code must have 0, 5, 9 or 11 digits"},
    };
    for (const auto& c : cases) {
        std::string data = c.data;
        // "012" is a marker for data with an embedded NUL. The explicit length 3 is needed because
        // a string built from a plain literal would end at the NUL.
        if (data == "012") data = std::string("01\0", 3);
        auto got = EncodeIMb(data);
        ASSERT_FALSE(got) << data;
        // The error kind is checked apart from the message, since callers can test it through
        // is().
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
        EXPECT_EQ(got.error().message(), c.msg);
    }
}

}  // namespace
}  // namespace zpl::barcode::postal

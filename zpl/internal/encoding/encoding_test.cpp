/*
 * Checks how field bytes become code points, first against tables of inputs with known answers,
 * then through properties that must hold over whole ranges of set numbers. The table tests for
 * decoding compare hex dumps, so a mismatch prints as code points, not raw text. The range tests
 * cover empty input, the multi-byte predicate and output without surrogates. The last test decodes
 * on several threads at once and compares with results taken beforehand on one thread, because all
 * decoding reads the same shared tables.
 */
#include "zpl/internal/encoding/encoding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zpl/internal/base/utf8.h"

namespace zpl::encoding {
namespace {

std::string hexOf(std::u32string_view s) {
    std::string out;
    for (const char32_t r : s) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(r));
        out += buf;
    }
    return out;
}

TEST(Charset, Decode) {
    struct Case {
        int64_t id;
        std::map<uint8_t, uint8_t> remap;
        std::string_view data;
        std::u32string want;
    };
    // Inputs with zero bytes give their length, since a view built from a bare literal would end
    // at the first zero. The row turning "AB" into "BC" shows that substitutions don't chain: A
    // becomes B and is not looked up again. Under 26, C3 A9 is valid UTF-8 and reads as such,
    // while B0 A1 is not and goes to the GB18030 converter.
    const Case cases[] = {
        {0, {}, "#", U"#"},
        {2, {}, "#", U"\u00A3"},
        {12, {}, "\\#", U"\u00A5#"},
        {0, {}, "\x80", U"\u00C7"},
        {13, {}, "\x80", U"\u00C7"},
        {20, {}, "\x80", U"\u00C7"},
        {-1, {}, "\x80#", U"\u00C7#"},
        {99, {}, "\x9B\xD5\xFF", U"\u00F8\u0131\u00A0"},
        {13, {}, "\x1A\x1C\x7F", U"\x1A\x1C\x7F"},  // ASCII controls stay themselves
        {5, {}, "#$@[\\]^`{|}~", U"#\u00A4\u00C9\u00C4\u00D6\u00C5\u00DC\u00E9\u00E4\u00F6\u00E5\u00FC"},
        {28, {}, "A\xFF", U"A\u00A0"},
        {28, {}, "\xEF\xBF\xBD", U"\uFFFD"},
        {28, {}, "A\xC3(\xE2\x82\xAC", U"A\u251C(\u20AC"},
        {28, {}, "\xED\xA0\x80", U"\u00DD\u00E1\u00C7"},  // an encoded surrogate is no sequence
        {26, {}, "\xC3\xA9", U"\u00E9"},
        {26, {}, "\xB0\xA1", U"\u554A"},
        {26, {}, "\x81\x30\x81\x30", U"\u0080"},
        {2, {{36, 35}}, "$", U"\u00A3"},
        {0, {{65, 66}, {66, 67}}, "AB", U"BC"},
        {28, {{0xC3, 0x41}}, "\xC3\xA9", U"A\u00AE"},
        {29, {}, std::string_view("\xFF\xFE\x41\x00", 4), U"A"},
        {29, {}, std::string_view("\xFE\xFF\x00\x41", 4), U"A"},
        {29, {}, std::string_view("\x00\x41", 2), U"A"},
        {30, {}, std::string_view("\x41\x00", 2), U"A"},
        {30, {}, std::string_view("\xFE\xFF\x00\x41", 4), U"A"},
        {30, {}, std::string_view("\xFF\xFE\x41\x00", 4), U"A"},
        {14, {}, std::string_view("\xFE\xFF\x00\x41", 4), U"\uFEFFA"},
        {17, {}, std::string_view("\xFE\xFF\x00\x41", 4), U"\uFEFFA"},
        {14, {}, std::string_view("\xD8\x3D\xDE\x00", 4), U"\U0001F600"},
        {14, {}, std::string_view("\xD8\x00\x00\x41", 4), U"\uFFFDA"},  // a lone surrogate
        {14, {}, std::string_view("\x00\x41\x00", 3), U"A\uFFFD"},
        {15, {}, "\x82\xA0\xB1", U"\u3042\uFF71"},
        {15, {}, "A\x81", U"A\uFFFD"},
        {16, {}, "\xA4\xA2", U"\u3042"},
        {24, {}, "\xE9\x80", U"\u00E9\u0080"},
        {27, {}, "\x80\xE9", U"\u20AC\u00E9"},
        {31, {}, "\x8A", U"\u0160"},
        {33, {}, "\xC0", U"\u0410"},
        {34, {}, "\xC1", U"\u0391"},
        {35, {}, "\xD0", U"\u011E"},
        {36, {}, "\xE0", U"\u05D0"},
        {36, {}, "\xCA", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        const Charset cs{c.id, c.remap};
        EXPECT_EQ(hexOf(cs.Decode(c.data)), hexOf(c.want)) << "^CI " << c.id;
    }
}

TEST(Charset, EmptyDataUnderEverySet) {
    for (int64_t id = -2; id <= 40; ++id) {
        EXPECT_TRUE((Charset{id, {}}.Decode("").empty())) << id;
        // A non-empty substitution map sends even empty data through the remapping step.
        EXPECT_TRUE((Charset{id, {{1, 2}}}.Decode("").empty())) << id;
    }
}

TEST(Charset, NationalSets) {
    struct Case {
        int64_t set;
        unsigned char byte;
        char32_t want;
    };
    // Rows whose result equals the byte check positions the set leaves alone; 0xB5 under set 8
    // checks that high bytes still read as code page 850.
    const Case cases[] = {
        {1, 0x7E, 0x7E},   {3, 0x5B, 0x133},  {3, 0x7C, 0x192}, {4, 0x5C, 0xD8},  {4, 0x7E, 0x7E},
        {6, 0x7E, 0xDF},   {7, 0x5D, 0xA7},   {8, 0x60, 0xF4},  {9, 0x60, 0xF9},  {9, 0x7E, 0xEC},
        {10, 0x23, 0x20A7}, {10, 0x7C, 0xF1}, {11, 0x23, 0x23}, {12, 0x5C, 0xA5}, {12, 0x24, 0x24},
        {7, 0x41, 0x41},   {8, 0xB5, 0xC1},
    };
    for (const auto& c : cases) {
        const std::string data(1, static_cast<char>(c.byte));
        EXPECT_EQ(hexOf(decodeNational(c.set, data)), hexOf(std::u32string(1, c.want))) << c.set;
    }
}

TEST(Charset, IsMultiByte) {
    for (int64_t id = -1; id <= 40; ++id) {
        const bool want = id == 14 || id == 15 || id == 16 || id == 17 || id == 26 || id == 29 || id == 30;
        EXPECT_EQ(IsMultiByte(id), want) << id;
    }
}

TEST(Charset, ResultsCarryNoSurrogates) {
    std::string data;
    // Pairing each byte with its complement puts every value in both an even and an odd position.
    // Read big-endian, D8 27 is followed by D9 26, two high surrogates in a row, so the first has
    // no partner and must be replaced.
    for (int b = 0; b < 256; ++b) {
        data += static_cast<char>(b);
        data += static_cast<char>(255 - b);
    }
    for (int64_t id = 0; id <= 40; ++id) {
        for (const char32_t r : Charset{id, {}}.Decode(data)) {
            ASSERT_FALSE(r >= 0xD800 && r <= 0xDFFF) << id;
            ASSERT_LE(r, 0x10FFFFu) << id;
        }
    }
}

TEST(Charset, DecodesFromManyTasksAtOnce) {
    const Charset sets[] = {{15, {}}, {26, {}}, {29, {}}, {31, {}}, {28, {}}};
    const std::string data = "\x82\xA0\xB0\xA1\xFF\xFE\x41\x00 mixed \x8A";
    std::vector<std::u32string> want;
    for (const auto& s : sets) want.push_back(s.Decode(data));
    std::vector<std::jthread> tasks;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                for (size_t k = 0; k < std::size(sets); ++k) {
                    if (sets[k].Decode(data) != want[k]) ++wrong;
                }
            }
        });
    }
    // Destroying the jthreads joins them, so the count is final when read. It also has to happen
    // before the scope ends: wrong is declared after tasks and would be destroyed while workers
    // still use it.
    tasks.clear();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zpl::encoding

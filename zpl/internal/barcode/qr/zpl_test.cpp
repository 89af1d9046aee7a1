/*
 * Runs ZPL QR field data through ParseZPL and compares the outcome with tables of expected
 * results. One table covers accepted fields, checking level, input mode, segments and structured
 * append; another covers rejected fields, checking the exact message and error kind. The last test
 * passes long manual lists through the parser and on to Encode, to pin where reading stops. The
 * cases share no state, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {
namespace {

TEST(ParseZPL, Grammar) {
    struct Case {
        std::string data;
        ECLevel level;
        bool manual;
        // Automatic input yields one ModeAuto segment with all the text; manual input yields one
        // segment per non-empty item, so B0000 in the HM row leaves no entry.
        std::vector<Segment> segs;
        // Rows that omit this assert that no structured append was set.
        std::optional<StructuredAppend> sa = std::nullopt;
    };
    const Case cases[] = {
        {"QA,0123", LevelQ, false, {{ModeAuto, "0123"}}},
        {"QA0123", LevelQ, false, {{ModeAuto, "123"}}},  // any byte is the separator
        {"HA,x", LevelH, false, {{ModeAuto, "x"}}},
        {"LA,x", LevelL, false, {{ModeAuto, "x"}}},
        {"MA,x", LevelM, false, {{ModeAuto, "x"}}},
        {"qa,text", LevelM, false, {{ModeAuto, "text"}}},  // letters are case-sensitive
        {"D01020A,HA,text", LevelH, false, {{ModeAuto, "text"}}, StructuredAppend{1, 2, 0x0A}},
        {"D1616fF,QA,x", LevelQ, false, {{ModeAuto, "x"}}, StructuredAppend{16, 16, 0xFF}},
        {"QM,N0123,AABC", LevelQ, true, {{ModeNumeric, "0123"}, {ModeAlphanumeric, "ABC"}}},
        {"QM,B0005a,b,c", LevelQ, true, {{ModeByte, "a,b,c"}}},
        {"QM,B0003abc,N12", LevelQ, true, {{ModeByte, "abc"}, {ModeNumeric, "12"}}},
        {"HM,K\x93\x5F,B0000,N1", LevelH, true, {{ModeKanji, "\x93\x5F"}, {ModeNumeric, "1"}}},
        {"QM,N1", LevelQ, true, {{ModeNumeric, "1"}}},
    };
    for (const auto& c : cases) {
        auto got = ParseZPL(c.data);
        // Must stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(got) << c.data << ": " << got.error().message();
        EXPECT_EQ(got->Level, c.level) << c.data;
        EXPECT_EQ(got->Manual, c.manual) << c.data;
        EXPECT_EQ(got->Segments, c.segs) << c.data;
        EXPECT_EQ(got->StructuredAppend, c.sa) << c.data;
    }
}

// Several rows depend on parsing order. In "XM,x" the unknown level letter X is passed over
// without an error, M selects manual input, and x then fails as a mode. In "QM,N1,,A2" only one
// comma is skipped after N1, so the second is read as a mode letter.
TEST(ParseZPL, Errors) {
    struct Case {
        // want holds only the text after the prefix that the loop adds.
        std::string data, want;
    };
    const Case cases[] = {
        {"", "no data"},
        {"Q", "no data"},
        {"QA", "no data"},
        {"QA,", "no data"},
        {"QM,", "no data"},
        {"QM,N,A", "no data"},  // empty items are dropped
        {"DATA", "mixed mode switch must be D<ii><jj><xx>,"},
        {"D010203", "mixed mode switch must be D<ii><jj><xx>,"},
        {"D01020A;QA,x", "mixed mode switch must be D<ii><jj><xx>,"},
        {"D17020A,HA,text", "invalid mixed mode switch \"D17020A\""},
        {"D01170A,HA,text", "invalid mixed mode switch \"D01170A\""},
        {"D00020A,HA,text", "invalid mixed mode switch \"D00020A\""},
        {"D01010A,HA,text", "invalid mixed mode switch \"D01010A\""},
        {"D0102G0,HA,text", "invalid mixed mode switch \"D0102G0\""},
        {"D0x020A,HA,text", "invalid mixed mode switch \"D0x020A\""},
        {"QM,B12", "byte mode needs a 4-digit count"},
        {"QM,B00x5abcde", "invalid byte count \"00x5\""},
        {"QM,B0010abc", "byte count 10 exceeds remaining data (3 bytes)"},
        {"QM,Xabc", "unknown character mode 'X'"},
        {"XM,x", "unknown character mode 'x'"},
        {"QM,N1,,A2", "unknown character mode ','"},
        {"QM,N12a", "non-digit 'a' in numeric segment"},
        {"QM,Aab", "character 'a' not allowed in alphanumeric segment"},
        {"QM,K\x93", "Kanji segment has an odd byte count"},
        {"QM,K\x93\x7F", "invalid Shift-JIS Kanji 937F"},
    };
    for (const auto& c : cases) {
        auto got = ParseZPL(c.data);
        ASSERT_FALSE(got) << c.data;
        EXPECT_EQ(got.error().message(), "barcode: invalid data: qr: " + c.want) << c.data;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData)) << c.data;
    }
}

TEST(QRZPL, ManualItemsPastEveryVersionAreNotRead) {
    // No version holds 1,314 segments of at least 18 bits each, so a field of a million stops
    // there, and a fault after them is never reached.
    std::string many = "QM,";
    for (int k = 0; k < 1'000'000; ++k) many += "N1,";
    // The invalid last item lies beyond the limit, so both strings must parse alike.
    for (const std::string& data : {many, many + "Aab"}) {
        auto got = ParseZPL(data);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->Segments.size(), 1314u);
        // At version 40 each one-digit segment takes 4 mode bits, a 14-bit count and 4 data bits:
        // 1,314 × 22 = 28,908.
        auto m = Encode(got->Segments, {.Level = got->Level});
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message(),
                  "barcode: invalid data: qr: data too long for QR Model 2 version 40-Q (28908 bits, capacity 13328)");
    }
    // Fewer segments are all read, faults included.
    std::string fewer = "QM,";
    // One short of the limit, so the loop still reads the appended item as number 1,314 and
    // validates it.
    for (int k = 0; k < 1313; ++k) fewer += "N1,";
    auto bad = ParseZPL(fewer + "Aab");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "barcode: invalid data: qr: character 'a' not allowed in alphanumeric segment");
}

}  // namespace
}  // namespace zpl::barcode::qr

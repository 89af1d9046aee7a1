#include "zpl/internal/barcode/aztec/aztec.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/aztec/testing/decode.h"

namespace zpl::barcode::aztec {
namespace {

std::vector<int> ringWords(const Matrix& m, bool compact) {
    const int64_t c = m.Width() / 2, d = compact ? 5 : 7, n = compact ? 7 : 10;
    std::vector<int64_t> ps;
    for (int64_t i = 0; i < n; ++i) ps.push_back(compact ? c - 3 + i : c - 5 + i + i / 5);
    std::vector<int> bits;
    for (int64_t p : ps) bits.push_back(m.Rows[c - d][p]);
    for (int64_t p : ps) bits.push_back(m.Rows[p][c + d]);
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) bits.push_back(m.Rows[c + d][*it]);
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) bits.push_back(m.Rows[*it][c - d]);
    std::vector<int> words;
    for (size_t i = 0; i < bits.size(); i += 4) words.push_back(bits[i] << 3 | bits[i + 1] << 2 | bits[i + 2] << 1 | bits[i + 3]);
    return words;
}

bool lightRing(const Matrix& m, int64_t d) {
    const int64_t c = m.Width() / 2;
    for (int64_t k = c - d; k <= c + d; ++k)
        if (m.Rows[c - d][k] || m.Rows[c + d][k] || m.Rows[k][c - d] || m.Rows[k][c + d]) return false;
    return true;
}

const std::string P = "barcode: invalid data: ";

TEST(Aztec, Messages) {
    struct Case {
        std::string data;
        ZPLParams p;
        std::string want;
    };
    const std::string x25(25, 'X');
    const Case cases[] = {
        {"A", {.Value = 100}, "aztec: bad size/error control value 100"},
        {"A", {.Value = 105}, "aztec: bad size/error control value 105"},
        {"A", {.Value = 200}, "aztec: bad size/error control value 200"},
        {"A", {.Value = 233}, "aztec: bad size/error control value 233"},
        {"A", {.Value = 301}, "aztec: bad size/error control value 301"},
        {"A", {.Value = -1}, "aztec: bad size/error control value -1"},
        {"abc", {.Value = 300}, "aztec rune: data \"abc\" is not a number 0-255"},
        {"", {.Value = 300}, "aztec rune: data \"\" is not a number 0-255"},
        {" 6 5 ", {.Value = 300}, "aztec rune: data \" 6 5 \" is not a number 0-255"},
        {"12a", {.Value = 300}, "aztec rune: data \"12a\" is not a number 0-255"},
        {"99999999999999999999", {.Value = 300}, "aztec rune: data \"99999999999999999999\" is not a number 0-255"},
        {"256", {.Value = 300}, "aztec rune value 256 out of range 0-255"},
        {"-1", {.Value = 300}, "aztec rune value -1 out of range 0-255"},
        {"A", {.Count = 2, .ID = x25}, "aztec: structured append ID \"" + x25 + "\""},
        {"A", {.Count = 2, .ID = "A B"}, "aztec: structured append ID \"A B\""},
        {"", {}, "aztec: empty data"},
        {"ABCDEFGHIJKLMNOPQRST", {.Value = 101}, "aztec: data (17 codewords) does not fit 1-layer symbol"},
        {"A", {.Value = 102, .Menu = true}, "aztec: menu symbols must be compact 1-layer or full-range up to 22 layers"},
        {"A", {.Value = 223, .Menu = true}, "aztec: menu symbols must be compact 1-layer or full-range up to 22 layers"},
        {std::string(5000, 'A'), {}, "aztec: data too long (25000 bits)"},
        {std::string(5000, 'A'), {.Value = 232}, "aztec: data (2084 codewords) does not fit 32-layer symbol"},
        // A menu symbol stops at 22 layers: 1,020 ten-bit codewords, 782 of them data at most.
        {std::string(1600, 'A'), {.Menu = true}, "aztec: data too long (8000 bits)"},
    };
    for (const auto& c : cases) {
        auto got = EncodeZPL(c.data, c.p);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), P + c.want);
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }

    struct Direct {
        std::string data;
        Options o;
        std::string want;
    };
    const Direct direct[] = {
        {"A", {.Count = 27, .Index = 1}, "aztec: structured append 1 of 27"},
        {"A", {.Count = 3, .Index = 0}, "aztec: structured append 0 of 3"},
        {"A", {.Count = 3, .Index = 4}, "aztec: structured append 4 of 3"},
        {"A", {.ECPercent = 100}, "aztec: error correction 100%"},
        {"A", {.ECPercent = -5}, "aztec: error correction -5%"},
        {"A", {.Layers = 5, .Compact = true}, "aztec: 5 layers out of range"},
        {"A", {.Layers = 33}, "aztec: 33 layers out of range"},
    };
    for (const auto& c : direct) {
        auto got = Encode(c.data, c.o);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), P + c.want);
    }
}

TEST(Aztec, LongInputIsRefusedByWhatWasRead) {
    // No symbol holds 8,001 items, so no more is read: the error counts the bits of 8,001 letters,
    // or the codewords they stuff into for a forced size, however long the field.
    const std::string mib(1 << 20, 'A');
    for (const std::string& data : {mib, std::string(8001, 'A')}) {
        struct Case {
            ZPLParams p;
            std::string want;
        };
        const Case cases[] = {
            {{}, "aztec: data too long (40005 bits)"},
            // With structured append: the 10 header bits and " X " and two letters among the items.
            {{.Count = 3, .ID = "X"}, "aztec: data too long (" + std::to_string(10 + 8001 * 5) + " bits)"},
            {{.Value = 232}, "aztec: data (3334 codewords) does not fit 32-layer symbol"},
            {{.Value = 104}, "aztec: data (5001 codewords) does not fit 4-layer symbol"},
        };
        for (const auto& c : cases) {
            auto got = EncodeZPL(data, c.p);
            ASSERT_FALSE(got) << c.want;
            EXPECT_EQ(got.error().message(), P + c.want);
        }
    }
    // The count is the count of the stream of the items read.
    std::string mixed;
    while (mixed.size() < 8200) mixed += "Lower and UPPER, 12345. \r\n\x80!";
    auto got = Encode(mixed, {});
    ASSERT_FALSE(got);
    const auto items = parseItems(mixed, false);
    EXPECT_EQ(got.error().message(),
              P + "aztec: data too long (" + std::to_string(highLevelEncode(std::span(items).first(8001)).size()) + " bits)");
}

TEST(Aztec, SizeChoice) {
    struct Case {
        std::string data;
        Options o;
        int64_t side;
    };
    const Case cases[] = {
        {"ABCDE", {}, 15},
        {"ABCDEFGHIJKLMNOPQRST", {}, 19},  // 17 codewords and 13 checks: C2
        {"ABCDE", {.ECPercent = 50}, 15},  // 5 + 12 checks fill C1 exactly
        {"ABCDE", {.ECPercent = 60}, 19},
        {"ABCDEFGHIJKLM", {.Menu = true}, 19},  // menu symbols skip C2 to F1
        {"ABCDEFGHIJKLMNOPQRST", {.Menu = true}, 23},  // and F2
        {std::string(16 * 6 / 5, 'A'), {.Layers = 1, .Compact = true}, 15},  // 16 codewords and 1 check
    };
    for (const auto& c : cases) {
        auto m = Encode(c.data, c.o);
        ASSERT_TRUE(m) << c.data << ": " << m.error().message();
        EXPECT_EQ(m->Width(), c.side) << c.data;
        EXPECT_EQ(m->Height(), c.side) << c.data;
    }
    // ABCDE: one layer, five data codewords, in the mode message.
    auto abcde = Encode("ABCDE", {});
    ASSERT_TRUE(abcde);
    EXPECT_EQ(ringWords(*abcde, true), (std::vector<int>{0, 4, 10, 3, 11, 8, 4}));
}

TEST(Aztec, EveryCandidateInTurn) {
    // For each of the 36 sizes, data just too long for every size before it picks it, and the
    // symbol reads back. F1 to F3 hold less than the compact size of the same side, so only menu
    // symbols, which may not use C2 to C4, ever reach them.
    const std::string unit = "Aztec 24778, mixed: DATA 0123456789 & more\r\n";
    auto dataOf = [&](size_t n) {
        std::string s;
        while (s.size() < n) s += unit;
        s.resize(n);
        return s;
    };
    for (size_t k = 0; k < candidates.size(); ++k) {
        const candidate c = candidates[k];
        const bool menu = !c.compact && c.layers <= 3;
        // The largest length that still fits this candidate when the earlier ones are refused.
        size_t lo = 1, hi = 4000;
        const int64_t side = symbolSize(c.compact, c.layers);
        auto sideOf = [&](size_t n) -> int64_t {
            auto m = Encode(dataOf(n), {.Menu = menu});
            return m ? m->Width() : INT64_MAX;
        };
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (sideOf(mid) <= side) lo = mid; else hi = mid - 1;
        }
        const std::string data = dataOf(lo);
        auto m = Encode(data, {.Menu = menu});
        ASSERT_TRUE(m) << k;
        ASSERT_EQ(m->Width(), side) << (c.compact ? "C" : "F") << c.layers;
        // The ring at distance 5 is light in a full-range core and holds the mode message and
        // orientation marks in a compact one.
        EXPECT_EQ(lightRing(*m, 5), !c.compact) << k;
        const auto r = testing::decode(*m);
        ASSERT_TRUE(r.isValid()) << (c.compact ? "C" : "F") << c.layers;
        EXPECT_EQ(r.text(), data);
        if (menu) {
            EXPECT_TRUE(r.readerInit());
        }
        // The next length no longer fits here (the largest size has no next).
        EXPECT_GT(sideOf(lo + 1), side) << k;
    }
}

TEST(Aztec, ForcedSizesRead) {
    for (int64_t v : {101, 102, 103, 104}) {
        auto m = EncodeZPL("FORCED 123", {.Value = v});
        ASSERT_TRUE(m) << v;
        EXPECT_EQ(m->Width(), symbolSize(true, v - 100));
        const auto r = testing::decode(*m);
        ASSERT_TRUE(r.isValid()) << v;
        EXPECT_EQ(r.text(), "FORCED 123");
    }
}

TEST(Aztec, StructuredAppendAndMenu) {
    // Empty data still carries the header: "A" and "B", symbol 1 of 2. (zxing-cpp 1.4 crashes
    // on a symbol that holds nothing but the header, so that one is only built here.)
    auto sa = EncodeZPL("", {.Count = 2});
    ASSERT_TRUE(sa);
    EXPECT_EQ(sa->Width(), 15);
    auto two = EncodeZPL("HELLO", {.Count = 2});
    ASSERT_TRUE(two);
    auto r = testing::decode(*two);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), "HELLO");
    EXPECT_EQ(r.sequenceIndex(), 0);
    EXPECT_EQ(r.sequenceSize(), 2);

    auto id = EncodeZPL("HELLO", {.Count = 26, .ID = "ORDER-17"});
    ASSERT_TRUE(id);
    r = testing::decode(*id);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), "HELLO");
    EXPECT_EQ(r.sequenceIndex(), 0);
    EXPECT_EQ(r.sequenceSize(), 26);
    EXPECT_EQ(r.sequenceId(), "ORDER-17");

    // Count 1 is no structured append: the ID is not even looked at.
    auto one = EncodeZPL("HELLO", {.Count = 1, .ID = "has space"});
    ASSERT_TRUE(one);
    EXPECT_EQ(testing::decode(*one).sequenceSize(), -1);

    // From ZPL every symbol of a set is symbol 1.
    auto direct = Encode("", {.Count = 2, .Index = 1});
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->Rows, sa->Rows);

    // Menu: the top bit of the data-codeword count in the mode message.
    auto menu = EncodeZPL("A", {.Menu = true});
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->Width(), 15);
    EXPECT_EQ(ringWords(*menu, true)[0] & 2, 2);
    EXPECT_EQ(ringWords(*EncodeZPL("A", {}), true)[0] & 2, 0);
    r = testing::decode(*menu);
    ASSERT_TRUE(r.isValid());
    EXPECT_TRUE(r.readerInit());
    auto fullMenu = EncodeZPL("A", {.Value = 222, .Menu = true});
    ASSERT_TRUE(fullMenu);
    EXPECT_EQ(ringWords(*fullMenu, false)[1] & 4, 4);
}

TEST(Aztec, EciDesignatorsRead) {
    // ECI 7 is ISO 8859-5: the byte 0xE0 reads as Cyrillic er, U+0440.
    auto on = EncodeZPL("\\000007\xE0", {.ECI = true});
    ASSERT_TRUE(on);
    auto r = testing::decode(*on);
    ASSERT_TRUE(r.isValid());
    EXPECT_TRUE(r.hasECI());
    EXPECT_EQ(r.text(), "\xD1\x80");
    auto off = EncodeZPL("\\000007\xE0", {});
    ASSERT_TRUE(off);
    r = testing::decode(*off);
    ASSERT_TRUE(r.isValid());
    EXPECT_FALSE(r.hasECI());
    EXPECT_EQ(testing::bytesOf(r), "\\000007\xE0");
}

TEST(Aztec, Runes) {
    auto r = EncodeZPL(" 65 ", {.ECI = true, .Value = 300, .Menu = true, .Count = 5, .ID = "a b"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Rows, EncodeRune(65)->Rows);
    EXPECT_EQ(EncodeZPL("+7", {.Value = 300})->Rows, EncodeRune(7)->Rows);
    EXPECT_EQ(EncodeZPL("\t0\n", {.Value = 300})->Rows, EncodeRune(0)->Rows);
}

}  // namespace
}  // namespace zpl::barcode::aztec

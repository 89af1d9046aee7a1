#include "zpl/internal/barcode/qr/qr.h"

#include <gtest/gtest.h>

#include <map>

#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::qr {
namespace {

namespace tu = testutil;

std::string hexOf(std::span<const uint8_t> b) {
    std::string s;
    for (uint8_t v : b) s += base::format("%02X", int{v});
    return s;
}

std::string bitsOf(const bitBuf& b) {
    std::string s;
    for (int64_t i = 0; i < b.len; ++i) s += ((b.bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

std::vector<Segment> text(std::string_view s) { return {Segment{ModeAuto, std::string(s)}}; }

// The symbol at 3 dots a module with a quiet zone of 4 modules, read by zxing-cpp as QR only.
ZXing::Result decode(const Matrix& m) {
    return tu::decode(tu::greyOf(raster::Matrix(m, 3, 3), 12), ZXing::BarcodeFormat::QRCode);
}

using tu::bytesOf;

TEST(Tables, Model2BlocksMatchTheStandard) {
    const auto rows = tu::readTable("qr_model2_ec_blocks.txt");
    ASSERT_EQ(rows.size(), 160u);
    const std::map<std::string, ECLevel> levels = {{"L", LevelL}, {"M", LevelM}, {"Q", LevelQ}, {"H", LevelH}};
    for (const auto& r : rows) {
        const int64_t v = std::stoll(r[0]);
        const ECLevel l = levels.at(r[1]);
        const auto b = blockLayout(2, v, l);
        EXPECT_EQ(b.ecPerBlock, std::stoll(r[2])) << r[0] << r[1];
        EXPECT_EQ(b.blocks, std::stoll(r[3])) << r[0] << r[1];
        EXPECT_EQ(dataCodewords(2, v, l), std::stoll(r[4])) << r[0] << r[1];
        EXPECT_EQ(totalCodewords(2, v), std::stoll(r[5])) << r[0] << r[1];
        // The two groups of the standard are the encoder's split of D codewords over B blocks.
        const int64_t d = dataCodewords(2, v, l);
        EXPECT_EQ(b.blocks - d % b.blocks, std::stoll(r[6])) << r[0] << r[1];
        EXPECT_EQ(d / b.blocks, std::stoll(r[7])) << r[0] << r[1];
        EXPECT_EQ(d % b.blocks, std::stoll(r[8])) << r[0] << r[1];
    }
}

TEST(Tables, AlignmentPositions) {
    const std::map<int64_t, std::vector<int64_t>> want = {
        {1, {}},
        {2, {6, 18}},
        {7, {6, 22, 38}},
        {32, {6, 34, 60, 86, 112, 138}},
        {40, {6, 30, 58, 86, 114, 142, 170}},
    };
    for (const auto& [v, pos] : want) EXPECT_EQ(alignmentPositions(v), pos) << v;
}

TEST(Matrix, FormatAndVersionWords) {
    EXPECT_EQ(formatWord(LevelM, 5, 2), 0x40CEu);
    EXPECT_EQ(formatWord(LevelM, 5, 1), 0x3CF9u);
    EXPECT_EQ(formatWord(LevelL, 0, 2), 0x77C4u);
    EXPECT_EQ(formatWord(LevelH, 7, 2), 0x083Bu);
    EXPECT_EQ(versionWord(7), 0x07C94u);
    EXPECT_EQ(versionWord(40), 0x28C69u);
}

TEST(ReedSolomon, StandardExamples) {
    // 01234567 at 1-M, and HELLO WORLD at 1-M.
    const std::vector<uint8_t> digits = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                         0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
    EXPECT_EQ(hexOf(rsEncode(digits, 10)), "A524D4C1ED36C7872C55");
    const std::vector<uint8_t> hello = {0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D,
                                        0x43, 0x40, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
    EXPECT_EQ(hexOf(rsEncode(hello, 10)), "C4232777EBD7E7E25D17");
    EXPECT_EQ(gfMul(0, 7), 0);
    EXPECT_EQ(gfMul(2, 0x80), 0x1D);
    EXPECT_EQ(rsGenerator(2), (std::vector<uint8_t>{1, 3, 2}));
}

TEST(Bits, StreamsAndCodewords) {
    // The stream and the data codewords of 01234567 at 1-M are the standard's own example.
    auto b = buildBits(text("01234567"), 2, 1, {});
    ASSERT_TRUE(b);
    EXPECT_EQ(bitsOf(*b), "00010000001000000000110001010110011000011");
    EXPECT_EQ(hexOf(finishBits(*b, 128)), "10200C566180EC11EC11EC11EC11EC11");

    struct Case {
        std::string name;
        std::vector<Segment> segs;
        Options opt;
        int64_t model, version;
        int64_t bits;
    };
    const Case cases[] = {
        {"HELLO WORLD is one alphanumeric segment", text("HELLO WORLD"), {}, 2, 1, 13 + 61},
        {"a Model 1 stream has four more bits", text("HELLO WORLD"), {.Model = 1}, 1, 1, 4 + 13 + 61},
        {"300 bytes take two headers at version 1", {Segment{ModeByte, std::string(300, 'a')}}, {}, 2, 1,
         2 * 12 + 300 * 8},
        {"...and one at version 10", {Segment{ModeByte, std::string(300, 'a')}}, {}, 2, 10, 20 + 300 * 8},
        {"structured append header", text("1"), {.StructuredAppend = StructuredAppend{1, 2, 0x0A}}, 2, 1, 20 + 18},
        {"ECI of one byte", text("1"), {.ECI = 127}, 2, 1, 12 + 18},
        {"ECI of two bytes", text("1"), {.ECI = 128}, 2, 1, 20 + 18},
        {"ECI of three bytes", text("1"), {.ECI = 16384}, 2, 1, 28 + 18},
        {"FNC1 first", text("1"), {.GS1 = true}, 2, 1, 4 + 18},
        {"Kanji pair", text("\x93\x5F"), {}, 2, 1, 4 + 8 + 13},
        {"Kanji off: two bytes", text("\x93\x5F"), {.NoKanji = true}, 2, 1, 4 + 8 + 16},
    };
    for (const auto& c : cases) {
        auto got = buildBits(c.segs, c.model, c.version, c.opt);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->len, c.bits) << c.name;
    }

    // Headers in their order: structured append (3, position-1, total-1, parity), ECI, FNC1.
    auto sa = buildBits(text("1"), 2, 1, {.StructuredAppend = StructuredAppend{3, 4, 0xA5}, .ECI = 0x4000, .GS1 = true});
    ASSERT_TRUE(sa);
    EXPECT_EQ(bitsOf(*sa).substr(0, 20 + 28 + 4),
              "0011" "0010" "0011" "10100101" "0111" "110000000100000000000000" "0101");
    auto kanji = buildBits(text("\x93\x5F"), 2, 1, {});
    ASSERT_TRUE(kanji);
    EXPECT_EQ(bitsOf(*kanji), "1000" "00000001" "0110110011111");  // 3487
}

TEST(Bits, PadsAlternate) {
    bitBuf b;
    b.put(0b101, 3);
    EXPECT_EQ(hexOf(finishBits(b, 40)), "A0EC11EC11");
    bitBuf full;
    full.put(0xFFFF, 14);  // two bits short of the capacity: a terminator of two bits
    EXPECT_EQ(hexOf(finishBits(full, 16)), "FFFC");
}

TEST(Segments, CheapestSplit) {
    struct Case {
        std::string data;
        bool kanji;
        std::vector<Segment> want;
    };
    const Case cases[] = {
        {"01234567", true, {{ModeNumeric, "01234567"}}},
        {"0123ABC", true, {{ModeAlphanumeric, "0123ABC"}}},
        {"ab12cd", true, {{ModeByte, "ab12cd"}}},
        {"a1234567890123456789", true, {{ModeByte, "a"}, {ModeNumeric, "1234567890123456789"}}},
        {"HELLO world", true, {{ModeAlphanumeric, "HELLO "}, {ModeByte, "world"}}},
        {"\x93\x5F", true, {{ModeKanji, "\x93\x5F"}}},
        {"\x93\x5F", false, {{ModeByte, "\x93\x5F"}}},
        {"", true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(autoSegments(c.data, 1, c.kanji), c.want) << c.data;
}

TEST(Encode, Errors) {
    struct Case {
        std::string name;
        std::vector<Segment> segs;
        Options opt;
        std::string want;
    };
    const std::string p = "barcode: invalid data: qr: ";
    const Case cases[] = {
        {"model", text("1"), {.Model = 3}, "model 3"},
        {"level", text("1"), {.Level = ECLevel(4)}, "error correction level 4"},
        {"mask", text("1"), {.FixedMask = true, .Mask = 8}, "mask 8"},
        {"Model 1 ECI", text("1"), {.Model = 1, .ECI = 3}, "ECI is not supported by Model 1"},
        {"version 41", text("1"), {.Version = 41}, "version 41"},
        {"Model 1 version 15", text("1"), {.Model = 1, .Version = 15}, "version 15"},
        {"ECI", text("1"), {.ECI = 1000000}, "ECI 1000000"},
        {"structured append 1 of 1", text("1"), {.StructuredAppend = StructuredAppend{1, 1, 0}}, "structured append 1 of 1"},
        {"structured append 3 of 2", text("1"), {.StructuredAppend = StructuredAppend{3, 2, 0}}, "structured append 3 of 2"},
        {"numeric", {{ModeNumeric, "12a"}}, {}, "non-digit 'a' in numeric segment"},
        {"alphanumeric", {{ModeAlphanumeric, "Ab"}}, {}, "character 'b' not allowed in alphanumeric segment"},
        {"Kanji odd", {{ModeKanji, "\x93\x5F\x93"}}, {}, "Kanji segment has an odd byte count"},
        {"Kanji pair", {{ModeKanji, "\x93\x7F"}}, {}, "invalid Shift-JIS Kanji 937F"},
        {"Kanji range", {{ModeKanji, "\xA0\x40"}}, {}, "invalid Shift-JIS Kanji A040"},
        {"mode", {{7, "1"}}, {}, "unknown mode 7"},
        {"no data", {{ModeByte, ""}}, {}, "no data"},
        {"no segments", {}, {}, "no data"},
        {"1-M holds 128 bits", {{ModeByte, std::string(15, 'a')}}, {.Level = LevelM, .Version = 1},
         "data too long for QR Model 2 version 1-M (132 bits, capacity 128)"},
        {"40-H", {{ModeByte, std::string(3000, 'a')}}, {.Level = LevelH},
         "data too long for QR Model 2 version 40-H (24020 bits, capacity 10208)"},
        {"Model 1 14-H", {{ModeByte, std::string(300, 'a')}}, {.Model = 1, .Level = LevelH},
         "data too long for QR Model 1 version 14-H (2424 bits, capacity 1680)"},
        {"Model 1 14-L", {{ModeByte, std::string(500, 'a')}}, {.Model = 1, .Level = LevelL},
         "data too long for QR Model 1 version 14-L (4024 bits, capacity 3912)"},
        // A megabyte is refused after one segmentation, with the bits it would take.
        {"a megabyte", text(std::string(1 << 20, 'a')), {},
         "data too long for QR Model 2 version 40-L (8388948 bits, capacity 23648)"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.segs, c.opt);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), p + c.want) << c.name;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData)) << c.name;
    }
    EXPECT_EQ(String(LevelQ), "Q");
    EXPECT_EQ(String(ECLevel(9)), "ECLevel(9)");
}

TEST(Encode, OddKanjiNeverReachesALoop) {
    bitBuf b;
    auto st = writeSegment(b, ModeKanji, "\x93\x5F\x93", 1);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrKind::Internal));
}

TEST(Encode, VersionStepsAtTheCapacity) {
    // 1-M holds 16 codewords: 14 bytes need 124 bits, 15 need 132.
    auto v1 = Encode({{Segment{ModeByte, std::string(14, 'a')}}}, {.Level = LevelM});
    auto v2 = Encode({{Segment{ModeByte, std::string(15, 'a')}}}, {.Level = LevelM});
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->Width(), 21);
    EXPECT_EQ(v2->Width(), 25);
}

// The most characters of one mode that fit a version and level in one segment.
int64_t capacityChars(int mode, int64_t v, ECLevel l) {
    const int64_t cap = dataCodewords(2, v, l) * 8 - 4 - charCountBits(mode, v);
    switch (mode) {
        case ModeNumeric: return cap / 10 * 3 + (cap % 10 >= 7 ? 2 : cap % 10 >= 4 ? 1 : 0);
        case ModeAlphanumeric: return cap / 11 * 2 + (cap % 11 >= 6 ? 1 : 0);
        case ModeByte: return cap / 8;
        default: return cap / 13;
    }
}

std::string fill(int mode, int64_t chars) {
    std::string s;
    const std::string_view pattern = mode == ModeNumeric ? "0123456789"
                                     : mode == ModeAlphanumeric ? "ABC $%*+-./:XYZ"
                                     : mode == ModeByte ? "abcdefghijklmnopqrstuvwxyz"
                                                        : "\x93\x5F\x88\x9F\xE0\x40\x98\x9E";
    const size_t per = mode == ModeKanji ? 2 : 1;
    for (int64_t i = 0; i < chars; ++i) s += pattern.substr((i * per) % pattern.size(), per);
    return s;
}

TEST(Encode, EveryVersionAndLevelDecodes) {
    // Byte data at the exact capacity of every version and level, automatic version: the symbol
    // is that version's size and reads back whole; one more byte needs the next version.
    for (int64_t v = 1; v <= 40; ++v) {
        for (ECLevel l : {LevelL, LevelM, LevelQ, LevelH}) {
            const std::string data = fill(ModeByte, capacityChars(ModeByte, v, l));
            auto m = Encode(text(data), {.Level = l});
            ASSERT_TRUE(m) << v << String(l) << ": " << m.error().message();
            ASSERT_EQ(m->Width(), 4 * v + 17) << v << String(l);
            ASSERT_EQ(m->Height(), 4 * v + 17) << v << String(l);
            const auto r = decode(*m);
            EXPECT_TRUE(r.isValid()) << v << String(l);
            EXPECT_EQ(r.text(), data) << v << String(l);
            EXPECT_EQ(r.ecLevel(), String(l)) << v << String(l);
            if (v < 40) {
                auto bigger = fit(text(data + "a"), 2, 40, {.Level = l});
                ASSERT_TRUE(bigger) << v << String(l);
                EXPECT_EQ(bigger->version, v + 1) << v << String(l);
            }
        }
    }
}

TEST(Encode, EveryModeDecodesAtItsCapacity) {
    // Numeric, alphanumeric and Kanji at the exact capacity of every version, the level turning
    // with the version; automatic segmentation finds the one mode, a manual segment says it.
    const ECLevel levels[] = {LevelL, LevelM, LevelQ, LevelH};
    for (int mode : {ModeNumeric, ModeAlphanumeric, ModeKanji}) {
        for (int64_t v = 1; v <= 40; ++v) {
            const ECLevel l = levels[v % 4];
            const std::string data = fill(mode, capacityChars(mode, v, l));
            const std::vector<Segment> one = {{mode, data}};
            auto manual = Encode(one, {.Level = l});
            ASSERT_TRUE(manual) << mode << " " << v;
            ASSERT_EQ(manual->Width(), 4 * v + 17) << mode << " " << v;
            // Automatic segmentation finds the one mode: the same stream, so the same symbol.
            auto automatic = buildBits(text(data), 2, v, {}), given = buildBits(one, 2, v, {});
            ASSERT_TRUE(automatic && given) << mode << " " << v;
            EXPECT_EQ(bitsOf(*automatic), bitsOf(*given)) << mode << " " << v;
            const auto r = decode(*manual);
            EXPECT_TRUE(r.isValid()) << mode << " " << v;
            EXPECT_EQ(bytesOf(r), data) << mode << " " << v;
        }
    }
}

TEST(Encode, MixedSegmentsAndStructuredAppend) {
    const std::vector<Segment> segs = {{ModeNumeric, "0123"}, {ModeAlphanumeric, "ABC"}, {ModeByte, "a,b"},
                                       {ModeKanji, "\x93\x5F"}, {ModeAuto, "HELLO 123456789 world"}};
    auto m = Encode(segs, {.Level = LevelQ, .StructuredAppend = StructuredAppend{2, 3, 0x5A}});
    ASSERT_TRUE(m);
    const auto r = decode(*m);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(bytesOf(r), "0123ABCa,b\x93\x5FHELLO 123456789 world");
    EXPECT_EQ(r.sequenceIndex(), 1);
    EXPECT_EQ(r.sequenceSize(), 3);

    // Fixed versions and masks are kept; every mask decodes.
    for (int64_t mask = 0; mask < 8; ++mask) {
        auto fixed = Encode(text("MASK"), {.Level = LevelH, .Version = 3, .FixedMask = true, .Mask = mask});
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->Width(), 29);
        EXPECT_EQ(decode(*fixed).text(), "MASK") << mask;
    }
    // ECI and FNC1 headers read back.
    auto eci = Encode(text("\xC3\xA9t\xC3\xA9"), {.ECI = 26});
    ASSERT_TRUE(eci);
    EXPECT_EQ(decode(*eci).text(), "\xC3\xA9t\xC3\xA9");
    auto gs1 = Encode(text("0101234567890128"), {.GS1 = true});
    ASSERT_TRUE(gs1);
    EXPECT_EQ(decode(*gs1).symbologyIdentifier(), "]Q3");
}

// The modules of a symbol as rows of '#' and '.'.
std::vector<std::string> picture(const Matrix& m) {
    std::vector<std::string> out;
    for (const auto& row : m.Rows) {
        std::string s;
        for (bool b : row) s += b ? '#' : '.';
        out.push_back(s);
    }
    return out;
}

TEST(Matrix, PenaltyRules) {
    struct Case {
        std::string line;
        int64_t want;
    };
    const Case lines[] = {
        {"0101010101", 0},
        {"1111101010", 3},
        {"0000000101", 5},
        {"10111010000", 40},  // finder look-alike with light modules after it
        {"00001011101", 40},  // ...before it, the line ending right after
        {"1011101", 40},      // outside the line counts as light
        {"110111011", 0},     // dark on both sides
        {"000010111010000", 40},
        {"110111010000", 40},      // a longer dark run before, light after
        {"000010111011", 40},      // light before, a longer dark run after
        {"0001011101000", 40},     // the line's start stands in for a light module
        {"10111010001011101", 80}, // two occurrences
    };
    for (const auto& c : lines) {
        std::vector<uint8_t> v;
        for (char ch : c.line) v.push_back(ch == '1');
        EXPECT_EQ(linePenalty(v), c.want) << c.line;
    }
    // Against the rule written module by module, on random lines of every symbol width.
    auto reference = [](const std::vector<uint8_t>& l) {
        const auto len = static_cast<int64_t>(l.size());
        auto at = [&](int64_t i) { return i >= 0 && i < len && l[static_cast<size_t>(i)]; };
        int64_t score = 0;
        for (int64_t i = 0; i < len;) {
            int64_t j = i;
            while (j < len && l[static_cast<size_t>(j)] == l[static_cast<size_t>(i)]) ++j;
            if (j - i >= 5) score += 3 + (j - i - 5);
            i = j;
        }
        for (int64_t j = 0; j + 7 <= len; ++j) {
            const bool look = at(j) && !at(j + 1) && at(j + 2) && at(j + 3) && at(j + 4) && !at(j + 5) && at(j + 6);
            const bool before = !at(j - 1) && !at(j - 2) && !at(j - 3) && !at(j - 4);
            const bool after = !at(j + 7) && !at(j + 8) && !at(j + 9) && !at(j + 10);
            if (look && (before || after)) score += 40;
        }
        return score;
    };
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        seed = seed * 1103515245 + 12345;
        const size_t len = 1 + (seed >> 16) % 177;
        std::vector<uint8_t> l(len);
        for (auto& m : l) {
            seed = seed * 1103515245 + 12345;
            m = ((seed >> 16) % 5) < 2;  // uneven, so long runs and look-alikes both occur
        }
        ASSERT_EQ(linePenalty(l), reference(l)) << round;
    }

    // A 25 x 25 grid whose top 10 rows are dark (250 modules, 40%): rows score 25 x 23, columns
    // 25 x (8 + 13), the one-colour squares 552 x 3, and the dark share 10 (k = 1), not 20.
    std::vector<uint8_t> grid(625, 0);
    for (size_t i = 0; i < 250; ++i) grid[i] = 1;
    EXPECT_EQ(penalty(grid, 25), 25 * 23 + 25 * 21 + 552 * 3 + 10);
}

TEST(Matrix, Model2Structure) {
    // Version 1: 208 data modules, every one carrying a bit; version 2 has 7 remainder modules.
    // All-dark and all-light codewords under one fixed mask differ exactly on the data bits.
    for (int64_t v : {1, 2, 7}) {
        const auto total = static_cast<size_t>(totalCodewords(2, v));
        const auto zero = buildMatrix(std::vector<uint8_t>(total, 0), 2, v, LevelM, true, 0);
        const auto ones = buildMatrix(std::vector<uint8_t>(total, 0xFF), 2, v, LevelM, true, 0);
        int64_t differ = 0;
        for (size_t y = 0; y < zero.Rows.size(); ++y)
            for (size_t x = 0; x < zero.Rows.size(); ++x) differ += zero.Rows[y][x] != ones.Rows[y][x];
        EXPECT_EQ(differ, static_cast<int64_t>(total) * 8) << v;
    }
    // The version information of version 7 sits in both corners; bit 0 at (n-11, 0) and (0, n-11).
    const auto m7 = buildMatrix(std::vector<uint8_t>(196, 0), 2, 7, LevelM, true, 0);
    const int64_t n = 45;
    for (int64_t j = 0; j < 18; ++j) {
        const bool want = (0x07C94 >> j) & 1;
        EXPECT_EQ(m7.Rows[j / 3][n - 11 + j % 3], want) << j;
        EXPECT_EQ(m7.Rows[n - 11 + j % 3][j / 3], want) << j;
    }
}

// The format bits of the first copy, bit 0 first, as drawn.
uint32_t readFormat(const Matrix& m) {
    auto at = [&](int64_t x, int64_t y) { return static_cast<uint32_t>(m.Rows[y][x]); };
    uint32_t w = 0;
    for (int i = 0; i <= 5; ++i) w |= at(8, i) << i;
    w |= at(8, 7) << 6 | at(8, 8) << 7 | at(7, 8) << 8;
    for (int i = 9; i < 15; ++i) w |= at(14 - i, 8) << i;
    return w;
}

TEST(Matrix, Model1Structure) {
    // 01234567 at Q: version 1, 21 x 21, no alignment pattern, the dark corner with three light
    // neighbours, the format word under the Model 1 mask.
    auto m = Encode(text("01234567"), {.Model = 1, .Level = LevelQ});
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Width(), 21);
    EXPECT_TRUE(m->Rows[20][20]);
    EXPECT_FALSE(m->Rows[20][19]);
    EXPECT_FALSE(m->Rows[19][20]);
    EXPECT_FALSE(m->Rows[19][19]);
    const uint32_t f = readFormat(*m);
    bool matched = false;
    for (int64_t mask = 0; mask < 8; ++mask) matched |= f == formatWord(LevelQ, mask, 1);
    EXPECT_TRUE(matched) << std::hex << f;

    auto fixed = buildMatrix(std::vector<uint8_t>(26, 0), 1, 1, LevelM, true, 5);
    EXPECT_EQ(readFormat(fixed), 0x3CF9u);

    // Every version: the extension patterns (V/2 on each edge, from rows and columns n-9 to n-12
    // on), and every module that is not a function module carries exactly one codeword bit: the
    // total codewords times 8, less the four bits under the corner.
    for (int64_t v = 1; v <= 14; ++v) {
        const int64_t n = 4 * v + 17;
        const auto total = static_cast<size_t>(totalCodewords(1, v));
        const auto zero = buildMatrix(std::vector<uint8_t>(total, 0), 1, v, LevelM, true, 0);
        const auto ones = buildMatrix(std::vector<uint8_t>(total, 0xFF), 1, v, LevelM, true, 0);
        int64_t differ = 0;
        for (int64_t y = 0; y < n; ++y)
            for (int64_t x = 0; x < n; ++x) differ += zero.Rows[y][x] != ones.Rows[y][x];
        const int64_t functions = 3 * 64 + 2 * (n - 16) + 15 + 16 + 4 + 2 * 8 * (v / 2);
        EXPECT_EQ(differ, static_cast<int64_t>(total) * 8 - 4) << v;
        EXPECT_EQ(differ, n * n - functions) << v;

        int64_t right = 0, bottom = 0;
        for (int64_t j = 2; j <= v; j += 2) {
            const int64_t top = n - 1 - 4 * j;
            bool r = true, b = true;
            for (const auto* g : {&zero, &ones}) {
                for (int64_t d = 0; d < 4; ++d) {
                    r = r && g->Rows[top - d][n - 1] && !g->Rows[top - d][n - 2];
                    b = b && g->Rows[n - 1][top - d] && !g->Rows[n - 2][top - d];
                }
            }
            right += r;
            bottom += b;
        }
        EXPECT_EQ(right, v / 2) << v;
        EXPECT_EQ(bottom, v / 2) << v;
        // No alignment pattern: with version 2's centre (18, 18) the 5 x 5 ring would be fixed.
        if (v >= 2) {
            EXPECT_NE(zero.Rows[18][18], ones.Rows[18][18]) << v;
        }
    }

    // Version 2 by name: right edge rows 13-16 (column 24 dark, 23 light), bottom edge the same.
    const auto v2 = picture(buildMatrix(std::vector<uint8_t>(46, 0), 1, 2, LevelM, true, 0));
    for (int y = 13; y <= 16; ++y) {
        EXPECT_EQ(v2[y].substr(23, 2), ".#") << y;
        EXPECT_EQ(v2[24][y], '#') << y;
        EXPECT_EQ(v2[23][y], '.') << y;
    }

    // Model 1 version 13 ends with two zero codewords after the check codewords.
    const std::vector<uint8_t> data(static_cast<size_t>(dataCodewords(1, 13, LevelL)), 0x5A);
    const auto all = addECC(data, 1, 13, LevelL);
    ASSERT_EQ(all.size(), 542u);
    EXPECT_EQ(all[540], 0);
    EXPECT_EQ(all[541], 0);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 144), std::vector<uint8_t>(data.begin(), data.begin() + 144));
}

TEST(Interleave, ShortBlocksFirst) {
    // 5-Q: 2 blocks of 15 and 2 of 16 data codewords, 18 check codewords each.
    std::vector<uint8_t> data(62);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    const auto all = addECC(data, 2, 5, LevelQ);
    ASSERT_EQ(all.size(), 134u);
    EXPECT_EQ(hexOf(std::span(all).first(8)), "000F1E2E01101F2F");
    EXPECT_EQ(hexOf(std::span(all).subspan(60, 2)), "2D3D");  // the long blocks' last codewords
    const auto ec0 = rsEncode(std::span(data).first(15), 18);
    const auto ec3 = rsEncode(std::span(data).subspan(46, 16), 18);
    EXPECT_EQ(all[62], ec0[0]);
    EXPECT_EQ(all[65], ec3[0]);
    EXPECT_EQ(all[133], ec3[17]);
}

}  // namespace
}  // namespace zpl::barcode::qr

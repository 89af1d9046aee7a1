// The encodation on its own: the steps the plan takes, the codewords they write, the unlatch the
// size choice may drop, and the randomised pads of a finished stream.
#include <gtest/gtest.h>

#include <string>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace zpl::barcode::datamatrix {
namespace {

std::vector<item> bytes(std::string_view s) {
    std::vector<item> out;
    for (unsigned char c : s) out.push_back(item{itemKind::Data, c});
    return out;
}

stream encodeAll(const std::vector<item>& items) {
    stream s;
    encodeItems(s, items);
    return s;
}

TEST(Encodation, CodewordsOfEachMode) {
    const item fnc1{itemKind::FNC1, 0}, reader{itemKind::ReaderProgramming, 0};
    struct Case {
        std::string name;
        std::vector<item> items;
        std::vector<int> want;
        int lastUnlatch = -1;
    };
    const Case cases[] = {
        {"digit pairs", bytes("123456"), {142, 164, 186}},
        // An odd digit count puts the single digit first: at equal cost the final pair wins.
        {"odd digits", bytes("1234567"), {50, 153, 175, 197}},
        {"C40 ties go to ASCII", bytes("ABCDEF"), {66, 67, 68, 69, 70, 71}},
        {"C40 with unlatch", bytes("ABCDEFGHI"), {230, 89, 233, 109, 36, 128, 95, 254}, 7},
        {"C40 then ASCII", bytes("ABCDEFGHIJ"), {230, 89, 233, 109, 36, 128, 95, 254, 75}, 7},
        {"EDIFACT beats C40 on a tie", bytes("ABCDEFGHIJK"), {240, 4, 32, 196, 20, 97, 200, 36, 162, 223}},
        {"EDIFACT with space", bytes("HELLO WORLD"), {240, 32, 83, 12, 62, 5, 207, 72, 193, 31}},
        {"Text", bytes("abcdefghi"), {239, 89, 233, 109, 36, 128, 95, 254}, 7},
        {"X12", bytes("*>*>*>*>*"), {238, 6, 146, 12, 171, 6, 146, 254}, 7},
        {"upper shift", bytes("\xC8"), {235, 73}},
        {"Base256 wins the tie", bytes("\xC8\xC8"), {231, 2, 200, 200}},
        {"ECI 26", {item{itemKind::ECI, 26}}, {241, 27}},
        {"ECI 999", {item{itemKind::ECI, 999}}, {241, 131, 111}},
        {"ECI 20000", {item{itemKind::ECI, 20000}}, {241, 192, 15, 62}},
        {"FNC1 and reader programming in ASCII", {fnc1, reader}, {232, 234}},
        {"C40 partial unit pads with shift 1", bytes("AB"), {66, 67}},
        {"Text partial end", bytes("abcdefgh"), {239, 89, 233, 109, 36, 128, 73, 254}, 7},
        // The EDIFACT end relaxed from position 5 ties the C40 partial end from 6 and wins.
        {"EDIFACT after one ASCII", bytes("ABCDEFGH"), {66, 240, 8, 49, 5, 24, 114, 31}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        const stream s = encodeAll(c.items);
        EXPECT_EQ(s.codewords, c.want) << c.name;
        EXPECT_EQ(s.lastUnlatch, c.lastUnlatch) << c.name;
        EXPECT_EQ(s.randomise.size(), s.codewords.size()) << c.name;
    }
}

TEST(Encodation, Base256RunsAtTheLengthFieldBoundary) {
    // A run of bytes from upper ASCII between two letters: the run takes the last letter as well
    // while that costs no more than coding it alone, which stops where the run would pass 249
    // bytes and need a second length codeword. A non-data item ends one run and starts another.
    auto run = [](int n, int v) { return std::vector<int>(static_cast<size_t>(n), v); };
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const item fnc1{itemKind::FNC1, 0};
    struct Case {
        std::vector<item> items;
        std::vector<int> want;
    };
    std::vector<item> split = bytes(std::string(300, '\xC8'));
    split.push_back(fnc1);
    for (const item& it : bytes(std::string(300, '\xC8'))) split.push_back(it);
    const Case cases[] = {
        {bytes("A" + std::string(248, '\xC8') + "A"), join({{66, 231, 249}, run(248, 200), {65}})},
        {bytes("A" + std::string(249, '\xC8') + "A"), join({{66, 231, 249}, run(249, 200), {66}})},
        // Past 249 the second length codeword costs the same wherever the run starts: the
        // earliest start, the first letter, wins.
        {bytes("A" + std::string(250, '\xC8') + "A"), join({{231, 250, 2, 65}, run(250, 200), {65}})},
        {split, join({{231, 250, 50}, run(300, 200), {232, 231, 250, 50}, run(300, 200)})},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeAll(c.items).codewords, c.want) << c.items.size();
}

TEST(Encodation, Base256RunsAreRandomisedAfterTheirLatch) {
    const stream two = encodeAll(bytes("\xC8\xC8"));
    EXPECT_EQ(two.randomise, (std::vector<bool>{false, true, true, true}));

    // 250 bytes need the two-codeword length field.
    const stream long250 = encodeAll(bytes(std::string(250, '\xC8')));
    ASSERT_GE(long250.codewords.size(), 3u);
    EXPECT_EQ(std::vector<int>(long250.codewords.begin(), long250.codewords.begin() + 3), (std::vector<int>{231, 250, 0}));
    EXPECT_EQ(long250.codewords.size(), 253u);

    // Past 1750 bytes the first length codeword leaves a byte: it is held whole, never cut.
    const stream huge = encodeAll(bytes(std::string(1800, '\xC8')));
    ASSERT_GE(huge.codewords.size(), 3u);
    EXPECT_EQ(huge.codewords[1], 1800 / 250 + 249);
    EXPECT_GT(huge.codewords[1], 255);

    // FNC1 breaks a run: two runs, one FNC1 between.
    const stream broken = encodeAll({item{itemKind::Data, 200}, item{itemKind::Data, 201}, item{itemKind::FNC1, 0},
                                     item{itemKind::Data, 202}, item{itemKind::Data, 203}});
    EXPECT_EQ(broken.codewords, (std::vector<int>{231, 2, 200, 201, 232, 231, 2, 202, 203}));
}

TEST(Encodation, PlanWalksFromASCIIToASCII) {
    const auto items = bytes("ABCDEFGHIJ");
    const auto steps = plan(items);
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps.front(), (edge{0, 0, 2, 0, 1}));  // latch to C40
    EXPECT_EQ(steps[4], (edge{9, 1, 3, 0, 0}));       // unlatch after three whole units
    EXPECT_EQ(steps.back(), (edge{9, 0, 0, 1, 0}));   // J in ASCII
    int at = 0;
    for (const auto& e : steps) {
        EXPECT_EQ(e.pos, at);
        at += e.n;
    }
    EXPECT_EQ(at, 10);
}

TEST(Stream, DropAndFit) {
    stream s = encodeAll(bytes("ABCDEFGHIJ"));
    EXPECT_TRUE(s.canDrop(8));
    EXPECT_TRUE(s.fits(8));
    EXPECT_FALSE(s.fits(7));
    s.drop();
    EXPECT_EQ(s.codewords, (std::vector<int>{230, 89, 233, 109, 36, 128, 95, 75}));
    EXPECT_EQ(s.lastUnlatch, -1);

    // The unlatch may only be dropped before one plain ASCII codeword.
    stream after = encodeAll(bytes("ABCDEFGHI"));
    after.add({130});  // a digit pair, not a single character
    EXPECT_FALSE(after.canDrop(8));
    stream last = encodeAll(bytes("ABCDEFGHI"));
    EXPECT_TRUE(last.canDrop(7));
    EXPECT_FALSE(last.canDrop(6));
    stream b256;
    b256.codewords = {254, 5};
    b256.randomise = {false, true};
    b256.lastUnlatch = 0;
    EXPECT_FALSE(b256.canDrop(1));
}

TEST(Stream, FinishPadsAndRandomises) {
    EXPECT_EQ(stream{}.finish(3), (std::vector<uint8_t>{129, 175, 70}));
    const stream two = encodeAll(bytes("\xC8\xC8"));
    EXPECT_EQ(two.finish(5), (std::vector<uint8_t>{231, 46, 137, 31, 129}));
    const stream a = encodeAll(bytes("ABCDEFGHIJK"));
    EXPECT_EQ(a.finish(12), (std::vector<uint8_t>{240, 4, 32, 196, 20, 97, 200, 36, 162, 223, 129, 147}));
}

}  // namespace
}  // namespace zpl::barcode::datamatrix

/*
 * Checks how parameters are cut, read and bounded. Most cases wrap one string as a one-element
 * list and compare an accessor's result with a table, using a default that shows when reading
 * failed. Others build the parameters from a lexer command, to check the cutting and that copies
 * stay valid once the command's bytes are gone.
 */
#include "zpl/internal/engine/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace zpl::engine {
namespace {

// The string goes in as a ready-made list, so nothing is cut: "1,5" stays one parameter.
params oneParam(std::string s) { return params(std::vector<std::string>{std::move(s)}); }

TEST(Params, Int) {
    struct Case {
        std::string in;
        int64_t want;
    };
    // A wanted -1 means that the default was taken. The last literal is in two pieces because a
    // hex escape would otherwise swallow the 8; it shows that a no-break space is trimmed too.
    const Case cases[] = {
        {" 42 ", 42},   {"12abc", 12}, {"-5", -5},  {"+7", 7},   {"3.9", 3},   {"4 2", 4},
        {"abc", -1},    {"", -1},      {"-", -1},   {"+", -1},   {".5", -1},   {"--3", -1},
        {"99999999999999999999", -1},  {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", -1}, {"\xC2\xA0" "8", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(oneParam(c.in).intAt(0, -1), c.want) << c.in;
    params three(std::vector<std::string>{"1", "", "3"});
    EXPECT_EQ(three.intAt(5, 9), 9);
    EXPECT_EQ(three.intAt(1, 7), 7);
    EXPECT_FALSE(three.has(1));
    // The parameter is 3, which the range raises to 5.
    EXPECT_EQ(three.intAt(2, 0, {5, 10}), 5);
}

TEST(Params, Float) {
    const double def = -1;
    struct Case {
        std::string in;
        double want;
    };
    // Unlike intAt, trailing text fails the whole value: "2.5x" gives the default where "12abc"
    // gave 12.
    const Case cases[] = {
        {" 2.5 ", 2.5}, {"2.5x", def},    {"1e3", 1000}, {"1e999", def}, {"-1e999", def},
        {"1e-999", 0},  {"nan", def},     {"NaN", def},  {"-nan", def},  {".5", 0.5},
        {"5.", 5},      {"+3", 3},        {"e3", def},   {"1e", def},    {"0x1.8p1", 3},
        {"0x1p-2", 0.25}, {"0x10", def},  {"0xp1", def}, {"", def},      {".", def},
        {"1,5", def},   {"1 5", def},
    };
    for (const auto& c : cases) EXPECT_EQ(oneParam(c.in).floatAt(0, def), c.want) << c.in;
    EXPECT_EQ(oneParam("inf").floatAt(0, def), std::numeric_limits<double>::infinity());
    EXPECT_EQ(oneParam("-Infinity").floatAt(0, def), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(oneParam("1.5").floatAt(0, 3.0, {2.0, 3.0}), 2.0);
    // The comparison is with 0, because underflow to zero would also count as a successful
    // reading.
    EXPECT_GT(oneParam("1e-310").floatAt(0, def), 0.0);  // a subnormal is kept
}

TEST(Params, CharYesHas) {
    EXPECT_EQ(oneParam(" n").charAt(0, 'X'), 'N');
    EXPECT_EQ(oneParam("").charAt(0, 'X'), 'X');
    EXPECT_EQ(oneParam("ab").charAt(0, 'X'), 'A');
    EXPECT_EQ(oneParam("\xE9").charAt(0, 'X'), 0xE9);
    struct Case {
        std::string in;
        bool want;
    };
    // With true as the default, only an N can give false, so "x" and the blank come out true.
    const Case yes[] = {{"N", false}, {"n", false}, {"x", true}, {"y", true}, {"", true}, {" Y ", true}};
    for (const auto& c : yes) EXPECT_EQ(oneParam(c.in).yes(0, true), c.want) << c.in;
    EXPECT_FALSE(oneParam("N").yes(3, false));
    EXPECT_FALSE(oneParam("  ").has(0));
    EXPECT_TRUE(oneParam(" 0 ").has(0));
    EXPECT_EQ(oneParam(" 0 ").raw(0), " 0 ");
    EXPECT_EQ(oneParam(" 0 ").str(0), "0");
}

TEST(Params, FromCommand) {
    lexer::Command c;
    c.Params = "10,,30";
    params p(c);
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(p.intAt(0, 0), 10);
    EXPECT_EQ(p.intAt(2, 0), 30);
    EXPECT_EQ(params(lexer::Command{}).size(), 0u);
    EXPECT_EQ(p, params(std::vector<std::string>{"10", "", "30"}));
    // More parameters than are kept beside the views, and a delimiter of the job's choosing.
    lexer::Command many;
    many.Delim = ';';
    // The text ends in a delimiter, so a blank parameter follows the thirty numbers: 31 in all,
    // the last at index 30.
    for (int i = 0; i < 30; ++i) many.Params += std::to_string(i) + ";";
    const params q(many);
    ASSERT_EQ(q.size(), 31u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(q.intAt(static_cast<size_t>(i), -1), i);
    EXPECT_FALSE(q.has(30));
}

// A handler may keep its parameters after the command is gone (a field's ^B command does).
TEST(Params, CopiesOutliveTheirCommand) {
    // Both start empty, so the assignments below construct their values, one by copy and one by
    // move.
    std::optional<params> kept, moved;
    {
        auto c = std::make_unique<lexer::Command>();
        c->Params = "a long first parameter,22,33";
        const params p(*c);
        kept = p;
        moved = params(*c);
        // Overwriting the bytes before freeing them makes a leftover view show x's even if the
        // freed memory still held its old contents.
        c->Params.assign(c->Params.size(), 'x');
        c.reset();
    }
    for (const auto* p : {&*kept, &*moved}) {
        ASSERT_EQ(p->size(), 3u);
        EXPECT_EQ(p->raw(0), "a long first parameter");
        EXPECT_EQ(p->intAt(2, 0), 33);
    }
}

TEST(Params, RotationAndClamp) {
    EXPECT_EQ(parseRotation('N'), bitmap::Rotation::N);
    EXPECT_EQ(parseRotation('R'), bitmap::Rotation::R);
    EXPECT_EQ(parseRotation('I'), bitmap::Rotation::I);
    EXPECT_EQ(parseRotation('B'), bitmap::Rotation::B);
    EXPECT_FALSE(parseRotation('X'));
    // The byte is taken as it stands; upper-casing is charAt's work.
    EXPECT_FALSE(parseRotation('r'));
    EXPECT_EQ(clamp(0, 1, 10), 1);
    EXPECT_EQ(clamp(50, 1, 10), 10);
    // The bounds are crossed: 5 is raised to 10, then lowered to 3.
    EXPECT_EQ(clamp(5, 10, 3), 3);
    EXPECT_EQ(upperByte('q'), 'Q');
    EXPECT_EQ(upperByte('@'), '@');
}

}  // namespace
}  // namespace zpl::engine

/*
 * Drives whole inputs through All and compares the resulting commands with the expected keys,
 * parameters, delimiters, flags and positions; Split and trim are called directly. Two small
 * helpers flatten a command list into keys or parameters, so a table row can state a full result
 * as two parallel lists. The tables cover prefix changes, line breaks inside names and text, and
 * payloads whose length is given by a count.
 */
#include "zpl/internal/lexer/lexer.h"

#include <gtest/gtest.h>

namespace zpl::lexer {
namespace {

// Key() writes the standard prefix whatever character the job chose, so expected keys keep "^"
// even after "^CC+": the input "+FO10,10" is then listed as "^FO".
std::vector<std::string> keys(const std::vector<Command>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.Key());
    return out;
}

std::vector<std::string> params(const std::vector<Command>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.Params);
    return out;
}

TEST(Lexer, KeysAndParams) {
    using S = std::vector<std::string>;
    struct Case {
        std::string in;
        S keys, params;
    };
    // In "^GFB,4,4,1,^~\r\n^FS" the first count, 4, takes the bytes ^, ~, CR and LF as data, and
    // the tokeniser resumes at "^FS". A count that is not a number, is negative or overflows 64
    // bits makes the payload ordinary text, which ends at the next prefix. A huge count that still
    // fits takes the rest of the input.
    const Case cases[] = {
        {"^XA^FO10,20^FDHi^FS^XZ", {"^XA", "^FO", "^FD", "^FS", "^XZ"}, {"", "10,20", "Hi", "", ""}},
        {"^a0n,30,30", {"^A"}, {"0n,30,30"}},
        {"^ADN", {"^A"}, {"DN"}},
        {"^F\r\nO10,10", {"^FO"}, {"10,10"}},
        {"^FDline1\r\nline2", {"^FD"}, {"line1line2"}},
        {"^fo1,2", {"^FO"}, {"1,2"}},
        {"hello^XA", {"^XA"}, {""}},
        {"", {}, {}},
        {"no commands here", {}, {}},
        // An empty name: a prefix followed by a prefix or by the end.
        {"^^FS~", {"^", "^FS", "~"}, {"", "", ""}},
        {"^F^S", {"^F", "^S"}, {"", ""}},
        // Prefix changes.
        {"^CC+^FO1,1+FO10,10", {"^CC", "^FO"}, {"+", "10,10"}},
        {"^CC", {"^CC"}, {""}},
        {"^CC\r\n", {"^CC"}, {""}},
        {"~CT%%DGR:A", {"~CT", "~DG"}, {"%", "R:A"}},
        {"^CT^^XA", {"^CT", "^XA"}, {"^", ""}},
        {"~CC+ignored+XA", {"~CC", "^XA"}, {"+", ""}},
        // Counted payloads.
        {"^GFB,4,4,1,^~\r\n^FS", {"^GF", "^FS"}, {"B,4,4,1,^~\r\n", ""}},
        {"^GFB,10,10,1,abc", {"^GF"}, {"B,10,10,1,abc"}},
        {"^GF c , 3 ,3,1,^^^^FS", {"^GF", "^FS"}, {" c , 3 ,3,1,^^^", ""}},
        {"^GFA,2,2,1,\r\nFF", {"^GF"}, {"A,2,2,1,FF"}},
        {"^GFB,x,4,1,ab^FS", {"^GF", "^FS"}, {"B,x,4,1,ab", ""}},
        {"^GFB,4^FS", {"^GF", "^FS"}, {"B,4", ""}},
        {"^GFB,\r\n2,2,1,\r\n\r\n^FS", {"^GF", "^FS"}, {"B,2,2,1,\r\n", ""}},
        {"^GFB,-0,0,1,^FS", {"^GF", "^FS"}, {"B,-0,0,1,", ""}},
        {"^GFB,-1,0,1,x^FS", {"^GF", "^FS"}, {"B,-1,0,1,x", ""}},
        {"^GFB,99999999999999999999,0,1,x^FS", {"^GF", "^FS"}, {"B,99999999999999999999,0,1,x", ""}},
        {"^GFB,9223372036854775807,0,1,x^FS", {"^GF"}, {"B,9223372036854775807,0,1,x^FS"}},
        {"~DYR:A,B,GRF,3,1,^~^^FS", {"~DY", "^FS"}, {"R:A,B,GRF,3,1,^~^", ""}},
        {"~DYR:A,A,GRF,3,1,^~^^FS", {"~DY", "^", "~", "^", "^FS"}, {"R:A,A,GRF,3,1,", "", "", "", ""}},
        // Only a caret GF and a tilde DY carry payloads.
        {"^DYR:A,B,GRF,3,1,^~^", {"^DY", "^", "~", "^"}, {"R:A,B,GRF,3,1,", "", "", ""}},
        {"~GFB,1,1,1,^X", {"~GF", "^X"}, {"B,1,1,1,", ""}},
    };
    for (const auto& c : cases) {
        auto cs = All(c.in);
        EXPECT_EQ(keys(cs), c.keys) << c.in;
        EXPECT_EQ(params(cs), c.params) << c.in;
    }
}

// A delimiter change takes effect from the next command: both ^CD commands still carry the
// delimiter that was current when they were read.
TEST(Lexer, DelimiterChange) {
    auto cs = All("^CD;^FO1;2^CD,^FO3,4");
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[0].Delim, ',');
    EXPECT_EQ(cs[0].Params, ";");
    EXPECT_EQ(cs[1].Delim, ';');
    EXPECT_EQ(cs[1].Split(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(cs[2].Delim, ';');
    EXPECT_EQ(cs[3].Delim, ',');
    // The delimiter also cuts the leading fields of a counted payload.
    cs = All("^CD;^GFB;2;2;1;,^^FS");
    // The count 2 takes "," and "^" as payload, leaving "^FS" as the third command. With ";" as
    // delimiter the comma is plain data.
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[1].Params, "B;2;2;1;,^");
}

// The second input is read with the default prefixes again, so "+FO1,1" is plain text ahead of the
// first command and is skipped.
TEST(Lexer, PrefixStateDoesNotOutliveOneInput) {
    EXPECT_EQ(keys(All("^CC+")), (std::vector<std::string>{"^CC"}));
    EXPECT_EQ(keys(All("+FO1,1^FS")), (std::vector<std::string>{"^FS"}));
}

TEST(Lexer, ControlFlagWhenPrefixesCoincide) {
    // With the tilde made equal to the caret, every command is a caret command and the old
    // tilde is plain text.
    auto cs = All("^CT^~DGx^DGy");
    // ^CT takes a single byte, so "~DGx" lies between two commands and is dropped; it does not
    // join the parameters of ^CT.
    ASSERT_EQ(keys(cs), (std::vector<std::string>{"^CT", "^DG"}));
    EXPECT_FALSE(cs[1].Control);
    EXPECT_EQ(cs[1].Params, "y");
}

// End counts the bytes consumed, not those kept: the CR and LF at 8 and 9 are missing from Params,
// yet the first command ends at 10, where the next one starts.
TEST(Lexer, Positions) {
    auto cs = All("ab^FO1,2\r\n~DGx");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].Offset, 2);
    EXPECT_EQ(cs[0].ParamStart, 5);
    EXPECT_EQ(cs[0].End, 10);
    EXPECT_TRUE(cs[1].Control);
    EXPECT_EQ(cs[1].Offset, 10);
    EXPECT_EQ(cs[1].End, 14);
}

// Each delimiter adds a piece, so the three commas of "a,,b," give four pieces, the last one
// empty. Spaces stay in place.
TEST(Lexer, Split) {
    using S = std::vector<std::string>;
    struct Case {
        std::string params;
        S want;
    };
    const Case cases[] = {
        {"", {}},
        {"a,,b,", {"a", "", "b", ""}},
        {",", {"", ""}},
        {" x ", {" x "}},
    };
    for (const auto& c : cases) {
        Command cmd;
        cmd.Params = c.params;
        EXPECT_EQ(cmd.Split(), c.want) << c.params;
    }
}

// Whole UTF-8 sequences must match at either end: E2 80 8A is removed while E2 80 8B, one higher
// in its last byte, stays.
TEST(Lexer, Trim) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"  a b \t\r\n\v\f", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},
        {"\xE2\x80\x8Ax\xE2\x80\xA9", "x"},
        {"\x85x\xA0", "\x85x\xA0"},  // lone bytes are not white space
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero-width space is not white space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zpl::lexer

namespace zpl::lexer {
namespace {

// Lengths 0 to 23 move the prefixes and line breaks across every offset within an 8-byte word. For
// n = 3 the command starts at 3 and its two runs join into six letters.
TEST(Lexer, LongRunsAtEveryAlignment) {
    for (size_t n = 0; n < 24; ++n) {
        const std::string pad(n, 'x'), run(n, 'a');
        auto cs = All(pad + "^FD" + run + "\r\n" + run + "\n~DG" + pad);
        ASSERT_EQ(cs.size(), 2u) << n;
        EXPECT_EQ(cs[0].Offset, static_cast<int64_t>(n));
        EXPECT_EQ(cs[0].Params, run + run) << n;
        EXPECT_EQ(cs[1].Params, pad) << n;
    }
}

}  // namespace
}  // namespace zpl::lexer

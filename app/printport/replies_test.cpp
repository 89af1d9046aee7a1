/*
 * Pins the exact bytes of both replies, the rounding and cap of the label length, and which
 * settings and queries lead to them.
 */
#include "app/printport/replies.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace ostrelle {
namespace {

// Frames the texts itself instead of calling the code under test, so a change to the framing there
// shows as a mismatch.
std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto t : texts) {
        out += '\x02';
        out += t;
        out += "\x03\r\n";
    }
    return out;
}

TEST(HostReplies, IdentificationAndStatusBytes) {
    std::string hi = HostIdentification(ProgramVersion, 8);
    EXPECT_EQ(hi, "\x02Ostrelle,V3.0.1,8,8192KB\x03\r\n");
    EXPECT_EQ(hi.size(), 28u);
    EXPECT_EQ(HostIdentification(ProgramVersion, 24), "\x02Ostrelle,V3.0.1,24,8192KB\x03\r\n");

    std::string hs = HostStatus(6, 8, "7490");
    EXPECT_EQ(hs, lines({"030,0,0,1219,000,0,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "7490,0"}));
    EXPECT_EQ(hs.size(), 82u);
    // The third line starts at 72, after two of 36 bytes. The literal is split because the \x02
    // escape would otherwise take in the digits after it.
    EXPECT_EQ(HostStatus(6, 8, "0123").substr(72), "\x02" "0123,0\x03\r\n");
}

TEST(HostReplies, LabelLengthField) {
    struct Case {
        double inches;
        int64_t dpmm;
        std::string_view field;
    };
    const Case cases[] = {
        {6, 8, "1219"},     {4, 6, "0610"},    {1, 12, "0305"},   {0.1, 8, "0020"},
        {2, 24, "1219"},    {49.21, 8, "9999"},  // 9999.47: the largest value that fits
        {49.22, 8, "9999"},  // 10001.5: capped
        {60, 24, "9999"},
    };
    for (const auto& c : cases) {
        std::string hs = HostStatus(c.inches, c.dpmm, "7490");
        ASSERT_EQ(hs.size(), 82u) << c.inches << " in at " << c.dpmm;
        // The field starts at 9, after STX and the eight characters "030,0,0,".
        EXPECT_EQ(hs.substr(9, 4), c.field) << c.inches << " in at " << c.dpmm;
    }
}

TEST(HostReplies, FromSettings) {
    Settings s = DefaultSettings();
    EXPECT_EQ(AnswersFor(s).For("~HI"), HostIdentification(ProgramVersion, 8));
    EXPECT_EQ(AnswersFor(s).For("~HS"), HostStatus(6, 8, "7490"));
    s.dpmm = 12;
    s.labelHeight = 2;
    // Width and rotation change too, yet neither enters a reply: 2 in at 12 dpmm is 609.6, so
    // 0610.
    s.labelWidth = 30;
    s.rotation = 90;
    s.printerPassword = "1234";
    EXPECT_EQ(AnswersFor(s).For("~HI"), "\x02Ostrelle,V3.0.1,12,8192KB\x03\r\n");
    EXPECT_EQ(AnswersFor(s).For("~HS"), HostStatus(2, 12, "1234"));
    EXPECT_EQ(AnswersFor(s).For("~HS")->substr(9, 4), "0610");
    // Matching is exact: case, a trailing space or a missing tilde each rule a query out.
    for (std::string_view other : {"~hs", "~HI ", "HS", "~HX", ""}) EXPECT_EQ(AnswersFor(s).For(other), std::nullopt) << other;
}

}  // namespace
}  // namespace ostrelle

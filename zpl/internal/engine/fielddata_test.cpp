/*
 * Runs field commands through a format and compares the bytes that fieldData returns, without
 * drawing anything. The copy index and the replicate count go in with the format and drive serial
 * numbers and masks, while the clock comes from the printer's options, so tests control time by
 * passing their own callable. Commands that must take effect first, such as a field that stores
 * data under a number, run in the same format ahead of the field under test. Where a value had to
 * be limited, the printer's warning list is compared as well.
 */
#include <gtest/gtest.h>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {
namespace {

using namespace std::chrono;

// A fixed clock: 2024-03-05 14:07:09 in a zone one hour east of UTC (a Tuesday).
Time fixedNow() {
    // The first part is the UTC instant and the second the zone offset: 13:07 plus one hour reads
    // as 14:07. The 250 milliseconds must not show, since %S is expected to print 09.
    return Time{sys_days{year{2024} / 3 / 5} + hours{13} + minutes{7} + seconds{9} + milliseconds{250}, hours{1}};
}

std::unique_ptr<Printer> clockedPrinter(Clock now = fixedNow) {
    Options o;
    o.Now = std::move(now);
    auto p = Printer::New(o);
    EXPECT_TRUE(p);
    return p ? std::move(*p) : nullptr;
}

// dataOf runs the commands of one field (without its ^FS) in copy `copy` and returns its bytes;
// earlier holds commands run before it in the same format.
std::string dataOf(Printer& p, std::string_view field, int64_t copy = 0, int64_t replicates = 0,
                   std::string_view earlier = "") {
    // A new format for every call, so copies differ by their index and not by state left over from
    // the copy before.
    format f = p.newFormat(copy, replicates, nullptr);
    for (const auto& c : lexer::All(earlier)) EXPECT_TRUE(f.exec(c));
    for (const auto& c : lexer::All(field)) EXPECT_TRUE(f.exec(c));
    return f.fieldData(f.fld, f.st);
}

TEST(FieldData, SerialNumbersCountAcrossCopies) {
    struct Case {
        std::string field;
        std::vector<std::string> copies;  // copy 0, 1, 2, ...
        int64_t replicates = 0;
    };
    // The number of steps is the copy index divided by replicates + 1: with 2 replicates copies 0
    // to 2 print 001 and copy 3 prints 002. The count wraps within its own digits, so 7 + 5 = 12
    // prints 2. Only the last run of digits counts, as in REF 12A, and data without digits stays
    // as it is. A step of -9223372036854775808 is -808 modulo 1000, hence 192. In a run of twenty
    // nines the carry stops before the first two digits.
    const Case cases[] = {
        {"^SN001,1,Y", {"001", "002", "003"}},
        {"^SN999,1,Y", {"999", "000"}},
        {"^SN001,-1,Y", {"001", "000", "999"}},
        {"^SN001,1,N", {"  1", "  2"}},
        {"^SN  7,5", {"  7", "  2", "  7"}},  // spaces widen the field, not the count
        {"^SNREF 12A,5", {"REF 12A", "REF 17A", "REF 22A"}},
        {"^SNABC", {"ABC", "ABC"}},
        {"^SN12345678901234567890,1,Y", {"12345678901234567890", "12345678901234567891"}},
        {"^SN99999999999999999999,1,Y", {"99999999999999999999", "99000000000000000000"}},
        // Steps far beyond 64 bits still count exactly modulo the field width.
        {"^SN000,100000000000000000000000001,Y", {"000", "001", "002"}},
        {"^SN000,-9223372036854775808,Y", {"000", "192", "384"}},
        {"^SN5,x", {"5", "6"}},
        {"^SN1,1,Y^FDignored", {"1", "2"}},
        {"^SN001,1,Y", {"001", "001", "002", "002"}, 1},
        {"^SN001,1,Y", {"001", "001", "001", "002"}, 2},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        for (size_t i = 0; i < c.copies.size(); ++i) {
            EXPECT_EQ(dataOf(*p, c.field, int64_t(i), c.replicates), c.copies[i]) << c.field << " copy " << i;
        }
    }
}

TEST(FieldData, SerialMasksCarry) {
    struct Case {
        std::string field;
        int64_t copy;
        std::string want;
    };
    // Masks align with the end of the data: DD on X99 counts 99 and leaves X, and DDD on 9 loses
    // the carry that finds no further character. A % position keeps its character, but a carry
    // passes over it, so 1-9 becomes 2-0. A left-out increment steps by one. In a letter position
    // B adds one and the digit 1 adds nothing, which is why AAZ stays AAZ with an increment of 1.
    const Case cases[] = {
        {"^SFAAA,B^FDAAZ", 1, "ABA"},
        {"^SFAAA,B^FDaaz", 1, "aba"},
        {"^SFAAA^FDAAZ", 1, "ABA"},
        {"^SFAAA,1^FDAAZ", 1, "AAZ"},
        {"^SF%%DD^FDAB99", 1, "AB00"},
        {"^SFDDD,1^FD199", 0, "199"},
        {"^SFDDD,1^FD199", 1, "200"},
        {"^SFDDD,1^FD199", 3, "202"},
        {"^SFHH,1^FD0F", 1, "10"},
        {"^SFHH,1^FDff", 1, "00"},
        {"^SFNN,1^FD0Z", 1, "10"},
        {"^SFOO,1^FD07", 1, "10"},
        {"^SFD%D,1^FD1-9", 1, "2-0"},
        {"^SFDD,1^FDX99", 1, "X00"},
        {"^SFDDD,1^FD9", 1, "0"},
        {"^SFDD,10^FD95", 1, "05"},
        {"^SFDD,10^FD95", 2, "15"},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        EXPECT_EQ(dataOf(*p, c.field, c.copy), c.want) << c.field << " copy " << c.copy;
    }
}

TEST(FieldData, FieldNumbersInsertData) {
    const std::string earlier = "^FE#^FO0,0^FN1^FDABCDEFGH^FS";
    struct Case {
        std::string data, want;
    };
    // Positions start at 1. F counts from the front, so F,3,2 takes CD. B counts from the end and
    // the piece ends there: B,3,2 stops at F, the third letter from the end, and gives EF. A piece
    // that runs past the data is clipped, while a start outside it, a negative length or an
    // unknown direction gives nothing. Text between the marks that is no number stays literal, and
    // its closing mark can open the next reference, as in #x#1#.
    const Case cases[] = {
        {"#1#", "ABCDEFGH"},
        {"<#1,F,3,2#>", "<CD>"},
        {"#1,B,1,3#", "FGH"},
        {"#1,B,3,2#", "EF"},
        {"#1,F,7,5#", "GH"},
        {"#1,F,9,1#", ""},
        {"#1,B,10,2#", ""},
        {"#1,X,1,2#", ""},
        {"#1,F,0,2#", ""},
        {"#1,F,1,-1#", ""},
        {"#1,F#", "ABCDEFGH"},
        {"#9#", ""},
        {"#x#", "#x#"},
        {"#x#1#", "#xABCDEFGH"},
        {"a#1", "a#1"},
        {"#", "#"},
        {"# +1 #", "ABCDEFGH"},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        EXPECT_EQ(dataOf(*p, "^FO0,0^FD" + c.data, 0, 0, earlier), c.want) << c.data;
    }
}

TEST(FieldData, HexEscapesAndTheirOrder) {
    struct Case {
        std::string field, want;
        std::string earlier{};
    };
    // Insertion comes first, then the hex escapes, then the clock. An escape needs two hex digits:
    // in _41_4 the first becomes A and the incomplete second is kept as text. A character given to
    // ^FH replaces the underscore as the indicator.
    const Case cases[] = {
        {"^FH^FD_41_4", "A_4"},
        {"^FH^FD_G1", "_G1"},
        {"^FH^FD_4a_", "J_"},
        {"^FH#^FD#41_41", "A_41"},
        {"^FH^FD_", "_"},
        // Inserted data carries escapes that the receiving field decodes.
        {"^FH^FD#1#", "A", "^FE#^FO0,0^FN1^FD_41^FS"},
        // A decoded byte acts as a clock indicator.
        {"^FH^FC%^FD_25Y", "2024"},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        EXPECT_EQ(dataOf(*p, "^FO0,0" + c.field, 0, 0, c.earlier), c.want) << c.field;
    }
}

TEST(FieldData, ClockLettersWithAFixedNow) {
    struct Case {
        std::string code, want;
    };
    // Local time 2024-03-05 14:07:09, Tuesday, day 65 of a leap year.
    const Case cases[] = {
        {"%%", "%"},         {"%A", "Tuesday"}, {"%B", "March"}, {"%H", "14"}, {"%I", "02"},
        {"%M", "07"},        {"%S", "09"},      {"%U", "09"},    {"%W", "10"}, {"%Y", "2024"},
        {"%a", "Tue"},       {"%b", "Mar"},     {"%d", "05"},    {"%j", "065"}, {"%m", "03"},
        {"%p", "PM"},        {"%w", "2"},       {"%y", "24"},    {"%Q", "%Q"},  {"%", "%"},
        {"%H:%M", "14:07"},  {"%%H", "%H"},     {"x%", "x%"},    {"%%%", "%%"},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        EXPECT_EQ(dataOf(*p, "^FO0,0^FC%^FD" + c.code), c.want) << c.code;
    }
    // Midnight and noon on the twelve-hour clock.
    auto at = [](int h) {
        // 1 January 2023 was a Sunday, so %U is already 01 while %W is still 00.
        return [h] { return Time{sys_days{year{2023} / 1 / 1} + hours{h}, seconds{0}}; };
    };
    auto mid = clockedPrinter(at(0));
    EXPECT_EQ(dataOf(*mid, "^FO0,0^FC%^FD%I%p %U %W %j %A"), "12AM 01 00 001 Sunday");
    auto noon = clockedPrinter(at(12));
    EXPECT_EQ(dataOf(*noon, "^FO0,0^FC%^FD%I%p"), "12PM");
}

TEST(FieldData, SecondaryClocksAndTheirOffsets) {
    struct Case {
        std::string earlier, field, want;
        std::vector<std::string> warnings;
    };
    // ^SO takes the clock number, then offsets in months, days, years, hours, minutes and seconds.
    // Three months back from March 2024 is December 2023, and a year of -1 makes it 2022. Ten
    // hours after 14:07 prints hour 00. Clock 4 is ignored, so the field prints the unshifted day.
    const Case cases[] = {
        {"^SO2,0,1", "^FC%,{^FD{d %d", "06 05", {}},
        {"^SO3,0,0,0,10", "^FC%,{,}^FD}H {H %H", "00 14 14", {}},
        {"^SO2,1", "^FC%,{^FD{Y-{m-{d", "2024-04-05", {}},
        {"^SO2,-3,0,-1", "^FC%,{^FD{Y-{m-{d", "2022-12-05", {}},
        {"^SO2,0,0,0,0,0,-3600", "^FC%,{^FD{H:{M", "13:07", {}},
        // The later indicator decides when several are equal.
        {"^SO3,0,1", "^FC%,%,%^FD%d", "06", {}},
        {"^SO4,0,1", "^FC%,{^FD{d", "05", {}},
        {"^SO2,0,0,99999999", "^FC%,{^FD{Y", "12024", {"^SO clock offset bounded to 10000 years"}},
        {"^SO2,0,0,-99999999", "^FC%,{^FD{Y", "-7976", {"^SO clock offset bounded to 10000 years"}},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        format f = p->newFormat(0, 0, nullptr);
        for (const auto& cmd : lexer::All(c.earlier + "^FO0,0" + c.field)) EXPECT_TRUE(f.exec(cmd));
        EXPECT_EQ(f.fieldData(f.fld, f.st), c.want) << c.earlier << c.field;
        std::vector<std::string> ws;
        for (const auto& w : p->warnings) ws.push_back(w.Command + " " + w.Message);
        EXPECT_EQ(ws, c.warnings) << c.earlier;
    }
}

TEST(FieldData, SetClockNormalisesTheCalendar) {
    struct Case {
        std::string st, want;  // want: %Y-%m-%d %H:%M:%S of the primary clock afterwards
        bool bounded = false;
    };
    // Values out of range roll over: hour 25 on 31 January is 01:00 on 1 February, and day 0 of
    // March is the last day of February. Left-out values come from the running clock, hence the
    // 07:09. With AP hour 3 becomes 15 and hour 15 stays, while A and MP leave 3 alone. Results
    // before year 1 or after 9999 stop at the nearest limit and warn once.
    const Case cases[] = {
        {"^ST01,31,2024,25,0,0", "2024-02-01 01:00:00"},
        {"^ST13,1,2023,0,0,0", "2024-01-01 00:00:00"},
        {"^ST03,0,2023,0,0,0", "2023-02-28 00:00:00"},
        {"^ST02,29,2023,0,0,0", "2023-03-01 00:00:00"},
        {"^ST,,,3,,,AP", "2024-03-05 15:07:09"},
        {"^ST,,,3,,,A", "2024-03-05 03:07:09"},
        {"^ST,,,15,,,AP", "2024-03-05 15:07:09"},
        {"^ST,,,3,,,MP", "2024-03-05 03:07:09"},
        {"^ST12,31,9999,23,59,60", "9999-12-31 23:59:59", true},
        {"^ST1,1,0,0,0,0", "0001-01-01 00:00:00", true},
        {"^ST1,1,2000,0,0,-1", "1999-12-31 23:59:59"},
        {"^ST1,99999999999,2000", "9999-12-31 23:59:59", true},
    };
    for (const auto& c : cases) {
        auto p = clockedPrinter();
        format f = p->newFormat(0, 0, nullptr);
        for (const auto& cmd : lexer::All(c.st + "^FO0,0^FC%^FD%Y-%m-%d %H:%M:%S")) EXPECT_TRUE(f.exec(cmd));
        EXPECT_EQ(f.fieldData(f.fld, f.st), c.want) << c.st;
        EXPECT_EQ(p->warnings.size(), c.bounded ? 1u : 0u) << c.st;
        if (c.bounded && !p->warnings.empty()) {
            EXPECT_EQ(p->warnings[0].Message, "clock bounded to the years 1 to 9999");
        }
    }
}

TEST(FieldData, ClockRunsOnFromTheSetMoment) {
    sys_seconds t = sys_days{year{2024} / 1 / 31};
    // The clock captures t by reference, so moving t later moves the printer's time.
    auto p = clockedPrinter([&] { return Time{t, seconds{0}}; });
    format f = p->newFormat(0, 0, nullptr);
    for (const auto& cmd : lexer::All("^ST01,31,2023,0,0,0^SO2,1^FO0,0^FC%,{^FD%Y-%m-%d {m-{d")) {
        EXPECT_TRUE(f.exec(cmd));
    }
    // January 31 plus one month rolls into March in a common year.
    EXPECT_EQ(f.fieldData(f.fld, f.st), "2023-01-31 03-03");
    // ^ST is kept as a distance from the running clock, not as a frozen moment: 26 hours on, the
    // primary clock reads 1 February and the secondary, one month ahead, 1 March.
    t += days{1} + hours{2};
    EXPECT_EQ(f.fieldData(f.fld, f.st), "2023-02-01 03-01");
}

}  // namespace
}  // namespace zpl::engine

// Field data: the bytes a field's content is drawn from, through serial numbers, ^FN insertion,
// hexadecimal escapes and the clock.
#include <algorithm>
#include <cstdio>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// Values from 0x110000 up lie past the last Unicode code point and carry one raw byte: 0x1100FF is
// written as byte 0xFF. serialMask relies on this to put such bytes back unchanged.
void appendChar(std::string& out, char32_t c) {
    if (c >= 0x110000) {
        out.push_back(static_cast<char>(c - 0x110000));
    } else {
        base::appendUTF8(out, c);
    }
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// wholeInt reads s as an optional sign and digits only.
std::optional<int64_t> wholeInt(std::string_view s) {
    // Empty text, a lone sign and anything with another character, such as "12a", are refused
    // before parseInt sees them. fnRef needs this strictness to tell a field number from ordinary
    // text.
    if (s.empty()) return std::nullopt;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j) {
        if (!isDigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
    }
    return parseInt(s);
}

}  // namespace

// Adds n times inc to the last run of digits in start and keeps the text on both sides. With start
// "AB099X", inc "1" and n 1, the run is "099", the sum is 100 and the result is "AB100X".
std::string serialNumber(std::string_view start, std::string_view inc, bool zeros, int64_t n) {
    size_t end = start.size();
    while (end > 0 && !isDigit(static_cast<unsigned char>(start[end - 1]))) --end;
    // Without a digit there is nothing to count, so every copy gets the same text.
    if (end == 0) return std::string(start);
    size_t run = end;
    while (run > 0 && isDigit(static_cast<unsigned char>(start[run - 1]))) --run;
    // At most the last 18 digits of the run are counted; digits before them are copied as they are
    // and receive no carry. This keeps the product of two reduced values below 10^36, which fits
    // in __int128.
    const size_t first = std::max(run, end >= 18 ? end - 18 : size_t{0});
    const int64_t digits = static_cast<int64_t>(end - first);
    size_t lead = first;
    // Blanks directly before the number belong to its width, so padding can fill them: "  5" plus
    // 1 with zeros gives "006". If the run was cut to 18 digits, what precedes it is a digit and
    // no blanks are taken.
    if (first == run) {
        while (lead > 0 && start[lead - 1] == ' ') --lead;
    }
    const int64_t width = digits + static_cast<int64_t>(first - lead);

    // Arithmetic is modulo 10^digits, so the number wraps and never outgrows its digits: "999"
    // plus 1 becomes 0 and is then padded.
    __int128 mod = 1;
    for (int64_t i = 0; i < digits; ++i) mod *= 10;
    __int128 number = 0;
    for (size_t i = first; i < end; ++i) number = number * 10 + (start[i] - '0');

    // The step is reduced digit by digit, so an increment of any length counts exactly.
    const std::string_view s = lexer::trim(inc);
    // An increment that is blank, a lone sign or not a whole number counts as 1.
    __int128 step = 1;
    if (!s.empty()) {
        const bool neg = s[0] == '-';
        const size_t from = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        bool ok = from < s.size();
        __int128 v = 0;
        for (size_t i = from; ok && i < s.size(); ++i) {
            if (!isDigit(static_cast<unsigned char>(s[i]))) ok = false;
            v = (v * 10 + (s[i] - '0')) % mod;
        }
        if (ok) step = neg ? -v : v;
    }
    const __int128 k = static_cast<__int128>(n) % mod;
    __int128 value = (number + k * step % mod) % mod;
    // The remainder in C++ keeps the sign of the dividend, so counting down can end below zero.
    // "005" with a step of -7 gives -2, which becomes 998.
    if (value < 0) value += mod;

    std::string num;
    // The loop runs at least once so that the value 0 still yields a digit.
    do {
        num.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value > 0);
    std::reverse(num.begin(), num.end());
    std::string out(start.substr(0, lead));
    // Without zeros the lost leading digits turn into blanks, so the width holds either way: "009"
    // plus 1 gives " 10", or "010" with zeros.
    if (static_cast<int64_t>(num.size()) < width) out.append(static_cast<size_t>(width) - num.size(), zeros ? '0' : ' ');
    out += num;
    out += start.substr(end);
    return out;
}

// The mask letter selects the base, and a character outside that letter's set counts as 0. Any
// other mask character returns ok as false, which makes serialMask leave the position alone.
maskValue maskDigit(char32_t m, char32_t c) {
    const char32_t uc = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    switch (m) {
        case 'A': case 'a':
            return {26, (uc >= 'A' && uc <= 'Z') ? static_cast<int64_t>(uc - 'A') : 0, true};
        case 'D': case 'd':
            return {10, (c >= '0' && c <= '9') ? static_cast<int64_t>(c - '0') : 0, true};
        case 'H': case 'h': {
            // The range test must come before the narrowing cast: U+0141 would otherwise shrink to
            // 0x41 and be read as the digit A.
            const int v = c < 0x80 ? hexValue(static_cast<unsigned char>(c)) : -1;
            return {16, v < 0 ? 0 : v, true};
        }
        case 'N': case 'n': {
            int64_t v = 0;
            if (uc >= '0' && uc <= '9') v = uc - '0';
            if (uc >= 'A' && uc <= 'Z') v = uc - 'A' + 10;
            return {36, v, true};
        }
        case 'O': case 'o':
            return {8, (c >= '0' && c <= '7') ? static_cast<int64_t>(c - '0') : 0, true};
        default:
            return {0, 0, false};
    }
}

// Adds n times inc to data from right to left, each position in the base its mask letter sets.
// Data "A9" with mask "AD", an empty inc and n 1: 9 plus 1 leaves 0 and carries 1, then A becomes
// B, giving "B0".
std::string serialMask(std::string_view data, std::string_view mask, std::string_view inc, int64_t n) {
    // The first serial step returns the data untouched, so characters that do not fit their mask
    // letter are not replaced by a zero digit there.
    if (n == 0 || mask.empty()) return std::string(data);
    std::u32string d = base::runesKeepingBytes(data);
    const std::u32string m = base::runesKeepingBytes(mask), in = base::runesKeepingBytes(inc);
    static constexpr std::string_view digits36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Mask and data are aligned at their right ends. Data to the left of the mask stays as it is,
    // and a carry out of the leftmost counted position is dropped.
    const size_t count = std::min(m.size(), d.size());
    int64_t carry = 0;
    for (size_t i = 1; i <= count; ++i) {
        const char32_t ml = m[m.size() - i];
        char32_t& c = d[d.size() - i];
        const maskValue mv = maskDigit(ml, c);
        // The carry survives a fixed position and goes to the next one on the left: "A-9" with
        // mask "A%D" steps to "B-0".
        if (!mv.ok) continue;
        int64_t step = 0;
        // The increment is aligned at the right as well and read with the same mask letter;
        // positions it does not reach add 0. An entirely empty increment means 1 in the last
        // position.
        if (i <= in.size()) {
            const maskValue iv = maskDigit(ml, in[in.size() - i]);
            step = iv.ok ? iv.value : 0;
        } else if (i == 1 && in.empty()) {
            step = 1;
        }
        // The step is multiplied by n in one go, so the carry can be far more than 1: digit 0 with
        // step 5 and n 30 gives 150, which leaves 0 and carries 15.
        carry = satAdd(satAdd(carry, mv.value), satMul(n, step));
        const int64_t digit = carry % mv.base;
        carry /= mv.base;
        char32_t out = 0;
        const char32_t um = (ml >= 'a' && ml <= 'z') ? ml - 'a' + 'A' : ml;
        if (um == 'A') {
            out = static_cast<char32_t>('A' + digit);
        } else if (um == 'D' || um == 'O') {
            out = static_cast<char32_t>('0' + digit);
        } else {
            out = static_cast<char32_t>(digits36[static_cast<size_t>(digit)]);
        }
        // A lowercase letter stays lowercase when its successor is a letter, so z under mask A
        // wraps to a.
        if (c >= 'a' && c <= 'z' && out >= 'A' && out <= 'Z') out = out - 'A' + 'a';
        c = out;
    }
    std::string res;
    for (char32_t c : d) appendChar(res, c);
    return res;
}

// Resolves the text between two indicators. No value means it is not a reference and insertFN
// keeps it as text; an empty string means it is one but has nothing to insert, as with an unknown
// number or a bad range.
std::optional<std::string> fnRef(const format& f, std::string_view ref) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t comma = ref.find(',', at);
        parts.push_back(ref.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    const auto num = wholeInt(lexer::trim(parts[0]));
    if (!num) return std::nullopt;
    auto it = f.fnData.find(*num);
    if (it == f.fnData.end()) return std::string();
    const std::string& data = it->second;
    // Only the four-part form number, mode, start, length cuts out a piece; any other count of
    // parts inserts the whole data.
    if (parts.size() != 4) return data;
    const auto start = wholeInt(lexer::trim(parts[2])), length = wholeInt(lexer::trim(parts[3]));
    if (!start || !length || *start <= 0 || *length < 0) return std::string();
    const std::string_view mode = lexer::trim(parts[1]);
    const int64_t size = static_cast<int64_t>(data.size());
    // Start counts bytes from 1 at the front, and a length past the end is cut. "ABCDE" with F,2,3
    // gives "BCD".
    if (mode == "F" || mode == "f") {
        if (*start > size) return std::string();
        const int64_t from = *start - 1;
        return data.substr(static_cast<size_t>(from), static_cast<size_t>(std::min(*length, size - from)));
    }
    if (mode == "B" || mode == "b") {
        if (*start > size) return std::string();
        // Start counts from the last byte and the piece extends to the left from there, in its
        // normal reading order. "ABCDE" with B,1,2 has endAt 5 and from 3, which gives "DE".
        const int64_t endAt = size - *start + 1;  // exclusive
        const int64_t from = std::max<int64_t>(0, endAt - *length);
        return data.substr(static_cast<size_t>(from), static_cast<size_t>(endAt - from));
    }
    return std::string();
}

// Makes a single pass and does not scan inserted data again, so an indicator inside a field's
// stored data is not expanded.
std::string insertFN(const format& f, std::string_view data, unsigned char indicator) {
    std::string out;
    size_t i = 0;
    while (i < data.size()) {
        if (static_cast<unsigned char>(data[i]) != indicator) {
            out.push_back(data[i++]);
            continue;
        }
        const size_t close = data.find(static_cast<char>(indicator), i + 1);
        if (close == std::string_view::npos) {
            out.append(data.substr(i));
            break;
        }
        if (auto v = fnRef(f, data.substr(i + 1, close - i - 1))) {
            out += *v;
            i = close + 1;
        } else {
            // Just the opening indicator is copied, because the closing one may open a real
            // reference: in "#a#1#" the text "#a" stays and "#1#" is replaced.
            out.push_back(data[i++]);
        }
    }
    return out;
}

// An indicator without two hexadecimal digits after it is kept as text. Decoded bytes are not
// examined again: with '_' as indicator, "_5F41" yields "_41" and not "A".
std::string decodeFH(std::string_view data, unsigned char indicator) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) == indicator && i + 2 < data.size()) {
            const int hi = hexValue(static_cast<unsigned char>(data[i + 1]));
            const int lo = hexValue(static_cast<unsigned char>(data[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(data[i]);
    }
    return out;
}

// ---- The clock ----

namespace {

constexpr int64_t DaySeconds = 86400;

// Plain division rounds towards zero, which would put moments before 1970 on the wrong day: -1 /
// 86400 is 0, while this gives -1, and floorMod gives 86399.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March so that the leap
// day falls at the end, in eras of 400 years or 146097 days. For 1970-01-01, y becomes 1969, era
// 4, yoe 369, doy 306 and doe 135080; the sum 719468 cancels the constant and leaves 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // The fraction gives the days before a month counted from March: 0 for March, (153 + 2) / 5 =
    // 31 for April.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct civil {
    int64_t y = 1970, m = 1, d = 1, hh = 0, mm = 0, ss = 0;
};

// The inverse of daysFromCivil, with the time of day split off first. The input must already
// include the zone offset.
civil civilFromSeconds(int64_t local) {
    const int64_t days = floorDiv(local, DaySeconds), rem = floorMod(local, DaySeconds);
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days passed so far, so that dividing by 365 gives the year
    // within the era even on its last day.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    civil c;
    c.d = doy - (153 * mp + 2) / 5 + 1;
    c.m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the preceding March-based year, so they get the year
    // back here.
    c.y = yoe + era * 400 + (c.m <= 2);
    c.hh = rem / 3600;
    c.mm = rem / 60 % 60;
    c.ss = rem % 60;
    return c;
}

// secondsFromCivil normalises out-of-range fields the calendar's way (month 13 is January of the
// next year, day 0 the last day of the month before). Fields must be bounded by the caller.
int64_t secondsFromCivil(int64_t y, int64_t m, int64_t d, int64_t hh, int64_t mm, int64_t ss) {
    // Month 0 gives floorDiv -1 and floorMod 11, which is December of the previous year.
    y += floorDiv(m - 1, 12);
    m = floorMod(m - 1, 12) + 1;
    // Days are added to the first of the month, so any excess runs on into the next: February 31
    // in a common year becomes March 3.
    const int64_t days = daysFromCivil(y, m, 1) + d - 1;
    return days * DaySeconds + hh * 3600 + mm * 60 + ss;
}

clockTime reading(const format& f) {
    const Time t = f.pr.opt.Now ? f.pr.opt.Now() : wallClock();
    // Rounding down, not towards zero, keeps fractions of a second before 1970 in the right
    // second.
    const int64_t sec = std::chrono::floor<std::chrono::seconds>(t.At.time_since_epoch()).count();
    return clockTime{sec, t.Offset.count()};
}

// Bounds that keep every clock computation far inside 64 bits: ten thousand years in each unit.
struct bound {
    int64_t lo, hi;
};
constexpr bound YearsSpan{-10000, 10000};
constexpr bound MonthsSpan{-120000, 120000};
// Ten thousand years of 365.2425 days; the spans below are this number times 24, 60 and 60 again.
constexpr bound DaysSpan{-3652425, 3652425};
constexpr bound HoursSpan{-87658200, 87658200};
constexpr bound MinutesSpan{-5259492000, 5259492000};
constexpr bound SecondsSpan{-315569520000, 315569520000};

// changed is set but never cleared, so one flag can collect the outcome of several calls and the
// caller warns once.
int64_t bounded(int64_t v, bound b, bool& changed) {
    const int64_t r = clamp(v, b.lo, b.hi);
    changed = changed || r != v;
    return r;
}

constexpr std::string_view weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

std::string two(int64_t v) { return base::format("%02d", v); }

}  // namespace

// The time for one of the three clock indicators, with index 0 as the primary. The ^ST correction
// applies to all three, a ^SO offset just to indexes 1 and 2.
clockTime now(const format& f, int index) {
    clockTime t = reading(f);
    t.sec = satAdd(t.sec, f.pr.p.clockOff.count());
    if (index == 1 || index == 2) {
        // ^SO stores its offsets under clock numbers 2 and 3, hence the shift by one.
        const clockOffset& o = f.pr.p.clockOffs[static_cast<size_t>(index + 1)];
        const civil c = civilFromSeconds(satAdd(t.sec, t.offset));
        // Years, months and days are added to the local date, since their length depends on the
        // calendar; hours, minutes and seconds follow as plain seconds. The zone offset is taken
        // off again because clockCode adds it.
        const int64_t local = secondsFromCivil(c.y + o.years, c.m + o.months, c.d + o.days, c.hh, c.mm, c.ss);
        t.sec = local - t.offset + o.hours * 3600 + o.minutes * 60 + o.seconds;
    }
    return t;
}

std::optional<std::string> clockCode(unsigned char letter, clockTime t) {
    const int64_t local = satAdd(t.sec, t.offset);
    const civil c = civilFromSeconds(local);
    const int64_t days = floorDiv(local, DaySeconds);
    const int64_t wd = floorMod(days + 4, 7);  // 1970-01-01 was a Thursday
    // Counted from 1, as the week formulas and the j code expect.
    const int64_t yday = days - daysFromCivil(c.y, 1, 1) + 1;
    switch (letter) {
        case '%': return std::string("%");
        case 'A': return std::string(weekdays[wd]);
        case 'B': return std::string(months[c.m - 1]);
        case 'H': return two(c.hh);
        // Hours 0 and 12 both read as 12.
        case 'I': return two(c.hh % 12 == 0 ? 12 : c.hh % 12);
        case 'M': return two(c.mm);
        case 'S': return two(c.ss);
        // Weeks begin on Sunday, and days before the first Sunday are week 0: January 1 gives 7 /
        // 7 = 1 on a Sunday but 1 / 7 = 0 on a Saturday. W does the same with Monday as the first
        // day.
        case 'U': return two((yday + 6 - wd) / 7);
        case 'W': return two((yday + 6 - (wd + 6) % 7) / 7);
        case 'Y': return c.y < 0 ? base::format("-%04d", -c.y) : base::format("%04d", c.y);
        case 'a': return std::string(weekdays[wd].substr(0, 3));
        case 'b': return std::string(months[c.m - 1].substr(0, 3));
        case 'd': return two(c.d);
        case 'j': return base::format("%03d", yday);
        case 'm': return two(c.m);
        case 'p': return std::string(c.hh < 12 ? "AM" : "PM");
        case 'w': return base::format("%d", wd);
        case 'y': return two(floorMod(c.y, 100));
        default: return std::nullopt;
    }
}

std::string clockText(const format& f, std::string_view data, unsigned char primary, unsigned char secondary,
                      unsigned char third) {
    std::string out;
    const unsigned char ind[3] = {primary, secondary, third};
    for (size_t i = 0; i < data.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        int index = -1;
        for (int k = 0; k < 3; ++k) {
            // When indicators share a byte, the last one wins. Zero entries are unset, so a zero
            // byte in the data is not taken for an indicator.
            if (ind[k] != 0 && ind[k] == b) index = k;
        }
        if (index >= 0 && i + 1 < data.size()) {
            if (auto text = clockCode(static_cast<unsigned char>(data[i + 1]), now(f, index))) {
                out += *text;
                ++i;
                continue;
            }
        }
        // An unknown code leaves the indicator as text, and the byte after it is examined on its
        // own in the next round.
        out.push_back(data[i]);
    }
    return out;
}

// renderField skips the call when none of these apply (asIs in field.cpp): keep the two in step.
std::string format::fieldData(const field& f, const fieldState& s) {
    // The order of the steps matters: data inserted for ^FN may hold hexadecimal escapes, and a
    // decoded byte may be a clock indicator. With '_' and '%' as indicators, "_25H" becomes "%H"
    // and then the hour.
    std::string bytes = f.data;
    // Replicates share one serial value: with replicates 1, copies 0 and 1 use step 0, and copies
    // 2 and 3 use step 1.
    const int64_t n = copyIndex / satAdd(replicates, 1);
    if (f.serial) {
        const serialSpec& sp = *f.serial;
        if (sp.kind == 'F') {
            bytes = serialMask(bytes, sp.mask, sp.inc, n);
        } else {
            // This kind counts from the start value of ^SN and discards the field's own data.
            bytes = serialNumber(sp.start, sp.inc, sp.zeros, n);
        }
    }
    if (s.fePos != 0) bytes = insertFN(*this, bytes, s.fePos);
    if (f.hexInd != 0) bytes = decodeFH(bytes, f.hexInd);
    if (f.clock) bytes = clockText(*this, bytes, (*f.clock)[0], (*f.clock)[1], (*f.clock)[2]);
    return bytes;
}

namespace {

// A serial field without ^FD takes its data from the serial command.
void serialData(field& fl, const lexer::Command& c) {
    // With a ^FD present, the command key and offset recorded for it stay.
    if (fl.hasData) return;
    fl.dataCmd = c.Key();
    fl.dataAt = c.Offset;
}

Status cmdSN(format& f, const lexer::Command& c, const params& p) {
    serialSpec s;
    s.kind = 'N';
    s.start = p.has(0) ? std::string(p.raw(0)) : std::string("1");
    s.inc = p.has(1) ? std::string(p.str(1)) : std::string("1");
    s.zeros = p.yes(2, false);
    // ^SN and ^SF fill the same slot, so the later one in a field replaces the earlier, and kind
    // tells fieldData which function to use.
    f.fld.serial = s;
    serialData(f.fld, c);
    return {};
}

Status cmdSF(format& f, const lexer::Command& c, const params& p) {
    serialSpec s;
    s.kind = 'F';
    // No defaults are needed here: serialMask returns the data unchanged for an empty mask and
    // counts by 1 for an empty increment.
    s.mask = std::string(p.raw(0));
    s.inc = std::string(p.raw(1));
    f.fld.serial = s;
    serialData(f.fld, c);
    return {};
}

Status cmdSO(format& f, const lexer::Command& c, const params& p) {
    const int64_t n = p.intAt(0, 0);
    // Other clock numbers are ignored without a warning. The test also guards the use of n as an
    // index below.
    if (n != 2 && n != 3) return {};
    bool changed = false;
    clockOffset o;
    o.months = bounded(p.intAt(1, 0), MonthsSpan, changed);
    o.days = bounded(p.intAt(2, 0), DaysSpan, changed);
    o.years = bounded(p.intAt(3, 0), YearsSpan, changed);
    o.hours = bounded(p.intAt(4, 0), HoursSpan, changed);
    o.minutes = bounded(p.intAt(5, 0), MinutesSpan, changed);
    o.seconds = bounded(p.intAt(6, 0), SecondsSpan, changed);
    if (changed) f.warn(c, "clock offset bounded to 10000 years");
    // The whole offset is replaced, so an omitted parameter resets its unit to 0.
    f.pr.p.clockOffs[static_cast<size_t>(n)] = o;
    return {};
}

Status cmdST(format& f, const lexer::Command& c, const params& p) {
    const clockTime r = reading(f);
    const civil now = civilFromSeconds(satAdd(r.sec, r.offset));
    bool changed = false;
    const int64_t month = bounded(p.intAt(0, now.m), MonthsSpan, changed);
    const int64_t day = bounded(p.intAt(1, now.d), DaysSpan, changed);
    const int64_t year = bounded(p.intAt(2, now.y), {1, 9999}, changed);
    int64_t hour = bounded(p.intAt(3, now.hh), HoursSpan, changed);
    const int64_t minute = bounded(p.intAt(4, now.mm), MinutesSpan, changed);
    const int64_t second = bounded(p.intAt(5, now.ss), SecondsSpan, changed);
    if (p.charAt(6, 'M') == 'A' && hour < 12) {
        std::string up(p.raw(6));
        for (auto& ch : up) ch = static_cast<char>(lexer::upper(static_cast<unsigned char>(ch)));
        if (up.find('P') != std::string::npos) hour += 12;
    }
    // The moment stays within years 1 to 9999 whatever the fields add up to.
    const int64_t lo = secondsFromCivil(1, 1, 1, 0, 0, 0), hi = secondsFromCivil(10000, 1, 1, 0, 0, 0) - 1;
    int64_t local = secondsFromCivil(year, month, day, hour, minute, second);
    // Bounding each field is not enough: month 13 of year 9999 passes those bounds but lands in
    // year 10000.
    if (local < lo || local > hi) {
        local = clamp(local, lo, hi);
        changed = true;
    }
    if (changed) f.warn(c, "clock bounded to the years 1 to 9999");
    // The distance from the reading is stored, not the time itself, so the clock keeps running as
    // now() adds it to later readings. With a reading of 1000, a zone offset of 3600 and a local
    // time of 5200, it is 600.
    f.pr.p.clockOff = std::chrono::seconds(local - r.offset - r.sec);
    return {};
}

}  // namespace

// ^SN and ^SF change just the open field, while ^SO and ^ST write to f.pr.p, which now() consults
// for whichever field is being drawn.
void registerFieldDataCommands(commandTable& t) {
    t["^SN"] = cmdSN;
    t["^SF"] = cmdSF;
    t["^SO"] = cmdSO;
    t["^ST"] = cmdST;
}

}  // namespace zpl::engine

// The bit stream of a composite component: element strings, the encodation methods "0", "10" and
// "11", the general-purpose field in its three modes, the final digit and the pad bits.
#include <string>

#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/gs1/gs1.h"

namespace zpl::barcode::composite {
namespace {

// Position matters in these three strings, since the index of a character is added to a base or
// written as its code. Reordering one changes the encoded symbol.
constexpr std::string_view alphaPunct = "*,-./";
constexpr std::string_view isoPunct = "!\"%&'()*+,-./:;<=>?_ ";
constexpr std::string_view ai90Letters = "BDHIJKLNPQRSTVWZ";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
// FNC1 counts as an eleventh digit, which is why numeric pairs are computed in base 11.
int digitVal(char c) { return c == GS ? 10 : c - '0'; }

Error tooLong() { return invalidData("composite: 2D component data too long"); }

}  // namespace

// Writes the low n bits of v, highest first. Higher bits of v are dropped silently, so callers
// must pick n wide enough.
void bitWriter::put(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>(v >> i & 1));
}

// Gives the class of a character: 0 for digits and FNC1, 1 for what alphanumeric mode adds, 2 for
// what only ISO mode can take, -1 for what cannot be encoded. Characters in both punctuation
// strings, such as *, are class 1 because alphaPunct is tested first.
int gfType(unsigned char c) {
    if (isDigit(static_cast<char>(c)) || c == static_cast<unsigned char>(GS)) return 0;
    if (isUpper(static_cast<char>(c)) || alphaPunct.find(static_cast<char>(c)) != std::string_view::npos) return 1;
    if ((c >= 'a' && c <= 'z') || (c != 0 && isoPunct.find(static_cast<char>(c)) != std::string_view::npos)) return 2;
    return -1;
}

// True when at least n characters remain from p and the first n are of class t1 or t2; a negative
// t2 means t1 alone. Too short a rest is false, unlike in nextNone.
bool nextAll(std::string_view t, size_t p, size_t n, int t1, int t2) {
    if (p > t.size() || t.size() - p < n) return false;
    for (size_t i = p; i < p + n; ++i) {
        const int c = gfType(static_cast<unsigned char>(t[i]));
        if (c != t1 && (t2 < 0 || c != t2)) return false;
    }
    return true;
}

// True when everything from p to the end is of class cls and its length lies between min and max.
bool nextTerminate(std::string_view t, size_t p, size_t min, size_t max, int cls) {
    if (p > t.size()) return false;
    const size_t rest = t.size() - p;
    return rest >= min && rest <= max && nextAll(t, p, rest, cls);
}

// The window may run past the end of the text; then only the characters that exist are tested.
bool nextNone(std::string_view t, size_t p, size_t n, int cls) {
    for (size_t i = p; i < t.size() && i < p + n; ++i)
        if (gfType(static_cast<unsigned char>(t[i])) == cls) return false;
    return true;
}

// Packs six digits YYMMDD into one number, or returns -1. 250630 gives 25*384 + 5*32 + 30 = 9790.
// Day 00 is accepted, and the largest result, 38399, fits the 16 bits bitString gives it.
int64_t dateValue(std::string_view s, size_t p) {
    if (p > s.size() || s.size() - p < 6) return -1;
    for (size_t i = p; i < p + 6; ++i)
        if (!isDigit(s[i])) return -1;
    const auto two = [&](size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    const int yy = two(p), mm = two(p + 2), dd = two(p + 4);
    if (mm < 1 || mm > 12 || dd > 31) return -1;
    return yy * 384 + (mm - 1) * 32 + dd;
}

// Accepts bracketed AIs or a raw string and returns the data without brackets, with GS as
// separator. (10)AB(21)5 becomes 10AB, GS, 215.
Result<std::string> ElementString(std::string_view text) {
    std::string out;
    if (!text.empty() && text[0] == '(') {
        std::string_view rest = text;
        while (!rest.empty()) {
            const size_t close = rest.find(')');
            // The closing bracket's index is the AI length plus one, so 3 to 5 admits AIs of two
            // to four digits.
            if (close == std::string_view::npos || close < 3 || close > 5)
                return std::unexpected(invalidData("composite: bad AI in %s", base::quoteHead(rest)));
            const std::string_view ai = rest.substr(1, close - 1);
            for (char c : ai)
                if (!isDigit(c)) return std::unexpected(invalidData("composite: bad AI %q", ai));
            // The data runs to the next bracket that opens an AI, or to the end.
            size_t end = close + 1;
            while (end < rest.size() && !(rest[end] == '(' && gs1::AI(rest.substr(end)).n > 0)) ++end;
            const std::string_view data = rest.substr(close + 1, end - close - 1);
            if (data.empty()) return std::unexpected(invalidData("composite: AI %s has no data", ai));
            out += ai;
            out += data;
            rest.remove_prefix(end);
            // A separator is needed only after an element whose length a reader cannot know from
            // its AI, and not after the last one.
            if (!rest.empty() && !gs1::PredefinedLength(ai)) out += GS;
        }
        return out;
    }
    for (std::string_view id : {"]C1", "]e0", "]d2", "]Q3"})
        if (text.starts_with(id)) text.remove_prefix(id.size());
    while (!text.empty() && text[0] == GS) text.remove_prefix(1);
    if (text.empty()) return std::unexpected(invalidData("composite: empty 2D component"));
    return std::string(text);
}

// Tries the compact form for data starting with 90, which the caller must have checked. Every
// rejection returns before w is touched, so bitString can still fall back to method "0" on the
// same writer.
Method90 method90(bitWriter& w, std::string_view s) {
    Method90 r;
    size_t f = s.find(GS, 2);
    if (f == std::string_view::npos) f = s.size();
    const std::string_view a = s.substr(2, f - 2);
    if (a.empty() || a[0] == '0') return r;
    size_t e = 0;
    while (e < a.size() && e < 3 && isDigit(a[e])) ++e;
    // The data must open with at most three digits, the first not 0, and then a capital letter.
    if (e >= a.size() || !isUpper(a[e])) return r;

    int64_t letters = 0, digits = 0, others = 0;
    for (char c : a) {
        if (isUpper(c))
            ++letters;
        else if (isDigit(c))
            ++digits;
        else
            ++others;
    }
    bitWriter b;
    b.put(2, 3);
    bool alphaSub = false;
    // Compares what follows the first letter: fewer digits than letters selects the letter coding.
    // 12ABC5 has one digit against two letters and takes it, 12A345 goes on in numeric mode and
    // 12AB34 in alphanumeric.
    if (others == 0 && digits - static_cast<int64_t>(e) < letters - 1) {
        b.put(2, 3);
        alphaSub = true;
    } else if (others == 0 && letters == 1) {
        b.put(2, 2);
    } else {
        b.put(1, 0);
        r.alpha = true;
    }
    // A following AI 21 or 8004 is signalled by two bits, and its digits are reported in skipAt
    // and skipLen so that the caller leaves them out.
    if (f < s.size() && s.size() - f - 1 >= 2 && s.substr(f + 1, 2) == "21") {
        b.put(2, 2);
        r.skipAt = f + 1;
        r.skipLen = 2;
    } else if (f < s.size() && s.size() - f - 1 >= 4 && s.substr(f + 1, 4) == "8004") {
        b.put(2, 3);
        r.skipAt = f + 1;
        r.skipLen = 4;
    } else {
        b.put(1, 0);
    }
    int64_t n = 0;
    for (size_t i = 0; i < e; ++i) n = n * 10 + (a[i] - '0');
    const char letter = a[e];
    const size_t k = ai90Letters.find(letter);
    // The short form takes 9 bits. The value 31 announces the long form of 20 bits, so a number of
    // 31 or more must use it, as must a letter outside the table: 12B is short, 12A is long.
    if (n < 31 && k != std::string_view::npos) {
        b.put(5, static_cast<uint64_t>(n));
        b.put(4, k);
    } else {
        b.put(5, 31);
        b.put(10, static_cast<uint64_t>(n));
        b.put(5, static_cast<uint64_t>(letter - 'A'));
    }
    // Counts the 90, the e digits and the letter.
    r.read = e + 3;
    if (alphaSub) {
        size_t i = r.read;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (isUpper(c)) {
                b.put(5, static_cast<uint64_t>(c - 'A'));
            } else if (isDigit(c)) {
                // Digits become 52 to 61. Their first five bits are 26 to 30, which neither a
                // letter (0 to 25) nor FNC1 (31) uses, so a reader can tell five-bit codes from
                // six-bit ones.
                b.put(6, static_cast<uint64_t>(c + 4));
            } else if (c == GS) {
                b.put(5, 31);
                ++i;
                break;
            }
        }
        r.read = i;
        r.alphaPad = true;
    }
    w.bits.insert(w.bits.end(), b.bits.begin(), b.bits.end());
    r.accepted = true;
    return r;
}

// Encodes t from the given mode and returns the mode it ends in, which decides the padding. A
// latch writes bits without advancing i, so the same character is looked at again in the new mode.
// A lone last digit is returned unwritten, because its coding depends on the room left.
Result<GeneralEnd> generalField(bitWriter& w, std::string_view t, int mode) {
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        const int cls = gfType(static_cast<unsigned char>(c));
        if (cls < 0) return std::unexpected(invalidData("composite: character %q not encodable", c));
        if (mode == ModeNumeric) {
            // The same rule as DataBar Expanded: two FNC1 never pair, and an FNC1 is never the
            // final digit.
            switch (databar::NumericStep(t, i)) {
                case databar::NumericMove::Pair:
                    // The digits 1 and 2 give 11 + 2 + 8 = 21. The added 8 keeps the first four
                    // bits from being all zero, which is the latch. Two FNC1 would give 128, too
                    // much for seven bits.
                    w.put(7, static_cast<uint64_t>(11 * digitVal(c) + digitVal(t[i + 1]) + 8));
                    i += 2;
                    break;
                case databar::NumericMove::FinalDigit: return GeneralEnd{ModeNumeric, c};
                case databar::NumericMove::Latch:
                    w.put(4, 0);
                    mode = ModeAlpha;
                    break;
            }
        } else if (mode == ModeAlpha) {
            if (c == GS) {
                w.put(5, 15);
                ++i;
                mode = ModeNumeric;
            } else if (cls == 2) {
                w.put(5, 4);
                mode = ModeISO;
            } else if (nextAll(t, i, 6, 0) || nextTerminate(t, i, 4, 5, 0)) {
                w.put(3, 0);
                mode = ModeNumeric;
            } else {
                if (isDigit(c))
                    w.put(5, static_cast<uint64_t>(c - '0' + 5));
                else if (isUpper(c))
                    w.put(6, static_cast<uint64_t>(32 + (c - 'A')));
                else
                    w.put(6, 58 + alphaPunct.find(c));
                ++i;
            }
        } else {
            // Leaving ISO mode requires ten characters without class 2, or none up to the end.
            // This also stops the loop from bouncing, since alphanumeric mode returns to ISO only
            // on a class 2 character.
            const bool none = nextNone(t, i, 10, 2);
            if (c == GS) {
                w.put(5, 15);
                ++i;
                mode = ModeNumeric;
            } else if (none && nextAll(t, i, 4, 0)) {
                w.put(3, 0);
                mode = ModeNumeric;
            } else if (none && nextAll(t, i, 5, 1, 0)) {
                w.put(5, 4);
                mode = ModeAlpha;
            } else {
                if (isDigit(c))
                    w.put(5, static_cast<uint64_t>(c - '0' + 5));
                else if (isUpper(c))
                    w.put(7, static_cast<uint64_t>(64 + (c - 'A')));
                else if (c >= 'a' && c <= 'z')
                    w.put(7, static_cast<uint64_t>(90 + (c - 'a')));
                else
                    w.put(8, 232 + isoPunct.find(c));
                ++i;
            }
        }
    }
    return GeneralEnd{mode, 0};
}

// Picks the method, writes its header, encodes what remains as the general field and fills the
// component up to its capacity.
Result<BitStream> bitString(std::string_view s, const CapacityFn& capacity) {
    bitWriter w;
    std::string general;
    int startMode = ModeNumeric;
    bool alphaPad = false;
    if (s.size() >= 2 && s[0] == '1' && (s[1] == '0' || ((s[1] == '1' || s[1] == '7') && dateValue(s, 2) >= 0))) {
        w.put(2, 2);
        if (s[1] == '0') {
            // These two bits mean that no date follows. A packed date cannot be mistaken for them,
            // as its maximum of 38399 never starts with two ones.
            w.put(2, 3);
            general = s.substr(2);
        } else {
            w.put(16, static_cast<uint64_t>(dateValue(s, 2)));
            w.put(1, s[1] == '7' ? 1 : 0);
            // An AI 10 right after the date is implied and dropped. Anything else gets a leading
            // FNC1: 1725063010ABC leaves ABC, while 1725063021X leaves FNC1 and 21X.
            if (s.size() > 9 && s.substr(8, 2) == "10") {
                general = s.substr(10);
            } else if (s.size() > 8) {
                general = GS;
                general += s.substr(8);
            } else {
                w.put(9, 15);  // latch to alphanumeric and FNC1: the date element alone
            }
        }
    } else if (Method90 m; s.size() >= 2 && s.starts_with("90") && (m = method90(w, s)).accepted) {
        const size_t read = std::min(m.read, s.size());
        if (m.skipLen > 0 && m.skipAt >= read) {
            general = s.substr(read, m.skipAt - read);
            // Joins the text before and after the omitted AI. An FNC1 in front of it stays unless
            // method90 has already consumed it.
            general += s.substr(std::min(m.skipAt + m.skipLen, s.size()));
        } else {
            general = s.substr(read);
        }
        startMode = m.alpha ? ModeAlpha : ModeNumeric;
        alphaPad = m.alphaPad;
    } else {
        w.put(1, 0);
        general = s;
    }

    GeneralEnd end{startMode, 0};
    if (!general.empty()) {
        // The letter coding is no longer last once a general field follows, so its closing code is
        // not needed in the padding.
        alphaPad = false;
        auto g = generalField(w, general, startMode);
        if (!g) return std::unexpected(g.error());
        end = *g;
    }
    // The size has to be chosen before the final digit is written, since the room left selects the
    // digit's form. Zero bits means that nothing fits.
    Capacity c = capacity(w.len());
    if (c.bits == 0) return std::unexpected(tooLong());
    if (end.finalDigit != 0) {
        const int d = end.finalDigit - '0';
        const int64_t room = c.bits - w.len();
        if (room >= 4 && room <= 6) {
            // With four to six bits left the digit takes four, as d + 1 so that 0 does not read as
            // the latch, and zeros fill the rest. A 5 is written as 6 here, or as 11*5 + 18 = 73
            // in the seven-bit form.
            w.put(4, static_cast<uint64_t>(d + 1));
            w.put(static_cast<int>(room - 4), 0);
        } else {
            w.put(7, static_cast<uint64_t>(11 * d + 18));  // the digit paired with FNC1
        }
        // Seven more bits can exceed the size chosen above, so the capacity is asked for again.
        c = capacity(w.len());
        if (c.bits == 0) return std::unexpected(tooLong());
    }
    if (w.len() < c.bits) {
        if (alphaPad) w.put(5, 31);
        // The pad code belongs to alphanumeric mode, so numeric mode must latch out first.
        if (end.mode == ModeNumeric) w.put(4, 0);
        while (w.len() < c.bits) w.put(5, 4);
    }
    // Padding is written in whole codes and may overshoot; the excess is cut here. With three bits
    // left in numeric mode, only three zeros of the latch remain.
    w.bits.resize(static_cast<size_t>(c.bits));
    return BitStream{std::move(w.bits), c};
}

}  // namespace zpl::barcode::composite

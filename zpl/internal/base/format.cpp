/*
 * Formats typed arguments into a string from a printf-like pattern, and quotes text for messages.
 * The pattern is scanned once; each directive is parsed into flags, width and precision and takes
 * the next argument. The argument's stored type, not the verb alone, decides how it is turned into
 * text, and a verb that does not suit the type falls back to the plain value. Padding comes last,
 * on the finished text. The quoting functions also work on their own and share one escaping
 * routine, so strings and single characters are escaped alike.
 */
#include "zpl/internal/base/format.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "zpl/internal/base/utf8.h"

namespace zpl::base {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// A width or precision of -1 means not given, which differs from 0: "%.0f" prints no decimals,
// while "%f" prints six.
struct Spec {
    bool minus = false, plus = false, space = false, zero = false, sharp = false;
    int width = -1;
    int prec = -1;
};

void appendHex2(std::string& out, unsigned v) {
    out += kHexLower[(v >> 4) & 15];
    out += kHexLower[v & 15];
}

void appendEscapedRune(std::string& out, char32_t r) {
    if (r < 0x10000) {
        out += "\\u";
        for (int s = 12; s >= 0; s -= 4) out += kHexLower[(r >> s) & 15];
    } else {
        out += "\\U";
        for (int s = 28; s >= 0; s -= 4) out += kHexLower[(r >> s) & 15];
    }
}

// Appends one code point inside quotes; `q` is the quote character that needs a backslash.
void appendQuotedRune(std::string& out, char32_t r, char q) {
    if (r == static_cast<char32_t>(q) || r == U'\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    switch (r) {
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    // Newline, return and tab have left by now, so this takes the remaining control characters; 7
    // becomes \x07.
    if (r < 0x20 || r == 0x7f) {
        out += "\\x";
        appendHex2(out, static_cast<unsigned>(r));
        return;
    }
    if (r < 0x7f) {
        out += static_cast<char>(r);
        return;
    }
    // Just code points from 0x80 up get here, so the Unicode lookup is skipped for ASCII.
    if (isPrintRune(r)) {
        appendUTF8(out, r);
        return;
    }
    appendEscapedRune(out, r);
}

// Width counts bytes, not characters, so an accented letter of two bytes uses up two columns. A
// missing width of -1 is below any length and leaves the body as it is. Left alignment wins over
// zero fill.
void pad(std::string& out, std::string_view body, const Spec& sp, bool numeric) {
    const int n = static_cast<int>(body.size());
    if (sp.width <= n) {
        out += body;
        return;
    }
    const size_t fill = static_cast<size_t>(sp.width - n);
    if (sp.minus) {
        out += body;
        out.append(fill, ' ');
    } else if (sp.zero && numeric) {
        // Zeros go between the sign and the digits: -5 at width 4 becomes -005.
        size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        out += body.substr(0, sign);
        out.append(fill, '0');
        out += body.substr(sign);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

// Takes magnitude and sign apart so that the full unsigned range fits. Precision is a minimum
// digit count, so 42 with precision 4 gives 0042. The prefixes go in from the inside out, digits,
// then 0x, then sign, which yields -0x2a.
std::string intText(uint64_t mag, bool neg, const Spec& sp, int base, bool upper) {
    char buf[72];
    char* end = buf + sizeof buf;
    char* p = end;
    const char* digits = upper ? kHexUpper : kHexLower;
    // Digits are written backwards from the end of the buffer. The body runs at least once, so
    // zero prints as 0.
    do {
        *--p = digits[mag % static_cast<uint64_t>(base)];
        mag /= static_cast<uint64_t>(base);
    } while (mag != 0);
    std::string s(p, end);
    if (sp.prec >= 0 && static_cast<int>(s.size()) < sp.prec) s.insert(0, static_cast<size_t>(sp.prec) - s.size(), '0');
    if (sp.sharp && base == 16) s.insert(0, upper ? "0X" : "0x");
    if (neg) s.insert(0, "-");
    else if (sp.plus) s.insert(0, "+");
    else if (sp.space) s.insert(0, " ");
    return s;
}

std::string realText(double v, char verb, const Spec& sp) {
    // NaN and infinities return early, before any precision applies.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : (sp.plus ? "+Inf" : "+Inf");
    char buf[512];
    std::to_chars_result r{};
    switch (verb) {
        case 'f':
        case 'F': r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, sp.prec < 0 ? 6 : sp.prec); break;
        case 'e': r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, sp.prec < 0 ? 6 : sp.prec); break;
        case 'g':
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, so 0.1 stays 0.1.
            r = sp.prec < 0 ? std::to_chars(buf, buf + sizeof buf, v)
                            : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, sp.prec);
            break;
        default: r = std::to_chars(buf, buf + sizeof buf, v); break;
    }
    std::string s(buf, r.ptr);
    if (v >= 0 && sp.plus) s.insert(0, "+");
    return s;
}

// The first switch handles verbs with a form of their own and returns when the argument fits.
// Whatever leaves it reaches the second switch, which prints by type and ignores the verb except
// for 's'.
void formatOne(std::string& out, char verb, const Spec& sp, const Arg& a) {
    using T = Arg::Type;
    switch (verb) {
        case 'q': {
            std::string s;
            switch (a.type) {
                case T::Str: s = quote(a.str); break;
                case T::Byte: s = quoteByte(static_cast<unsigned char>(a.u)); break;
                case T::Rune: s = quoteRune(static_cast<char32_t>(a.u)); break;
                // The range is tested before the cast, as a negative number would otherwise wrap
                // to a huge code point.
                case T::Int: s = quoteRune(a.i < 0 || a.i > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(a.i)); break;
                case T::Uint: s = quoteRune(a.u > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(a.u)); break;
                case T::Err: s = quote(a.err->message()); break;
                case T::Bool: s = a.u ? "true" : "false"; break;
                case T::Real: s = realText(a.d, 'v', sp); break;
            }
            pad(out, s, sp, false);
            return;
        }
        case 'c': {
            std::string s;
            // A byte is copied raw, while a code point is encoded: 0xE9 gives one byte here but
            // two as a rune.
            if (a.type == T::Byte) s += static_cast<char>(a.u);
            else if (a.type == T::Int) appendUTF8(s, a.i < 0 || a.i > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(a.i));
            else if (a.type == T::Uint || a.type == T::Rune) appendUTF8(s, a.u > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(a.u));
            else if (a.type == T::Str) s = a.str;
            pad(out, s, sp, false);
            return;
        }
        case 'x':
        case 'X': {
            const bool upper = verb == 'X';
            if (a.type == T::Str || a.type == T::Err) {
                std::string_view v = a.type == T::Str ? a.str : std::string_view(a.err->message());
                std::string s;
                // The bytes must be unsigned, or those from 0x80 up could give a negative table
                // index. "Az" becomes 417a.
                for (unsigned char b : v) {
                    s += (upper ? kHexUpper : kHexLower)[b >> 4];
                    s += (upper ? kHexUpper : kHexLower)[b & 15];
                }
                pad(out, s, sp, false);
                return;
            }
            if (a.type == T::Int) {
                const bool neg = a.i < 0;
                // Negating in unsigned arithmetic gives the right magnitude even for the smallest
                // int64_t, whose signed negation would overflow.
                const uint64_t mag = neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
                pad(out, intText(mag, neg, sp, 16, upper), sp, true);
            } else {
                pad(out, intText(a.u, false, sp, 16, upper), sp, true);
            }
            return;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'g':
            if (a.type == T::Real) {
                pad(out, realText(a.d, verb, sp), sp, true);
                return;
            }
            // Integers are accepted for the real verbs, so 3 with "%.1f" prints 3.0. Other types
            // go on to the plain text below.
            if (a.type == T::Int) {
                pad(out, realText(static_cast<double>(a.i), verb, sp), sp, true);
                return;
            }
            break;
        default: break;
    }
    // d, s, v, w, t and everything else: the plain text of the value.
    switch (a.type) {
        case T::Str: {
            std::string_view s = a.str;
            // Precision cuts strings for 's' alone and counts bytes.
            if (verb == 's' && sp.prec >= 0 && static_cast<size_t>(sp.prec) < s.size()) s = s.substr(0, static_cast<size_t>(sp.prec));
            pad(out, s, sp, false);
            return;
        }
        case T::Err: pad(out, a.err->message(), sp, false); return;
        case T::Bool: pad(out, a.u ? "true" : "false", sp, false); return;
        case T::Real: pad(out, realText(a.d, 'v', sp), sp, true); return;
        case T::Int: {
            const bool neg = a.i < 0;
            const uint64_t mag = neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
            pad(out, intText(mag, neg, sp, 10, false), sp, true);
            return;
        }
        case T::Uint:
        case T::Byte:
        case T::Rune: pad(out, intText(a.u, false, sp, 10, false), sp, true); return;
    }
}

}  // namespace

bool isPrintRune(char32_t r) {
    // The plain space needs its own test, because separators are not in the mask below. A no-break
    // space is therefore not printable and gets escaped.
    if (r == U' ') return true;
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        auto [r, n] = decodeUTF8(s.substr(i));
        // A decoded length of 0 marks a byte that is not valid UTF-8. It is escaped by itself and
        // skipped, so the loop moves on and later text is still decoded.
        if (n == 0) {  // invalid byte
            out += "\\x";
            appendHex2(out, static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        appendQuotedRune(out, r, '"');
        i += n;
    }
    out += '"';
    return out;
}

// Quotes up to 64 bytes in full. Longer input is cut at a character boundary and followed by an
// ellipsis and the full byte count. With 63 ASCII bytes and then a two-byte character, the cut
// falls at 63.
std::string quoteHead(std::string_view s) {
    constexpr size_t head = 64;
    if (s.size() <= head) return quote(s);
    size_t end = 0;
    while (end < head) {
        // An invalid byte counts as one, since a step of 0 would loop forever.
        const size_t n = std::max<size_t>(decodeUTF8(s.substr(end)).second, 1);
        if (end + n > head) break;
        end += n;
    }
    return quote(s.substr(0, end)) + "\u2026 (" + std::to_string(s.size()) + " bytes)";
}

// Treats the byte as a code point, so 0xE9 prints as an accented letter and not as \xe9.
std::string quoteByte(unsigned char b) { return quoteRune(static_cast<char32_t>(b)); }

std::string quoteRune(char32_t r) {
    // Surrogates and values past the Unicode range have no UTF-8 form, so they are replaced before
    // encoding.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = U'\uFFFD';
    std::string out = "'";
    appendQuotedRune(out, r, '\'');
    out += '\'';
    return out;
}

// Takes the arguments strictly in order. A directive without one writes a marker such as
// %!d(MISSING) and scanning goes on; surplus arguments are ignored.
std::string vformat(std::string_view fmt, std::span<const Arg> args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec sp;
        size_t j = i + 1;
        // Flags may come in any order. A leading 0 is consumed here, so "%08d" means zero fill and
        // width 8, while the 0 in "%10d" belongs to the width.
        for (; j < fmt.size(); ++j) {
            const char f = fmt[j];
            if (f == '-') sp.minus = true;
            else if (f == '+') sp.plus = true;
            else if (f == ' ') sp.space = true;
            else if (f == '0') sp.zero = true;
            else if (f == '#') sp.sharp = true;
            else break;
        }
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
            sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (fmt[j] - '0');
            ++j;
        }
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            // A dot with no digits after it counts as precision 0.
            sp.prec = 0;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                sp.prec = sp.prec * 10 + (fmt[j] - '0');
                ++j;
            }
        }
        if (j >= fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = fmt[j];
        // The loop's own increment then resumes just after the verb.
        i = j;
        if (next >= args.size()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        formatOne(out, verb, sp, args[next++]);
    }
    return out;
}

}  // namespace zpl::base

/*
 * Turns the raw bytes of a command into bounded values for the handlers. The constructor cuts the
 * parameter text at the command's delimiter into views; the accessors trim one view, pass it to a
 * parser and put the caller's default in place of a failure. The parsers report failure as an
 * empty optional and leave the choice of default to the accessors. Floating-point text is checked
 * against a grammar first and converted afterwards, so what counts as a number is decided here and
 * not by the conversion routine.
 */
#include "zpl/internal/engine/params.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace zpl::engine {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The decimal form: digits with an optional point (at least one digit), then an optional exponent.
bool decimalForm(std::string_view s) {
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." fails.
    size_t i = 0, digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++exp;
        // An exponent mark without digits spoils the whole number: "1e" and "1e+" are refused, not
        // read as 1.
        if (exp == 0) return false;
    }
    return i == s.size();
}

// The hexadecimal form after "0x": hex digits with an optional point, then a required p exponent.
bool hexForm(std::string_view s) {
    size_t i = 0, digits = 0;
    while (i < s.size() && isHexDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isHexDigit(s[i])) ++i, ++digits;
    }
    // Without the p exponent the text is refused, so "0x10" is unreadable as a float.
    if (digits == 0 || i >= s.size() || (s[i] != 'p' && s[i] != 'P')) return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    return exp > 0 && i == s.size();
}

// strtod in the C locale, for the out-of-range cases: it tells overflow (HUGE_VAL) from underflow.
double strtodC(const std::string& s) {
    // Made once, at the first call, and kept for the life of the process. Plain strtod would
    // follow the process locale, where the decimal point may be a comma.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(s.c_str(), nullptr, c);
}

}  // namespace

std::optional<int64_t> parseInt(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Every parameter of every command comes here: the digits are summed as they are read.
    size_t n = 0;
    // The magnitude is unsigned because that of INT64_MIN, 2^63, does not fit in int64_t.
    uint64_t mag = 0;
    for (; n < s.size() && isDigit(s[n]); ++n) {
        const uint64_t digit = static_cast<uint64_t>(s[n] - '0');
        constexpr uint64_t tenth = UINT64_MAX / 10;
        // Tested before multiplying, since unsigned overflow would wrap silently. UINT64_MAX ends
        // in 5, so when mag equals a tenth of it, a digit up to 5 still fits and 6 does not.
        if (mag > tenth || (mag == tenth && digit > UINT64_MAX % 10)) return std::nullopt;
        mag = mag * 10 + digit;
    }
    if (n == 0) return std::nullopt;
    if (neg) {
        if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
        // 2^63 cannot be made by negating an int64_t, so that one value is returned by name.
        return mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
    }
    if (mag > uint64_t(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(mag);
}

std::optional<double> parseFloat(std::string_view s) {
    bool neg = false;
    std::string_view body = s;
    // from_chars takes no plus sign and the grammar checks expect none, so the sign is cut off
    // here and applied at the end.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equalFold(body, "inf") || equalFold(body, "infinity")) {
        return neg ? -HUGE_VAL : HUGE_VAL;
    }
    double v = 0;
    std::from_chars_result r{};
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        // from_chars does not accept the "0x" prefix in hex format, so it gets only what follows.
        std::string_view hex = body.substr(2);
        if (!hexForm(hex)) return std::nullopt;
        r = std::from_chars(hex.data(), hex.data() + hex.size(), v, std::chars_format::hex);
        if (r.ptr != hex.data() + hex.size()) return std::nullopt;
    } else {
        if (!decimalForm(body)) return std::nullopt;
        r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
        if (r.ptr != body.data() + body.size()) return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike and leaves v unset. The second
        // conversion separates them: "1e999" gives HUGE_VAL and fails, "1e-999" gives 0. It reads
        // the signed text, hence fabs before the sign is applied below.
        v = std::fabs(strtodC(std::string(s)));
        if (v == HUGE_VAL) return std::nullopt;  // beyond the double range
        // Underflow: zero, or the nearest subnormal.
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    if (std::isnan(v)) return std::nullopt;
    return neg ? -v : v;
}

std::optional<bitmap::Rotation> parseRotation(unsigned char c) {
    switch (c) {
        case 'N': return bitmap::Rotation::N;
        case 'R': return bitmap::Rotation::R;
        case 'I': return bitmap::Rotation::I;
        case 'B': return bitmap::Rotation::B;
        default: return std::nullopt;
    }
}

params::params(const lexer::Command& c) {
    const std::string_view all(c.Params);
    // Empty text means no parameters at all; without this the last add would make one blank
    // parameter.
    if (all.empty()) return;
    // Parameters are a few bytes each: one pass over them costs less than a search for each.
    auto add = [&](std::string_view one) {
        // raw() splits the index at kInline in the same way; the two must agree.
        if (size_ < kInline) inline_[size_] = one;
        else more_.push_back(one);
        ++size_;
    };
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != c.Delim) continue;
        add(all.substr(start, i - start));
        start = i + 1;
    }
    // The rest after the last delimiter is added even when empty, so "10,," has three parameters.
    add(all.substr(start));
}

bool params::operator==(const params& o) const {
    if (size_ != o.size_) return false;
    // Elements are compared untrimmed, and through raw(), so views and owned strings can be
    // compared with each other.
    for (size_t i = 0; i < size_; ++i)
        if (raw(i) != o.raw(i)) return false;
    return true;
}

int64_t params::intAt(size_t i, int64_t def) const {
    auto v = parseInt(str(i));
    return v ? *v : def;
}

double params::floatAt(size_t i, double def) const {
    auto v = parseFloat(str(i));
    return v ? *v : def;
}

double params::floatAt(size_t i, double def, FRange r) const {
    double v = floatAt(i, def);
    // The default is clamped as well, so one outside the range is not returned as given.
    if (v < r.lo) v = r.lo;
    if (v > r.hi) v = r.hi;
    return v;
}

unsigned char params::charAt(size_t i, unsigned char def) const {
    auto s = str(i);
    return s.empty() ? def : lexer::upper(static_cast<unsigned char>(s[0]));
}

bool params::yes(size_t i, bool def) const {
    // The first letter decides, in either case: "yes" counts as Y. A blank gives 0 and so reaches
    // the default.
    switch (charAt(i, 0)) {
        case 'Y': return true;
        case 'N': return false;
        default: return def;
    }
}

}  // namespace zpl::engine

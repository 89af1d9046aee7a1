/*
 * Turns data into Code 49 code characters, arranges them in checked rows and draws those rows as
 * modules. Encode picks the automatic or the manual reader, each of which fills a Values; it tests
 * the count before layout, since layout works on the kept values alone. Layout adds the fillers,
 * the row count and the checks, and rowModules then looks up each pair of values as one 16-module
 * word. The text line is the data itself in automatic mode, while in manual mode decodeCodewords
 * reads it back from the accepted values.
 */
#include "zpl/internal/barcode/code49/code49.h"

#include <algorithm>

namespace zpl::barcode::code49 {

namespace {

constexpr int kSpace = 38;  // the value of ' '
constexpr int kPercent = 42;
// Seven rows of seven values; an eighth row then holds nothing but checks and the row count.
constexpr size_t kMaxCodes = 49;

// The error kind goes in as the last argument to match the "%w" added at the end of the format, so
// callers can test for invalid data.
template <class... A>
Error invalid(std::string_view fmt, const A&... args) {
    std::string f = "code49: ";
    f += fmt;
    f += ": %w";
    return base::errorf(f, args..., ErrInvalidData);
}

// Covers the 43 plain characters only, so the result is never a shift or another function value.
int charValue(unsigned char b) {
    const auto p = Charset.find(static_cast<char>(b));
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// The code characters of one ASCII byte: one value, a shift and a value, or none (above 127).
struct Codes {
    int n = 0;
    int v[2] = {0, 0};
};

// The order of the tests matters: plain characters return first, so the ranges below need not
// leave them out. 'a' is byte 97 and becomes S2 and 10, the value of 'A'; '&' is byte 38 and
// becomes S1 and the value of '9'.
Codes asciiCodes(unsigned char b) {
    auto one = [](int v) { return Codes{1, {v, 0}}; };
    auto two = [](int shift, int v) { return Codes{2, {shift, v}}; };
    if (b >= 128) return {};
    if (int v = charValue(b); v >= 0) return one(v);
    if (b == 0) return two(S1, kSpace);
    if (b <= 26) return two(S1, 10 + b - 1);
    if (b <= 31) return two(S1, 1 + b - 27);
    if (b >= 33 && b <= 35) return two(S1, 6 + b - 33);
    if (b >= 38 && b <= 42) return two(S1, charValue("90-.$"[b - 38]));
    if (b == 44) return two(S1, charValue('/'));
    if (b == 58) return two(S1, charValue('+'));
    if (b >= 59 && b <= 63) return two(S2, 1 + b - 59);
    if (b == 64) return two(S2, 6);
    if (b >= 91 && b <= 96) return two(S2, charValue("7890-."[b - 91]));
    if (b >= 97 && b <= 122) return two(S2, 10 + b - 97);
    if (b >= 123 && b <= 126) return two(S2, charValue("$/+%"[b - 123]));
    return two(S2, kSpace);  // 127
}

// The byte each (shift, value) pair stands for: row 0 plain, row 1 after S1, row 2 after S2; -1
// where no byte is encoded so.
const std::array<std::array<int, 43>, 3> kReverse = [] {
    // Filled by inverting asciiCodes, so the two directions cannot drift apart. The 128 bytes fill
    // all but one of the 129 slots; the one left at -1 is S1 followed by '%'.
    std::array<std::array<int, 43>, 3> t;
    for (auto& r : t) r.fill(-1);
    for (int b = 0; b < 128; ++b) {
        const Codes c = asciiCodes(static_cast<unsigned char>(b));
        if (c.n == 1) t[0][c.v[0]] = b;
        if (c.n == 2) t[c.v[0] == S1 ? 1 : 2][c.v[1]] = b;
    }
    return t;
}();

// The code characters of a field as they are made. A field may be megabytes long while more
// than 49 code characters fail anyway: only the first 50 are kept, the rest only counted.
struct Values {
    std::vector<int> kept;
    size_t count = 0;
    void push_back(int v) {
        // The test lets a fiftieth value in because autoCodewords may drop the first one
        // afterwards, and the full 49 must then remain.
        if (kept.size() <= kMaxCodes) kept.push_back(v);
        ++count;
    }
};

// packDigits appends the numeric-mode values of a run of digits. Callers never leave a tail of
// exactly two digits: 7 is taken as 4 + 3.
void packDigits(Values& out, std::string_view digits) {
    auto number = [&](size_t at, size_t len) {
        int64_t v = 0;
        for (size_t k = 0; k < len; ++k) v = v * 10 + (digits[at + k] - '0');
        return v;
    };
    // Splits a number into three base-48 digits: 12345 is 5 x 2304 + 17 x 48 + 9. The largest
    // input, 109999, has 47 as its first digit, so no result can equal NS, which ends a numeric
    // run.
    auto three = [&](int64_t w) {
        out.push_back(static_cast<int>(w / 2304));
        out.push_back(static_cast<int>(w / 48 % 48));
        out.push_back(static_cast<int>(w % 48));
    };
    size_t i = 0;
    while (i < digits.size()) {
        const size_t left = digits.size() - i;
        if (left == 7 || left == 4) {
            // Adding 100000 marks a group of four digits, since five digits reach only 99999. 1234
            // becomes 101234, written 43, 45, 2.
            three(number(i, 4) + 100000);
            i += 4;
        } else if (left >= 5) {
            three(number(i, 5));
            i += 5;
        } else if (left == 3) {
            const int64_t v = number(i, 3);
            out.push_back(static_cast<int>(v / 48));
            out.push_back(static_cast<int>(v % 48));
            i += 3;
        } else {
            // A single digit left over stands for itself. Two such values in a row would be read
            // back as a group of three digits: 1 and 2 would give 1 x 48 + 2, or "050".
            out.push_back(digits[i] - '0');
            ++i;
        }
    }
}

struct Coded {
    Values values;
    int mode = 0;
};

// Scans all the data even when it is already too long, so a byte above 127 is reported before any
// excess length.
Result<Coded> autoCodewords(std::string_view data) {
    Coded c;
    for (size_t i = 0; i < data.size();) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (isDigit(b)) {
            size_t j = i;
            while (j < data.size() && isDigit(static_cast<unsigned char>(data[j]))) ++j;
            // Shorter runs stay plain: four digits would take three values plus the shifts around
            // them.
            if (j - i >= 5) {
                c.values.push_back(NS);
                packDigits(c.values, data.substr(i, j - i));
                // A run that reaches the end of the data needs no closing shift.
                if (j < data.size()) c.values.push_back(NS);
            } else {
                for (size_t k = i; k < j; ++k) c.values.push_back(data[k] - '0');
            }
            i = j;
            continue;
        }
        const Codes codes = asciiCodes(b);
        if (codes.n == 0) return std::unexpected(invalid("character %q is not ASCII", data[i]));
        for (int k = 0; k < codes.n; ++k) c.values.push_back(codes.v[k]);
        ++i;
    }
    // The start mode stands for the first shift or numeric shift, which is then not written.
    if (c.values.count > 0) {
        // The first value made is always kept, so it can be read here whatever the count.
        const int first = c.values.kept.front();
        c.mode = first == S1 ? 4 : first == S2 ? 5 : first == NS ? 2 : 0;
        if (c.mode != 0) {
            c.values.kept.erase(c.values.kept.begin());
            --c.values.count;
        }
    }
    return c;
}

// manualCodewords takes the data as written in ManualCharset and stops, without an error, at the
// first character it cannot take.
Values manualCodewords(std::string_view data, int mode) {
    Values out;
    // The start mode acts as a shift already in force for the first character, and mode 2 as a
    // numeric shift already given.
    int shift = mode == 4 ? S1 : mode == 5 ? S2 : 0;
    bool numeric = mode == 2;
    size_t i = 0;
    while (i < data.size()) {
        if (numeric) {
            size_t j = i;
            while (j < data.size() && isDigit(static_cast<unsigned char>(data[j]))) ++j;
            // A run of two digits has no packed form, so reading stops before it and what came
            // earlier is kept.
            if (j - i == 2) break;
            packDigits(out, data.substr(i, j - i));
            i = j;
            if (i == data.size()) break;
            if (data[i] != '=') break;
            out.push_back(NS);
            numeric = false;
            ++i;
            continue;
        }
        const auto p = ManualCharset.find(data[i]);
        if (p == std::string_view::npos) break;
        const int v = static_cast<int>(p);
        if (shift != 0) {
            // Only a plain character may follow a shift, and S1 '%' stands for no byte. The shift
            // is already written by then and stays, so "A<%" gives 10 and 43.
            if (v > kPercent || (shift == S1 && v == kPercent)) break;
            out.push_back(v);
            shift = 0;
        } else if (v == S1 || v == S2) {
            // A shift with nothing after it is left out of the output.
            if (i + 1 == data.size()) break;
            out.push_back(v);
            shift = v;
        } else {
            out.push_back(v);
            if (v == NS) numeric = true;
        }
        ++i;
    }
    return out;
}

// Two values below 49 give at most 48 x 49 + 48 = 2400, the last index of the pattern tables.
int word(const CodeRow& r, int j) { return r[2 * j] * 49 + r[2 * j + 1]; }

// Covers the seven positions before the check, which must all be final when this is called.
int rowCheck(const CodeRow& r) {
    int sum = 0;
    for (int k = 0; k < 7; ++k) sum += r[k];
    return sum % 49;
}

std::vector<CodeRow> layout(const std::vector<int>& values, int mode) {
    // Rounds up to whole rows: 10 values take two rows, and their four fillers then call for a
    // third. With no more than 49 values there are at most seven rows here and eight after the
    // addition below.
    std::vector<CodeRow> rows(std::max<size_t>(1, (values.size() + 6) / 7));
    for (auto& r : rows) r.fill(NS);
    for (size_t k = 0; k < values.size(); ++k) rows[k / 7][k % 7] = values[k];
    const size_t fillers = rows.size() * 7 - values.size();
    // The last row needs positions 2 to 6 for the checks and the row count, and 0 and 1 as well
    // when the symbol is tall enough to carry the Z check.
    if (rows.size() > 6 || fillers < 5 || rows.size() == 1) {
        rows.emplace_back();
        rows.back().fill(NS);
    }
    const size_t n = rows.size();
    CodeRow& last = rows.back();
    const int64_t count = mode + 7 * (static_cast<int64_t>(n) - 2);
    // Holds the row count and start mode in one value: eight rows in mode 5 give 5 + 42 = 47,
    // still below NS.
    last[6] = static_cast<int>(count);

    int64_t x = 20 * count, y = 16 * count, z = 38 * count;
    size_t k = 0;
    for (size_t r = 0; r + 1 < n; ++r) {
        // The row check must be in place before the words are weighed, because the fourth word
        // contains it.
        rows[r][7] = rowCheck(rows[r]);
        for (int j = 0; j < 4; ++j, ++k) {
            const int w = word(rows[r], j);
            x += CheckWeights[k].x * w;
            y += CheckWeights[k].y * w;
            z += CheckWeights[k].z * w;
        }
    }
    // Whenever there are more than six rows the last one was added above and holds no data, so
    // positions 0 and 1 are free.
    if (n > 6) {
        const int zc = static_cast<int>(z % 2401);
        last[0] = zc / 49;
        last[1] = zc % 49;
    }
    // The checks build on each other, so the order is fixed: Y covers the word that may hold Z,
    // and X covers that word and Y as well.
    const int first = word(last, 0);
    x += CheckWeights[k].x * first;
    y += CheckWeights[k].y * first;
    const int yc = static_cast<int>(y % 2401);
    last[2] = yc / 49;
    last[3] = yc % 49;
    x += CheckWeights[k + 1].x * yc;
    const int xc = static_cast<int>(x % 2401);
    last[4] = xc / 49;
    last[5] = xc % 49;
    // Comes last because it sums the symbol checks and the row count just written.
    last[7] = rowCheck(last);
    return rows;
}

std::vector<bool> rowModules(const std::vector<CodeRow>& rows, size_t r) {
    std::vector<bool> m;
    m.reserve(70);
    m.push_back(true);
    m.push_back(false);
    const bool last = r + 1 == rows.size();
    for (int j = 0; j < 4; ++j) {
        // Testing for the last row first also guards the lookup: an eighth row has no entry in
        // RowParity, and it is always the last.
        const bool even = last || RowParity[r][j] == 'E';
        const uint16_t bits = (even ? EvenPatterns : OddPatterns)[word(rows[r], j)];
        for (int b = 15; b >= 0; --b) m.push_back((bits >> b) & 1);
    }
    for (int k = 0; k < 4; ++k) m.push_back(true);
    return m;
}

// Undoes manualCodewords for the text line. Function characters and shift pairs without a byte
// print nothing.
std::string decodeCodewords(const std::vector<int>& values, int mode) {
    std::string out;
    int shift = mode == 4 ? S1 : mode == 5 ? S2 : 0;
    bool numeric = mode == 2;
    size_t i = 0;
    while (i < values.size()) {
        if (numeric) {
            size_t j = i;
            while (j < values.size() && values[j] != NS) ++j;
            size_t k = i;
            for (; k + 3 <= j; k += 3) {
                const int64_t v = values[k] * 2304 + values[k + 1] * 48 + values[k + 2];
                // Values below 100000 came from five digits and keep their leading zeros; the
                // others came from four digits plus the mark.
                out += v < 100000 ? base::format("%05d", v) : base::format("%04d", v - 100000);
            }
            // What is left after the groups of three tells its own length: two values are three
            // digits, one value is one digit.
            if (j - k == 2) out += base::format("%03d", values[k] * 48 + values[k + 1]);
            if (j - k == 1) out += base::format("%d", values[k]);
            i = j < values.size() ? j + 1 : j;
            numeric = false;
            continue;
        }
        const int v = values[i++];
        if (v <= kPercent) {
            const int row = shift == S1 ? 1 : shift == S2 ? 2 : 0;
            if (const int b = kReverse[row][v]; b >= 0) out += static_cast<char>(b);
            shift = 0;
        } else if (v == S1 || v == S2) {
            shift = v;
        } else if (v == NS) {
            numeric = true;
        }
    }
    return out;
}

}  // namespace

Result<Symbol> Encode(std::string_view data, unsigned char startMode, int64_t rowHeight, bool noOuterBars) {
    Symbol sym;
    Values values;
    const bool automatic = startMode == 0 || startMode == 'A' || startMode == 'a';
    if (automatic) {
        auto c = autoCodewords(data);
        if (!c) return std::unexpected(c.error());
        values = std::move(c->values);
        sym.StartMode = c->mode;
    } else if (startMode >= '0' && startMode <= '5') {
        sym.StartMode = startMode - '0';
        values = manualCodewords(data, sym.StartMode);
    } else {
        return std::unexpected(invalid("unknown starting mode %q", startMode));
    }
    // Also reached in manual mode when the first character is already refused, as with "12" in
    // mode 2.
    if (values.count == 0) return std::unexpected(invalid("no encodable data in %s", base::quoteHead(data)));
    if (values.count > kMaxCodes)
        return std::unexpected(invalid("data needs %d code characters, maximum is 49", values.count));

    sym.CodeRows = layout(values.kept, sym.StartMode);
    // Manual data may be cut short and contains shift signs, so its text is rebuilt from the
    // values that were accepted.
    sym.Text = automatic ? std::string(data) : decodeCodewords(values.kept, sym.StartMode);

    const int64_t h = rowHeight > 0 ? rowHeight : 8;
    auto& m = sym.Matrix;
    auto dark = [&] {
        // Taken before the row is appended, so it is the index of that row.
        sym.SeparatorRows.push_back(m.Height());
        m.Rows.emplace_back(70, true);
        m.RowHeights.push_back(1);
    };
    if (!noOuterBars) dark();
    for (size_t r = 0; r < sym.CodeRows.size(); ++r) {
        if (r > 0) dark();
        m.Rows.push_back(rowModules(sym.CodeRows, r));
        m.RowHeights.push_back(h);
    }
    if (!noOuterBars) dark();
    return sym;
}

}  // namespace zpl::barcode::code49

// DataBar Expanded and Expanded Stacked: an element string as a bit stream (compressed AI 01
// methods and the general-purpose field), symbol characters in pairs around finder patterns, and
// the rows with their separators.
#include <algorithm>

#include "zpl/internal/barcode/databar/internal.h"
#include "zpl/internal/barcode/gs1/gs1.h"

namespace zpl::barcode::databar {

namespace {

// The order is part of the encoding: alphanumeric mode writes 58 plus the index, so '*' is 58 and
// '/' is 62.
constexpr std::string_view alphaPunct = "*,-./";
// ISO mode writes 232 plus the index, giving 232 to 252. The five characters of alphaPunct are
// repeated here because ISO mode must also encode them without a latch.
constexpr std::string_view isoPunct = "!\"%&'()*+,-./:;<=>?_ ";
constexpr int maxChars = 77;
// 21 data characters of 12 bits; the check character makes the 22nd.
constexpr size_t maxBits = 252;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool digitsAt(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i)
        if (!isDigit(s[i])) return false;
    return true;
}

// Expects digits only and checks nothing; callers pass at most six, so an int cannot overflow.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Each of the next n characters from start exists and is of class a or b.
bool gfNext(std::string_view t, size_t start, size_t n, int a, int b = -1) {
    if (start + n > t.size()) return false;
    for (size_t i = start; i < start + n; ++i) {
        const int c = gfType(static_cast<unsigned char>(t[i]));
        if (c != a && c != b) return false;
    }
    return true;
}

// Between fewest and most characters remain from start, all of class a.
bool gfNextTerminate(std::string_view t, size_t start, size_t fewest, size_t most, int a) {
    // start must not exceed the size, or the unsigned subtraction wraps.
    const size_t left = t.size() - start;
    return left >= fewest && left <= most && gfNext(t, start, left, a);
}

// None of the next n characters (fewer at the end) is of class a.
bool gfNextNone(std::string_view t, size_t start, size_t n, int a) {
    for (size_t i = start; i < t.size() && i < start + n; ++i)
        if (gfType(static_cast<unsigned char>(t[i])) == a) return false;
    return true;
}

// FNC1 counts as an eleventh digit, which is why numeric pairs are written in base 11.
int numericValue(char c) { return c == GS ? 10 : c - '0'; }

// Symbol characters for the bits so far: one more than the data characters, never a lone
// character in a row's last place, at least 4.
int symbolCount(size_t bits, int perRow) {
    // 60 bits fill 5 data characters, so r is 6. With perRow 4, 49 bits would also give 6, while
    // 48 bits give r = 5, leaving one character alone in row two, so it becomes 6. A perRow of 0
    // means no row limit.
    const int h = static_cast<int>((bits + 11) / 12);
    int r = h + 1;
    if (perRow > 0 && r % perRow == 1) r = h + 2;
    return std::max(r, 4);
}

}  // namespace

// Most significant bit first; bits of value above the low n are dropped.
void bitString::add(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
}

uint64_t bitString::value(size_t start, int n) const {
    uint64_t v = 0;
    // Positions past the end read as 0.
    for (int i = 0; i < n; ++i) v = (v << 1) | (start + i < bits.size() && bits[start + i] ? 1 : 0);
    return v;
}

// Classes are 1 numeric, 2 alphanumeric, 3 ISO only and 0 not encodable. alphaPunct must be tested
// before isoPunct, which holds the same five characters, or they would force a latch to ISO.
int gfType(unsigned char c) {
    if (isDigit(static_cast<char>(c)) || c == GS) return 1;
    if ((c >= 'A' && c <= 'Z') || alphaPunct.find(static_cast<char>(c)) != std::string_view::npos) return 2;
    if ((c >= 'a' && c <= 'z') || isoPunct.find(static_cast<char>(c)) != std::string_view::npos) return 3;
    return 0;
}

NumericMove NumericStep(std::string_view text, size_t i) {
    if (i >= text.size()) return NumericMove::Latch;
    // A lone last digit is left to the caller, since its width depends on the space remaining in
    // the symbol; a lone last FNC1 cannot be handled that way and latches.
    if (i + 1 == text.size()) return isDigit(text[i]) ? NumericMove::FinalDigit : NumericMove::Latch;
    const char a = text[i], b = text[i + 1];
    // Two FNC1 would be the value 128, which seven bits cannot hold.
    if (a == GS && b == GS) return NumericMove::Latch;
    return gfType(static_cast<unsigned char>(a)) == 1 && gfType(static_cast<unsigned char>(b)) == 1
               ? NumericMove::Pair
               : NumericMove::Latch;
}

Result<generalEnd> encodeGeneral(std::string_view t, bitString& bits) {
    // Rejecting class 0 up front means the punctuation lookups below cannot return npos.
    for (char c : t)
        if (gfType(static_cast<unsigned char>(c)) == 0)
            return std::unexpected(invalid("character %q cannot be encoded in DataBar Expanded", c));
    gfMode mode = gfMode::Numeric;
    size_t i = 0;
    // A latch consumes no character: the next turn looks at the same one in the new mode. The
    // look-ahead conditions ensure the new mode can take it, or latches onward to one that can, so
    // the loop ends.
    while (i < t.size()) {
        const char c = t[i];
        const int cls = gfType(static_cast<unsigned char>(c));
        switch (mode) {
            case gfMode::Numeric:
                switch (NumericStep(t, i)) {
                    case NumericMove::Pair:
                        // "12" gives 11 + 2 + 8 = 21. The added 8 keeps the top four bits from
                        // being all zero, so a pair cannot be mistaken for the 0000 latch.
                        bits.add(static_cast<uint64_t>(11 * numericValue(c) + numericValue(t[i + 1]) + 8), 7);
                        i += 2;
                        break;
                    case NumericMove::FinalDigit: return generalEnd{gfMode::Numeric, c - '0'};
                    case NumericMove::Latch:
                        bits.add(0, 4);
                        mode = gfMode::Alpha;
                        break;
                }
                break;
            case gfMode::Alpha:
                if (c == GS) {
                    // FNC1 itself switches back to numeric mode, so no separate latch is written.
                    bits.add(0x0F, 5);
                    mode = gfMode::Numeric;
                    ++i;
                } else if (cls == 3) {
                    bits.add(0x04, 5);
                    mode = gfMode::ISO;
                } else if (gfNext(t, i, 6, 1) || gfNextTerminate(t, i, 4, 5, 1)) {
                    // Going numeric pays off for six numeric characters in a row, or when the text
                    // ends with four or five of them.
                    bits.add(0, 3);
                    mode = gfMode::Numeric;
                } else {
                    // Digits take 5 to 14 in five bits, leaving 4 for the ISO latch and 15 for
                    // FNC1. Letters start at 32 in six bits, so their leading 1 tells them from
                    // the five-bit codes.
                    if (isDigit(c))
                        bits.add(static_cast<uint64_t>(c - '0' + 5), 5);
                    else if (c >= 'A' && c <= 'Z')
                        bits.add(static_cast<uint64_t>(c - 'A' + 32), 6);
                    else
                        bits.add(static_cast<uint64_t>(58 + alphaPunct.find(c)), 6);
                    ++i;
                }
                break;
            case gfMode::ISO: {
                if (c == GS) {
                    bits.add(0x0F, 5);
                    mode = gfMode::Numeric;
                    ++i;
                    break;
                }
                // A class 3 character within the next ten would soon force a return to ISO, so
                // leaving is considered only without one.
                const bool clean = gfNextNone(t, i, 10, 3);
                if (clean && gfNext(t, i, 4, 1)) {
                    bits.add(0, 3);
                    mode = gfMode::Numeric;
                } else if (clean && gfNext(t, i, 5, 1, 2)) {
                    bits.add(0x04, 5);
                    mode = gfMode::Alpha;
                } else {
                    // Capitals are 64 to 89 and small letters 90 to 115 in seven bits. Punctuation
                    // starts at 232 in eight bits, whose first seven bits are 116 or more, so the
                    // widths stay distinguishable.
                    if (isDigit(c))
                        bits.add(static_cast<uint64_t>(c - '0' + 5), 5);
                    else if (c >= 'A' && c <= 'Z')
                        bits.add(static_cast<uint64_t>(c - 'A' + 64), 7);
                    else if (c >= 'a' && c <= 'z')
                        bits.add(static_cast<uint64_t>(c - 'a' + 90), 7);
                    else
                        bits.add(static_cast<uint64_t>(232 + isoPunct.find(c)), 8);
                    ++i;
                }
                break;
            }
        }
    }
    // The final mode decides how the caller pads; -1 means no digit is waiting.
    return generalEnd{mode, -1};
}

// Packs YYMMDD into 16 bits, or returns -1 if it is no valid date. 250131 gives 25 * 384 + 0 * 32
// + 31 = 9631. Day 00 is accepted. The highest result is 38399, so 38400 is free to mean "no
// date".
int expDate(std::string_view s) {
    if (s.size() != 6 || !digitsAt(s, 0, 6)) return -1;
    const int yy = number(s.substr(0, 2)), mm = number(s.substr(2, 2)), dd = number(s.substr(4, 2));
    if (mm < 1 || mm > 12 || dd > 31) return -1;
    return yy * 384 + (mm - 1) * 32 + dd;
}

// Picks the most compact method that fits. 2 puts everything in the general field, 1 compresses
// only a leading AI 01 with a correct check digit, and the others also need a GTIN starting with 9
// followed by a weight or price AI. The order of the length tests matters, as they guard the
// indexing after them.
int expMethod(std::string_view es) {
    const size_t n = es.size();
    if (n < 16 || !es.starts_with("01") || !digitsAt(es, 2, 14) || es[15] != gs1::CheckDigit(es.substr(2, 13)))
        return 2;
    if (n < 20 || es[2] != '9' || es[16] != '3') return 1;
    const std::string_view ai = es.substr(17, 2);
    if (n >= 26 && (ai == "10" || ai == "20") && digitsAt(es, 19, 7)) {
        const int w = number(es.substr(20, 6));
        // Above 99999 the first weight digit is not 0, and the compressed forms have no place for
        // it.
        if (w > 99999) return 1;
        const bool kg = ai == "10";
        const char x = es[19];
        if (n == 26) {
            if (kg) return x == '3' && w <= 32767 ? 3 : 7;
            // Both ranges share 15 bits: expBinary adds 10000 when x is 3, so 22767 becomes 32767,
            // the largest value that fits.
            return (x == '2' && w <= 9999) || (x == '3' && w <= 22767) ? 4 : 8;
        }
        if (n == 34 && es[26] == '1' && std::string_view("1357").find(es[27]) != std::string_view::npos &&
            expDate(es.substr(28, 6)) >= 0)
            return es[27] - '0' + (kg ? 6 : 7);
        return 1;
    }
    if (es[17] == '9' && es[19] >= '0' && es[19] <= '3') {
        if (es[18] == '2') return 5;
        if (es[18] == '3' && n >= 23 && digitsAt(es, 20, 3)) return 6;
    }
    return 1;
}

// Writes the linkage bit, the method field, the compressed data and then the general field, and
// pads to whole characters. The symbol size bits come last because they depend on the final count.
Result<binary> expBinary(std::string_view es, bool linked, int perRow) {
    if (es.size() > maxChars)
        return std::unexpected(
            invalid("GS1 data too long for DataBar Expanded (%d > 77 characters)", static_cast<int64_t>(es.size())));
    binary out;
    bitString& b = out.bits;
    b.add(linked ? 1 : 0, 1);
    const int method = expMethod(es);
    // The four 3-digit groups of GTIN digits 2 to 13.
    auto gtinGroups = [&] {
        // The check digit at index 15 is not stored; expMethod has already confirmed that it can
        // be recomputed.
        for (size_t g = 0; g < 4; ++g) b.add(static_cast<uint64_t>(number(es.substr(3 + 3 * g, 3))), 10);
    };
    size_t general = es.size();  // where the general-purpose field starts
    switch (method) {
        case 1:
            b.add(1, 1);
            // Two placeholder bits for the symbol size, overwritten at the end.
            b.add(0, 2);
            b.add(static_cast<uint64_t>(es[2] - '0'), 4);
            gtinGroups();
            general = 16;
            break;
        case 2:
            b.add(0, 2);
            b.add(0, 2);
            general = 0;
            break;
        case 3:
        case 4: {
            b.add(method == 3 ? 0x4 : 0x5, 4);
            gtinGroups();
            int w = number(es.substr(20, 6));
            if (method == 4 && es[19] == '3') w += 10000;
            b.add(static_cast<uint64_t>(w), 15);
            break;
        }
        case 5:
        case 6:
            b.add(method == 5 ? 0x0C : 0x0D, 5);
            b.add(0, 2);
            gtinGroups();
            b.add(static_cast<uint64_t>(es[19] - '0'), 2);
            if (method == 6) b.add(static_cast<uint64_t>(number(es.substr(20, 3))), 10);
            general = method == 5 ? 20 : 23;
            break;
        default: {  // 7 to 14
            b.add(static_cast<uint64_t>(method + 49), 7);
            gtinGroups();
            // Index 20 is skipped because expMethod only allows these methods when that digit is
            // 0. The decimal digit takes its place: 3102 with 012345 gives 212345.
            b.add(static_cast<uint64_t>((es[19] - '0') * 100000 + number(es.substr(21, 5))), 20);
            b.add(es.size() == 34 ? static_cast<uint64_t>(expDate(es.substr(28, 6))) : 38400, 16);
            break;
        }
    }

    generalEnd end;
    if (general < es.size()) {
        auto g = encodeGeneral(es.substr(general), b);
        if (!g) return std::unexpected(g.error());
        end = *g;
    }

    int r = symbolCount(b.size(), perRow);
    if (end.pending >= 0) {
        // Bits still free in the symbol as sized so far. With 4 to 6 the last digit goes in four
        // bits as digit + 1; otherwise it is paired with FNC1 in seven, so 7 becomes 77 + 18 = 95.
        // The longer form may spill into another character, hence the recount.
        const size_t room = 12 * static_cast<size_t>(r - 1) - b.size();
        if (room >= 4 && room <= 6)
            b.add(static_cast<uint64_t>(end.pending + 1), 4);
        else
            b.add(static_cast<uint64_t>(11 * end.pending + 18), 7);
        r = symbolCount(b.size(), perRow);
    }
    if (b.size() > maxBits)
        return std::unexpected(invalid("GS1 data needs %d symbol characters, maximum is 22",
                                       static_cast<int64_t>((b.size() + 11) / 12 + 1)));

    const size_t total = 12 * static_cast<size_t>(r - 1);
    // Numeric mode must latch out with 0000 before the 00100 padding can be read. The last pattern
    // may overshoot, and the resize below cuts it to length.
    if (b.size() < total && end.mode == gfMode::Numeric) b.add(0, 4);
    while (b.size() < total) b.add(0x04, 5);
    b.bits.resize(total);

    if (method == 1 || method == 2 || method == 5 || method == 6) {
        // Position of the two placeholder bits, after the linkage bit and the method field. They
        // hold the parity of r and whether it exceeds 14, so r = 16 writes 0 then 1.
        const size_t at = method == 1 ? 2 : method == 2 ? 3 : 6;
        b.bits[at] = r % 2 == 1;
        b.bits[at + 1] = r > 14;
    }
    out.r = r;
    return out;
}

Widths expCharWidths(int value) {
    // Finds the last group starting at or below value, which relies on ExpandedGroups being in
    // ascending order of gSum.
    size_t g = 0;
    while (g + 1 < ExpandedGroups.size() && ExpandedGroups[g + 1].gSum <= value) ++g;
    const Group& grp = ExpandedGroups[g];
    const int q = value - grp.gSum;
    return charWidths(q / grp.t, q % grp.t, grp.oddModules, 17 - grp.oddModules, 4, grp.widestOdd, true);
}

// Builds the symbol as one unbroken row of element widths; guards stay 0 for encodeExpanded to
// fill in. Needs r of at least 4, which symbolCount ensures.
elements expElements(const bitString& bits, int r) {
    std::vector<Widths> data;
    for (int k = 0; k < r - 1; ++k)
        data.push_back(expCharWidths(static_cast<int>(bits.value(12 * static_cast<size_t>(k), 12))));
    // Row of the sequence tables: the number of pairs less two, so r = 5 and r = 6 both use row 1.
    const size_t w = static_cast<size_t>((r - 3) / 2);
    int sum = 0;
    for (size_t k = 0; k < data.size(); ++k)
        for (size_t j = 0; j < 8; ++j)
            sum += data[k][j] * ExpandedWeights[static_cast<size_t>(ExpandedWeightSeqs[w][k])][j];
    // The check character carries the symbol length as well as the weighted sum modulo 211.
    const Widths check = expCharWidths(211 * (r - 4) + sum % 211);

    elements out;
    out.pairs = (r + 1) / 2;
    Widths& e = out.list;
    e.assign(static_cast<size_t>(5 * out.pairs + 8 * r + 4), 0);
    auto put = [&](size_t at, const Widths& v) {
        std::copy(v.begin(), v.end(), e.begin() + static_cast<ptrdiff_t>(at));
    };
    for (size_t k = 0; k < static_cast<size_t>(out.pairs); ++k) {
        const auto& f = ExpandedFinders[static_cast<size_t>(ExpandedFinderSeqs[w][k])];
        // Each pair spans 21 elements after the two guard elements: eight for the left character,
        // five for the finder, eight for the right one. The check character takes the first left
        // place, so data character 0 lands at 15 and character 1 at 23. Right-hand characters are
        // mirrored. An odd r leaves the last pair without one.
        put(21 * k + 10, Widths(f.begin(), f.end()));
    }
    put(2, check);
    for (size_t k = 0; k < data.size(); ++k) {
        if (k % 2 == 0)
            put(21 * (k / 2) + 15, Widths(data[k].rbegin(), data[k].rend()));
        else
            put(21 * ((k - 1) / 2) + 23, data[k]);
    }
    return out;
}

// Inverts the row except for four modules at the ends, then redoes the part beside each finder:
// light next to dark modules, alternating from dark next to light ones. Finders alternate between
// two forms, so finderState carries the parity from row to row.
Row expSeparator(const Row& row, int pairs, int offset, bool leftToRight, bool oddLast, int* finderState) {
    const int64_t n = static_cast<int64_t>(row.size());
    Row sep(row.size(), false);
    for (int64_t i = offset + 4; i < n - 4; ++i) sep[static_cast<size_t>(i)] = !row[static_cast<size_t>(i)];
    int f = finderState != nullptr ? *finderState : 0;
    bool darkNext = true;
    auto redo = [&](int64_t i) {
        if (i < 0 || i >= n) return;
        const size_t u = static_cast<size_t>(i);
        if (row[u]) {
            sep[u] = false;
            darkNext = true;
        } else {
            sep[u] = darkNext;
            darkNext = !darkNext;
        }
    };
    for (int q = 0; q < pairs; ++q) {
        // A pair is 17 + 15 + 17 = 49 modules, and its finder starts 19 in, after the two guard
        // modules and the left character.
        const int64_t base = offset + 49 * q;
        const int lo = f == 0 ? 0 : 2, hi = f == 0 ? 12 : 14;
        if (leftToRight) {
            for (int j = lo; j <= hi; ++j) redo(base + 19 + j);
        } else {
            // In a mirrored last row with an odd r, the missing character would have come first,
            // so the finder follows the guard directly at 2.
            const int64_t start = base + (oddLast ? 2 : 19);
            for (int j = hi; j >= lo; --j) redo(start + j);
        }
        f ^= 1;
    }
    if (finderState != nullptr) *finderState = f;
    return sep;
}

Result<Symbol> encodeExpanded(std::string_view data, bool linked, bool zpl, int64_t segments) {
    ElementString es;
    if (!zpl || data.find('(') == std::string_view::npos) {
        auto parsed = ParseElementString(data);
        if (!parsed) return std::unexpected(parsed.error());
        es = std::move(*parsed);
    } else {
        es.element = es.text = std::string(data);
    }
    // Pairs per row. Values outside 1 to 22 mean 11 pairs, enough for the largest symbol, and then
    // expBinary gets no row limit.
    int d = segments >= 1 && segments <= 22 ? static_cast<int>(segments / 2) : 11;
    d = std::max(d, linked ? 2 : 1);
    auto bin = expBinary(es.element, linked, d < 11 ? 2 * d : 0);
    if (!bin) return std::unexpected(bin.error());
    const int r = bin->r;
    const elements el = expElements(bin->bits, r);
    const int p = el.pairs;

    Symbol sym;
    sym.Text = es.text;
    if (p <= d) {
        Widths list = el.list;
        list[0] = list[1] = list[list.size() - 1] = list[list.size() - 2] = 1;
        Row row = expand(list, false);
        auto lin = toLinear(row, sym.Text);
        sym.Linear = std::move(lin.lin);
        sym.LinearOffset = lin.offset;
        // Must be computed before row is moved into Rows.
        if (linked) sym.CompositeSeparator = expSeparator(row, p, 0, true, false, nullptr);
        sym.Rows = {std::move(row)};
        sym.RowHeights = {34};
        return sym;
    }

    const int rows = (p + d - 1) / d;
    const size_t symbolEnd = el.list.size() - 2;  // the symbol's right guard starts here
    int state = 0;
    size_t prevLen = 0;
    for (int i = 1; i <= rows; ++i) {
        const int first = (i - 1) * d;
        const int c = std::min(d, p - first);
        // Even rows are normally mirrored when d is even, but a short last one with an odd number
        // of pairs is kept left to right and shifted by one module. With d = 4 and p = 7, row 2
        // holds 3 pairs and is such a row.
        const bool special = i == rows && c != d && i % 2 == 0 && d % 2 == 0 && c % 2 == 1;
        const bool ltr = d % 2 == 1 || i % 2 == 1 || special;
        Widths list(static_cast<size_t>(21 * c + 4), 0);
        list[0] = special ? 2 : 1;
        list[1] = 1;
        list[list.size() - 1] = list[list.size() - 2] = 1;
        for (int j = 0; j < c; ++j) {
            const size_t t = static_cast<size_t>(first + j);
            for (size_t k = 0; k <= 20; ++k) {
                const size_t from = 21 * t + k + 2;
                // With an odd r the last pair has no right character; its places keep width 0
                // instead of picking up the right guard.
                if (from >= symbolEnd) continue;
                // Mirrored, element k = 0 of the first pair lands at 21 * c + 1, just before the
                // right guard.
                const size_t to = ltr ? 21 * static_cast<size_t>(j) + k + 2 : 21 * static_cast<size_t>(c - j) - k + 1;
                list[to] = el.list[from];
            }
        }
        Row row = expand(list, !(i % 2 == 1 || special));
        if (i > 1) {
            Row middle(std::max(prevLen, row.size()), false);
            for (size_t k = 5; k < middle.size() && k < static_cast<size_t>(49 * d); k += 2) middle[k] = true;
            // The separators above and below a row must start from the same finder parity, so the
            // upper one works on a copy and only the lower one advances state.
            int copy = state;
            sym.Rows.push_back(std::move(middle));
            sym.Rows.push_back(expSeparator(row, c, special ? 1 : 0, ltr, i == rows && r % 2 == 1, &copy));
        }
        Row below;
        if (i < rows) below = expSeparator(row, c, 0, ltr, false, &state);
        prevLen = row.size();
        sym.Rows.push_back(std::move(row));
        if (i < rows) sym.Rows.push_back(std::move(below));
    }
    size_t width = 0;
    for (const auto& row : sym.Rows) width = std::max(width, row.size());
    for (size_t k = 0; k < sym.Rows.size(); ++k) {
        // Pads shorter rows with light modules so that all have the same width.
        sym.Rows[k].resize(width, false);
        // Symbol rows sit at 0, 4, 8, ...; the three rows between each pair are separators.
        const bool symbolRow = k % 4 == 0;
        sym.RowHeights.push_back(symbolRow ? 34 : 1);
        if (!symbolRow) sym.SeparatorRows.push_back(static_cast<int64_t>(k));
    }
    if (linked) sym.CompositeSeparator = expSeparator(sym.Rows.front(), d, 0, true, false, nullptr);
    return sym;
}

}  // namespace zpl::barcode::databar

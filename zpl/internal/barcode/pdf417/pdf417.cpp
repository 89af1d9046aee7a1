// Whole PDF417 symbols: length descriptor, pads, Macro PDF417 control block, error-correction
// level and size choice, and the split of long data over a Macro PDF417 sequence.
#include "zpl/internal/barcode/pdf417/pdf417.h"

#include <cmath>
#include <limits>

namespace zpl::barcode::pdf417 {

namespace {

// Every symbol built here passes through planSymbol, which fixes the control block, level and grid
// before a codeword is placed. EncodeCodewords then fills that plan, adds the check codewords and
// hands the result to Layout, while EncodeSymbol and Encode wrap it for raw bytes.
// EncodeStructured first tries one plain symbol, then cuts the data greedily, running planSymbol
// alone to test candidate lengths and encoding only the chosen piece. Failures travel back as
// error results, and the functions share no mutable state.
constexpr int64_t maxSegmentIndex = 99998;

// Numeric Compaction of "1" followed by a five-digit number.
void appendFiveDigits(std::vector<int>& out, int64_t v) {
    // The leading "1" is the added 100000: 0 becomes 100000 = 111 x 900 + 100, so codewords 111,
    // 100. The sum saturates because SegmentCount arrives unchecked and signed overflow would be
    // undefined.
    const int64_t x = v > std::numeric_limits<int64_t>::max() - 100000 ? std::numeric_limits<int64_t>::max()
                                                                        : v + 100000;
    const int64_t hi = x / 900;
    // A huge count stays an oversized codeword here instead of wrapping into a plausible one, so a
    // later step can reject it.
    out.push_back(hi > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(hi));
    out.push_back(static_cast<int>(x % 900));
}

base::Status checkMacro(const Macro& m) {
    if (m.SegmentIndex < 0 || m.SegmentIndex > maxSegmentIndex)
        return base::fail(invalidData("pdf417: macro segment index %d out of range", m.SegmentIndex));
    // Values from 900 up are mode and control codewords, so a file ID may not contain them.
    for (int id : m.FileID)
        if (id < 0 || id > 899) return base::fail(invalidData("pdf417: macro file ID codeword %d out of range", id));
    return {};
}

// What a symbol of n data codewords needs before its codewords are built.
struct plan {
    std::vector<int> block;  // the control block
    int level = 0;
    int k = 0;  // check codewords
    Grid grid;
};

// Checks run in the order macro, level, size, and the first failure is the one reported. "ABC"
// compacts to 2 codewords; with the length descriptor that is 3, giving level 2, 8 checks, a total
// of 11 and a grid of 1 x 11.
Result<plan> planSymbol(size_t n, const Options& o) {
    plan p;
    if (o.Macro) {
        if (auto s = checkMacro(*o.Macro); !s) return base::fail(s.error());
        p.block = o.Macro->codewords();
    }
    const int64_t m = static_cast<int64_t>(p.block.size());
    // The count leaves out the check codewords, since their number follows from the level chosen
    // here.
    p.level = o.Level == -1 ? ECLevelFor(static_cast<int64_t>(n) + m + 1) : o.Level;
    if (p.level < 0 || p.level > 8) return base::fail(invalidData("pdf417: security level %d out of range", p.level));
    // Level 0 gives 2 check codewords and level 8 gives 512; the range check above must come first
    // to keep the shift valid.
    p.k = 1 << (p.level + 1);
    auto g = size(static_cast<int64_t>(n) + m + p.k + 1, o.Columns, o.Rows);
    if (!g) return base::fail(g.error());
    p.grid = *g;
    return p;
}

// fits: the data would make a symbol with these options (the bisection probes of a sequence).
bool fits(std::string_view data, const Options& o) { return planSymbol(Compact(data).size(), o).has_value(); }

}  // namespace

// Index 99998, file ID 5, 7, count 3 and Last give 928, 222, 198, 5, 7, 923, 1, 111, 103, 922.
std::vector<int> Macro::codewords() const {
    std::vector<int> out{MacroMarker};
    appendFiveDigits(out, SegmentIndex);
    if (FileID.empty()) {
        out.push_back(0);
    } else {
        out.insert(out.end(), FileID.begin(), FileID.end());
    }
    if (SegmentCount > 0) {
        out.push_back(MacroOptionalField);
        out.push_back(1);
        appendFiveDigits(out, SegmentCount);
    }
    if (Last) out.push_back(MacroTerminator);
    return out;
}

// Upper bounds are inclusive: 40 gives level 2, 41 gives 3. Levels 0, 1 and 6 to 8 come only from
// an explicit Options::Level.
int ECLevelFor(int64_t count) {
    if (count <= 40) return 2;
    if (count <= 160) return 3;
    if (count <= 320) return 4;
    return 5;
}

Result<Grid> size(int64_t total, int columns, int rows) {
    if (columns < 0 || columns > MaxColumns || rows < 0 || (rows != 0 && (rows < MinRows || rows > MaxRows)))
        return base::fail(invalidData("pdf417: columns %d / rows %d out of range", columns, rows));
    const auto noFit = [&] {
        return base::fail(invalidData("pdf417: %d codewords do not fit (columns %d, rows %d)", total, columns, rows));
    };
    if (total > MaxCodewords) return noFit();
    const auto ceilDiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
    if (columns > 0 && rows > 0) {
        const int64_t area = int64_t{columns} * rows;
        // A grid can be within both side limits and still be too large: 30 x 90 is 2700 codewords,
        // above 928.
        if (area <= MaxCodewords && area >= total) return Grid{columns, rows};
        return noFit();
    }
    if (columns > 0) {
        // Rounding up leaves spare cells that become pads; 5 codewords in 2 columns take 3 rows.
        const int64_t r = std::max<int64_t>(ceilDiv(total, columns), MinRows);
        if (r <= MaxRows && columns * r <= MaxCodewords) return Grid{columns, static_cast<int>(r)};
        return noFit();
    }
    if (rows > 0) {
        const int64_t c = std::max<int64_t>(ceilDiv(total, rows), 1);
        if (c <= MaxColumns && c * rows <= MaxCodewords) return Grid{static_cast<int>(c), rows};
        return noFit();
    }
    std::optional<Grid> best;
    double bestScore = 0;
    for (int c = 1; c <= MaxColumns; ++c) {
        const int64_t r = std::max<int64_t>(ceilDiv(total, c), MinRows);
        // The rounded-up grid is what must stay within 928: a total of 928 in 30 columns needs 31
        // rows, or 930 cells, so that width is skipped.
        if (r > MaxRows || c * r > MaxCodewords) continue;
        // The 4 accounts for the start, stop and two row indicators, about four codewords wide.
        // For a total of 30, 2 columns score |15/6 - 2.857| = 0.357, against 3.143 for 1 column
        // and 1.429 for 3, so 2 x 15 wins. A tie keeps the narrower grid.
        const double score = std::abs(static_cast<double>(r) / (c + 4) - 2.857142857142857);
        if (!best || score < bestScore) {
            best = Grid{c, static_cast<int>(r)};
            bestScore = score;
        }
    }
    if (!best) return noFit();
    return *best;
}

Result<Symbol> EncodeCodewords(std::span<const int> data, Options o) {
    auto p = planSymbol(data.size(), o);
    if (!p) return base::fail(p.error());
    const int c = p->grid.Columns, r = p->grid.Rows;
    const size_t total = static_cast<size_t>(c) * static_cast<size_t>(r);
    // This is also the length descriptor's value: it counts itself, data, pads and control block,
    // but not the checks.
    const size_t regionLen = total - static_cast<size_t>(p->k);
    std::vector<int> cw;
    cw.reserve(total);
    cw.push_back(static_cast<int>(regionLen));
    cw.insert(cw.end(), data.begin(), data.end());
    while (cw.size() + p->block.size() < regionLen) cw.push_back(LatchText);
    // The control block must close the data region, so pads go before it. "ABC" at level 0 in 10
    // rows with a default Macro gives 8, 1, 89, 900, 928, 111, 100, 0, then 2 checks.
    cw.insert(cw.end(), p->block.begin(), p->block.end());
    // The checks cover the length descriptor and pads too, so the region must be complete by now.
    auto checks = ECCodewords(cw, p->k);
    if (!checks) return base::fail(checks.error());
    cw.insert(cw.end(), checks->begin(), checks->end());
    auto m = Layout(cw, c, r, p->level, o.Truncated);
    if (!m) return base::fail(m.error());
    return Symbol{std::move(*m), r, c, p->level, std::move(cw)};
}

Result<Symbol> EncodeSymbol(std::string_view data, Options o) {
    // The control block is checked first of all by EncodeCodewords; compaction cannot fail.
    return EncodeCodewords(Compact(data), std::move(o));
}

Result<Matrix> Encode(std::string_view data, Options o) {
    auto s = EncodeSymbol(data, std::move(o));
    if (!s) return base::fail(s.error());
    return std::move(s->Matrix);
}

Result<std::vector<Matrix>> EncodeStructured(std::string_view data, Options o, int64_t maxSymbols) {
    std::vector<Matrix> out;
    // Here the caller's own control block, if there is one, is kept and written unchanged.
    if (maxSymbols < 2) {
        auto s = EncodeSymbol(data, std::move(o));
        if (!s) return base::fail(s.error());
        out.push_back(std::move(s->Matrix));
        return out;
    }
    // The options without a control block: each symbol of a sequence gets its own below.
    const Options plain{.Level = o.Level, .Columns = o.Columns, .Rows = o.Rows, .Truncated = o.Truncated};
    // Longer data never fits one symbol; the attempt would only compact it all for nothing.
    if (static_cast<int64_t>(data.size()) <= MaxSymbolBytes) {
        auto s = EncodeSymbol(data, plain);
        if (s) {
            out.push_back(std::move(s->Matrix));
            return out;
        }
        // Nothing to split: the reason the one symbol failed is the answer.
        if (data.empty()) return base::fail(s.error());
    }

    const std::vector<int> fileID = o.Macro ? o.Macro->FileID : std::vector<int>{};
    const auto withMacro = [&](int64_t index, bool last) {
        Options x = plain;
        // Only the caller's file ID carries over. The segment count stays 0, hence unwritten,
        // because the number of symbols is unknown until the loop ends.
        x.Macro = Macro{index, fileID, 0, last};
        return x;
    };
    size_t pos = 0;
    for (int64_t i = 0; pos < data.size(); ++i) {
        if (i >= maxSymbols)
            return base::fail(invalidData("pdf417: data needs more than %d structured append symbols", maxSymbols));
        const size_t rest = data.size() - pos;
        // Only a piece that takes the whole rest is marked last, and its terminator costs one more
        // codeword. With 2 x 10 at level 0, 20 cells less 2 checks, the length and a 4-codeword
        // block leave 13, or 26 capital letters.
        const auto probe = [&](size_t len) { return fits(data.substr(pos, len), withMacro(i, len == rest)); };
        // Bisection over the whole rest, as printers do; a candidate longer than any symbol can
        // hold is known to fail, so only candidates up to that bound are ever compacted.
        size_t lo = 0, hi = rest;
        while (lo < hi) {
            // Rounding up makes mid greater than lo, so the loop ends even when hi is lo + 1. A
            // non-zero lo is always a length that passed its probe.
            const size_t mid = lo + (hi - lo + 1) / 2;
            if (mid <= static_cast<size_t>(MaxSymbolBytes) && probe(mid)) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        // Not even one byte was accepted. Options that planSymbol rejects also end here, as a
        // probe keeps only yes or no. Stopping also prevents an endless loop, since pos would not
        // advance.
        if (lo == 0) return base::fail(invalidData("pdf417: symbol too small for structured append"));
        auto s = EncodeSymbol(data.substr(pos, lo), withMacro(i, lo == rest));
        if (!s) return base::fail(s.error());
        out.push_back(std::move(s->Matrix));
        pos += lo;
    }
    return out;
}

std::string ExpandFieldEscapes(std::string_view data) {
    if (data.find('\\') == std::string_view::npos) return std::string(data);
    std::string out;
    out.reserve(data.size());
    // One pass from left to right, never rereading output: two backslashes and an ampersand become
    // one backslash and an ampersand, not CR LF. A backslash at the end or before another
    // character is copied as it is.
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\\' && i + 1 < data.size()) {
            if (data[i + 1] == '&') {
                out += "\r\n";
                ++i;
                continue;
            }
            if (data[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += data[i];
    }
    return out;
}

}  // namespace zpl::barcode::pdf417

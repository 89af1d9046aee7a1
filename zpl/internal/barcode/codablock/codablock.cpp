/*
 * Builds stacked barcodes in two stages: text becomes rows of symbol values, and those become rows
 * of dots. Characters and Encode both start at normalise, whose defaults the later steps rely on.
 * Mode A then runs charactersA over Code 39 values; the other two modes run itemsOf and layoutF,
 * after which charactersF fills in what needs the finished layout: row indicators, symbol checks
 * and each row's check value. encodeA and encodeF turn values into modules and hand them to
 * assemble, which adds the bars.
 */
#include "zpl/internal/barcode/codablock/codablock.h"

#include <algorithm>
#include <string>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/code39/code39.h"

namespace zpl::barcode::codablock {

namespace {

using Rows = std::vector<std::vector<int>>;
using Modules = std::vector<bool>;

template <class... A>
Error errf(std::string_view fmt, const A&... args) {
    std::string f = "codablock: ";
    f += fmt;
    return invalidData(f, args...);
}

// ceilDiv for a >= 0 and b >= 1; b may be as large as a parameter can be.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0); }

// assemble stacks the rows (all as wide as the first) between a top and a bottom bar, with a
// separator before every row but the first that repeats the first row's left and right ends and
// is dark between; every module becomes Module dots across.
Matrix assemble(const std::vector<Modules>& rows, size_t left, size_t right, const Config& cfg) {
    const int64_t s = cfg.Module;
    const int64_t bar = cfg.BarHeight * s;
    const int64_t rowH = cfg.RowDots > 0 ? cfg.RowDots : cfg.RowHeight * s;
    const size_t w = rows.front().size();
    Matrix m;
    auto put = [&](const Modules& r, int64_t h) {
        const auto k = static_cast<size_t>(s);
        Modules out = k == 1 ? r : Modules(w * k);
        if (k > 1)
            for (size_t x = 0; x < w; ++x)
                if (r[x]) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(x * k), k, true);
        m.Rows.push_back(std::move(out));
        m.RowHeights.push_back(h);
    };
    Modules sep(w, true);
    for (size_t x = 0; x < std::min(left, w); ++x) sep[x] = rows.front()[x];
    for (size_t x = w - std::min(right, w); x < w; ++x) sep[x] = rows.front()[x];
    put(Modules(w, true), bar);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) put(sep, bar);
        put(rows[r], rowH);
    }
    put(Modules(w, true), bar);
    return m;
}

// ---- Codablock A

constexpr int kStar = 43, kSpace = 38, kMaxRowsA = 22;

Result<Rows> charactersA(std::string_view data, const Config& cfg) {
    for (char ch : data)
        if (code39::Charset.find(ch) == std::string_view::npos)
            return std::unexpected(errf("character %q not in the Code 39 set", ch));
    if (data.empty()) return std::unexpected(errf("no data"));
    const bool checks = !cfg.NoCheck;
    const auto n = static_cast<int64_t>(data.size());
    int64_t c = cfg.Columns;
    if (c == 0) {
        if (cfg.Rows >= 1) {
            // The two check cells count towards the size when more than one row is asked for: 10
            // characters in 3 rows give (10 + 2) / 3 = 4 columns.
            const int64_t extra = checks && cfg.Rows >= 2 ? 2 : 0;
            c = ceilDiv(n + extra, cfg.Rows);
        } else {
            c = n;
        }
        c = std::clamp<int64_t>(c, 1, 62);
    }
    int64_t rows = ceilDiv(n, c);
    // The checks can add a row: 10 characters in 5 columns fill 2 rows, but 12 cells need 3.
    if (rows > 1 && checks) rows = ceilDiv(n + 2, c);
    if (rows > kMaxRowsA) return std::unexpected(errf("data needs %d rows (max 22)", rows));

    std::vector<int> cells;
    cells.reserve(static_cast<size_t>(rows * c));
    for (char ch : data) cells.push_back(static_cast<int>(code39::Charset.find(ch)));
    if (rows > 1) {
        cells.resize(static_cast<size_t>(rows * c), kSpace);
        if (checks) {
            // The checks take the last two cells and cover the filler spaces too; k1 weighs the
            // cells from 1, k2 from 0.
            const size_t k = cells.size() - 2;
            int64_t k1 = 0, k2 = 0;
            for (size_t i = 0; i < k; ++i) {
                k1 += static_cast<int64_t>(i + 1) * cells[i];
                k2 += static_cast<int64_t>(i) * cells[i];
            }
            cells[k] = static_cast<int>(k1 % 43);
            cells[k + 1] = static_cast<int>(k2 % 43);
        }
    }
    const size_t perRow = rows == 1 ? cells.size() : static_cast<size_t>(c);
    Rows out;
    for (int64_t k = 0; k < rows; ++k) {
        // Three rows get 23, 0 and 1. At 22 rows the first is 42, the highest value below the
        // start/stop 43.
        const int indicator = static_cast<int>(k == 0 ? rows + 20 : k - 1);
        std::vector<int> row{kStar, indicator};
        const auto from = cells.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(k) * perRow);
        row.insert(row.end(), from, from + static_cast<std::ptrdiff_t>(perRow));
        if (rows > 1) row.push_back(indicator);
        row.push_back(kStar);
        out.push_back(std::move(row));
    }
    return out;
}

Result<Matrix> encodeA(std::string_view data, const Config& cfg) {
    auto chars = charactersA(data, cfg);
    if (!chars) return std::unexpected(chars.error());
    const double ratio = cfg.Ratio == 0 ? 3.0 : cfg.Ratio;
    if (!(ratio >= 2.0 && ratio <= 3.0)) return std::unexpected(errf("ratio %.1f out of range 2.0..3.0", ratio));
    const int64_t narrow = cfg.Module, wide = ElementWidth(Wide, cfg.Module, ratio);
    std::vector<Modules> rows;
    for (const auto& r : *chars) {
        Modules m;
        for (size_t i = 0; i < r.size(); ++i) {
            if (i > 0) m.insert(m.end(), static_cast<size_t>(narrow), false);
            const std::string_view p = code39::Patterns[static_cast<size_t>(r[i])];
            for (size_t e = 0; e < p.size(); ++e)
                m.insert(m.end(), static_cast<size_t>(p[e] == '1' ? wide : narrow), e % 2 == 0);
        }
        rows.push_back(std::move(m));
    }
    // One character, 3 wide and 6 narrow elements, plus the gap after it: 9 + 7 = 16 dots at
    // module 1 and ratio 3.
    const auto end = static_cast<size_t>(3 * wide + 7 * narrow);
    // The rows are in dots by now, so assemble must not scale them again; the heights given in
    // modules are multiplied here instead.
    Config dots = cfg;
    dots.Module = 1;
    dots.RowHeight = cfg.RowHeight * cfg.Module;
    dots.BarHeight = cfg.BarHeight * cfg.Module;
    Matrix m = assemble(rows, end, end, dots);
    if (chars->size() == 1) {
        // A single row has no row indicator on the right; the bars reach one module further.
        for (size_t r = 0; r < m.Rows.size(); ++r)
            m.Rows[r].insert(m.Rows[r].end(), static_cast<size_t>(narrow), r != 1);
    }
    return m;
}

// ---- Codablock E and F

constexpr int kStartA = 103, kShift = 98, kCodeC = 99, kCodeB = 100, kCodeA = 101, kFNC1 = 102, kFNC2 = 97,
              kFNC3 = 96, kStop = 106, kMaxRowsF = 44;
// No symbol holds more items: 44 rows of 62 positions, two digits in a position at best.
constexpr size_t kMaxItems = kMaxRowsF * 62 * 2;

enum Set { A, B, C };

struct item {
    int v = 0;         // character 0-127; 0 for a function character
    bool ext = false;  // stands for v + 128, written after FNC4
    int fnc = 0;       // 1-4 for FNC1-FNC4
    int orig = -1;     // what the symbol checks count; -1 nothing
};

// Bytes 128 to 131 become FNC1 to FNC4, and 132 stands for character 0, the same item that byte 0
// gives. Higher bytes split into FNC4 and the rest: 0xC8 is 200, so v is 72 and orig 200.
Result<std::vector<item>> itemsOf(std::string_view data, Mode mode) {
    std::vector<item> out;
    out.reserve(data.size() + 1);
    if (mode == 'E') out.push_back({0, false, 1, -1});
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 128) {
            out.push_back({b, false, 0, b});
        } else if (b <= 131) {
            out.push_back({0, false, b - 127, -1});
        } else if (b == 132) {
            out.push_back({0, false, 0, 0});
        } else if (mode == 'E') {
            return std::unexpected(errf("byte 0x%02X not allowed in Codablock E", static_cast<int>(b)));
        } else {
            out.push_back({b - 128, true, 0, b});
        }
    }
    return out;
}

// ext matters here: byte 0xB0 has v equal to '0' but is no digit.
bool isDigit(const item& it) { return it.fnc == 0 && !it.ext && it.v >= '0' && it.v <= '9'; }

// The check-value conversion of row indicators and symbol checks outside code set C.
int checkValue(int k) { return k < 32 ? k + 64 : k <= 47 ? k - 32 : k - 22; }

struct Laid {
    Rows rows;         // Start A, selector, indicator place, then c data positions
    Set set = B;       // in force at the end
};

// Places the items greedily, row by row. Every row starts afresh in the set its first items call
// for, and a character never parts from the shift or FNC4 written for it: when they do not fit
// together, the row is filled up and the next one takes them. c must be at least 4, so that a row
// can take at least one waiting item and the last has room for the two checks.
Result<Laid> layoutF(const std::vector<item>& items, int64_t c) {
    const size_t n = items.size();
    // digits[i]: digits in a row from item i; chooser[i]: the first character from i on that
    // only one of sets A and B holds (below 32 or above 95), n when none.
    std::vector<size_t> digits(n + 1, 0), chooser(n + 1, n);
    for (size_t i = n; i-- > 0;) {
        digits[i] = isDigit(items[i]) ? digits[i + 1] + 1 : 0;
        const item& it = items[i];
        chooser[i] = it.fnc == 0 && (it.v < 32 || it.v >= 96) ? i : chooser[i + 1];
    }
    // Looks ahead to the first character that settles the choice; with none, B wins.
    auto setFor = [&](size_t from) { return chooser[from] < n && items[chooser[from]].v < 32 ? A : B; };
    auto value = [](Set s, const item& it) {
        switch (it.fnc) {
            case 1: return kFNC1;
            case 2: return kFNC2;
            case 3: return kFNC3;
            // FNC4 has no value of its own: it is the code of the set already in force.
            case 4: return s == A ? kCodeA : kCodeB;
            default: return s == A && it.v < 32 ? it.v + 64 : it.v - 32;
        }
    };

    Laid out;
    size_t i = 0;
    while (true) {
        std::vector<int> row{kStartA, 0, 0};
        Set set;
        if (digits[i] >= 2 || (i < n && items[i].fnc == 1 && digits[i + 1] >= 2)) {
            row[1] = kCodeC;
            set = C;
        } else if (setFor(i) == A) {
            row[1] = kShift;
            set = A;
        } else {
            row[1] = kCodeB;
            set = B;
        }
        int64_t p = c;
        auto put = [&](int v) {
            row.push_back(v);
            --p;
        };
        while (i < n && p > 0) {
            const item& it = items[i];
            if (set == C) {
                if (digits[i] >= 2) {
                    put((it.v - '0') * 10 + (items[i + 1].v - '0'));
                    i += 2;
                } else if (it.fnc == 1) {
                    put(kFNC1);
                    ++i;
                } else if (p < 2) {
                    // A set change in the last place would leave no room for the character it is
                    // for.
                    break;
                } else {
                    set = setFor(i);
                    put(set == A ? kCodeA : kCodeB);
                }
                continue;
            }
            if (it.fnc != 1) {
                // Counts just the digits this row could hold. From four digits on, C is shorter:
                // the switch and two pairs take 3 places, not 4.
                const int64_t d = std::min<int64_t>(static_cast<int64_t>(digits[i]), 2 * p);
                if (d >= 4 && d % 2 == 0 && p >= 3) {
                    put(kCodeC);
                    set = C;
                    continue;
                }
                // An odd run writes its first digit in the present set, leaving pairs: 1234567
                // becomes 1, the switch, 23, 45, 67.
                if (d >= 4 && d % 2 == 1 && p >= 4) {
                    put(value(set, it));
                    put(kCodeC);
                    set = C;
                    ++i;
                    continue;
                }
            }
            if (it.fnc != 0 || (set == A ? it.v < 96 : it.v >= 32)) {
                if (it.ext) {
                    if (p < 2) break;
                    put(set == A ? kCodeA : kCodeB);
                }
                put(value(set, it));
                ++i;
                continue;
            }
            if (p < (it.ext ? 3 : 2)) break;
            const Set other = set == A ? B : A;
            // A shift serves one character when the next deciding one belongs to the present set
            // again, as for a letter a in set A between two control characters. Otherwise the
            // switch is written and the item stays for the next turn of the loop.
            if (!it.ext && i + 1 < n && chooser[i + 1] < n && setFor(i + 1) == set) {
                put(kShift);
                put(set == A ? it.v - 32 : it.v + 64);
                ++i;
            } else {
                put(other == B ? kCodeB : kCodeA);
                set = other;
            }
        }
        // The symbol may end here if two places are left for the checks and this is not the first
        // row, so even the empty string gives two rows. Otherwise the row is filled and another
        // follows.
        const bool checks = i == n && p >= 2 && !out.rows.empty();
        // Fillers switch between C and B, so set must follow them: it decides how the checks are
        // written.
        for (int64_t k = checks ? 2 : 0; k < p; ++k) {
            row.push_back(set == C ? kCodeB : kCodeC);
            set = set == C ? B : C;
        }
        if (checks) {
            row.insert(row.end(), 2, 0);
            out.rows.push_back(std::move(row));
            out.set = set;
            return out;
        }
        out.rows.push_back(std::move(row));
        // Reached when the row just added did not finish the symbol, so a symbol that ends in row
        // 44 passes.
        if (out.rows.size() == kMaxRowsF) return std::unexpected(errf("data needs more than 44 rows"));
    }
}

Result<Rows> charactersF(std::string_view data, const Config& cfg) {
    // A field too long for any symbol fails before its items are made: it may be megabytes long.
    if (data.size() + (cfg.Mode == 'E') > kMaxItems) {
        if (cfg.Mode == 'E') {
            for (char ch : data) {
                const auto b = static_cast<unsigned char>(ch);
                if (b > 132)
                    return std::unexpected(errf("byte 0x%02X not allowed in Codablock E", static_cast<int>(b)));
            }
        }
        return std::unexpected(errf("data needs more than 44 rows"));
    }
    auto items = itemsOf(data, cfg.Mode);
    if (!items) return std::unexpected(items.error());
    // The weights are taken mod 86 as they go, so the sums stay far inside 64 bits for any field.
    int64_t k1 = 0, k2 = 0, weight = 0;
    for (size_t i = 0; i < items->size(); ++i) {
        const item& it = (*items)[i];
        // An FNC1 counts as 29 unless it comes first; the other items without a value are skipped
        // and do not advance the weight.
        const int s = it.fnc == 1 && i > 0 ? 29 : it.orig;
        if (s < 0) continue;
        // For AB the sums are 1 * 65 + 2 * 66 = 197, which leaves 25, and 0 * 65 + 1 * 66 = 66.
        k1 += (weight + 1) * s;
        k2 += weight * s;
        if (++weight == 86) weight = 0;
    }
    k1 %= 86;
    k2 %= 86;
    int64_t c = cfg.Columns;
    if (c == 0) c = ceilDiv(static_cast<int64_t>(items->size()) + 2, std::max<int64_t>(cfg.Rows, 2));
    // Given widths of 2 and 3 are raised to 4 here, which layoutF needs.
    c = std::clamp<int64_t>(c, 4, 62);
    auto laid = layoutF(*items, c);
    if (!laid) return std::unexpected(laid.error());
    Rows& rows = laid->rows;
    std::vector<int>& last = rows.back();
    // The checks are written for the set the fillers ended in: for AB that is B, so 25 and 66
    // become 89 and 44.
    const bool inC = laid->set == C;
    last[last.size() - 2] = inC ? static_cast<int>(k1) : checkValue(static_cast<int>(k1));
    last[last.size() - 1] = inC ? static_cast<int>(k2) : checkValue(static_cast<int>(k2));
    const auto count = static_cast<int>(rows.size());
    for (int r = 0; r < count; ++r) {
        std::vector<int>& row = rows[static_cast<size_t>(r)];
        // Two rows get 0 and 43; the highest, in row 44, is 43 + 42 = 85.
        const int indicator = r == 0 ? count - 2 : r + 42;
        row[2] = row[1] == kCodeC ? indicator : checkValue(indicator);
        // Comes last because it covers the indicator and the checks. For AB's first row the sum is
        // 1661, which leaves 13.
        int64_t sum = row[0];
        for (size_t i = 1; i < row.size(); ++i) sum += static_cast<int64_t>(i) * row[i];
        row.push_back(static_cast<int>(sum % 103));
        row.push_back(kStop);
    }
    return std::move(rows);
}

Result<Matrix> encodeF(std::string_view data, const Config& cfg) {
    auto chars = charactersF(data, cfg);
    if (!chars) return std::unexpected(chars.error());
    std::vector<Modules> rows;
    for (const auto& r : *chars) {
        Modules m(11 * r.size() + 2);  // the stop is two modules wider
        size_t x = 0;
        for (int v : r) {
            bool dark = true;
            for (char w : code128::Patterns[static_cast<size_t>(v)]) {
                const auto n = static_cast<size_t>(w - '0');
                if (dark) std::fill_n(m.begin() + static_cast<std::ptrdiff_t>(x), n, true);
                x += n;
                dark = !dark;
            }
        }
        rows.push_back(std::move(m));
    }
    // The separators repeat the Start A, 11 modules, and the Stop, 13.
    return assemble(rows, 11, 13, cfg);
}

// Columns and the mode are checked here, while Ratio waits for encodeA, so Characters does not
// reject a bad one. Zero Columns passes through as the request to choose.
Result<Config> normalise(Config cfg) {
    if (cfg.Mode == 0) cfg.Mode = 'F';
    if (cfg.RowHeight <= 0) cfg.RowHeight = 8;
    if (cfg.BarHeight <= 0) cfg.BarHeight = 1;
    if (cfg.Module <= 0) cfg.Module = 1;
    if (cfg.Columns != 0 && (cfg.Columns < 2 || cfg.Columns > 62))
        return std::unexpected(errf("columns %d out of range 2..62", cfg.Columns));
    if (cfg.Mode != 'A' && cfg.Mode != 'E' && cfg.Mode != 'F')
        return std::unexpected(errf("unknown mode %q", cfg.Mode));
    return cfg;
}

}  // namespace

Result<Rows> Characters(std::string_view data, Config cfg) {
    auto c = normalise(cfg);
    if (!c) return std::unexpected(c.error());
    return c->Mode == 'A' ? charactersA(data, *c) : charactersF(data, *c);
}

Result<Matrix> Encode(std::string_view data, Config cfg) {
    auto c = normalise(cfg);
    if (!c) return std::unexpected(c.error());
    return c->Mode == 'A' ? encodeA(data, *c) : encodeF(data, *c);
}

}  // namespace zpl::barcode::codablock

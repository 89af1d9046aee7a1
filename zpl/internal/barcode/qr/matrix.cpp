// The module matrix: function patterns of both models, the placement order of the codeword bits,
// the mask choice by penalty and the format and version information.
#include <algorithm>
#include <cstdlib>

#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

// One byte a coordinate is enough, as the largest symbol is 4 * 40 + 17 = 177 modules wide.
struct pos {
    uint8_t x, y;
};

struct symbol {
    int64_t n;
    std::vector<uint8_t> modules, isFunction;  // row-major, 1 = dark / function
    // Bit i of the codewords, most significant first, belongs at order[i].
    std::vector<pos> order;
    std::vector<size_t> formatAt;  // the two format copies, bit 0 first in each, then the dark module

    // Sizing depends on n being declared before the vectors. The first copy bends round the
    // top-left finder and steps over row and column 6, where the timing patterns run. The second
    // has bits 0 to 7 leftwards from the right edge of row 8 and bits 8 to 14 down the foot of
    // column 8. That makes 15 + 15 + 1 = 31 entries.
    explicit symbol(int64_t size)
        : n(size), modules(static_cast<size_t>(size * size)), isFunction(static_cast<size_t>(size * size)) {
        order.reserve(static_cast<size_t>(size * size));
        for (int i = 0; i <= 5; ++i) formatAt.push_back(at(8, i));
        formatAt.push_back(at(8, 7));
        formatAt.push_back(at(8, 8));
        formatAt.push_back(at(7, 8));
        for (int i = 9; i < 15; ++i) formatAt.push_back(at(14 - i, 8));
        for (int i = 0; i < 8; ++i) formatAt.push_back(at(n - 1 - i, 8));
        for (int i = 8; i < 15; ++i) formatAt.push_back(at(8, n - 15 + i));
        formatAt.push_back(at(8, n - 8));
    }

    size_t at(int64_t x, int64_t y) const { return static_cast<size_t>(y * n + x); }
    // A later pattern overwrites an earlier one, so drawing order matters. Coordinates are not
    // checked and must lie inside the symbol.
    void setFn(int64_t x, int64_t y, bool dark) {
        modules[at(x, y)] = dark;
        isFunction[at(x, y)] = 1;
    }
    void add(int64_t x, int64_t y) { order.push_back(pos{static_cast<uint8_t>(x), static_cast<uint8_t>(y)}); }

    void drawFinder(int64_t cx, int64_t cy) {
        for (int64_t dy = -4; dy <= 4; ++dy) {
            for (int64_t dx = -4; dx <= 4; ++dx) {
                const int64_t x = cx + dx, y = cy + dy;
                // The square is 9 wide to include the light separator, whose outer part falls off
                // the symbol at the edges.
                if (x < 0 || y < 0 || x >= n || y >= n) continue;
                const int64_t d = std::max(std::abs(dx), std::abs(dy));
                // By distance from the centre: 0 and 1 dark, 2 light, 3 dark, 4 light for the
                // separator.
                setFn(x, y, d != 2 && d != 4);
            }
        }
    }

    void drawCommon() {
        drawFinder(3, 3);
        drawFinder(n - 4, 3);
        drawFinder(3, n - 4);
        for (int64_t i = 8; i <= n - 9; ++i) {
            setFn(6, i, i % 2 == 0);
            setFn(i, 6, i % 2 == 0);
        }
        // Reserves the format area so that no data lands there. The test spares the timing modules
        // at (6, 8) and (8, 6), which are already drawn dark.
        for (int64_t i = 0; i <= 8; ++i) {
            if (!isFunction[at(i, 8)]) setFn(i, 8, false);
            if (!isFunction[at(8, i)]) setFn(8, i, false);
        }
        for (int64_t i = 0; i <= 7; ++i) {
            setFn(n - 1 - i, 8, false);
            setFn(8, n - 1 - i, false);
        }
        // Has to follow the loop above, whose last step sets this same module light.
        setFn(8, n - 8, true);
    }

    void drawFormat(ECLevel level, int64_t mask, int64_t model) {
        // Called twice: first with mask 0 to claim the cells, then with the final mask to write
        // the real word.
        formatInto(modules, level, mask, model);
        for (size_t a : formatAt) isFunction[a] = 1;
    }

    // Takes the grid as a parameter so that each mask trial can carry its own format bits without
    // touching modules.
    void formatInto(std::vector<uint8_t>& grid, ECLevel level, int64_t mask, int64_t model) const {
        const uint32_t w = formatWord(level, mask, model);
        for (size_t i = 0; i < 30; ++i) grid[formatAt[i]] = (w >> (i % 15)) & 1;
        grid[formatAt[30]] = 1;
    }

    void drawModel2(int64_t version) {
        const auto align = alignmentPositions(version);
        // With no alignment positions k is 0 and neither loop runs, so k - 1 is not evaluated.
        const size_t k = align.size();
        for (size_t i = 0; i < k; ++i) {
            for (size_t j = 0; j < k; ++j) {
                // These three centres would fall on the finders.
                if ((i == 0 && j == 0) || (i == 0 && j == k - 1) || (i == k - 1 && j == 0)) continue;
                for (int64_t dy = -2; dy <= 2; ++dy)
                    for (int64_t dx = -2; dx <= 2; ++dx)
                        setFn(align[i] + dx, align[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
        // The 18 bits fill a block of three by six beside the top-right finder and its transpose
        // at the bottom left; bit 4 sits at (n - 10, 1) and (1, n - 10). This must come before the
        // walk below, which lists only modules not yet claimed.
        if (version >= 7) {
            const uint32_t w = versionWord(version);
            for (int64_t j = 0; j < 18; ++j) {
                const bool b = ((w >> j) & 1) != 0;
                setFn(n - 11 + j % 3, j / 3, b);
                setFn(j / 3, n - 11 + j % 3, b);
            }
        }
        for (int64_t r = n - 1; r >= 1; r -= 2) {
            // Column 6 is the vertical timing pattern, so the pairs after it shift left by one:
            // 8-7, then 5-4, 3-2 and 1-0.
            if (r == 6) r = 5;
            // Alternates for each pair. The rightmost has r - 1 = 4V + 15, where bit 1 is set, so
            // the walk starts upwards.
            const bool up = ((r - 1) & 2) != 0;
            for (int64_t i = 0; i < n; ++i) {
                const int64_t y = up ? n - 1 - i : i;
                for (int64_t x = r; x >= r - 1; --x)
                    if (!isFunction[at(x, y)]) add(x, y);
            }
        }
    }

    // Model 1 lists its codeword blocks band by band: two right strips of two columns, middle
    // bands of four columns and four left strips, with extension patterns in place of some blocks.
    void drawModel1(int64_t version) {
        const int64_t v = version;
        // These four modules are also the first four entries of order. buildMatrix passes over
        // function modules but still counts their index, so the first four codeword bits are not
        // drawn. They pair with the four zeros writeHeaders puts in front for Model 1.
        setFn(n - 1, n - 1, true);
        setFn(n - 2, n - 1, false);
        setFn(n - 1, n - 2, false);
        setFn(n - 2, n - 2, false);
        for (int64_t i = 0; i <= 1; ++i) {
            const int64_t r = n - 1 - 2 * i;
            for (int64_t j = 0; j <= v + 1; ++j) {
                const int64_t y0 = n - 1 - 4 * j;
                // An extension pattern replaces the whole block: it is not added to order, so it
                // uses up no codeword bits.
                if (i == 0 && j >= 2 && j <= v && j % 2 == 0) {
                    for (int64_t d = 0; d < 4; ++d) {
                        setFn(n - 1, y0 - d, true);
                        setFn(n - 2, y0 - d, false);
                    }
                    continue;
                }
                for (int64_t k = 0; k < 8; ++k) add(r - k % 2, y0 - k / 2);
            }
        }
        for (int64_t i = 2; i <= v + 2; ++i) {
            const int64_t x0 = n - 4 * i + 3;
            // The first band stops at row 9, below the top-right finder and format row; the others
            // run up to row 0.
            const int64_t blocks = i == 2 ? 2 * v + 4 : 2 * v + 8;
            for (int64_t j = 0; j < blocks; ++j) {
                // The first 2v + 5 blocks end with rows 8 and 7. The next starts at row 5, so the
                // horizontal timing pattern in row 6 is stepped over.
                const int64_t c = j < 2 * v + 5 ? n - 1 - 2 * j : n - 2 - 2 * j;
                if (j == 0 && i % 2 == 1 && i <= v + 1) {
                    for (int64_t d = 0; d < 4; ++d) {
                        setFn(x0 - d, n - 1, true);
                        setFn(x0 - d, n - 2, false);
                    }
                    continue;
                }
                for (int64_t k = 0; k < 8; ++k) add(x0 - k % 4, c - k / 4);
            }
        }
        // Column 6 is left out for the vertical timing pattern. Each strip has v blocks from row n
        // - 9 up to row 9, between the two left finders.
        for (int64_t r : {8, 5, 3, 1}) {
            for (int64_t j = 0; j < v; ++j) {
                const int64_t y0 = n - 9 - 4 * j;
                for (int64_t k = 0; k < 8; ++k) add(r - k % 2, y0 - k / 2);
            }
        }
    }
};

// Runs of five or more, and the 1:1:3:1:1 finder look-alike with four light modules (or the
// line's end) on one side, scored from the line's runs.
int64_t scoreLine(const uint8_t* line, int64_t len, int64_t stride) {
    if (len <= 0) return 0;
    // Where each run starts, collected without a branch per module.
    int32_t starts[180];
    std::vector<int32_t> big;
    int32_t* st = starts;
    // Up to len starts plus the closing entry are stored. A symbol of 177 modules fits on the
    // stack, and longer lines go to the heap.
    if (len + 1 > 180) {
        big.resize(static_cast<size_t>(len + 1));
        st = big.data();
    }
    int64_t runs = 1;
    st[0] = 0;
    for (int64_t t = 1; t < len; ++t) {
        // Written every time but kept only if the colour changes; otherwise runs stays put and the
        // next module overwrites the slot.
        st[runs] = static_cast<int32_t>(t);
        runs += line[t * stride] != line[(t - 1) * stride];
    }
    // The closing entry gives the last run a length too.
    st[runs] = static_cast<int32_t>(len);
    auto length = [&](int64_t i) { return st[i + 1] - st[i]; };

    int64_t score = 0;
    for (int64_t i = 0; i < runs; ++i)
        if (length(i) >= 5) score += 3 + length(i) - 5;
    // Run i is dark when its parity matches the first run's colour.
    for (int64_t i = line[0] ? 0 : 1; i + 4 < runs; i += 2) {
        if (length(i + 1) != 1 || length(i + 2) != 3 || length(i + 3) != 1) continue;
        // Beyond the edge counts as light, so a light run touching the line's start qualifies at
        // any length. Only the dark run next to the light side must be exactly one module; the far
        // one may be longer, since its first module completes the pattern.
        const bool before = length(i) == 1 && (i == 0 || i == 1 || length(i - 1) >= 4);
        const bool after = length(i + 4) == 1 && (i + 5 >= runs - 1 || length(i + 5) >= 4);
        // Light on both sides still scores once.
        if (before || after) score += 40;
    }
    return score;
}

// The eight mask bits of one module, bit m for mask m.
uint8_t maskBits(int64_t x, int64_t y) {
    // The remainders are shared by all eight conditions. Module (0, 0) meets every one and gives
    // 0xFF, while (1, 0) meets masks 1, 4, 5 and 6 and gives 0x72.
    const int64_t x2 = x & 1, y2 = y & 1, x3 = x % 3, y3 = y % 3;
    const int64_t xy2 = x2 & y2, xy3 = (x3 * y3) % 3, s2 = (x + y) & 1;
    const bool m[8] = {s2 == 0, y2 == 0, x3 == 0, (x3 + y3) % 3 == 0, ((y / 2 + x / 3) & 1) == 0,
                       xy2 + xy3 == 0, ((xy2 + xy3) & 1) == 0, ((s2 + xy3) & 1) == 0};
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>(b | (m[k] << k));
    return b;
}

}  // namespace

bool maskBit(int64_t mask, int64_t x, int64_t y) { return ((maskBits(x, y) >> (mask & 7)) & 1) != 0; }

uint32_t formatWord(ECLevel level, int64_t mask, int64_t model) {
    constexpr uint32_t levelBits[4] = {1, 0, 3, 2};
    const uint32_t data = levelBits[level & 3] << 3 | static_cast<uint32_t>(mask & 7);
    uint32_t b = data;
    // Ten steps of polynomial division leave the 10 check bits. The factor b >> 9 is 0 or 1, so
    // the generator is subtracted only when a bit is about to leave the 10-bit window.
    for (int i = 0; i < 10; ++i) b = (b << 1) ^ (0x537 * (b >> 9));
    // The XOR keeps the word from being blank: level M with mask 0 has data 0 and check bits 0,
    // yet draws 0x5412 in Model 2.
    return (data << 10 | b) ^ (model == 1 ? 0x2825u : 0x5412u);
}

uint32_t versionWord(int64_t version) {
    const auto v = static_cast<uint32_t>(version);
    uint32_t b = v;
    // The same division with 12 check bits: version 7 gives 0xC94, so the word is 0x7C94.
    for (int i = 0; i < 12; ++i) b = (b << 1) ^ (0x1F25 * (b >> 11));
    return v << 12 | b;
}

int64_t linePenalty(std::span<const uint8_t> line) {
    return scoreLine(line.data(), static_cast<int64_t>(line.size()), 1);
}

int64_t penalty(std::span<const uint8_t> g, int64_t n) {
    int64_t score = 0;
    for (int64_t i = 0; i < n; ++i) {
        score += scoreLine(g.data() + i * n, n, 1);
        // A stride of n reads a column in place.
        score += scoreLine(g.data() + i, n, n);
    }
    int64_t dark = 0;
    for (int64_t y = 0; y < n; ++y) {
        const uint8_t* r = g.data() + y * n;
        for (int64_t x = 0; x < n; ++x) dark += r[x];
        if (y + 1 == n) break;
        const uint8_t* s = r + n;
        int64_t squares = 0;
        // The low two bits of the sum are zero only for 0 or 4 dark modules, that is, one colour.
        // This and the dark count need grid values of exactly 0 and 1. Squares overlap, so a 3 x 3
        // block holds four and scores 12.
        for (int64_t x = 0; x + 1 < n; ++x) squares += ((r[x] + r[x + 1] + s[x] + s[x + 1]) & 3) == 0;
        score += 3 * squares;
    }
    const int64_t area = n * n;
    // Counts the 5% steps away from half dark, rounded up, less one. With 60 of 100 dark: (200 +
    // 99) / 100 - 1 = 1, so 10 points; up to 55% costs nothing. The area is a divisor, so n must
    // be at least 1.
    const int64_t k = (std::abs(20 * dark - 10 * area) + area - 1) / area - 1;
    return score + 10 * std::max<int64_t>(k, 0);
}

Matrix buildMatrix(std::span<const uint8_t> codewords, int64_t model, int64_t version, ECLevel level, bool fixedMask,
                   int64_t mask) {
    symbol s(4 * version + 17);
    s.drawCommon();
    if (model == 1) {
        s.drawModel1(version);
    } else {
        s.drawModel2(version);
    }
    // Mask 0 is a placeholder. The call is needed now so that the format cells count as function
    // modules when the data cells are gathered.
    s.drawFormat(level, 0, model);

    // The data modules with the masks that invert each, one bit a mask.
    std::vector<size_t> cells;
    std::vector<uint8_t> masks;
    cells.reserve(s.order.size());
    masks.reserve(s.order.size());
    const size_t bits = codewords.size() * 8;
    for (size_t i = 0; i < s.order.size(); ++i) {
        const pos p = s.order[i];
        const size_t at = s.at(p.x, p.y);
        if (s.isFunction[at]) continue;
        // Positions beyond the last codeword bit stay light, but they are still listed and masked
        // like data.
        if (i < bits && ((codewords[i / 8] >> (7 - i % 8)) & 1)) s.modules[at] = 1;
        cells.push_back(at);
        masks.push_back(maskBits(p.x, p.y));
    }
    auto applyMask = [&](std::vector<uint8_t>& grid, int64_t m) {
        for (size_t i = 0; i < cells.size(); ++i) grid[cells[i]] ^= (masks[i] >> m) & 1;
    };

    int64_t chosen = mask;
    if (!fixedMask) {
        int64_t best = 0;
        std::vector<uint8_t> trial;
        for (int64_t m = 0; m < 8; ++m) {
            trial = s.modules;
            applyMask(trial, m);
            // The format bits depend on the mask and count in the penalty, so they are redrawn for
            // each trial.
            s.formatInto(trial, level, m, model);
            const int64_t score = penalty(trial, s.n);
            // Strictly lower wins, so equal scores keep the lowest mask number.
            if (m == 0 || score < best) {
                best = score;
                chosen = m;
            }
        }
    }
    applyMask(s.modules, chosen);
    // Replaces the placeholder with the word for the mask really applied; a mismatch would make a
    // reader undo the wrong mask.
    s.drawFormat(level, chosen, model);

    Matrix out;
    out.Rows.resize(static_cast<size_t>(s.n));
    for (int64_t y = 0; y < s.n; ++y) {
        auto& row = out.Rows[static_cast<size_t>(y)];
        row.resize(static_cast<size_t>(s.n));
        for (int64_t x = 0; x < s.n; ++x) row[static_cast<size_t>(x)] = s.modules[s.at(x, y)] != 0;
    }
    return out;
}

}  // namespace zpl::barcode::qr

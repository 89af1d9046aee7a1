#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "zpl/internal/barcode/maxicode/maxicode.h"

namespace zpl::barcode::maxicode {

namespace {

using Entries = std::vector<int16_t>;

constexpr int16_t fn(int f) { return static_cast<int16_t>(-f - 1); }

Entries chars(std::string_view s) {
    Entries e;
    for (unsigned char c : s) e.push_back(c);
    return e;
}

Entries rng(int lo, int hi) {
    Entries e;
    for (int b = lo; b <= hi; ++b) e.push_back(static_cast<int16_t>(b));
    return e;
}

Entries cat(std::initializer_list<Entries> pieces) {
    Entries e;
    for (const auto& p : pieces) e.insert(e.end(), p.begin(), p.end());
    return e;
}

[[noreturn]] void tableFault(const char* what) {
    std::fprintf(stderr, "maxicode: %s\n", what);
    std::abort();
}

struct Tables {
    std::array<std::array<int16_t, 64>, 5> sets{};
    std::array<std::array<uint8_t, 256>, 5> values{};
    std::array<std::array<uint8_t, 16>, 5> functions{};
    std::array<uint8_t, 256> member{};  // bit s: the byte lies in set s
};

Tables buildTables() {
    const Entries sets[5] = {
        cat({chars("\r"), rng(65, 90), {fn(FnECI)}, rng(28, 30), {fn(FnNS), 32, fn(FnPAD)}, rng(34, 58),
             {fn(FnShiftB), fn(FnShiftC), fn(FnShiftD), fn(FnShiftE), fn(FnLatchB)}}),
        cat({{96}, rng(97, 122), {fn(FnECI)}, rng(28, 30), {fn(FnNS), 123, fn(FnPAD)},
             {125, 126, 127, 59, 60, 61, 62, 63, 91, 92, 93, 94, 95, 32, 44, 46, 47, 58, 64, 33, 124},
             {fn(FnPAD), fn(FnTwoShiftA), fn(FnThreeShiftA), fn(FnPAD), fn(FnShiftA), fn(FnShiftC), fn(FnShiftD),
              fn(FnShiftE), fn(FnLatchA)}}),
        cat({rng(192, 218), {fn(FnECI)}, rng(28, 30), {fn(FnNS)}, rng(219, 223),
             {170, 172, 177, 178, 179, 181, 185, 186, 188, 189, 190}, rng(128, 137),
             {fn(FnLatchA), 32, fn(FnLockIn), fn(FnShiftD), fn(FnShiftE), fn(FnLatchB)}}),
        cat({rng(224, 250), {fn(FnECI)}, rng(28, 30), {fn(FnNS)}, rng(251, 255),
             {161, 168, 171, 175, 176, 180, 183, 184, 187, 191}, rng(138, 148),
             {fn(FnLatchA), 32, fn(FnShiftC), fn(FnLockIn), fn(FnShiftE), fn(FnLatchB)}}),
        cat({rng(0, 26), {fn(FnECI), fn(FnPAD), fn(FnPAD), 27, fn(FnNS)}, rng(28, 31),
             {159, 160, 162, 163, 164, 165, 166, 167, 169, 173, 174, 182}, rng(149, 158),
             {fn(FnLatchA), 32, fn(FnShiftC), fn(FnShiftD), fn(FnLockIn), fn(FnLatchB)}}),
    };
    Tables t;
    for (int s = 0; s < 5; ++s) {
        if (sets[s].size() != 64) tableFault("code set table size");
        t.values[s].fill(255);
        t.functions[s].fill(255);
        for (int v = 0; v < 64; ++v) {
            const int16_t e = sets[s][v];
            t.sets[s][v] = e;
            // Where a set holds an entry twice the lowest value counts.
            uint8_t& slot = e >= 0 ? t.values[s][e] : t.functions[s][-e - 1];
            if (slot == 255) slot = static_cast<uint8_t>(v);
            if (e >= 0) t.member[e] |= static_cast<uint8_t>(1 << s);
        }
    }
    return t;
}

const Tables tables = buildTables();

bool inSet(int set, uint8_t b) { return (tables.member[b] >> set) & 1; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Codewords of a latch from one set to another: 0, 1 (to A or B) or 2 (to C, D or E).
constexpr int latchLength(int from, int to) { return from == to ? 0 : (to <= SetB ? 1 : 2); }

enum Op : uint8_t { OpByte = 0, OpShift = 1, OpTwoShiftA = 2, OpThreeShiftA = 3, OpNS = 4 };

struct Step {
    int64_t from = 0;
    int8_t prev = 0, latched = 0, target = 0;
    Op o = OpByte;
    bool valid = false;
};

constexpr int64_t unreachable = int64_t{1} << 30;

// The cost pass over positions and sets; Cells decides what is kept of it.
template <class Cells>
void search(std::string_view data, Cells& cells) {
    const int64_t n = static_cast<int64_t>(data.size());
    const auto byte = [&](int64_t i) { return static_cast<uint8_t>(data[static_cast<size_t>(i)]); };
    int64_t nonDigit = 0;  // the first position at or after i whose byte is not a digit
    for (int64_t i = 0; i < n; ++i) {
        if (nonDigit < i) nonDigit = i;
        while (nonDigit < n && isDigit(byte(nonDigit))) ++nonDigit;
        const bool ns = nonDigit - i >= 9;

        int64_t entry[5];
        int8_t prev[5];
        for (int j = 0; j < 5; ++j) {
            entry[j] = cells.infinity();
            prev[j] = 0;
            for (int k = 0; k < 5; ++k) {
                const int64_t c = cells.cost(i, k);
                if (c >= cells.infinity()) continue;
                if (c + latchLength(k, j) < entry[j]) {
                    entry[j] = c + latchLength(k, j);
                    prev[j] = static_cast<int8_t>(k);
                }
            }
        }
        const uint8_t b = byte(i);
        for (int j = 0; j < 5; ++j) {
            if (entry[j] >= cells.infinity()) continue;
            Step st{.from = i, .prev = prev[j], .latched = static_cast<int8_t>(j), .valid = true};
            if (ns) {
                st.o = OpNS;
                cells.offer(i + 9, j, entry[j] + 6, st);
            }
            if (inSet(j, b)) {
                st.o = OpByte;
                cells.offer(i + 1, j, entry[j] + 1, st);
            }
            for (int k = 0; k < 5; ++k) {
                if (k == j || !canShift(j, k) || !inSet(k, b)) continue;
                st.o = OpShift;
                st.target = static_cast<int8_t>(k);
                cells.offer(i + 1, j, entry[j] + 2, st);
            }
            st.target = 0;
            if (j == SetB && i + 1 < n && inSet(SetA, b) && inSet(SetA, byte(i + 1))) {
                st.o = OpTwoShiftA;
                cells.offer(i + 2, j, entry[j] + 3, st);
                if (i + 2 < n && inSet(SetA, byte(i + 2))) {
                    st.o = OpThreeShiftA;
                    cells.offer(i + 3, j, entry[j] + 4, st);
                }
            }
        }
        cells.retire(i);
    }
}

// Every cell of the search, for the walk back.
class FullCells {
public:
    explicit FullCells(int64_t n) : costs_(static_cast<size_t>(n + 1) * 5, unreachable), steps_(costs_.size()) {
        costs_[SetA] = 0;
        steps_[SetA].valid = true;
    }
    static constexpr int64_t infinity() { return unreachable; }
    int64_t cost(int64_t p, int s) const { return costs_[idx(p, s)]; }
    const Step& step(int64_t p, int s) const { return steps_[idx(p, s)]; }
    void offer(int64_t p, int s, int64_t c, const Step& st) {
        const size_t k = idx(p, s);
        const bool shiftA = steps_[k].o == OpTwoShiftA || steps_[k].o == OpThreeShiftA;
        const bool offeredShiftA = st.o == OpTwoShiftA || st.o == OpThreeShiftA;
        if (c < costs_[k] || (c == costs_[k] && steps_[k].valid && shiftA && !offeredShiftA)) {
            costs_[k] = c;
            steps_[k] = st;
        }
    }
    void retire(int64_t) {}

private:
    static size_t idx(int64_t p, int s) { return static_cast<size_t>(p) * 5 + static_cast<size_t>(s); }
    std::vector<int64_t> costs_;
    std::vector<Step> steps_;
};

// Costs of the ten positions a step can reach, reused as the search moves on.
class RollingCells {
public:
    RollingCells() {
        for (auto& row : costs_) row.fill(infinity());
        costs_[0][SetA] = 0;
    }
    static constexpr int64_t infinity() { return std::numeric_limits<int64_t>::max() / 4; }
    int64_t cost(int64_t p, int s) const { return costs_[static_cast<size_t>(p % window)][s]; }
    void offer(int64_t p, int s, int64_t c, const Step&) {
        int64_t& cell = costs_[static_cast<size_t>(p % window)][s];
        if (c < cell) cell = c;
    }
    void retire(int64_t p) { costs_[static_cast<size_t>(p % window)].fill(infinity()); }

private:
    static constexpr int64_t window = 10;
    std::array<std::array<int64_t, 5>, window> costs_{};
};

}  // namespace

const std::array<int16_t, 64>& CodeSet(int set) { return tables.sets[static_cast<size_t>(set) % 5]; }

uint8_t valueIn(int set, uint8_t b) { return tables.values[static_cast<size_t>(set) % 5][b]; }

uint8_t fval(int set, int function) {
    const uint8_t v = tables.functions[static_cast<size_t>(set) % 5][static_cast<size_t>(function) % 16];
    if (v == 255) tableFault("function not in code set");
    return v;
}

bool canShift(int set, int other) {
    if (set == other || other < 0 || other > 4) return false;
    return tables.functions[static_cast<size_t>(set) % 5][FnShiftA + other] != 255;
}

std::vector<Codeword> latchSeq(int from, int to) {
    if (from == to) return {};
    if (to == SetA) return {fval(from, FnLatchA)};
    if (to == SetB) return {fval(from, FnLatchB)};
    return {fval(from, FnShiftA + to), fval(to, FnLockIn)};
}

Text encodeText(std::string_view data) {
    const int64_t n = static_cast<int64_t>(data.size());
    FullCells cells(n);
    search(data, cells);

    Text out;
    int64_t best = unreachable;
    for (int s : {SetA, SetB, SetE, SetC, SetD}) {
        if (cells.cost(n, s) < best) {
            best = cells.cost(n, s);
            out.set = s;
        }
    }
    std::vector<std::pair<int64_t, int>> path;  // (end position, set) of each step, last first
    for (int64_t p = n, s = out.set; p > 0;) {
        path.emplace_back(p, static_cast<int>(s));
        const Step& st = cells.step(p, static_cast<int>(s));
        p = st.from;
        s = st.prev;
    }
    out.codewords.reserve(static_cast<size_t>(best));
    const auto byte = [&](int64_t i) { return static_cast<uint8_t>(data[static_cast<size_t>(i)]); };
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Step& st = cells.step(it->first, it->second);
        for (Codeword c : latchSeq(st.prev, st.latched)) out.codewords.push_back(c);
        switch (st.o) {
            case OpByte: out.codewords.push_back(valueIn(st.latched, byte(st.from))); break;
            case OpShift:
                out.codewords.push_back(fval(st.latched, FnShiftA + st.target));
                out.codewords.push_back(valueIn(st.target, byte(st.from)));
                break;
            case OpTwoShiftA:
            case OpThreeShiftA: {
                const int count = st.o == OpTwoShiftA ? 2 : 3;
                out.codewords.push_back(fval(SetB, count == 2 ? FnTwoShiftA : FnThreeShiftA));
                for (int k = 0; k < count; ++k) out.codewords.push_back(valueIn(SetA, byte(st.from + k)));
                break;
            }
            case OpNS: {
                int64_t v = 0;
                for (int k = 0; k < 9; ++k) v = v * 10 + (byte(st.from + k) - '0');
                out.codewords.push_back(fval(st.latched, FnNS));
                for (int shift = 24; shift >= 0; shift -= 6) out.codewords.push_back(static_cast<Codeword>((v >> shift) & 63));
                break;
            }
        }
    }
    return out;
}

int64_t textCost(std::string_view data) {
    RollingCells cells;
    search(data, cells);
    const int64_t n = static_cast<int64_t>(data.size());
    int64_t best = cells.infinity();
    for (int s = 0; s < 5; ++s) best = std::min(best, cells.cost(n, s));
    return best;
}

}  // namespace zpl::barcode::maxicode

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>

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

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bit k of shiftMask[s]: set s holds a single Shift to set k. Start-up checks it against the sets.
constexpr uint8_t shiftMask[5] = {0b11110, 0b11101, 0b11000, 0b10100, 0b01100};

const bool shiftMaskChecked = [] {
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < 5; ++k)
            if (k != s && ((shiftMask[s] >> k) & 1) != (tables.functions[s][FnShiftA + k] != 255))
                tableFault("code set shift table");
    return true;
}();

// Codewords of a latch to a set: 1 to A or B, 2 to C, D or E (a Shift, then the Lock-in).
constexpr int latchTo[5] = {1, 1, 2, 2, 2};

enum Op : uint8_t { OpByte = 0, OpShift = 1, OpTwoShiftA = 2, OpThreeShiftA = 3, OpNS = 4, OpNone = 255 };

// One cell's step: the set it latched from, what it codes (and the set a single shift goes to).
// It ends at its cell, which gives the set it is coded in and, with the length of its op, the
// position it starts from. Left unset until a step reaches the cell: a cell is read only once
// its cost is finite.
struct Step {
    int8_t prev, target;
    Op o;
};

constexpr int64_t opLength(Op o) {
    switch (o) {
        case OpTwoShiftA: return 2;
        case OpThreeShiftA: return 3;
        case OpNS: return 9;
        default: return 1;
    }
}

constexpr bool isShiftA(Op o) { return o == OpTwoShiftA || o == OpThreeShiftA; }

// Any cost from 2^30 up is unreachable (the full search is for fields of a few hundred bytes).
constexpr int64_t unreachable = int64_t{1} << 30;

// The steps that start at position i in set j (entered at cost `entry`, latched from prev),
// offered to the cells they reach. j is a template argument so that each set's own shifts and
// rules are constants.
template <int j, class Cells>
inline void offerFrom(Cells& cells, int64_t i, int64_t entry, int prev, uint8_t member, bool ns, bool nextA,
                      bool thirdA) {
    if (ns) cells.offer(i + 9, j, entry + 6, OpNS, prev, 0);
    if ((member >> j) & 1) cells.offer(i + 1, j, entry + 1, OpByte, prev, 0);
    // Every single shift lands on the same cell at the same cost, so only the first set tried
    // (A to E) can win it.
    if (const unsigned shifts = shiftMask[j] & member; shifts != 0)
        cells.offer(i + 1, j, entry + 2, OpShift, prev, std::countr_zero(shifts));
    if constexpr (j == SetB) {
        if ((member & 1) && nextA) {
            cells.offer(i + 2, j, entry + 3, OpTwoShiftA, prev, 0);
            if (thirdA) cells.offer(i + 3, j, entry + 4, OpThreeShiftA, prev, 0);
        }
    }
}

// The sets the search must try: A and B, and C, D or E only when some byte of the data lies in
// it but not in A. Every byte that C, D or E share with B is in A as well, so a stretch in such a
// set without a byte of its own costs more than the same stretch in A: latching in costs 2 there
// and at most 1 to A, each byte and shift costs no more in A, and latching on from A costs no
// more. Such a set is never on a cheapest path, and leaving it out changes no cell that is.
uint8_t liveSets(const uint8_t* bytes, int64_t n) {
    uint8_t live = 0b00011;
    for (int64_t i = 0; i < n && live != 0b11111; ++i) {
        const uint8_t m = tables.member[bytes[i]];
        if (!(m & 1)) live |= m;
    }
    return live;
}

// The cost pass over positions and sets; Cells decides what is kept of it.
template <class Cells>
void search(std::string_view data, Cells& cells) {
    const int64_t n = static_cast<int64_t>(data.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint8_t live = liveSets(bytes, n);
    constexpr int64_t inf = Cells::infinity();
    int64_t nonDigit = 0;  // the first position at or after i whose byte is not a digit
    for (int64_t i = 0; i < n; ++i) {
        if (nonDigit < i) nonDigit = i;
        while (nonDigit < n && isDigit(bytes[nonDigit])) ++nonDigit;
        const bool ns = nonDigit - i >= 9;

        // Entry into each set: its own cost, or the cheapest other set plus a latch; at equal
        // cost the set tried first (A to E) is the one latched from. A key is cost x 8 + set, so
        // the least key is the least cost from the earliest set, found without branches.
        int64_t first = std::numeric_limits<int64_t>::max(), second = first;
        int64_t own[5];
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k) {
            own[k] = cells.cost(i, k) * 8 + k;
            second = std::min(second, std::max(first, own[k]));
            first = std::min(first, own[k]);
        }
        const uint8_t member = tables.member[bytes[i]];
        const uint8_t next = i + 1 < n ? tables.member[bytes[i + 1]] : 0;
        const uint8_t third = i + 2 < n ? tables.member[bytes[i + 2]] : 0;
        const bool nextA = next & 1, thirdA = next & third & 1;
        [&]<int... j>(std::integer_sequence<int, j...>) {
            const auto from = [&]<int J>(std::integral_constant<int, J>) {
                if (!((live >> J) & 1)) return;
                const int64_t other = (first & 7) != J ? first : second;
                const int64_t key = std::min(own[J], other + latchTo[J] * 8);
                if ((key >> 3) < inf)
                    offerFrom<J>(cells, i, key >> 3, static_cast<int>(key & 7), member, ns, nextA, thirdA);
            };
            (from(std::integral_constant<int, j>{}), ...);
        }(std::make_integer_sequence<int, 5>{});
        cells.retire(i);
    }
}

// Every cell of the search, for the walk back.
class FullCells {
public:
    // costs and steps hold (n + 1) x 5 cells each.
    FullCells(int64_t n, int32_t* costs, Step* steps) : costs_(costs), steps_(steps) {
        // Every byte 0x40 makes each cost 0x40404040, past 2^30: unreachable.
        std::memset(costs_, 0x40, static_cast<size_t>(n + 1) * 5 * sizeof(int32_t));
        costs_[SetA] = 0;
    }
    static constexpr int64_t infinity() { return unreachable; }
    int64_t cost(int64_t p, int s) const { return costs_[idx(p, s)]; }
    const Step& step(int64_t p, int s) const { return steps_[idx(p, s)]; }
    // A step latched from set prev to s, coding o (with the shift's target set), that ends at
    // position p at cost c.
    void offer(int64_t p, int s, int64_t c, Op o, int prev, int target) {
        const size_t k = idx(p, s);
        if (c > costs_[k]) return;
        // At equal cost the earlier step stays, unless it is two or three Shift A.
        if (c == costs_[k] && (!isShiftA(steps_[k].o) || isShiftA(o))) return;
        costs_[k] = static_cast<int32_t>(c);
        steps_[k] = Step{static_cast<int8_t>(prev), static_cast<int8_t>(target), o};
    }
    void retire(int64_t) {}

private:
    static size_t idx(int64_t p, int s) { return static_cast<size_t>(p) * 5 + static_cast<size_t>(s); }
    int32_t* costs_;
    Step* steps_;
};

// Costs of the positions a step can reach (the next nine), reused as the search moves on.
class RollingCells {
public:
    RollingCells() {
        for (auto& row : costs_) row.fill(infinity());
        costs_[0][SetA] = 0;
    }
    static constexpr int64_t infinity() { return int64_t{1} << 56; }
    int64_t cost(int64_t p, int s) const { return costs_[static_cast<size_t>(p & (window - 1))][s]; }
    void offer(int64_t p, int s, int64_t c, Op, int, int) {
        int64_t& cell = costs_[static_cast<size_t>(p & (window - 1))][s];
        if (c < cell) cell = c;
    }
    void retire(int64_t p) { costs_[static_cast<size_t>(p & (window - 1))].fill(infinity()); }

private:
    // Steps reach at most nine positions ahead; a power of two past that keeps the index cheap.
    static constexpr int64_t window = 16;
    std::array<std::array<int64_t, 5>, window> costs_{};
};

// The latch from one set to another into out; returns how many codewords it took.
int latchCodewords(int from, int to, Codeword* out) {
    if (from == to) return 0;
    if (to == SetA) {
        out[0] = fval(from, FnLatchA);
        return 1;
    }
    if (to == SetB) {
        out[0] = fval(from, FnLatchB);
        return 1;
    }
    out[0] = fval(from, FnShiftA + to);
    out[1] = fval(to, FnLockIn);
    return 2;
}

}  // namespace

const std::array<int16_t, 64>& CodeSet(int set) { return tables.sets[static_cast<size_t>(set) % 5]; }

uint8_t valueIn(int set, uint8_t b) { return set >= 0 && set < 5 ? tables.values[set][b] : 255; }

uint8_t fval(int set, int function) {
    const uint8_t v = tables.functions[static_cast<size_t>(set) % 5][static_cast<size_t>(function) % 16];
    if (v == 255) tableFault("function not in code set");
    return v;
}

bool canShift(int set, int other) {
    if (set == other || other < 0 || other > 4 || set < 0 || set > 4) return false;
    return tables.functions[set][FnShiftA + other] != 255;
}

std::vector<Codeword> latchSeq(int from, int to) {
    Codeword seq[2];
    return std::vector<Codeword>(seq, seq + latchCodewords(from, to, seq));
}

namespace {

// The codewords of one step, latch first, into out; returns how many.
int stepCodewords(const Step& st, int set, const uint8_t* bytes, Codeword* out) {
    int m = latchCodewords(st.prev, set, out);
    switch (st.o) {
        case OpByte: out[m++] = valueIn(set, bytes[0]); break;
        case OpShift:
            out[m++] = fval(set, FnShiftA + st.target);
            out[m++] = valueIn(st.target, bytes[0]);
            break;
        case OpTwoShiftA:
        case OpThreeShiftA: {
            const int count = st.o == OpTwoShiftA ? 2 : 3;
            out[m++] = fval(SetB, count == 2 ? FnTwoShiftA : FnThreeShiftA);
            for (int k = 0; k < count; ++k) out[m++] = valueIn(SetA, bytes[k]);
            break;
        }
        case OpNS: {
            int64_t v = 0;
            for (int k = 0; k < 9; ++k) v = v * 10 + (bytes[k] - '0');
            out[m++] = fval(set, FnNS);
            for (int shift = 24; shift >= 0; shift -= 6) out[m++] = static_cast<Codeword>((v >> shift) & 63);
            break;
        }
        case OpNone: break;
    }
    return m;
}

// Fields of the sizes a symbol can hold search in cells on the stack.
constexpr int64_t stackCells = 257 * 5;

}  // namespace

Text encodeText(std::string_view data) {
    const int64_t n = static_cast<int64_t>(data.size());
    const size_t cellCount = static_cast<size_t>(n + 1) * 5;
    std::array<int32_t, stackCells> stackCosts;
    std::array<Step, stackCells> stackSteps;
    std::vector<int32_t> heapCosts;
    std::unique_ptr<Step[]> heapSteps;
    int32_t* costs = stackCosts.data();
    Step* steps = stackSteps.data();
    if (cellCount > stackCells) {
        heapCosts.resize(cellCount);
        heapSteps = std::make_unique_for_overwrite<Step[]>(cellCount);
        costs = heapCosts.data();
        steps = heapSteps.get();
    }
    FullCells cells(n, costs, steps);
    search(data, cells);

    Text out;
    int64_t best = unreachable;
    for (int s : {SetA, SetB, SetE, SetC, SetD}) {
        if (cells.cost(n, s) < best) {
            best = cells.cost(n, s);
            out.set = s;
        }
    }
    // Walk back from the end, writing each step's codewords in front of the later ones.
    out.codewords.resize(static_cast<size_t>(best));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    size_t at = out.codewords.size();
    for (int64_t p = n, s = out.set; p > 0;) {
        const Step& st = cells.step(p, static_cast<int>(s));
        const int64_t from = p - opLength(st.o);
        Codeword group[8];
        const int m = stepCodewords(st, static_cast<int>(s), bytes + from, group);
        at -= static_cast<size_t>(m);
        for (int k = 0; k < m; ++k) out.codewords[at + static_cast<size_t>(k)] = group[k];
        p = from;
        s = st.prev;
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

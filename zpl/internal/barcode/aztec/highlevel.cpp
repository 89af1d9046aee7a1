// The Aztec high-level encoder: the shortest bit stream over the five character modes, found by
// a search over partial encodings that differ in mode and open binary shift.
#include <algorithm>

#include "zpl/internal/barcode/aztec/aztec.h"

namespace zpl::barcode::aztec {

namespace {

enum Mode : int { Upper, Lower, Digit, Mixed, Punct };

// From mode to mode: the latch codes as (bits << 16) | code bits, most significant first.
constexpr uint32_t latchTable[5][5] = {
    {0, (5 << 16) | 28, (5 << 16) | 30, (5 << 16) | 29, (10 << 16) | (29 << 5) | 30},
    {(9 << 16) | (30 << 4) | 14, 0, (5 << 16) | 30, (5 << 16) | 29, (10 << 16) | (29 << 5) | 30},
    {(4 << 16) | 14, (9 << 16) | (14 << 5) | 28, 0, (9 << 16) | (14 << 5) | 29, (14 << 16) | (14 << 10) | (29 << 5) | 30},
    {(5 << 16) | 29, (5 << 16) | 28, (10 << 16) | (29 << 5) | 30, 0, (5 << 16) | 30},
    {(5 << 16) | 31, (10 << 16) | (31 << 5) | 28, (10 << 16) | (31 << 5) | 30, (10 << 16) | (31 << 5) | 29, 0},
};
constexpr int latchBits(int from, int to) { return static_cast<int>(latchTable[from][to] >> 16); }
constexpr uint32_t latchCode(int from, int to) { return latchTable[from][to] & 0xFFFF; }
constexpr int width(int mode) { return mode == Digit ? 4 : 5; }

// One way of coding a byte from a mode: the codes (a latch or shift and the character) and
// the mode after them.
struct move {
    uint32_t value;
    uint8_t bits;
    uint8_t mode;
};
struct moveList {
    move m[6];
    uint8_t count;
    bool binary;  // the byte is not in the mode: a binary shift is a way too
};

struct tables {
    uint8_t charMap[5][256]{};
    int8_t shift[5][5];
    // The code moves of a byte from a mode, in the order the search tries them.
    moveList moves[5][256]{};

    tables() {
        for (auto& row : shift)
            for (auto& v : row) v = -1;
        shift[Upper][Punct] = 0;
        shift[Lower][Punct] = 0;
        shift[Lower][Upper] = 28;
        shift[Digit][Punct] = 0;
        shift[Digit][Upper] = 15;
        shift[Mixed][Punct] = 0;

        charMap[Upper][' '] = 1;
        for (int b = 'A'; b <= 'Z'; ++b) charMap[Upper][b] = static_cast<uint8_t>(b - 'A' + 2);
        charMap[Lower][' '] = 1;
        for (int b = 'a'; b <= 'z'; ++b) charMap[Lower][b] = static_cast<uint8_t>(b - 'a' + 2);
        charMap[Digit][' '] = 1;
        for (int b = '0'; b <= '9'; ++b) charMap[Digit][b] = static_cast<uint8_t>(b - '0' + 2);
        charMap[Digit][','] = 12;
        charMap[Digit]['.'] = 13;
        charMap[Mixed][' '] = 1;
        for (int b = 1; b <= 13; ++b) charMap[Mixed][b] = static_cast<uint8_t>(b + 1);
        for (int b = 27; b <= 31; ++b) charMap[Mixed][b] = static_cast<uint8_t>(b - 12);
        const uint8_t mixed[] = {'@', '\\', '^', '_', '`', '|', '~', 127};
        for (int k = 0; k < 8; ++k) charMap[Mixed][mixed[k]] = static_cast<uint8_t>(20 + k);
        charMap[Punct]['\r'] = 1;
        for (int b = 33; b <= 47; ++b) charMap[Punct][b] = static_cast<uint8_t>(b - 27);
        for (int b = 58; b <= 63; ++b) charMap[Punct][b] = static_cast<uint8_t>(b - 37);
        charMap[Punct]['['] = 27;
        charMap[Punct][']'] = 28;
        charMap[Punct]['{'] = 29;
        charMap[Punct]['}'] = 30;
        for (int from = Upper; from <= Punct; ++from) {
            for (int b = 0; b < 256; ++b) {
                moveList& ml = moves[from][b];
                const bool inCurrent = charMap[from][b] != 0;
                ml.binary = !inCurrent;
                for (int m = Upper; m <= Punct; ++m) {
                    const int c = charMap[m][b];
                    if (c == 0) continue;
                    if (!inCurrent || m == from || m == Digit) {
                        const int w = width(m), lb = m == from ? 0 : latchBits(from, m);
                        const uint32_t latch = m == from ? 0 : latchCode(from, m);
                        ml.m[ml.count++] = move{(latch << w) | static_cast<uint32_t>(c), static_cast<uint8_t>(lb + w),
                                                static_cast<uint8_t>(m)};
                    }
                    if (!inCurrent && shift[from][m] >= 0) {
                        const uint32_t v = (static_cast<uint32_t>(shift[from][m]) << 5) | static_cast<uint32_t>(c);
                        ml.m[ml.count++] = move{v, static_cast<uint8_t>(width(from) + 5), static_cast<uint8_t>(from)};
                    }
                }
            }
        }
    }
};
const tables tab;

int binaryShiftCost(int64_t n) {
    if (n == 0) return 0;
    if (n <= 31) return 10;
    if (n <= 62) return 20;
    return 21;
}

constexpr int64_t maxBinaryRun = 2047 + 31;

// One piece of output, chained backwards by arena index; a binary run has bits -1, its first
// item in value and its length in count.
struct token {
    uint64_t value;
    int32_t prev;
    int16_t bits;
    uint16_t count;
};

// Sixteen bytes, so that states pass in registers.
struct state {
    int64_t bitCount = 0;
    int32_t tok = -1;
    uint16_t shiftBytes = 0;  // never above maxBinaryRun
    uint8_t mode = Upper;
    uint8_t shiftCost = 0;
};
static_assert(sizeof(state) == 16);

state newState(int32_t tok, int mode, int64_t shiftBytes, int64_t bitCount) {
    return state{bitCount, tok, static_cast<uint16_t>(shiftBytes), static_cast<uint8_t>(mode),
                 static_cast<uint8_t>(binaryShiftCost(shiftBytes))};
}

// One search. The token chains of all states live in one flat arena that dies with the search,
// so no chain is ever freed link by link; without `keep` no token is recorded at all and only
// the bit counts are followed.
class search {
public:
    explicit search(bool keep) : keep_(keep) {}

    std::vector<token> arena;

    state finish(std::span<const item> items);

private:
    bool keep_;
    std::vector<state> next_;
    std::vector<state> kept_;  // the first live_ entries are the states of the search
    size_t live_ = 0;

    std::span<const state> kept() const { return {kept_.data(), live_}; }

    int32_t add(int32_t prev, uint64_t value, int bits) {
        if (!keep_) return -1;
        arena.push_back(token{value, prev, static_cast<int16_t>(bits), 0});
        return static_cast<int32_t>(arena.size() - 1);
    }
    int32_t addBinary(int32_t prev, int64_t start, int64_t count) {
        if (!keep_) return -1;
        arena.push_back(token{static_cast<uint64_t>(start), prev, -1, static_cast<uint16_t>(count)});
        return static_cast<int32_t>(arena.size() - 1);
    }

    state latchAndAppend(const state& s, int m, int code) {
        uint64_t value = static_cast<uint64_t>(code);
        int bits = width(m);
        if (m != s.mode) {
            const int lb = latchBits(s.mode, m);
            value |= static_cast<uint64_t>(latchCode(s.mode, m)) << bits;
            bits += lb;
        }
        return newState(add(s.tok, value, bits), m, 0, s.bitCount + bits);
    }
    state shiftAndAppend(const state& s, int m, int code) {
        const int w = width(s.mode);
        const uint64_t value = (static_cast<uint64_t>(tab.shift[s.mode][m]) << 5) | static_cast<uint64_t>(code);
        return newState(add(s.tok, value, w + 5), s.mode, 0, s.bitCount + w + 5);
    }
    state endBinaryShift(const state& s, int64_t i) {
        if (s.shiftBytes == 0) [[likely]]
            return s;
        return closeRun(s, i);
    }
    [[gnu::noinline]] state closeRun(const state& s, int64_t i) {
        return newState(addBinary(s.tok, i - s.shiftBytes, s.shiftBytes), s.mode, 0, s.bitCount);
    }
    state addBinaryShiftChar(const state& s, int64_t i) {
        state n = s;
        if (n.mode == Punct || n.mode == Digit) {
            const int lb = latchBits(n.mode, Upper);
            n.tok = add(n.tok, latchCode(n.mode, Upper), lb);
            n.bitCount += lb;
            n.mode = Upper;
        }
        const int64_t had = n.shiftBytes;
        n.bitCount += had == 0 || had == 31 ? 18 : had == 62 ? 9 : 8;
        n.shiftBytes = static_cast<uint16_t>(had + 1);
        n.shiftCost = static_cast<uint8_t>(binaryShiftCost(had + 1));
        if (n.shiftBytes == maxBinaryRun) n = endBinaryShift(n, i + 1);
        return n;
    }
    state appendFlag(const state& s, uint32_t eci, bool latch) {
        state n = s;
        if (n.mode != Punct) {
            if (latch) {
                const int lb = latchBits(n.mode, Punct);
                n.tok = add(n.tok, latchCode(n.mode, Punct), lb);
                n.bitCount += lb;
                n.mode = Punct;
            } else {
                const int w = width(n.mode);
                n.tok = add(n.tok, 0, w);  // P/S
                n.bitCount += w;
            }
        }
        const std::string digits = std::to_string(eci);
        uint64_t value = digits.size();  // FLG(n) is code 0, then the count in 3 bits
        int bits = 8;
        for (char d : digits) {
            value = (value << 4) | static_cast<uint64_t>(d - '0' + 2);
            bits += 4;
        }
        n.tok = add(n.tok, value, bits);
        n.bitCount += bits;
        n.shiftBytes = 0;
        n.shiftCost = 0;
        return n;
    }

    static bool betterOrEqual(const state& a, const state& b) {
        int64_t total = a.bitCount + latchBits(a.mode, b.mode);
        if (a.shiftBytes < b.shiftBytes) {
            total += b.shiftCost - a.shiftCost;
        } else if (a.shiftBytes > b.shiftBytes && b.shiftBytes > 0) {
            total += 10;
        }
        return total <= b.bitCount;
    }

    // simplify keeps the states no other state is as good as, in the order first appended.
    void simplify() {
        if (kept_.size() < next_.size()) kept_.resize(next_.size());
        state* kept = kept_.data();
        size_t n = 0;
        for (const state& s : next_) {
            bool drop = false;
            for (size_t j = 0; j < n;) {
                if (betterOrEqual(kept[j], s)) {
                    drop = true;
                    break;
                }
                if (betterOrEqual(s, kept[j])) {
                    std::copy(kept + j + 1, kept + n, kept + j);
                    --n;
                } else {
                    ++j;
                }
            }
            if (!drop) kept[n++] = s;
        }
        live_ = n;
        next_.clear();
    }

    // The latches and shifts of each mode the byte is in come from the move table, which holds
    // exactly what latchAndAppend and shiftAndAppend would add.
    void updateForChar(const state& s, uint8_t b, int64_t i) {
        const moveList& ml = tab.moves[s.mode][b];
        if (ml.count != 0) {
            const state e = endBinaryShift(s, i);
            for (int k = 0; k < ml.count; ++k) {
                const move& mv = ml.m[k];
                next_.push_back(newState(add(e.tok, mv.value, mv.bits), mv.mode, 0, e.bitCount + mv.bits));
            }
        }
        if (s.shiftBytes > 0 || ml.binary) next_.push_back(addBinaryShiftChar(s, i));
    }

    void updateForPair(const state& s, int64_t i, int pair) {
        const state e = endBinaryShift(s, i);
        next_.push_back(latchAndAppend(e, Punct, pair));
        if (s.mode != Punct) next_.push_back(shiftAndAppend(e, Punct, pair));
        if (pair == 3 || pair == 4) next_.push_back(latchAndAppend(latchAndAppend(e, Digit, 16 - pair), Digit, 1));
        if (s.shiftBytes > 0) next_.push_back(addBinaryShiftChar(addBinaryShiftChar(s, i), i + 1));
    }

    static int pairCode(const item& a, const item& b) {
        if (a.flag || b.flag) return 0;
        if (a.b == '\r' && b.b == '\n') return 2;
        if (b.b != ' ') return 0;
        switch (a.b) {
            case '.': return 3;
            case ',': return 4;
            case ':': return 5;
            default: return 0;
        }
    }
};

state search::finish(std::span<const item> items) {
    if (keep_) arena.reserve(items.size() * 4);
    next_.reserve(16);
    kept_.assign(16, state{});
    live_ = 1;
    const auto n = static_cast<int64_t>(items.size());
    for (int64_t i = 0; i < n;) {
        const item& it = items[static_cast<size_t>(i)];
        if (it.flag) {
            for (const state& s : kept()) {
                const state e = endBinaryShift(s, i);
                next_.push_back(appendFlag(e, it.eci, false));
                if (e.mode != Punct) next_.push_back(appendFlag(e, it.eci, true));
            }
            simplify();
            ++i;
            continue;
        }
        const int pair = i + 1 < n ? pairCode(it, items[static_cast<size_t>(i + 1)]) : 0;
        if (pair != 0) {
            for (const state& s : kept()) updateForPair(s, i, pair);
            simplify();
            i += 2;
            continue;
        }
        for (const state& s : kept()) updateForChar(s, it.b, i);
        simplify();
        ++i;
    }
    const state* best = &kept_.front();  // live_ is never 0: every item leaves a way on
    for (const state& s : kept()) {
        if (s.bitCount < best->bitCount) best = &s;
    }
    return endBinaryShift(*best, n);
}

}  // namespace

Bits highLevelEncode(std::span<const item> items) {
    search s(true);
    const state last = s.finish(items);
    // The chain runs from the last token back to the first: fill the stream from its end.
    Bits out(static_cast<size_t>(last.bitCount));
    size_t end = out.size();
    auto put = [&](uint64_t value, int n) {
        end -= static_cast<size_t>(n);
        for (int i = 0; i < n; ++i) out[end + static_cast<size_t>(i)] = static_cast<uint8_t>((value >> (n - 1 - i)) & 1);
    };
    for (int32_t at = last.tok; at >= 0;) {
        const token& t = s.arena[static_cast<size_t>(at)];
        at = t.prev;
        if (t.bits >= 0) {
            put(t.value, t.bits);
            continue;
        }
        const int64_t count = t.count;
        for (int64_t k = count - 1; k >= 0; --k) {
            put(items[static_cast<size_t>(static_cast<int64_t>(t.value) + k)].b, 8);
            if (k == 0 || (k == 31 && count <= 62)) {
                if (count > 62) {
                    put(static_cast<uint64_t>(count - 31), 16);
                } else {
                    put(static_cast<uint64_t>(k == 0 ? std::min<int64_t>(count, 31) : count - 31), 5);
                }
                put(31, 5);  // B/S
            }
        }
    }
    return out;
}

int64_t highLevelBitCount(std::span<const item> items) {
    search s(false);
    return s.finish(items).bitCount;
}

}  // namespace zpl::barcode::aztec

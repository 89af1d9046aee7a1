// Aztec symbol construction: bit stuffing into codewords, the mode message, the data layers
// around the core, the bullseye with its orientation marks and the full-range reference grid.
#include <algorithm>

#include "zpl/internal/barcode/aztec/aztec.h"

namespace zpl::barcode::aztec {

int64_t wordSize(int64_t layers) {
    if (layers <= 2) return 6;
    if (layers <= 8) return 8;
    if (layers <= 22) return 10;
    return 12;
}

int64_t totalBits(bool compact, int64_t layers) { return ((compact ? 88 : 112) + 16 * layers) * layers; }

int64_t symbolSize(bool compact, int64_t layers) {
    const int64_t base = compact ? 4 * layers + 11 : 4 * layers + 14;
    return compact ? base : base + 1 + 2 * ((base / 2 - 1) / 15);
}

std::vector<int> stuffBits(const Bits& bits, int w) {
    std::vector<int> out;
    out.reserve(bits.size() / static_cast<size_t>(w - 1) + 1);
    const int mask = (1 << w) - 2;
    const size_t n = bits.size();
    size_t a = 0;
    while (a < n) {
        int word = 0;
        if (a + static_cast<size_t>(w) <= n) {
            const uint8_t* p = bits.data() + a;
            for (int j = 0; j < w; ++j) word = (word << 1) | p[j];
        } else {
            for (int j = 0; j < w; ++j) word = (word << 1) | (a + j < n ? bits[a + j] : 1);
        }
        const int head = word & mask;
        if (head == mask) {
            out.push_back(head);
            a += w - 1;
        } else if (head == 0) {
            out.push_back(1);
            a += w - 1;
        } else {
            out.push_back(word);
            a += w;
        }
    }
    return out;
}

namespace {

void appendBits(Bits& out, int64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>((value >> i) & 1));
}

// The data words of a message in 4-bit words followed by their check words over GF(16).
Bits fourBitMessage(std::vector<int> words, int checks) {
    const std::vector<int> ec = rsEncode(4, words, checks);
    words.insert(words.end(), ec.begin(), ec.end());
    Bits out;
    out.reserve(words.size() * 4);
    for (int v : words) appendBits(out, v, 4);
    return out;
}

}  // namespace

Bits modeMessage(bool compact, int64_t layers, int64_t words, bool menu) {
    if (compact) {
        int v = static_cast<int>((layers - 1) * 64 + (words - 1));
        if (menu) v |= 32;
        return fourBitMessage({(v >> 4) & 15, v & 15}, 5);
    }
    int v = static_cast<int>((layers - 1) * 2048 + (words - 1));
    if (menu) v |= 1024;
    return fourBitMessage({(v >> 12) & 15, (v >> 8) & 15, (v >> 4) & 15, v & 15}, 6);
}

Bits runeBits(int value) {
    Bits out = fourBitMessage({(value >> 4) & 15, value & 15}, 5);
    for (size_t i = 0; i < out.size(); i += 2) out[i] ^= 1;
    return out;
}

void grid::drawModeMessage(bool compact, const Bits& mode) {
    const int64_t c = side / 2;
    auto put = [&](size_t bit, int64_t row, int64_t col) {
        if (bit < mode.size() && mode[bit]) set(row, col);
    };
    if (compact) {
        for (int64_t i = 0; i < 7; ++i) {
            const int64_t p = c - 3 + i;
            const auto k = static_cast<size_t>(i);
            put(k, c - 5, p);
            put(k + 7, p, c + 5);
            put(20 - k, c + 5, p);
            put(27 - k, p, c - 5);
        }
        return;
    }
    for (int64_t i = 0; i < 10; ++i) {
        const int64_t p = c - 5 + i + i / 5;
        const auto k = static_cast<size_t>(i);
        put(k, c - 7, p);
        put(k + 10, p, c + 7);
        put(29 - k, c + 7, p);
        put(39 - k, p, c - 7);
    }
}

void grid::drawBullsEye(int64_t c, int64_t s) {
    for (int64_t d = 0; d < s; d += 2) {
        for (int64_t k = c - d; k <= c + d; ++k) {
            set(c - d, k);
            set(c + d, k);
            set(k, c - d);
            set(k, c + d);
        }
    }
    set(c - s, c - s);
    set(c - s, c - s + 1);
    set(c - s + 1, c - s);
    set(c - s, c + s);
    set(c - s + 1, c + s);
    set(c + s - 1, c + s);
}

namespace {

// place draws a symbol whose data-layer bits come one by one, in order, from next(): layer by
// layer from the outermost, each layer's left, bottom, right and top sides in turn.
template <class Next>
Matrix place(bool compact, int64_t layers, Next&& next, const Bits& mode) {
    const int64_t base = compact ? 4 * layers + 11 : 4 * layers + 14;
    const int64_t side = symbolSize(compact, layers);
    const int64_t c = side / 2;

    // Layer coordinates to grid rows and columns: full-range symbols skip the centre line and
    // every 16th line from it, which carry the reference grid.
    std::vector<int64_t> at(static_cast<size_t>(base));
    if (compact) {
        for (int64_t i = 0; i < base; ++i) at[static_cast<size_t>(i)] = i;
    } else {
        const int64_t h = base / 2;
        for (int64_t i = 0; i < h; ++i) {
            at[static_cast<size_t>(h - 1 - i)] = c - 1 - i - i / 15;
            at[static_cast<size_t>(h + i)] = c + 1 + i + i / 15;
        }
    }
    const int64_t* M = at.data();

    grid g(side);
    for (int64_t i = 0; i < layers; ++i) {
        const int64_t n = compact ? 4 * (layers - i) + 9 : 4 * (layers - i) + 12;
        const int64_t lo = 2 * i, hi = base - 1 - 2 * i;
        for (int64_t j = 0; j < n; ++j)  // left side, downwards
            for (int64_t k = 0; k < 2; ++k)
                if (next()) g.set(M[lo + j], M[lo + k]);
        for (int64_t j = 0; j < n; ++j)  // bottom side, rightwards
            for (int64_t k = 0; k < 2; ++k)
                if (next()) g.set(M[hi - k], M[lo + j]);
        for (int64_t j = 0; j < n; ++j)  // right side, upwards
            for (int64_t k = 0; k < 2; ++k)
                if (next()) g.set(M[hi - j], M[hi - k]);
        for (int64_t j = 0; j < n; ++j)  // top side, leftwards
            for (int64_t k = 0; k < 2; ++k)
                if (next()) g.set(M[lo + k], M[hi - j]);
    }

    g.drawModeMessage(compact, mode);
    g.drawBullsEye(c, compact ? 5 : 7);
    if (!compact) {
        const int64_t lines = (base / 2 - 1) / 15;
        for (int64_t k = 0; k <= lines; ++k) {
            for (int64_t p = c % 2; p < side; p += 2) {
                g.set(c - 16 * k, p);
                g.set(c + 16 * k, p);
                g.set(p, c - 16 * k);
                g.set(p, c + 16 * k);
            }
        }
    }
    return g.matrix();
}

}  // namespace

Matrix build(bool compact, int64_t layers, const Bits& bits, const Bits& mode) {
    size_t at = 0;  // a shorter list reads as zeros past its end
    return place(compact, layers, [&] { return at < bits.size() && bits[at++] != 0; }, mode);
}

Matrix buildWords(bool compact, int64_t layers, std::span<const int> words, std::span<const int> checks, int w,
                  const Bits& mode) {
    const int* p = words.data();
    const int* end = p + words.size();
    // The spare bits come first: a zero word cut to their number.
    int left = static_cast<int>(totalBits(compact, layers) % w), current = 0;
    auto next = [&]() -> bool {
        if (left == 0) {
            if (p == end) {
                p = checks.data();
                end = p + checks.size();
            }
            current = p == end ? 0 : *p++;
            left = w;
        }
        --left;
        return (current >> left) & 1;
    };
    return place(compact, layers, next, mode);
}

}  // namespace zpl::barcode::aztec

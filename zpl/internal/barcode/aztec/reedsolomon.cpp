// Reed-Solomon check codewords over the five Galois fields of Aztec Code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "zpl/internal/barcode/aztec/aztec.h"

namespace zpl::barcode::aztec {

namespace {

int polynomial(int w) {
    switch (w) {
        case 4: return 19;     // x^4 + x + 1
        case 6: return 67;     // x^6 + x + 1
        case 8: return 301;    // x^8 + x^5 + x^3 + x^2 + 1
        case 10: return 1033;  // x^10 + x^3 + 1
        case 12: return 4201;  // x^12 + x^6 + x^5 + x^3 + 1
        default: return 0;
    }
}

[[noreturn]] void badField() {
    std::fputs("aztec: bad field size\n", stderr);
    std::abort();
}

gf newField(int w) {
    const int poly = polynomial(w);
    if (poly == 0) badField();
    gf f;
    f.size = 1 << w;
    f.exp.assign(static_cast<size_t>(2 * f.size), 0);
    f.log.assign(static_cast<size_t>(f.size), 0);
    int x = 1;
    for (int j = 0; j < f.size - 1; ++j) {
        f.exp[j] = x;
        f.log[x] = j;
        x <<= 1;
        if (x >= f.size) x ^= poly;
    }
    for (int j = f.size - 1; j < 2 * f.size; ++j) f.exp[j] = f.exp[j - (f.size - 1)];
    return f;
}

struct fieldSet {
    gf f4 = newField(4), f6 = newField(6), f8 = newField(8), f10 = newField(10), f12 = newField(12);
};
const fieldSet fields;

// Multiplies the polynomial g (highest degree first, value form) by (x + a^i).
void multiplyRoot(const gf& f, std::vector<int>& g, int i) {
    const int la = i % (f.size - 1);
    g.push_back(0);
#pragma GCC unroll 4
    for (size_t k = g.size() - 1; k > 0; --k) {
        const int prev = g[k - 1];
        if (prev != 0) g[k] ^= f.exp[f.log[prev] + la];
    }
}

// The log form of a generator: the log of each coefficient, -1 for a zero one.
std::vector<int> logForm(const gf& f, std::vector<int> g) {
    for (int& v : g) v = v == 0 ? -1 : f.log[v];
    return g;
}

// Generators of up to this many check codewords, as small symbols have, are built once at start;
// larger ones for each call.
constexpr int tabledChecks = 128;

struct generatorSet {
    std::vector<std::vector<int>> byChecks[5];  // by field (4, 6, 8, 10, 12 bits), then by count

    generatorSet() {
        const gf* all[5] = {&fields.f4, &fields.f6, &fields.f8, &fields.f10, &fields.f12};
        for (int k = 0; k < 5; ++k) {
            std::vector<int> g{1};
            byChecks[k].resize(tabledChecks + 1);
            for (int n = 1; n <= tabledChecks; ++n) {
                multiplyRoot(*all[k], g, n);
                byChecks[k][static_cast<size_t>(n)] = logForm(*all[k], g);
            }
        }
    }
};
const generatorSet generators;

}  // namespace

const gf& field(int w) {
    switch (w) {
        case 4: return fields.f4;
        case 6: return fields.f6;
        case 8: return fields.f8;
        case 10: return fields.f10;
        case 12: return fields.f12;
        default: badField();
    }
}

std::vector<int> rsEncode(int w, std::span<const int> data, int n) {
    const gf& f = field(w);
    if (n < 1) return {};
    const int* exp = f.exp.data();
    const int* log = f.log.data();
    // g(x) = (x + a^1)...(x + a^n) in log form, highest degree first.
    std::vector<int> built;
    const std::vector<int>* lgp = nullptr;
    if (n <= tabledChecks) {
        lgp = &generators.byChecks[w / 2 - 2][static_cast<size_t>(n)];
    } else {
        std::vector<int> g{1};
        g.reserve(static_cast<size_t>(n) + 1);
        for (int i = 1; i <= n; ++i) multiplyRoot(f, g, i);
        built = logForm(f, std::move(g));
        lgp = &built;
    }
    const std::vector<int>& lg = *lgp;
    const bool dense = std::find(lg.begin(), lg.end(), -1) == lg.end();

    std::vector<int> r(static_cast<size_t>(n), 0);
    int* reg = r.data();
    const int* gl = lg.data() + 1;
    for (int d : data) {
        const int fb = d ^ reg[0];
        if (fb == 0) {
            std::copy(reg + 1, reg + n, reg);
            reg[n - 1] = 0;
            continue;
        }
        const int* row = exp + log[fb];
        if (dense) {
#pragma GCC unroll 4
            for (int k = 0; k + 1 < n; ++k) reg[k] = reg[k + 1] ^ row[gl[k]];
            reg[n - 1] = row[gl[n - 1]];
        } else {
            for (int k = 0; k + 1 < n; ++k) reg[k] = reg[k + 1] ^ (gl[k] >= 0 ? row[gl[k]] : 0);
            reg[n - 1] = gl[n - 1] >= 0 ? row[gl[n - 1]] : 0;
        }
    }
    return r;
}

}  // namespace zpl::barcode::aztec

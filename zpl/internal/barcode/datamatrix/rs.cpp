// Reed-Solomon error correction over GF(256) with the field polynomial 301 and the roots 2^1..2^n.
#include <array>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace zpl::barcode::datamatrix {

namespace {

// Multiplication goes through logarithms. exp runs past its period of 255, so the sum of two logs,
// at most 254 + 254 = 508, indexes it without a modulo. Zero has no logarithm and log[0] is just
// 0, so test for zero before a lookup.
struct field {
    std::array<int, 512> exp{};
    std::array<int, 256> log{};
};

constexpr field makeField() {
    field f;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        f.exp[i] = x;
        f.log[x] = i;
        x <<= 1;
        // A value that outgrows eight bits is reduced by the polynomial: 128 doubles to 256, and
        // 256 ^ 301 = 45.
        if (x & 0x100) x ^= 301;
    }
    for (int i = 255; i < 512; ++i) f.exp[i] = f.exp[i - 255];
    return f;
}

constexpr field gf = makeField();

constexpr int gfMul(int a, int b) { return a == 0 || b == 0 ? 0 : gf.exp[gf.log[a] + gf.log[b]]; }

// The largest block of any size carries 68 error-correction codewords.
constexpr int kMaxTable = 68;

// rsGenerator: the product of (x + 2^i) for i = 1..n, highest degree first.
template <class Out>
constexpr void rsGenerator(int n, Out& g) {
    g[0] = 1;
    for (int k = 1; k <= n; ++k) g[k] = 0;
    for (int i = 1; i <= n; ++i) {
        const int root = gf.exp[i];
        // k runs down so that g[k - 1] still holds the product without this root. For n = 2 the
        // result is 1, 6, 8.
        for (int k = i; k >= 1; --k) g[k] ^= gfMul(g[k - 1], root);
    }
}

struct generators {
    std::array<std::array<int, kMaxTable + 1>, kMaxTable + 1> g{};
};

constexpr generators makeGenerators() {
    generators t;
    for (int n = 1; n <= kMaxTable; ++n) rsGenerator(n, t.g[n]);
    return t;
}

constexpr generators gens = makeGenerators();

}  // namespace

std::vector<uint8_t> rsECC(std::span<const uint8_t> block, int n) {
    if (n <= 0) return {};
    std::vector<int> own;
    const int* g = nullptr;
    if (n <= kMaxTable) {
        g = gens.g[n].data();
    } else {
        own.assign(static_cast<size_t>(n) + 1, 0);
        rsGenerator(n, own);
        g = own.data();
    }
    std::vector<int> reg(static_cast<size_t>(n), 0);
    for (uint8_t d : block) {
        // reg is the running remainder, highest degree first. f cancels the leading term, which
        // the shift below drops, so g is read from index 1.
        const int f = d ^ reg[0];
        for (int j = 0; j + 1 < n; ++j) reg[j] = reg[j + 1];
        reg[n - 1] = 0;
        if (f == 0) continue;
        const int lf = gf.log[f];
        for (int j = 0; j < n; ++j)
            if (g[j + 1] != 0) reg[j] ^= gf.exp[lf + gf.log[g[j + 1]]];
    }
    return std::vector<uint8_t>(reg.begin(), reg.end());
}

}  // namespace zpl::barcode::datamatrix

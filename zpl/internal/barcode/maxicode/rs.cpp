#include <array>

#include "zpl/internal/barcode/maxicode/maxicode.h"

namespace zpl::barcode::maxicode {

namespace {

// GF(64) over x^6 + x + 1 with generator 2; the exponents are stored twice so that a sum of two
// logarithms needs no reduction.
struct Field {
    std::array<Codeword, 126> exp{};
    std::array<uint8_t, 64> log{};
};

Field buildField() {
    Field f;
    int v = 1;
    for (int i = 0; i < 63; ++i) {
        f.exp[i] = f.exp[i + 63] = static_cast<Codeword>(v);
        f.log[v] = static_cast<uint8_t>(i);
        v <<= 1;
        if (v & 64) v ^= 0x43;
    }
    return f;
}

const Field field = buildField();

// The generators of the three block sizes a symbol uses, built once.
const std::array<std::vector<Codeword>, 3> generators = {generator(10), generator(20), generator(28)};

const std::vector<Codeword>* knownGenerator(int n) {
    switch (n) {
        case 10: return &generators[0];
        case 20: return &generators[1];
        case 28: return &generators[2];
        default: return nullptr;
    }
}

}  // namespace

Codeword gfMul(Codeword a, Codeword b) {
    if (a == 0 || b == 0) return 0;
    return field.exp[field.log[a & 63] + field.log[b & 63]];
}

std::vector<Codeword> generator(int n) {
    std::vector<Codeword> g{1};
    for (int i = 1; i <= n; ++i) {
        // g * (x + 2^i), highest degree first.
        const Codeword root = field.exp[i % 63];
        std::vector<Codeword> next(g.size() + 1, 0);
        for (size_t k = 0; k < g.size(); ++k) {
            next[k] ^= g[k];
            next[k + 1] ^= gfMul(g[k], root);
        }
        g = std::move(next);
    }
    return g;
}

std::vector<Codeword> rsEncode(std::span<const Codeword> data, int n) {
    if (n <= 0) return {};
    std::vector<Codeword> own;
    const std::vector<Codeword>* g = knownGenerator(n);
    if (g == nullptr) {
        own = generator(n);
        g = &own;
    }
    std::vector<Codeword> reg(static_cast<size_t>(n), 0);
    for (Codeword d : data) {
        const Codeword f = static_cast<Codeword>((d ^ reg[0]) & 63);
        for (int k = 0; k + 1 < n; ++k) reg[k] = reg[k + 1];
        reg[n - 1] = 0;
        if (f == 0) continue;
        for (int k = 0; k < n; ++k) reg[k] ^= gfMul(f, (*g)[k + 1]);
    }
    return reg;
}

}  // namespace zpl::barcode::maxicode

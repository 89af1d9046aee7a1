#include <algorithm>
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

Codeword mul(Codeword a, Codeword b) { return a == 0 || b == 0 ? 0 : field.exp[field.log[a & 63] + field.log[b & 63]]; }

std::vector<Codeword> slowGenerator(int n) {
    std::vector<Codeword> g{1};
    for (int i = 1; i <= n; ++i) {
        // g * (x + 2^i), highest degree first.
        const Codeword root = field.exp[i % 63];
        std::vector<Codeword> next(g.size() + 1, 0);
        for (size_t k = 0; k < g.size(); ++k) {
            next[k] ^= g[k];
            next[k + 1] ^= mul(g[k], root);
        }
        g = std::move(next);
    }
    return g;
}

// For the three block sizes a symbol uses: each feedback value times the generator's
// coefficients after the leading 1, as 32 bytes in four words (byte k in bits 8 x (k mod 8) of
// word k / 8), so that one division step is a shift of four words and an exclusive-or.
struct Products {
    int n = 0;
    std::array<std::array<uint64_t, 4>, 64> rows{};
};

Products products(int n) {
    Products p;
    p.n = n;
    const auto g = slowGenerator(n);
    for (int f = 0; f < 64; ++f)
        for (int k = 0; k < n; ++k)
            p.rows[f][k / 8] |= uint64_t{mul(static_cast<Codeword>(f), g[k + 1])} << (8 * (k % 8));
    return p;
}

const std::array<Products, 3> productTables = {products(10), products(20), products(28)};

}  // namespace

Codeword gfMul(Codeword a, Codeword b) { return mul(a, b); }

std::vector<Codeword> generator(int n) { return slowGenerator(n); }

void rsEncodeInto(std::span<const Codeword> data, std::span<Codeword> ec) {
    const int n = static_cast<int>(ec.size());
    if (n == 0) return;
    for (const auto& t : productTables) {
        if (t.n != n) continue;
        uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        for (Codeword d : data) {
            const auto& row = t.rows[(d ^ r0) & 63];
            r0 = ((r0 >> 8) | (r1 << 56)) ^ row[0];
            r1 = ((r1 >> 8) | (r2 << 56)) ^ row[1];
            r2 = ((r2 >> 8) | (r3 << 56)) ^ row[2];
            r3 = (r3 >> 8) ^ row[3];
        }
        const uint64_t reg[4] = {r0, r1, r2, r3};
        for (int k = 0; k < n; ++k) ec[k] = static_cast<Codeword>(reg[k / 8] >> (8 * (k % 8)));
        return;
    }
    const auto g = slowGenerator(n);
    std::fill(ec.begin(), ec.end(), Codeword{0});
    for (Codeword d : data) {
        const Codeword f = static_cast<Codeword>((d ^ ec[0]) & 63);
        for (int k = 0; k + 1 < n; ++k) ec[k] = ec[k + 1];
        ec[n - 1] = 0;
        for (int k = 0; k < n; ++k) ec[k] ^= mul(f, g[k + 1]);
    }
}

std::vector<Codeword> rsEncode(std::span<const Codeword> data, int n) {
    std::vector<Codeword> ec(static_cast<size_t>(std::max(n, 0)));
    rsEncodeInto(data, ec);
    return ec;
}

}  // namespace zpl::barcode::maxicode

// Reed-Solomon error correction over GF(256) with the polynomial 0x11D, and the split of the data
// codewords into blocks with their check codewords in symbol order.
#include <array>

#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

// Powers of 2 and their logarithms, which turn a multiplication into an addition. log[0] keeps its
// initial 0 although zero has no logarithm, so gfMul and remainder test for zero before they look
// one up.
struct Field {
    std::array<uint8_t, 512> exp{};  // the 255 powers twice, so a sum of two logarithms indexes it
    std::array<int16_t, 256> log{};
};

constexpr Field gf = [] {
    Field f;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        f.exp[i] = static_cast<uint8_t>(x);
        f.exp[i + 255] = static_cast<uint8_t>(x);
        f.log[x] = static_cast<int16_t>(i);
        x <<= 1;
        // Folds the ninth bit back into the byte: 0x80 doubled is 0x100, which becomes 0x1D.
        if (x & 0x100) x ^= 0x11D;
    }
    f.exp[510] = f.exp[0];
    f.exp[511] = f.exp[1];
    return f;
}();

// The remainder of block x^E divided by the generator whose coefficients after the leading 1
// have the logarithms genLog.
void remainder(std::span<const uint8_t> block, std::span<const int16_t> genLog, std::span<uint8_t> rem) {
    const size_t e = rem.size();
    for (auto& r : rem) r = 0;
    for (uint8_t c : block) {
        // Long division, one byte at a time. rem holds the running remainder, highest power first;
        // the coefficient shifted out, combined with the next byte, is the multiple of the
        // generator to subtract. rem needs at least one element.
        const uint8_t factor = c ^ rem[0];
        for (size_t j = 0; j + 1 < e; ++j) rem[j] = rem[j + 1];
        rem[e - 1] = 0;
        // Without this skip log[0] would pass for the logarithm of 1 and the generator itself
        // would be added.
        if (factor == 0) continue;
        const int lf = gf.log[factor];
        for (size_t j = 0; j < e; ++j) rem[j] ^= gf.exp[lf + genLog[j]];
    }
}

// Drops the leading 1, which remainder takes as given. For degrees below 255 no other coefficient
// is zero, so each has a logarithm.
std::vector<int16_t> generatorLogs(int64_t degree) {
    const auto g = rsGenerator(degree);
    std::vector<int16_t> logs;
    for (size_t i = 1; i < g.size(); ++i) logs.push_back(gf.log[g[i]]);
    return logs;
}

}  // namespace

uint8_t gfMul(uint8_t a, uint8_t b) {
    if (a == 0 || b == 0) return 0;
    return gf.exp[gf.log[a] + gf.log[b]];
}

std::vector<uint8_t> rsGenerator(int64_t degree) {
    std::vector<uint8_t> g{1};
    for (int64_t i = 0; i < degree; ++i) {
        // Multiply by (x - 2^i); minus is plus in GF(2^8).
        const uint8_t root = gf.exp[static_cast<size_t>(i % 255)];
        g.push_back(0);
        // Runs from the end so that g[j - 1] still holds its old value. For degree 2 the list
        // grows from {1} to {1, 1} to {1, 3, 2}.
        for (size_t j = g.size() - 1; j >= 1; --j) g[j] ^= gfMul(g[j - 1], root);
    }
    return g;
}

std::vector<uint8_t> rsEncode(std::span<const uint8_t> block, int64_t ecCount) {
    std::vector<uint8_t> rem(static_cast<size_t>(ecCount));
    const auto logs = generatorLogs(ecCount);
    remainder(block, logs, rem);
    return rem;
}

std::vector<uint8_t> addECC(std::span<const uint8_t> data, int64_t model, int64_t version, ECLevel level) {
    const BlockLayout layout = blockLayout(model, version, level);
    const auto blocks = static_cast<size_t>(layout.blocks);
    const auto e = static_cast<size_t>(layout.ecPerBlock);
    const size_t shortLen = data.size() / blocks, longBlocks = data.size() % blocks;
    const auto logs = generatorLogs(layout.ecPerBlock);

    std::vector<std::span<const uint8_t>> parts;
    std::vector<uint8_t> ec(blocks * e);
    size_t at = 0;
    for (size_t i = 0; i < blocks; ++i) {
        // The surplus goes to the last blocks, one codeword each: 62 codewords over 4 blocks split
        // into 15, 15, 16 and 16.
        const size_t len = shortLen + (i >= blocks - longBlocks ? 1 : 0);
        parts.push_back(data.subspan(at, len));
        remainder(parts.back(), logs, std::span<uint8_t>(ec).subspan(i * e, e));
        at += len;
    }

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(totalCodewords(model, version)));
    if (model == 1) {
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), ec.begin(), ec.end());
    } else {
        const size_t longest = shortLen + (longBlocks > 0 ? 1 : 0);
        // Takes one codeword from each block in turn; the size test passes over the short blocks
        // in the last round.
        for (size_t i = 0; i < longest; ++i)
            for (const auto& p : parts)
                if (i < p.size()) out.push_back(p[i]);
        for (size_t j = 0; j < e; ++j)
            for (size_t i = 0; i < blocks; ++i) out.push_back(ec[i * e + j]);
    }
    // Fills up Model 1 symbols whose blocks fall short of the total: 13-L has 3 x (144 + 36) = 540
    // of 542 codewords.
    out.resize(static_cast<size_t>(totalCodewords(model, version)), 0);
    return out;
}

}  // namespace zpl::barcode::qr

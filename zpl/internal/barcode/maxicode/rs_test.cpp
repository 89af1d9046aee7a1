/*
 * Checks the GF(64) arithmetic first, then the encoder built on it, once against fixed check
 * codewords and once by evaluating whole codewords at the generator's roots.
 */
#include <gtest/gtest.h>

#include <random>

#include "zpl/internal/barcode/maxicode/maxicode.h"

namespace zpl::barcode::maxicode {
namespace {

Codeword power2(int e) {
    Codeword v = 1;
    for (int i = 0; i < e; ++i) v = gfMul(v, 2);
    return v;
}

TEST(ReedSolomon, Field) {
    // 2 generates all 63 non-zero elements of GF(64) under x^6 + x + 1.
    std::vector<int> seen(64, 0);
    for (int e = 0; e < 63; ++e) ++seen[power2(e)];
    EXPECT_EQ(seen[0], 0);
    for (int v = 1; v < 64; ++v) EXPECT_EQ(seen[v], 1) << v;
    // 2^6 is 64, which overflows six bits and reduces to 64 ^ 0x43 = 3.
    EXPECT_EQ(power2(6), 0x03);
    // The logarithms 62 and 1 add to 63, the first index in the second copy of the exponents.
    EXPECT_EQ(power2(63), 1);
    EXPECT_EQ(gfMul(0, 17), 0);
    EXPECT_EQ(gfMul(17, 1), 17);
    const auto g = generator(3);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], 1);
}

TEST(ReedSolomon, PrimaryVector) {
    const std::vector<Codeword> data = {34, 20, 45, 20, 17, 18, 2, 18, 7, 0};
    const auto ec = rsEncode(data, 10);
    EXPECT_EQ(std::vector<int>(ec.begin(), ec.end()), (std::vector<int>{61, 53, 12, 1, 38, 55, 55, 6, 31, 40}));
}

TEST(ReedSolomon, CodewordsVanishAtTheGeneratorRoots) {
    std::mt19937 rng(16023);
    // 10, 20 and 28 run the product tables; 7 has none, so it covers the
    // coefficient-by-coefficient loop.
    for (int n : {10, 20, 28, 7}) {
        std::vector<Codeword> data(42);
        for (auto& d : data) d = static_cast<Codeword>(rng() % 64);
        auto all = data;
        const auto ec = rsEncode(data, n);
        ASSERT_EQ(ec.size(), size_t(n));
        all.insert(all.end(), ec.begin(), ec.end());
        for (int i = 1; i <= n; ++i) {
            const Codeword x = power2(i);
            Codeword v = 0;
            // Horner's rule, with the first data codeword as the highest-degree coefficient.
            for (Codeword c : all) v = static_cast<Codeword>(gfMul(v, x) ^ c);
            EXPECT_EQ(v, 0) << n << " root " << i;
        }
    }
}

}  // namespace
}  // namespace zpl::barcode::maxicode

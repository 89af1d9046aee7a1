// Reed-Solomon over GF(929): the generator and check-codeword vectors, the zero syndromes every
// codeword sequence must have, the bounds of the generator cache and its use from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <random>
#include <thread>

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::pdf417 {
namespace {

using V = std::vector<int>;

// The codewords as a polynomial, first codeword highest, evaluated at x over GF(929).
int64_t evalAt(const V& c, int64_t x) {
    int64_t acc = 0;
    for (int v : c) acc = (acc * x + v) % 929;
    return acc;
}

// Every root 3^1..3^k of the generator is a root of data followed by its check codewords.
void expectZeroSyndromes(V data, const V& checks) {
    data.insert(data.end(), checks.begin(), checks.end());
    int64_t root = 1;
    for (size_t i = 1; i <= checks.size(); ++i) {
        root = root * 3 % 929;
        ASSERT_EQ(evalAt(data, root), 0) << "root 3^" << i << " of " << checks.size();
    }
}

TEST(ErrorCorrection, GeneratorsAndCheckCodewords) {
    EXPECT_EQ(*Generator(2), (V{27, 917, 1}));
    EXPECT_EQ(*Generator(4), (V{522, 568, 723, 809, 1}));
    const V data{5, 453, 178, 121, 239};
    EXPECT_EQ(*ECCodewords(data, 4), (V{452, 327, 657, 619}));
    EXPECT_EQ(*ECCodewords(data, 2), (V{471, 661}));
    expectZeroSyndromes(data, *ECCodewords(data, 4));

    std::mt19937 rng(11);
    for (int k : {1, 2, 3, 7, 8, 16, 32, 50, 64, 128, 256, 512}) {
        V d(static_cast<size_t>(rng() % 400 + 1));
        for (int& v : d) v = static_cast<int>(rng() % 929);
        auto checks = ECCodewords(d, k);
        ASSERT_TRUE(checks);
        ASSERT_EQ(checks->size(), static_cast<size_t>(k));
        for (int v : *checks) ASSERT_TRUE(v >= 0 && v < 929);
        expectZeroSyndromes(d, *checks);
        ASSERT_EQ(Generator(k)->size(), static_cast<size_t>(k) + 1);
        EXPECT_EQ(Generator(k)->back(), 1);
    }
}

TEST(ErrorCorrection, CacheHoldsOnlyTheCountsSymbolsUse) {
    const int64_t before = GeneratorComputations();
    for (int k : {0, -1, -512}) {
        auto none = ECCodewords(V{1, 2, 3}, k);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
    EXPECT_EQ(GeneratorComputations(), before);

    for (int k : {MaxECCodewords + 1, 1 << 20, std::numeric_limits<int>::max()}) {
        auto refused = ECCodewords(V{1, 2, 3}, k);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(ErrKind::Internal)) << refused.error().message();
        EXPECT_EQ(Generator(k), nullptr);
    }
    EXPECT_EQ(Generator(0), nullptr);
    EXPECT_EQ(GeneratorComputations(), before);
}

// Printers render on their own threads at once, so generators are asked for concurrently; under
// ThreadSanitizer this is the race check of the cache, in the plain build a check that no count
// is computed twice and that every thread gets the same answers.
TEST(ErrorCorrection, CacheSharedBetweenThreads) {
    constexpr int threads = 8;
    V data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 37 % 929);

    std::vector<std::vector<V>> results(threads, std::vector<V>(MaxECCodewords + 1));
    std::vector<std::vector<const std::vector<int>*>> generators(
        threads, std::vector<const std::vector<int>*>(MaxECCodewords + 1));
    std::latch start(threads);
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                std::vector<int> ks(MaxECCodewords);
                for (int k = 1; k <= MaxECCodewords; ++k) ks[static_cast<size_t>(k - 1)] = k;
                std::shuffle(ks.begin(), ks.end(), std::mt19937(static_cast<unsigned>(t)));
                // Half the threads race for the large counts first, where a computation takes longest.
                if (t % 2 == 1) std::reverse(ks.begin(), ks.end());
                start.arrive_and_wait();
                for (int k : ks) {
                    auto c = ECCodewords(data, k);
                    if (c) results[t][static_cast<size_t>(k)] = std::move(*c);
                    generators[t][static_cast<size_t>(k)] = Generator(k).get();
                }
            });
        }
    }
    for (int k = 1; k <= MaxECCodewords; ++k) {
        const auto uk = static_cast<size_t>(k);
        ASSERT_EQ(results[0][uk].size(), uk);
        for (int t = 1; t < threads; ++t) {
            EXPECT_EQ(results[t][uk], results[0][uk]) << "k " << k;
            EXPECT_EQ(generators[t][uk], generators[0][uk]) << "k " << k;
        }
    }
    expectZeroSyndromes(data, results[3][300]);
    // Only counts 1..512 can ever be computed, each once: all of them are cached now.
    EXPECT_EQ(GeneratorComputations(), MaxECCodewords);
}

}  // namespace
}  // namespace zpl::barcode::pdf417

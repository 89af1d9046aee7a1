// Reed-Solomon check codewords over the prime field GF(929), with the process-wide cache of
// generator polynomials that every PDF417-family symbol shares.
#include <array>
#include <atomic>
#include <utility>
#include <map>
#include <mutex>

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::pdf417 {

namespace {

constexpr uint32_t field = 929;

struct generatorCache {
    std::mutex mu;
    std::map<int, std::shared_ptr<const std::vector<int>>> byK;
    std::atomic<int64_t> computed{0};
};

generatorCache& cache() {
    static generatorCache c;
    return c;
}

std::vector<int> computeGenerator(int k) {
    std::vector<int64_t> g{1};
    int64_t root = 1;
    for (int i = 1; i <= k; ++i) {
        root = root * 3 % field;
        // g = g x (x - root)
        std::vector<int64_t> next(g.size() + 1, 0);
        for (size_t j = 0; j < g.size(); ++j) {
            next[j + 1] = (next[j + 1] + g[j]) % field;
            next[j] = (next[j] + (int64_t{field} - root) * g[j]) % field;
        }
        g = std::move(next);
    }
    return std::vector<int>(g.begin(), g.end());
}

}  // namespace

std::shared_ptr<const std::vector<int>> Generator(int k) {
    if (k < 1 || k > MaxECCodewords) return nullptr;
    generatorCache& c = cache();
    // Held over the computation too, so that each k is computed exactly once.
    std::lock_guard lock(c.mu);
    auto it = c.byK.find(k);
    if (it != c.byK.end()) return it->second;
    auto g = std::make_shared<const std::vector<int>>(computeGenerator(k));
    c.computed.fetch_add(1, std::memory_order_relaxed);
    c.byK.emplace(k, g);
    return g;
}

int64_t GeneratorComputations() { return cache().computed.load(std::memory_order_relaxed); }

Result<std::vector<int>> ECCodewords(std::span<const int> data, int k) {
    if (k < 1) return std::vector<int>{};
    const auto gp = Generator(k);
    if (!gp)
        return base::fail(base::format("pdf417: internal error: %d check codewords asked for, at most %d exist", k,
                                       MaxECCodewords),
                          ErrKind::Internal);
    const std::vector<int>& g = *gp;
    // The division with the generator negated, and reduced only where a value is read: a
    // register is a sum of at most k products below 929 x 929, which 32 bits hold for k <= 512,
    // so the inner loop is a plain multiply-add over two buffers.
    const auto uk = static_cast<size_t>(k);
    std::array<uint32_t, MaxECCodewords> neg{}, bufA{}, bufB{};
    for (size_t j = 0; j < uk; ++j) neg[j] = (field - static_cast<uint32_t>(g[j])) % field;
    uint32_t* r = bufA.data();
    uint32_t* next = bufB.data();
    const size_t top = uk - 1;
    for (int d : data) {
        const auto dm = static_cast<uint32_t>((d % 929 + 929) % 929);
        const uint32_t t = (dm + r[top] % field) % field;
        next[0] = t * neg[0];
        for (size_t j = 1; j < uk; ++j) next[j] = r[j - 1] + t * neg[j];
        std::swap(r, next);
    }
    std::vector<int> out(uk);
    for (size_t j = 0; j < uk; ++j) out[j] = static_cast<int>((field - r[top - j] % field) % field);
    return out;
}

}  // namespace zpl::barcode::pdf417

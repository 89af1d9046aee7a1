// Reed-Solomon check codewords over the prime field GF(929), with the process-wide cache of
// generator polynomials that every PDF417-family symbol shares.
#include <atomic>
#include <map>
#include <mutex>

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::pdf417 {

namespace {

constexpr int64_t field = 929;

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
            next[j] = (next[j] + (field - root) * g[j]) % field;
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
    std::vector<int64_t> r(static_cast<size_t>(k), 0);
    const size_t top = r.size() - 1;
    for (int d : data) {
        const int64_t t = ((d % field + field) % field + r[top]) % field;
        for (size_t j = top; j >= 1; --j) r[j] = (r[j - 1] - t * g[j] % field + field) % field;
        r[0] = (field - t * g[0] % field) % field;
    }
    std::vector<int> out(r.size());
    for (size_t j = 0; j < r.size(); ++j) out[j] = static_cast<int>((field - r[top - j]) % field);
    return out;
}

}  // namespace zpl::barcode::pdf417

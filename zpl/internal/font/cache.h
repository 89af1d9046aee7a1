// The bounded concurrent map behind the shared glyph caches: emptied whole when full, so it
// needs no bookkeeping per entry.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace zpl::font {

// Glyph caches also hold a pixel total: a glyph above maxGlyphPixels is never stored, and a
// cache is emptied before its total would pass maxCachedPixels, so hostile sizes cannot pin
// memory.
inline constexpr int64_t maxGlyphPixels = 262144;
inline constexpr int64_t maxCachedPixels = 16777216;
inline constexpr int64_t defaultCacheLimit = 8192;

template <class K, class V, class Hash = std::hash<K>>
class cache {
public:
    // max 0 means 8,192 entries; maxPixels 0 means no pixel bound.
    explicit cache(int64_t max = 0, int64_t maxPixels = 0) : max_(max > 0 ? max : defaultCacheLimit), maxPixels_(maxPixels) {}

    std::optional<V> get(const K& k) const {
        std::shared_lock lk(mu_);
        auto it = m_.find(k);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }

    // put counts insertions, not distinct keys; the insertion past the limit empties the map.
    void put(const K& k, V v, int64_t pixels = 0) {
        std::unique_lock lk(mu_);
        if (++n_ > max_) {
            m_.clear();
            n_ = 1;
            pixels_ = 0;
        }
        if (maxPixels_ > 0 && pixels_ + pixels > maxPixels_) {
            m_.clear();
            n_ = 1;
            pixels_ = 0;
        }
        pixels_ += pixels;
        m_.insert_or_assign(k, std::move(v));
    }

    size_t size() const {
        std::shared_lock lk(mu_);
        return m_.size();
    }
    int64_t pixels() const {
        std::shared_lock lk(mu_);
        return pixels_;
    }

private:
    mutable std::shared_mutex mu_;
    std::unordered_map<K, V, Hash> m_;
    int64_t n_ = 0;
    int64_t pixels_ = 0;
    int64_t max_;
    int64_t maxPixels_;
};

}  // namespace zpl::font

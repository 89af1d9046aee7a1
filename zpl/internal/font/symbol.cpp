// The ^GS symbol face: three signs lettered with font 0 and stretched to the cell, and two
// ring marks with letters inside. Rendered symbols live in one process-wide cache bounded by size.
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "zpl/internal/base/saturate.h"
#include "zpl/internal/font/font.h"
#include "zpl/internal/font/symbol.h"

namespace zpl::font {

namespace {

// The defaulted comparison orders keys by letter, width and height, which the map needs.
// symbolBitmap folds the letter to upper case first, so both cases share an entry.
struct symbolKey {
    char32_t r;
    int64_t w, h;
    auto operator<=>(const symbolKey&) const = default;
};

struct symbolStore {
    std::mutex mu;
    std::map<symbolKey, std::shared_ptr<const bitmap::Bitmap>> m;
    // Sum of the cell areas charged for stored entries, null results included. mu guards it
    // together with m.
    int64_t total = 0;
};

symbolStore& symbolCache() {
    static symbolStore s;
    return s;
}

class symbolFace final : public Face {
public:
    // Sizes below 1 become 1, which symbolBitmap relies on when it divides by h.
    symbolFace(int64_t h, int64_t w) : h_(std::max<int64_t>(h, 1)), w_(std::max<int64_t>(w, 1)) {}
    int64_t Advance(char32_t) const override { return w_; }
    int64_t Ascent() const override { return h_; }
    int64_t Height() const override { return h_; }
    bool Has(char32_t r) const override { return (r >= U'A' && r <= U'E') || (r >= U'a' && r <= U'e'); }
    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const override {
        // y is the baseline and the cell stands wholly above it: with y 50 and height 40 the top
        // row is 10.
        if (auto bm = symbolBitmap(r, h_, w_)) dst.Draw(*bm, x, base::satSub(y, h_), bitmap::Mode::Set);
    }

private:
    int64_t h_, w_;
};

}  // namespace

std::shared_ptr<const bitmap::Bitmap> symbolBitmap(char32_t r, int64_t h, int64_t w) {
    if (r >= U'a' && r <= U'e') r = r - U'a' + U'A';
    // The key takes width before height, the reverse of this function's parameters.
    const symbolKey key{r, w, h};
    symbolStore& c = symbolCache();
    {
        std::lock_guard lk(c.mu);
        if (auto it = c.m.find(key); it != c.m.end()) return it->second;
    }
    std::shared_ptr<const bitmap::Bitmap> bm;
    // Rendering runs without the lock, so it does not block other lookups. A letter that is no
    // symbol leaves bm null, and that null is cached like any other result.
    if (auto rendered = renderSymbol(r, w, h)) bm = std::make_shared<const bitmap::Bitmap>(std::move(*rendered));
    // w and h are at least 1, so a size that passed this test cannot overflow the product.
    if (w <= maxGlyphPixels / h) {
        const int64_t area = w * h;
        std::lock_guard lk(c.mu);
        // The whole cache is emptied instead of single entries. Bitmaps already handed out live on
        // through their shared pointers.
        if (c.total + area > maxCachedPixels) {
            c.m.clear();
            c.total = 0;
        }
        c.m.insert_or_assign(key, bm);
        c.total += area;
    }
    return bm;
}

int64_t symbolCachePixels() {
    std::lock_guard lk(symbolCache().mu);
    return symbolCache().total;
}

size_t symbolCacheSize() {
    std::lock_guard lk(symbolCache().mu);
    return symbolCache().m.size();
}

std::optional<bitmap::Bitmap> renderSymbol(char32_t r, int64_t w, int64_t h) {
    builtins();
    // Only upper case is accepted here. No symbol gives nullopt, while a symbol too large to draw
    // gives an empty bitmap.
    if (r < U'A' || r > U'E') return std::nullopt;
    if (!bitmap::Fits(w, h)) return bitmap::Bitmap{};  // over the budget: nothing to draw
    switch (r) {
        case U'A': return fitText(*Font0(), U"\u00AE", w, h);
        case U'B': return fitText(*Font0(), U"\u00A9", w, h);
        case U'C': return fitText(*Font0(), U"\u2122", w, h);
        case U'D':
        case U'E': {
            bitmap::Bitmap bm = bitmap::New(w, h);
            ring(bm, std::max<int64_t>(w / 12, 1));
            // A 40 by 20 cell gets a ring 3 thick and a 24 by 10 label, drawn at (8, 5).
            const bitmap::Bitmap label = fitText(*Font0(), r == U'D' ? U"UL" : U"SP", w * 6 / 10, h * 5 / 10);
            bm.Draw(label, (w - label.W) / 2, (h - label.H) / 2, bitmap::Mode::Set);
            return bm;
        }
        default: return std::nullopt;
    }
}

// Sets each pixel whose centre lies within the outer ellipse and not within the inner one, which
// is smaller by t on every side. At 24 by 24 with t 2, the middle row has two set pixels before
// the hole.
void ring(bitmap::Bitmap& dst, int64_t t) {
    const double cx = static_cast<double>(dst.W) / 2, cy = static_cast<double>(dst.H) / 2;
    const double hx = cx - static_cast<double>(t), hy = cy - static_cast<double>(t);
    // Without this test, a ring too thick for a hole would divide by zero or use a negative
    // radius, whose square looks like a real one.
    const bool hole = hx > 0 && hy > 0;
    for (int64_t i = 0; i < dst.H; ++i) {
        const double dy = static_cast<double>(i) + 0.5 - cy;
        for (int64_t j = 0; j < dst.W; ++j) {
            const double dx = static_cast<double>(j) + 0.5 - cx;
            if (dy * dy / (cy * cy) + dx * dx / (cx * cx) > 1) continue;
            if (hole && dy * dy / (hy * hy) + dx * dx / (hx * hx) < 1) continue;
            dst.Set(j, i, true);
        }
    }
}

// Letters are rendered at a fixed em of 200 and spaced by their advances; only stretchInk brings
// them to w by h. The canvas leaves 100 dots on either side, 300 above the baseline and 100 below.
bitmap::Bitmap fitText(Scalable& font, std::u32string_view text, int64_t w, int64_t h) {
    std::vector<glyph> gs;
    int64_t sum = 0;
    for (char32_t r : text) {
        gs.push_back(font.render(r, 128, 200, 1));
        sum += gs.back().adv;
    }
    bitmap::Bitmap canvas = bitmap::New(sum + 200, 400);
    int64_t pen = 100;
    for (const glyph& g : gs) {
        g.draw(canvas, pen, 300);
        pen += g.adv;
    }
    return stretchInk(canvas, w, h);
}

bitmap::Bitmap stretchInk(const bitmap::Bitmap& src, int64_t w, int64_t h) {
    int64_t x0 = src.W, x1 = -1, y0 = src.H, y1 = -1;
    for (int64_t y = 0; y < src.H; ++y) {
        for (int64_t x = 0; x < src.W; ++x) {
            if (!src.Get(x, y)) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    bitmap::Bitmap out = bitmap::New(w, h);
    // x1 stays at -1 when src has no ink, and the result is then a blank bitmap.
    if (x1 < 0 || out.W == 0 || out.H == 0) return out;
    const int64_t iw = x1 - x0 + 1, ih = y1 - y0 + 1;
    for (int64_t i = 0; i < h; ++i) {
        // Samples at the centre of each target pixel. For 2 ink rows stretched to 4, the offsets
        // are 0, 0, 1, 1. The offset stays below ih, so no sample leaves the ink box.
        const int64_t sy = y0 + (2 * i + 1) * ih / (2 * h);
        for (int64_t j = 0; j < w; ++j) {
            if (src.Get(x0 + (2 * j + 1) * iw / (2 * w), sy)) out.Set(j, i, true);
        }
    }
    return out;
}

FacePtr SymbolFace(int64_t h, int64_t w) { return std::make_shared<symbolFace>(h, w); }

}  // namespace zpl::font

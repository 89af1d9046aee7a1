// The fixed-cell fonts A to H, synthesised cell by cell from the embedded monospace outlines.
#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "zpl/internal/base/saturate.h"
#include "zpl/internal/font/font.h"

namespace zpl::font {

namespace {

// The monospace source's capital height and advance over its em.
constexpr double monoCapHeight = 0.65869140625;  // 1349 / 2048
constexpr double monoAdvance = 0.60009765625;    // 1229 / 2048

struct tables {
    std::array<bitmapGlyphCache, 12> caches;
    std::array<BitmapSpec, 8> byLetter;
    std::array<std::pair<int64_t, BitmapSpec>, 4> byDensity;

    tables() {
        const BitmapSpec letters[] = {
            {'A', 9, 5, 1, 7, false},    {'B', 11, 7, 2, 11, true},  {'C', 18, 10, 2, 14, false},
            {'D', 18, 10, 2, 14, false}, {'E', 28, 15, 5, 23, false}, {'F', 26, 13, 3, 21, false},
            {'G', 60, 40, 8, 48, false}, {'H', 21, 13, 6, 21, true},
        };
        const std::pair<int64_t, BitmapSpec> density[] = {
            {6, {'E', 21, 10, 3, 17, false}},
            {6, {'H', 17, 11, 4, 17, true}},
            {12, {'E', 42, 20, 6, 34, false}},
            {12, {'H', 34, 22, 9, 34, true}},
        };
        size_t c = 0;
        for (size_t i = 0; i < byLetter.size(); ++i) {
            byLetter[i] = letters[i];
            byLetter[i].glyphs = &caches[c++];
        }
        for (size_t i = 0; i < byDensity.size(); ++i) {
            byDensity[i] = density[i];
            byDensity[i].second.glyphs = &caches[c++];
        }
    }
};

const tables& fontTables() {
    static const tables t;
    return t;
}

}  // namespace

size_t glyphKeyHash::operator()(const glyphKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.r) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.w) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.h) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

int64_t Magnification(int64_t requested, int64_t base) {
    if (requested < 1 || base < 1) return 1;
    const int64_t m = roundHalf(static_cast<double>(requested) / static_cast<double>(base));
    return std::clamp<int64_t>(m, 1, 10);
}

std::span<const BitmapSpec> BitmapFonts() { return fontTables().byLetter; }

std::span<const std::pair<int64_t, BitmapSpec>> DensityBitmapFonts() { return fontTables().byDensity; }

const BitmapSpec* BitmapFont(char letter, int64_t dpmm) {
    const tables& t = fontTables();
    const int64_t d = dpmm == 24 ? 12 : dpmm;
    for (const auto& [dens, spec] : t.byDensity) {
        if (dens == d && spec.Name == letter) return &spec;
    }
    for (const BitmapSpec& spec : t.byLetter) {
        if (spec.Name == letter) return &spec;
    }
    return nullptr;
}

std::shared_ptr<bitmapFace> BitmapSpec::Face(int64_t h, int64_t w) const {
    int64_t sy = Magnification(h, H);
    const int64_t sx = w > 0 ? Magnification(w, W) : sy;
    if (h <= 0 && w > 0) sy = sx;
    return std::make_shared<bitmapFace>(this, static_cast<double>(sx), static_cast<double>(sy));
}

std::shared_ptr<bitmapFace> BitmapSpec::ScaledFace(double sx, double sy) const {
    return std::make_shared<bitmapFace>(this, sx, sy);
}

namespace {

// The black pixels of a glyph, relative to its pen on the baseline (right and bottom exclusive).
struct inkBox {
    int64_t l = 0, t = 0, r = 0, b = 0;
    bool any = false;
};

inkBox inkOf(const glyph& g) {
    inkBox k;
    if (!g.bm) return k;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    g.bm->eachBlack([&](int64_t x, int64_t y) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    });
    if (x1 == INT64_MIN) return k;
    return inkBox{g.dx + x0, g.dy + y0, g.dx + x1, g.dy + y1, true};
}

// wholeInCell renders r so that all its ink lies in a w by h cell whose baseline is capPx rows
// below the top. A glyph that fits at the cell's own size is left exactly as it is; one that would
// be clipped is drawn shorter instead, as wide as before: an accent over a capital or an ascender
// is shrunk about the baseline, so the letter still stands on it; a tail below the cell is shrunk
// until capital height and tail fit the cell, then raised onto its bottom (a comma in a cell with
// no room below the baseline keeps its tail). Returns the glyph and its pen position in the cell;
// as a last resort the unfitted rendering, clipped as before.
std::pair<glyph, bitmap::Point> wholeInCell(Scalable& src, char32_t r, uint8_t threshold, double em, double sx,
                                            int64_t w, int64_t h, int64_t capPx) {
    glyph g = src.render(r, threshold, em, sx);
    inkBox k = inkOf(g);
    const bitmap::Point pen{0, capPx};
    if (!k.any || (k.l >= 0 && k.r <= w && capPx + k.t >= 0 && capPx + k.b <= h)) return {g, pen};
    const glyph first = g;
    // Heights shrink as far as needed; the width stays the cell's unless the ink is wider.
    double kv = 1, kh = 1;
    if (capPx + k.b > h) kv = static_cast<double>(h) / static_cast<double>(capPx + k.b);
    for (int tries = 0; tries < 8; ++tries) {
        if (kv < 1 || kh < 1) {
            g = src.render(r, threshold, em * kv, sx * kh / kv);
            k = inkOf(g);
            if (!k.any) break;
        }
        const int64_t inkW = k.r - k.l, inkH = k.b - k.t;
        const int64_t raise = std::max<int64_t>(0, capPx + k.b - h);
        const int64_t top = capPx + k.t - raise;
        if (top >= 0 && inkW <= w) {
            // Shift sideways only as far as the cell's edges require.
            const int64_t dx = k.l < 0 ? -k.l : std::min<int64_t>(0, w - k.r);
            return {g, bitmap::Point{dx, capPx - raise}};
        }
        // Still too tall for the cell, or too high above the baseline: shrink about the pen.
        if (top < 0) {
            kv *= raise > 0 ? static_cast<double>(h) / static_cast<double>(inkH)
                            : static_cast<double>(capPx) / static_cast<double>(-k.t);
        }
        if (inkW > w) kh *= static_cast<double>(w) / static_cast<double>(inkW);
        if (kv <= 0 || kh <= 0) break;
    }
    return {first, pen};
}

}  // namespace

glyph BitmapSpec::glyphFor(char32_t r, int64_t w, int64_t h) const {
    const glyphKey key{r, w, h};
    if (auto hit = glyphs->get(key)) return *hit;

    // Capitals of the source are exactly capPx dots high and one advance fills the cell width.
    builtins();
    const int64_t capPx = roundHalf(static_cast<double>(h) * static_cast<double>(Ascent) / static_cast<double>(H));
    const double em = static_cast<double>(capPx) / monoCapHeight;
    const double sx = static_cast<double>(w) / (monoAdvance * em);
    const uint8_t threshold = h >= 20 ? 128 : 64;  // small cells keep thinner strokes
    glyph out;
    if (bitmap::Fits(w, h)) {  // a cell over the pixel budget would be empty: it draws nothing
        const auto [src, pen] = wholeInCell(*bitmapSource(), r, threshold, em, sx, w, h, capPx);
        if (src.bm) {
            auto cell = std::make_shared<bitmap::Bitmap>(bitmap::New(w, h));
            cell->Draw(*src.bm, pen.X + src.dx, pen.Y + src.dy, bitmap::Mode::Set);
            out.bm = std::move(cell);
            out.dy = -capPx;
        }
    }
    const int64_t px = out.bm ? out.bm->W * out.bm->H : 0;
    if (px <= maxGlyphPixels) glyphs->put(key, out, px);
    return out;
}

std::pair<int64_t, int64_t> bitmapFace::cell() const {
    const int64_t w = std::max<int64_t>(1, roundHalf(static_cast<double>(s->W) * sx));
    const int64_t h = std::max<int64_t>(1, roundHalf(static_cast<double>(s->H) * sy));
    return {w, h};
}

char32_t bitmapFace::fold(char32_t r) const {
    if (!s->UpperOnly || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return r;
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

int64_t bitmapFace::Height() const { return cell().second; }

int64_t bitmapFace::Ascent() const { return roundHalf(static_cast<double>(s->Ascent) * sy); }

int64_t bitmapFace::Advance(char32_t) const {
    return cell().first + roundHalf(static_cast<double>(s->Gap) * sx);
}

bool bitmapFace::Has(char32_t r) const { return r == U' ' || bitmapSource()->gid(fold(r)).ok; }

void bitmapFace::Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const {
    if (!Has(r)) return;
    const auto [w, h] = cell();
    const glyph g = s->glyphFor(fold(r), w, h);
    if (g.bm) dst.Draw(*g.bm, x, base::satSub(y, Ascent()), bitmap::Mode::Set);
}

}  // namespace zpl::font

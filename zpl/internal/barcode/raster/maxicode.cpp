#include <algorithm>
#include <cmath>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace zpl::barcode::raster {

namespace {

constexpr double sqrt3 = 1.7320508075688772;
constexpr double halfSqrt3 = 0.8660254037844386;
constexpr double invSqrt3 = 0.5773502691896257;
constexpr double twoBySqrt3 = 1.1547005383792515;
// Hexagons a little smaller than their cells keep neighbouring modules apart.
constexpr double hexagonFactor = 0.92;

// A whole number of dots from a computed size; a negative or unreadable size is 0, and one far
// past the pixel budget stays past it without overflowing.
int64_t dots(double v) {
    if (!(v > 0)) return 0;
    return static_cast<int64_t>(std::min(v, 1e12));
}

// Fills the pixels of row y between x0 and x1 whose centres pass inside, as one run: the run
// starts at the pixel centres within [x0, x1] and its two ends are moved by the test itself.
template <class Inside>
void fillSpan(bitmap::Bitmap& b, int64_t y, const Inside& inside, double x0, double x1) {
    auto a = static_cast<int64_t>(std::ceil(x0 - 0.5));
    auto e = static_cast<int64_t>(std::floor(x1 - 0.5));
    while (inside(a - 1)) --a;
    while (a <= e && !inside(a)) ++a;
    while (inside(e + 1)) ++e;
    while (e >= a && !inside(e)) --e;
    if (e >= a) b.FillRect(a, y, e - a + 1, 1, true);
}

}  // namespace

void fillHexagon(bitmap::Bitmap& b, double cx, double cy, double r) {
    const double h = r * sqrt3 / 2;
    const auto y0 = static_cast<int64_t>(std::trunc(cy - r)), y1 = static_cast<int64_t>(std::trunc(cy + r)) + 1;
    for (int64_t y = y0; y <= y1; ++y) {
        const double dy = std::abs(static_cast<double>(y) + 0.5 - cy);
        if (dy > r) continue;
        const double half = std::min(h, (r - dy) * sqrt3);
        const auto inside = [&](int64_t x) {
            const double dx = std::abs(static_cast<double>(x) + 0.5 - cx);
            return dx <= h && dy <= r - dx / sqrt3;
        };
        fillSpan(b, y, inside, cx - half, cx + half);
    }
}

void fillRing(bitmap::Bitmap& b, double cx, double cy, double ri, double ro) {
    const auto y0 = static_cast<int64_t>(std::trunc(cy - ro)), y1 = static_cast<int64_t>(std::trunc(cy + ro)) + 1;
    for (int64_t y = y0; y <= y1; ++y) {
        const double dy = static_cast<double>(y) + 0.5 - cy;
        if (dy * dy > ro * ro) continue;
        const auto inside = [&](int64_t x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            return ri <= d && d <= ro;
        };
        const double xo = std::sqrt(ro * ro - dy * dy);
        if (dy * dy >= ri * ri) {
            fillSpan(b, y, inside, cx - xo, cx + xo);
        } else {
            const double xi = std::sqrt(ri * ri - dy * dy);
            fillSpan(b, y, inside, cx - xo, cx - xi);
            fillSpan(b, y, inside, cx + xi, cx + xo);
        }
    }
}

bitmap::Bitmap MaxiCode(const barcode::Matrix& m, double s) {
    if (std::isnan(s)) s = 0;
    s = std::clamp(s, -1e9, 1e9);
    const double c = std::max(std::round(s * halfSqrt3), 2.0);
    auto b = bitmap::New(dots(std::ceil(30 * s)), dots(std::ceil(s * twoBySqrt3 + 32 * c)));
    if (b.Empty()) return b;

    const double r = hexagonFactor * invSqrt3 * s;
    for (size_t i = 0; i < m.Rows.size(); ++i) {
        const double cy = s * invSqrt3 + static_cast<double>(i) * c;
        const auto& row = m.Rows[i];
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j])
                fillHexagon(b, maxicode::ModuleCenter(static_cast<int64_t>(i), static_cast<int64_t>(j)) * s, cy, r);
    }
    const double cx = 14.5 * s, cy = s * invSqrt3 + 16 * c;
    for (auto [inner, outer] : maxicode::FinderRings()) fillRing(b, cx, cy, inner * s / 2, outer * s / 2);
    return b;
}

}  // namespace zpl::barcode::raster

// Graphic commands and their masks.
#include <algorithm>
#include <cmath>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

bool whiteColor(const params& p, size_t i) { return p.charAt(i, 'B') == 'W'; }

}  // namespace

std::vector<Rect> boxRects(int64_t w, int64_t h, int64_t t) {
    if (2 * t >= w || 2 * t >= h) return {Rect{{0, 0}, {w, h}}};
    return {
        Rect{{0, 0}, {w, t}},
        Rect{{0, h - t}, {w, h}},
        Rect{{0, t}, {t, h - t}},
        Rect{{w - t, t}, {w, h - t}},
    };
}

bool inRoundRect(double px, double py, double x0, double y0, double x1, double y1, double radius) {
    if (px < x0 || py < y0 || px > x1 || py > y1) return false;
    const double cx = std::max(x0 + radius, std::min(px, x1 - radius));
    const double cy = std::max(y0 + radius, std::min(py, y1 - radius));
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
}

Bitmap boxMask(int64_t w, int64_t h, int64_t t, int64_t r) {
    Bitmap b = bitmap::New(w, h);
    if (b.Empty()) return b;
    const double R = 0.125 * static_cast<double>(r) * static_cast<double>(std::min(w, h)) * 0.5;
    const bool hollow = 2 * t < w && 2 * t < h;
    if (R < 0.5) {
        b.FillMode(Rect{{0, 0}, {w, h}}, Mode::Set);
        if (hollow) b.FillMode(Rect{{t, t}, {w - t, h - t}}, Mode::Clear);
        return b;
    }
    const double Ri = std::max(R - static_cast<double>(t), 0.0);
    const double dw = static_cast<double>(w), dh = static_cast<double>(h), dt = static_cast<double>(t);
    // Both rounded rectangles are convex, so each row is one outer span minus one inner span:
    // search their ends from the edges instead of testing every pixel.
    auto at = [](int64_t x) { return static_cast<double>(x) + 0.5; };
    for (int64_t y = 0; y < h; ++y) {
        const double cy = at(y);
        auto outer = [&](int64_t x) { return inRoundRect(at(x), cy, 0, 0, dw, dh, R); };
        int64_t lo = 0;
        while (lo < w && !outer(lo)) ++lo;
        if (lo == w) continue;
        int64_t hi = w;  // exclusive
        while (hi - 1 > lo && !outer(hi - 1)) --hi;
        uint64_t* row = b.Row(y);
        if (!hollow) {
            Bitmap::applySpan(row, lo, hi, Mode::Set);
            continue;
        }
        auto inner = [&](int64_t x) { return inRoundRect(at(x), cy, dt, dt, dw - dt, dh - dt, Ri); };
        int64_t ilo = t;
        while (ilo < w - t && !inner(ilo)) ++ilo;
        if (ilo >= w - t) {
            Bitmap::applySpan(row, lo, hi, Mode::Set);
            continue;
        }
        int64_t ihi = w - t;  // exclusive
        while (ihi - 1 > ilo && !inner(ihi - 1)) --ihi;
        if (std::min(ilo, hi) > lo) Bitmap::applySpan(row, lo, std::min(ilo, hi), Mode::Set);
        if (hi > std::max(ihi, lo)) Bitmap::applySpan(row, std::max(ihi, lo), hi, Mode::Set);
    }
    return b;
}

namespace {

Status cmdGB(format& f, const lexer::Command& c, const params& p) {
    const int64_t md = f.maxDim();
    const int64_t t = p.intAt(2, 1, {1, md});
    auto side = [&](size_t i) { return clamp(std::max(p.intAt(i, t), t), 1, md); };
    const int64_t w = side(0), h = side(1);
    const int64_t r = p.intAt(4, 0, {0, 8});
    graphic g;
    g.white = whiteColor(p, 3);
    if (r > 0) {
        if (!bitmap::Fits(w, h)) {
            f.warn(c, "graphic larger than %d dots not drawn", bitmap::PixelBudget);
            return {};
        }
        if (!f.reserve(satMul(w, h))) return {};
        g.mask = f.sharedMask(base::format("^GB %d,%d,%d,%d", w, h, t, r), [&] { return boxMask(w, h, t, r); });
    } else {
        g.rects = boxRects(w, h, t);
        g.w = w;
        g.h = h;
    }
    f.fld.graphics.push_back(std::move(g));
    return {};
}

}  // namespace

void registerGraphicCommands(commandTable& t) { t["^GB"] = cmdGB; }

}  // namespace zpl::engine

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
    for (int64_t y = 0; y < h; ++y) {
        const double cy = static_cast<double>(y) + 0.5;
        for (int64_t x = 0; x < w; ++x) {
            const double cx = static_cast<double>(x) + 0.5;
            if (!inRoundRect(cx, cy, 0, 0, dw, dh, R)) continue;
            if (hollow && inRoundRect(cx, cy, dt, dt, dw - dt, dh - dt, Ri)) continue;
            b.Set(x, y, true);
        }
    }
    return b;
}

namespace {

Status cmdGB(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    const int64_t t = p.intAt(2, 1, {1, md});
    auto side = [&](size_t i) { return clamp(std::max(p.intAt(i, t), t), 1, md); };
    const int64_t w = side(0), h = side(1);
    const int64_t r = p.intAt(4, 0, {0, 8});
    graphic g;
    g.white = whiteColor(p, 3);
    if (r > 0) {
        if (!f.reserve(satMul(w, h))) return {};
        g.mask = std::make_shared<const Bitmap>(boxMask(w, h, t, r));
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

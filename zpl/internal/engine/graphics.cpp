// Graphic commands and their masks.
#include <algorithm>
#include <cmath>

#include "zpl/internal/compress/compress.h"
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

bool whiteColor(const params& p, size_t i) { return p.charAt(i, 'B') == 'W'; }

}  // namespace

namespace {

// boxParts writes the rectangles of a box to out and gives their count: one when it is solid.
int boxParts(int64_t w, int64_t h, int64_t t, Rect* out) {
    if (2 * t >= w || 2 * t >= h) {
        out[0] = Rect{{0, 0}, {w, h}};
        return 1;
    }
    out[0] = Rect{{0, 0}, {w, t}};
    out[1] = Rect{{0, h - t}, {w, h}};
    out[2] = Rect{{0, t}, {t, h - t}};
    out[3] = Rect{{w - t, t}, {w, h - t}};
    return 4;
}

}  // namespace

std::vector<Rect> boxRects(int64_t w, int64_t h, int64_t t) {
    Rect parts[4];
    return std::vector<Rect>(parts, parts + boxParts(w, h, t, parts));
}

bool inRoundRect(double px, double py, double x0, double y0, double x1, double y1, double radius) {
    if (px < x0 || py < y0 || px > x1 || py > y1) return false;
    const double cx = std::max(x0 + radius, std::min(px, x1 - radius));
    const double cy = std::max(y0 + radius, std::min(py, y1 - radius));
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
}

namespace {

// rowSpanNear finds the run of pixels x0 .. x1-1 of one row for which inside(x) holds, for a
// shape that is convex and mirror-symmetric about the row's middle (the run then contains the
// middle), given where its edges are expected: first and last, any values. The tests at the
// middle and on both sides of each guessed edge do not depend on one another, so they run side
// by side; only a wrong guess walks on from there, a pixel at a time.
template <class F>
std::pair<int64_t, int64_t> rowSpanNear(int64_t w, F&& inside, int64_t first, int64_t last) {
    if (w <= 0) return {0, 0};
    const int64_t mid = (w - 1) / 2;
    int64_t a = std::clamp<int64_t>(first, 0, mid), b = std::clamp<int64_t>(last, mid, w - 1);
    const bool atA = inside(a), beforeA = a > 0 && inside(a - 1), atB = inside(b), afterB = b < w - 1 && inside(b + 1);
    // A pixel inside on either side of the middle puts the middle inside too.
    if (!atA && !atB && !inside(mid)) {
        if (mid + 1 < w && inside(mid + 1)) return {mid + 1, mid + 2};
        return {0, 0};
    }
    // The first inside in [0, mid] and the last in [mid, w - 1]; inside(mid) holds.
    if (atA) {
        if (beforeA) {
            --a;
            while (a > 0 && inside(a - 1)) --a;
        }
    } else {
        ++a;
        while (!inside(a)) ++a;
    }
    if (atB) {
        if (afterB) {
            ++b;
            while (b < w - 1 && inside(b + 1)) ++b;
        }
    } else {
        --b;
        while (!inside(b)) --b;
    }
    return {a, b + 1};
}

// roundRectEdges guesses the first and last pixel centre of row y inside the rounded rectangle
// [x0, x1] x [y0, y1] with corner radius r, as the geometry has it; the pixel tests decide.
std::pair<int64_t, int64_t> roundRectEdges(int64_t y, double x0, double y0, double x1, double y1, double r) {
    const double py = static_cast<double>(y) + 0.5;
    double inset = 0;
    const double d = py < y0 + r ? y0 + r - py : py > y1 - r ? py - (y1 - r) : 0;
    if (d > 0) inset = d < r ? r - std::sqrt(r * r - d * d) : r;
    return {static_cast<int64_t>(std::max(0.0, std::ceil(x0 + inset - 0.5))),
            static_cast<int64_t>(std::max(0.0, std::floor(x1 - inset - 0.5)))};
}

// fillRing sets, in every row, the outer run minus the inner run; the guesses give, for a row,
// where each run is expected to start and end.
template <class Outer, class Inner, class OuterGuess, class InnerGuess>
void fillRing(Bitmap& b, Outer&& outer, Inner&& inner, OuterGuess&& outerGuess, InnerGuess&& innerGuess) {
    for (int64_t y = 0; y < b.H; ++y) {
        const auto og = outerGuess(y);
        const auto [o0, o1] = rowSpanNear(b.W, [&](int64_t x) { return outer(x, y); }, og.first, og.second);
        if (o0 >= o1) continue;
        const auto ig = innerGuess(y);
        const auto [i0, i1] = rowSpanNear(b.W, [&](int64_t x) { return inner(x, y); }, ig.first, ig.second);
        uint64_t* row = b.Row(y);
        if (i0 >= i1 || i1 <= o0 || i0 >= o1) {
            Bitmap::applySpan(row, o0, o1, Mode::Set);
            continue;
        }
        if (o0 < i0) Bitmap::applySpan(row, o0, i0, Mode::Set);
        if (i1 < o1) Bitmap::applySpan(row, i1, o1, Mode::Set);
    }
}

}  // namespace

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
    auto centre = [](int64_t v) { return static_cast<double>(v) + 0.5; };
    fillRing(
        b, [&](int64_t x, int64_t y) { return inRoundRect(centre(x), centre(y), 0, 0, dw, dh, R); },
        [&](int64_t x, int64_t y) {
            return hollow && inRoundRect(centre(x), centre(y), dt, dt, dw - dt, dh - dt, Ri);
        },
        [&](int64_t y) { return roundRectEdges(y, 0, 0, dw, dh, R); },
        [&](int64_t y) { return roundRectEdges(y, dt, dt, dw - dt, dh - dt, Ri); });
    return b;
}

Bitmap ellipseMask(int64_t w, int64_t h, int64_t t) {
    Bitmap b = bitmap::New(w, h);
    if (b.Empty()) return b;
    const double a = static_cast<double>(w) / 2, bb = static_cast<double>(h) / 2, dt = static_cast<double>(t);
    const double ia = a - dt, ib = bb - dt;
    const bool hole = ia > 0 && ib > 0;
    auto dx = [&](int64_t x) { return static_cast<double>(x) + 0.5 - a; };
    // Where an ellipse of half axes ha, hb crosses a row whose offset from the centre is v: the
    // pixel tests still decide, this only tells them where to look.
    auto guess = [&](double ha, double vv) -> std::pair<int64_t, int64_t> {
        const double q = 1 - vv;
        const double half = q > 0 ? ha * std::sqrt(q) : 0;
        return {static_cast<int64_t>(std::max(0.0, std::ceil(a - 0.5 - half))),
                static_cast<int64_t>(std::max(0.0, std::floor(a - 0.5 + half)))};
    };
    // Rows y and h-1-y lie at offsets v and -v (both exact in binary) and the tests see only v * v,
    // so the lower half is the upper half's mirror image.
    const int64_t upper = (b.H + 1) / 2;
    for (int64_t y = 0; y < upper; ++y) {
        const double v = static_cast<double>(y) + 0.5 - bb;
        // The row's terms of the tests, computed once: the same values the tests would compute.
        const double outerV = v * v / (bb * bb);
        const auto og = guess(a, outerV);
        const auto [o0, o1] = rowSpanNear(
            b.W, [&](int64_t x) { const double u = dx(x); return u * u / (a * a) + outerV <= 1; }, og.first,
            og.second);
        if (o0 >= o1) continue;
        uint64_t* row = b.Row(y);
        std::pair<int64_t, int64_t> in{0, 0};
        if (hole) {
            const double innerV = v * v / (ib * ib);
            const auto g = guess(ia, innerV);
            in = rowSpanNear(
                b.W, [&](int64_t x) { const double u = dx(x); return u * u / (ia * ia) + innerV < 1; }, g.first,
                g.second);
        }
        const auto [i0, i1] = in;
        if (i0 >= i1 || i1 <= o0 || i0 >= o1) {
            Bitmap::applySpan(row, o0, o1, Mode::Set);
            continue;
        }
        if (o0 < i0) Bitmap::applySpan(row, o0, i0, Mode::Set);
        if (i1 < o1) Bitmap::applySpan(row, i1, o1, Mode::Set);
    }
    for (int64_t y = upper; y < b.H; ++y) std::copy_n(b.Row(b.H - 1 - y), b.Stride, b.Row(y));
    return b;
}

Bitmap diagonalMask(int64_t w, int64_t h, int64_t t, bool rightLeaning) {
    Bitmap b = bitmap::New(satAdd(w, t), h);
    if (b.Empty()) return b;
    for (int64_t y = 0; y < h; ++y) {
        const double f = (static_cast<double>(y) + 0.5) / static_cast<double>(h);
        const double at = (rightLeaning ? 1 - f : f) * static_cast<double>(w);
        const int64_t x = static_cast<int64_t>(std::round(at));
        Bitmap::applySpan(b.Row(y), std::clamp<int64_t>(x, 0, b.W), std::clamp<int64_t>(satAdd(x, t), 0, b.W),
                          Mode::Set);
    }
    return b;
}

Bitmap rowsMask(std::string_view data, int64_t bytesPerRow) {
    if (bytesPerRow <= 0) return {};
    const int64_t rows = static_cast<int64_t>(data.size()) / bytesPerRow;
    if (!bitmap::Fits(satMul(8, bytesPerRow), rows)) return {};
    return bitmap::FromRows(data, bytesPerRow);
}

namespace {

void addMask(format& f, std::shared_ptr<const Bitmap> m, bool white) {
    graphic g;
    g.mask = std::move(m);
    g.white = white;
    addGraphic(f.fld.graphics, std::move(g));
}

Status cmdGB(format& f, const lexer::Command& c, const params&) {
    const int64_t md = f.maxDim();
    auto& box = f.lastGB;
    if (!box || box->bytes != c.Params || box->delim != c.Delim || box->maxDim != md) {
        const params p(c);
        const int64_t t = p.intAt(2, 1, {1, md});
        auto side = [&](size_t i) { return clamp(std::max(p.intAt(i, t), t), 1, md); };
        box = format::boxRead{c.Params, c.Delim, md, side(0), side(1), t, p.intAt(4, 0, {0, 8}), whiteColor(p, 3)};
    }
    const int64_t w = box->w, h = box->h, t = box->t, r = box->r;
    graphic g;
    g.white = box->white;
    if (r > 0) {
        if (!bitmap::Fits(w, h)) {
            f.warn(c, "graphic larger than %d dots not drawn", bitmap::PixelBudget);
            return {};
        }
        if (!f.reserveGraphic(w, h)) return {};
        g.mask = f.sharedMask(base::format("^GB %d,%d,%d,%d", w, h, t, r), [&] { return boxMask(w, h, t, r); });
    } else {
        Rect parts[4];
        const int n = boxParts(w, h, t, parts);
        // The same box again counts on the field's last graphic, as addGraphic would, without a
        // list of rectangles built and dropped for each of millions of commands.
        if (auto& gs = f.fld.graphics; !gs.empty()) {
            graphic& last = gs.back();
            if (!last.mask && last.refused == 0 && last.white == g.white && last.w == w && last.h == h &&
                last.times < INT64_MAX && std::equal(last.rects.begin(), last.rects.end(), parts, parts + n)) {
                ++last.times;
                return {};
            }
        }
        g.rects.assign(parts, parts + n);
        g.w = w;
        g.h = h;
    }
    addGraphic(f.fld.graphics, std::move(g));
    return {};
}

Status cmdGC(format& f, const lexer::Command&, const params& p) {
    const int64_t d = clamp(p.intAt(0, 3), 3, f.maxDim());
    const int64_t t = clamp(p.intAt(1, 1), 1, d);
    if (!f.reserveGraphic(d, d)) return {};
    addMask(f, f.sharedMask(base::format("^GE %d,%d,%d", d, d, t), [&] { return ellipseMask(d, d, t); }),
            whiteColor(p, 2));
    return {};
}

Status cmdGE(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    const int64_t t = p.intAt(2, 1, {1, md});
    const int64_t w = clamp(p.intAt(0, t), 3, md), h = clamp(p.intAt(1, t), 3, md);
    if (!f.reserveGraphic(w, h)) return {};
    addMask(f, f.sharedMask(base::format("^GE %d,%d,%d", w, h, t), [&] { return ellipseMask(w, h, t); }),
            whiteColor(p, 3));
    return {};
}

Status cmdGD(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    const int64_t t = p.intAt(2, 1, {1, md});
    const int64_t d = std::max<int64_t>(t, 3);
    const int64_t w = clamp(p.intAt(0, d), 3, md), h = clamp(p.intAt(1, d), 3, md);
    const unsigned char o = p.charAt(4, 'R');
    const bool right = !(o == 'L' || o == '\\');
    if (!f.reserveGraphic(satAdd(w, t), h)) return {};
    addMask(f, f.sharedMask(base::format("^GD %d,%d,%d,%d", w, h, t, right ? 1 : 0),
                            [&] { return diagonalMask(w, h, t, right); }),
            whiteColor(p, 3));
    return {};
}

Status cmdGF(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 4);
    const params p(list);
    const unsigned char kind = p.charAt(0, 'A');
    const int64_t total = p.intAt(2, 0);
    const int64_t bytesPerRow = p.intAt(3, 0);
    const int64_t md = f.maxDim();
    if (bytesPerRow <= 0 || bytesPerRow > md / 8) {
        f.warn(c, "invalid bytes per row");
        return {};
    }
    const int64_t limit = std::min(satMul(bytesPerRow, md), total);
    std::string bytes;
    if (kind == 'B') {
        bytes.assign(data);
    } else if (kind == 'C') {
        f.warn(c, "format C (AR-compressed) graphic data is proprietary; rendered as raw binary");
        bytes.assign(data);
    } else {
        compress::Decoded d = compress::DecodeGraphic(data, bytesPerRow, std::max<int64_t>(limit, 0));
        if (d.err) f.warn(c, "%v", d.err->message());
        bytes = std::move(d.bytes);
    }
    if (limit > 0 && static_cast<int64_t>(bytes.size()) > limit) bytes.resize(static_cast<size_t>(limit));
    const int64_t rows = static_cast<int64_t>(bytes.size()) / bytesPerRow;
    if (!f.reserveGraphic(satMul(8, bytesPerRow), rows)) return {};
    addMask(f, std::make_shared<const Bitmap>(rowsMask(bytes, bytesPerRow)), false);
    return {};
}

Status cmdGS(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    fontSel s;
    s.h = p.intAt(1, 0, {0, md});
    s.w = p.intAt(2, 0, {0, md});
    if (p.has(0)) {
        if (auto r = parseRotation(p.charAt(0, 'N'))) {
            s.rot = *r;
            s.rotSet = true;
        }
    }
    f.fld.symbol = s;
    return {};
}

}  // namespace

void registerGraphicCommands(commandTable& t) {
    t["^GB"] = cmdGB;
    t["^GC"] = cmdGC;
    t["^GE"] = cmdGE;
    t["^GD"] = cmdGD;
    t["^GF"] = cmdGF;
    t["^GS"] = cmdGS;
}

}  // namespace zpl::engine

// Quarter turns and mirrors, a word or a 64 x 64 block of bits at a time: every label goes
// through them when the output is turned, so they must cost about as much as a copy.
#include <bit>
#include <algorithm>
#include <cstring>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/bitmap/transpose.h"

namespace zpl::bitmap {

namespace {

// Quarter turns: the block of source word column bx over 64 rows becomes, transposed, the
// block of destination word column k over the 64 rows x = 64*bx + j.
Bitmap quarterTurn(const Bitmap& s, bool clockwise) {
    Bitmap d = New(s.H, s.W);
    if (d.Empty()) return d;
    const int64_t ds = d.Stride, ss = s.Stride;
    const uint64_t* src = s.Pix.data();
    uint64_t* dst = d.Pix.data();
    // A band of up to eight blocks of source rows at a time, across all its word columns: the
    // band stays in the nearest cache while each column is read down it, and each destination
    // row takes the band's words with one store.
    constexpr int64_t band = 8;
    alignas(64) uint64_t o[band * 64];
    for (int64_t k0 = 0; k0 < ds; k0 += band) {
        const int count = static_cast<int>(std::min<int64_t>(band, ds - k0));
        for (int64_t bx = 0; bx < ss; ++bx) {
            const int64_t x0 = 64 * bx;
            const int64_t n = std::min<int64_t>(64, s.W - x0);
            bool any = false;
            for (int kk = 0; kk < count; ++kk) {
                const int64_t k = k0 + kk;
                // Clockwise, destination column 64k+i comes from source row H-1-64k-i; else from 64k+i.
                const int64_t y0 = clockwise ? s.H - 1 - 64 * k : 64 * k;
                const int rows = static_cast<int>(std::min<int64_t>(64, s.H - 64 * k));
                if (transposeRows(src + y0 * ss + bx, clockwise ? -ss : ss, rows, o + 64 * kk)) any = true;
                else std::memset(o + 64 * kk, 0, 64 * sizeof(uint64_t));
            }
            if (!any) continue;
            if (clockwise) storeColumns(o, count, dst + x0 * ds + k0, ds, n);
            else storeColumns(o, count, dst + (s.W - 1 - x0) * ds + k0, -ds, n);
        }
    }
    return d;
}

Bitmap halfTurn(const Bitmap& s) {
    Bitmap d = New(s.W, s.H);
    if (d.Empty()) return d;
    const int pad = static_cast<int>(s.Stride * 64 - s.W);
    std::vector<uint64_t> tmp(static_cast<size_t>(s.Stride) + 1);
    reverseRows(s.Row(0), s.Stride, d.Row(s.H - 1), -s.Stride, s.Stride, s.H, pad, tmp.data());
    return d;
}

}  // namespace

Bitmap Bitmap::Rotate(int r) const& {
    switch (r & 3) {
        case 1: return quarterTurn(*this, true);
        case 2: return halfTurn(*this);
        case 3: return quarterTurn(*this, false);
        default: return *this;
    }
}

Bitmap Bitmap::Rotate(int r) && {
    if ((r & 3) == 0) return std::move(*this);
    return static_cast<const Bitmap&>(*this).Rotate(r);
}

Bitmap Bitmap::MirrorX() const {
    Bitmap d = New(W, H);
    if (d.Empty()) return d;
    const int pad = static_cast<int>(Stride * 64 - W);
    std::vector<uint64_t> tmp(static_cast<size_t>(Stride) + 1);
    reverseRows(Row(0), Stride, d.Row(0), Stride, Stride, H, pad, tmp.data());
    return d;
}

}  // namespace zpl::bitmap

// Quarter turns and mirrors, a word or a 64 x 64 block of bits at a time: every label goes
// through them when the output is turned, so they must cost about as much as a copy.
#include <bit>
#include <algorithm>
#include <cstring>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/bitmap/transpose.h"

namespace zpl::bitmap {

namespace {

// Writes the reversed row s into d, so pixel x of s lands at W - 1 - x; pad is the number of
// bits beyond W in the last word, and tmp holds stride + 1 words.
void reverseRow(const uint64_t* s, uint64_t* d, int64_t stride, int pad, uint64_t* tmp) {
    if (pad == 0) {
        reverseWords(s, d, stride);
        return;
    }
    reverseWords(s, tmp, stride);
    tmp[stride] = 0;
    shiftWords(tmp, d, stride, pad);
}

// Quarter turns: the block of source word column bx over 64 rows becomes, transposed, the
// block of destination word column k over the 64 rows x = 64*bx + j.
Bitmap quarterTurn(const Bitmap& s, bool clockwise) {
    Bitmap d = New(s.H, s.W);
    if (d.Empty()) return d;
    const int64_t ds = d.Stride, ss = s.Stride;
    const uint64_t* src = s.Pix.data();
    uint64_t* dst = d.Pix.data();
    alignas(64) uint64_t a[64];
    // Groups of source word columns outermost: their destination rows stay in the nearest
    // cache, and each source line read for the first column serves the others of its group.
    constexpr int64_t group = 4;
    for (int64_t g0 = 0; g0 < ss; g0 += group)
    for (int64_t k = 0; k < ds; ++k) {
        for (int64_t bx = g0; bx < std::min(ss, g0 + group); ++bx) {
            const int64_t x0 = 64 * bx;
            const int64_t n = std::min<int64_t>(64, s.W - x0);
            // Clockwise, destination column 64k+i comes from source row H-1-64k-i; else from 64k+i.
            const int64_t y0 = clockwise ? s.H - 1 - 64 * k : 64 * k;
            const int64_t step = clockwise ? -ss : ss;
            const int rows = static_cast<int>(std::min<int64_t>(64, s.H - 64 * k));
            if (!transposeRows(src + y0 * ss + bx, step, rows, a)) continue;
            if (clockwise) {
                uint64_t* q = dst + x0 * ds + k;
                for (int64_t j = 0; j < n; ++j, q += ds) *q = a[j];
            } else {
                uint64_t* q = dst + (s.W - 1 - x0) * ds + k;
                for (int64_t j = 0; j < n; ++j, q -= ds) *q = a[j];
            }
        }
    }
    return d;
}

Bitmap halfTurn(const Bitmap& s) {
    Bitmap d = New(s.W, s.H);
    if (d.Empty()) return d;
    const int pad = static_cast<int>(s.Stride * 64 - s.W);
    std::vector<uint64_t> tmp(static_cast<size_t>(s.Stride) + 1);
    for (int64_t y = 0; y < s.H; ++y) reverseRow(s.Row(y), d.Row(s.H - 1 - y), s.Stride, pad, tmp.data());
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
    for (int64_t y = 0; y < H; ++y) reverseRow(Row(y), d.Row(y), Stride, pad, tmp.data());
    return d;
}

}  // namespace zpl::bitmap

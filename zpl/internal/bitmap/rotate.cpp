// Quarter turns and mirrors, a word or a 64 x 64 block of bits at a time: every label goes
// through them when the output is turned, so they must cost about as much as a copy.
#include <bit>
#include <algorithm>
#include <cstring>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/bitmap/transpose.h"

namespace zpl::bitmap {

namespace {

Bitmap quarterTurn(const Bitmap& s, bool clockwise) {
    Bitmap d = New(s.H, s.W);
    if (d.Empty()) return d;
    bitmap::quarterTurn(s.Pix.data(), s.Stride, s.W, s.H, d.Pix.data(), d.Stride, clockwise);
    return d;
}

Bitmap halfTurn(const Bitmap& s) {
    Bitmap d = New(s.W, s.H);
    if (d.Empty()) return d;
    // The whole bitmap as one row: no work at row ends.
    const int pad = static_cast<int>(s.Stride * 64 - s.W);
    reverseRows(s.Pix.data(), 0, d.Pix.data(), 0, static_cast<int64_t>(s.Pix.size()), 1, pad);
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
    reverseRows(Row(0), Stride, d.Row(0), Stride, Stride, H, pad);
    return d;
}

}  // namespace zpl::bitmap

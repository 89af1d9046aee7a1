// Quarter turns and mirrors, a word or a 64 x 64 block of bits at a time: every label goes
// through them when the output is turned, so they must cost about as much as a copy.
#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/bitmap/transpose.h"

namespace zpl::bitmap {

namespace {

// unset makes a bitmap of the size of one that exists without setting its words: the kernels
// write every one.
Bitmap unset(int64_t w, int64_t h) {
    Bitmap b;
    b.W = w;
    b.H = h;
    b.Stride = (w + 63) / 64;
    b.Pix.resize(static_cast<size_t>(b.Stride * h));
    return b;
}

Bitmap quarterTurn(const Bitmap& s, bool clockwise) {
    if (s.Empty()) return New(s.H, s.W);
    Bitmap d = unset(s.H, s.W);
    bitmap::quarterTurn(s.Pix.data(), s.Stride, s.W, s.H, d.Pix.data(), d.Stride, clockwise);
    return d;
}

Bitmap halfTurn(const Bitmap& s) {
    if (s.Empty()) return New(s.W, s.H);
    Bitmap d = unset(s.W, s.H);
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
    if (Empty()) return New(W, H);
    Bitmap d = unset(W, H);
    const int pad = static_cast<int>(Stride * 64 - W);
    reverseRows(Row(0), Stride, d.Row(0), Stride, Stride, H, pad);
    return d;
}

}  // namespace zpl::bitmap

// Quarter turns and mirrors, a word or a 64 x 64 block of bits at a time: every label goes
// through them when the output is turned, so they must cost about as much as a copy.
#include <bit>
#include <cstring>

#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::bitmap {

namespace {

inline uint64_t reverseBits(uint64_t x) {
    x = std::byteswap(x);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    return x;
}

// Transposes a 64 x 64 bit block in place: bit 63-j of a[i] trades places with bit 63-i of a[j].
// Each pass swaps the off-diagonal halves of every block of twice its size.
template <int J>
inline void transposePass(uint64_t* a) {
    constexpr uint64_t m = [] {
        uint64_t v = 0;
        for (int b = 0; b < 64; b += 2 * J) v |= ((uint64_t{1} << J) - 1) << b;
        return v;
    }();
    for (int k = 0; k < 64; k += 2 * J) {
        for (int i = k; i < k + J; ++i) {
            const uint64_t t = (a[i] ^ (a[i + J] >> J)) & m;
            a[i] ^= t;
            a[i + J] ^= t << J;
        }
    }
}

void transpose64(uint64_t* a) {
    transposePass<32>(a);
    transposePass<16>(a);
    transposePass<8>(a);
    transposePass<4>(a);
    transposePass<2>(a);
    transposePass<1>(a);
}

// Writes the reversed padded row s into d: pixel x of s lands at W - 1 - x.
inline void reverseRow(const uint64_t* s, uint64_t* d, int64_t stride, int pad) {
    if (pad == 0) {
        for (int64_t k = 0; k < stride; ++k) d[k] = reverseBits(s[stride - 1 - k]);
        return;
    }
    uint64_t cur = reverseBits(s[stride - 1]);
    for (int64_t k = 0; k < stride; ++k) {
        const uint64_t next = k + 1 < stride ? reverseBits(s[stride - 2 - k]) : 0;
        d[k] = (cur << pad) | (next >> (64 - pad));
        cur = next;
    }
}

// Quarter turns: the block of source word column bx over 64 rows becomes, transposed, the
// block of destination word column k over the 64 rows x = 64*bx + j.
Bitmap quarterTurn(const Bitmap& s, bool clockwise) {
    Bitmap d = New(s.H, s.W);
    if (d.Empty()) return d;
    const int64_t ds = d.Stride;
    alignas(64) uint64_t a[64];
    for (int64_t k = 0; k < ds; ++k) {
        for (int64_t bx = 0; bx < s.Stride; ++bx) {
            uint64_t any = 0;
            for (int i = 0; i < 64; ++i) {
                // Clockwise, destination column 64k+i comes from source row H-1-64k-i.
                const int64_t y = clockwise ? s.H - 1 - 64 * k - i : 64 * k + i;
                a[i] = (y >= 0 && y < s.H) ? s.Pix[static_cast<size_t>(y * s.Stride + bx)] : 0;
                any |= a[i];
            }
            if (any == 0) continue;
            transpose64(a);
            const int64_t n = std::min<int64_t>(64, s.W - 64 * bx);
            for (int64_t j = 0; j < n; ++j) {
                const int64_t x = 64 * bx + j;
                const int64_t row = clockwise ? x : s.W - 1 - x;
                d.Pix[static_cast<size_t>(row * ds + k)] = a[j];
            }
        }
    }
    return d;
}

Bitmap halfTurn(const Bitmap& s) {
    Bitmap d = New(s.W, s.H);
    if (d.Empty()) return d;
    const int pad = static_cast<int>(s.Stride * 64 - s.W);
    for (int64_t y = 0; y < s.H; ++y) reverseRow(s.Row(y), d.Row(s.H - 1 - y), s.Stride, pad);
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
    for (int64_t y = 0; y < H; ++y) reverseRow(Row(y), d.Row(y), Stride, pad);
    return d;
}

}  // namespace zpl::bitmap

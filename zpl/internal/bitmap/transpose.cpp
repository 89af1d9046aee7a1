#include "zpl/internal/bitmap/transpose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace zpl::bitmap {

namespace {

// One pass swaps the off-diagonal halves of every block of twice its size.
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

}  // namespace

void transpose64Scalar(uint64_t* a) {
    transposePass<32>(a);
    transposePass<16>(a);
    transposePass<8>(a);
    transposePass<4>(a);
    transposePass<2>(a);
    transposePass<1>(a);
}

bool transposeRowsScalar(const uint64_t* p, int64_t step, int rows, uint64_t* out) {
    uint64_t any = 0;
    for (int i = 0; i < rows; ++i, p += step) any |= (out[i] = *p);
    if (any == 0) return false;
    for (int i = rows; i < 64; ++i) out[i] = 0;
    transpose64Scalar(out);
    return true;
}

void reverseWordsScalar(const uint64_t* s, uint64_t* t, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
        uint64_t x = std::byteswap(s[n - 1 - k]);
        x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
        x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
        x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
        t[k] = x;
    }
}

void shiftWordsScalar(const uint64_t* t, uint64_t* d, int64_t n, int pad) {
    for (int64_t k = 0; k < n; ++k) d[k] = (t[k] << pad) | (t[k + 1] >> (64 - pad));
}

void reverseRowsScalar(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad) {
    for (int64_t y = 0; y < rows; ++y, s += sstep, d += dstep) {
        // Destination word k is source word n-1-k moved right by pad, the bottom of the word
        // before it coming in on top, then reversed.
        for (int64_t k = 0; k < n; ++k) {
            const int64_t m = n - 1 - k;
            uint64_t u = s[m] >> pad;
            if (pad != 0 && m > 0) u |= s[m - 1] << (64 - pad);
            reverseWordsScalar(&u, d + k, 1);
        }
    }
}

void storeColumnsScalar(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n) {
    for (int64_t j = 0; j < n; ++j, q += step)
        for (int kk = 0; kk < count; ++kk) q[kk] = o[kk * 64 + j];
}

void quarterTurnScalar(const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds,
                       bool clockwise) {
    // A band of up to eight blocks of source rows at a time, across all its word columns: the
    // band stays in the nearest cache while each column is read down it, and each destination
    // row takes the band's words with one store. The block of source word column bx over 64
    // rows becomes, transposed, the block of destination word column k over the rows 64 bx + j.
    constexpr int64_t band = 8;
    alignas(64) uint64_t o[band * 64];
    for (int64_t k0 = 0; k0 < ds; k0 += band) {
        const int count = static_cast<int>(std::min<int64_t>(band, ds - k0));
        for (int64_t bx = 0; bx < ss; ++bx) {
            const int64_t x0 = 64 * bx;
            const int64_t n = std::min<int64_t>(64, w - x0);
            for (int kk = 0; kk < count; ++kk) {
                const int64_t k = k0 + kk;
                // Clockwise, destination column 64k+i comes from source row h-1-64k-i; else from 64k+i.
                const int64_t y0 = clockwise ? h - 1 - 64 * k : 64 * k;
                const int rows = static_cast<int>(std::min<int64_t>(64, h - 64 * k));
                if (!transposeRowsScalar(s + y0 * ss + bx, clockwise ? -ss : ss, rows, o + 64 * kk))
                    std::fill(o + 64 * kk, o + 64 * kk + 64, uint64_t{0});
            }
            if (clockwise) storeColumnsScalar(o, count, d + x0 * ds + k0, ds, n);
            else storeColumnsScalar(o, count, d + (w - 1 - x0) * ds + k0, -ds, n);
        }
    }
}


// Each kernel's level is chosen once: the choice costs nothing per call, and tests and
// benchmarks choose through OSTRELLE_SIMD before the first call.
QuarterTurnFn quarterTurnFor(Simd level) {
    switch (level) {
        case Simd::Avx2: return quarterTurnAvx2;
        case Simd::Avx512: return quarterTurnAvx512;
        case Simd::Wide: return quarterTurnWide;
        default: return quarterTurnScalar;
    }
}

void quarterTurn(const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds, bool clockwise) {
    static const QuarterTurnFn fn = quarterTurnFor(simdLevel());
    fn(s, ss, w, h, d, ds, clockwise);
}

ReverseRowsFn reverseRowsFor(Simd level) {
    switch (level) {
        case Simd::Avx2: return reverseRowsAvx2;
        case Simd::Avx512: return reverseRowsAvx512;
        case Simd::Wide: return reverseRowsWide;
        default: return reverseRowsScalar;
    }
}

void reverseRows(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad) {
    static const ReverseRowsFn fn = reverseRowsFor(simdLevel());
    fn(s, sstep, d, dstep, n, rows, pad);
}

// The helpers below have wide forms only.
namespace {
bool wide() { return simdLevel() >= Simd::Wide; }
}  // namespace

bool transposeRows(const uint64_t* p, int64_t step, int rows, uint64_t* out) {
    static const auto fn = wide() ? transposeRowsWide : transposeRowsScalar;
    return fn(p, step, rows, out);
}

void storeColumns(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n) {
    static const auto fn = wide() ? storeColumnsWide : storeColumnsScalar;
    fn(o, count, q, step, n);
}

void reverseWords(const uint64_t* s, uint64_t* t, int64_t n) {
    static const auto fn = wide() ? reverseWordsWide : reverseWordsScalar;
    fn(s, t, n);
}

void shiftWords(const uint64_t* t, uint64_t* d, int64_t n, int pad) {
    static const auto fn = wide() ? shiftWordsWide : shiftWordsScalar;
    fn(t, d, n, pad);
}

}  // namespace zpl::bitmap

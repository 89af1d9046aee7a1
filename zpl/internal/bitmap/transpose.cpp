#include "zpl/internal/bitmap/transpose.h"

// GCC 12's AVX-512 headers trip -Wuninitialized on their own placeholders.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <bit>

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

struct alignas(64) ByteTable : std::array<uint8_t, 64> {};

// Word lanes are little-endian: byte column c of a row is its byte 7 - c.
constexpr ByteTable kGatherTile = [] {
    ByteTable t{};
    for (int q = 0; q < 8; ++q)
        for (int p = 0; p < 8; ++p) t[8 * q + p] = static_cast<uint8_t>(8 * p + 7 - q);
    return t;
}();
constexpr ByteTable kToRow = [] {
    ByteTable t{};
    for (int q = 0; q < 8; ++q)
        for (int p = 0; p < 8; ++p) t[8 * q + (7 - p)] = static_cast<uint8_t>(8 * p + q);
    return t;
}();

constexpr ByteTable kReverse = [] {
    ByteTable t{};
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(63 - i);
    return t;
}();

}  // namespace

void transpose64Scalar(uint64_t* a) {
    transposePass<32>(a);
    transposePass<16>(a);
    transposePass<8>(a);
    transposePass<4>(a);
    transposePass<2>(a);
    transposePass<1>(a);
}

// The block as an 8 x 8 grid of 8 x 8 bit tiles: gather each tile's bytes into one word,
// transpose the tile's bits with one affine step, then regroup the tiles' bytes into rows.
// z[g] holds rows 8g .. 8g+7.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) inline void tileTranspose(const __m512i* z,
                                                                                      uint64_t* out) {
    const __m512i idx1 = _mm512_load_si512(kGatherTile.data());
    const __m512i idx2 = _mm512_load_si512(kToRow.data());
    // Byte k selects bit 7-k of each tile row, which turns the tile's columns into rows.
    const __m512i sel = _mm512_set1_epi64(0x0102040810204080LL);
    alignas(64) uint64_t tiles[64];
    for (int g = 0; g < 8; ++g) {
        const __m512i y = _mm512_permutexvar_epi8(idx1, z[g]);
        _mm512_store_si512(tiles + 8 * g, _mm512_gf2p8affine_epi64_epi8(sel, y, 0));
    }
    const __m512i stride = _mm512_set_epi64(56, 48, 40, 32, 24, 16, 8, 0);
    for (int c = 0; c < 8; ++c) {
        const __m512i w = _mm512_i64gather_epi64(_mm512_add_epi64(stride, _mm512_set1_epi64(c)), tiles, 8);
        _mm512_storeu_si512(out + 8 * c, _mm512_permutexvar_epi8(idx2, w));
    }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void transpose64Wide(uint64_t* a) {
    __m512i z[8];
    for (int g = 0; g < 8; ++g) z[g] = _mm512_loadu_si512(a + 8 * g);
    tileTranspose(z, a);
}

bool transposeRowsScalar(const uint64_t* p, int64_t step, int rows, uint64_t* out) {
    uint64_t any = 0;
    for (int i = 0; i < rows; ++i, p += step) any |= (out[i] = *p);
    if (any == 0) return false;
    for (int i = rows; i < 64; ++i) out[i] = 0;
    transpose64Scalar(out);
    return true;
}

// Rows are gathered straight into vectors: going through memory a word at a time would stall
// every vector load behind eight scalar stores.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) bool transposeRowsWide(const uint64_t* p, int64_t step,
                                                                                   int rows, uint64_t* out) {
    __m512i idx = _mm512_set_epi64(7 * step, 6 * step, 5 * step, 4 * step, 3 * step, 2 * step, step, 0);
    const __m512i next = _mm512_set1_epi64(8 * step);
    __m512i z[8];
    __m512i any = _mm512_setzero_si512();
    for (int g = 0; g < 8; ++g, idx = _mm512_add_epi64(idx, next)) {
        const int m = rows - 8 * g;
        const __mmask8 lanes = m >= 8 ? 0xFF : m <= 0 ? 0 : static_cast<__mmask8>((1u << m) - 1);
        z[g] = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), lanes, idx, p, 8);
        any = _mm512_or_si512(any, z[g]);
    }
    if (_mm512_test_epi64_mask(any, any) == 0) return false;
    tileTranspose(z, out);
    return true;
}

bool transposeRows(const uint64_t* p, int64_t step, int rows, uint64_t* out) {
    static const auto fn = wideTransposeAvailable() ? transposeRowsWide : transposeRowsScalar;
    return fn(p, step, rows, out);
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

// Eight words at a time: one byte permute reverses the byte order of all 512 bits, one affine
// step the bits inside every byte.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void reverseWordsWide(const uint64_t* s, uint64_t* t,
                                                                                  int64_t n) {
    const __m512i rev = _mm512_load_si512(kReverse.data());
    const __m512i flip = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
    int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m512i v = _mm512_loadu_si512(s + n - 8 - k);
        _mm512_storeu_si512(t + k, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, v), flip, 0));
    }
    if (k < n) {
        // The first r words of s, loaded into the top lanes so that reversing puts them low;
        // masked-off lanes are never read.
        const int r = static_cast<int>(n - k);
        const __mmask8 high = static_cast<__mmask8>(0xFF << (8 - r));
        const __m512i v = _mm512_maskz_loadu_epi64(high, s - (8 - r));
        const __m512i out = _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, v), flip, 0);
        _mm512_mask_storeu_epi64(t + k, static_cast<__mmask8>(0xFF >> (8 - r)), out);
    }
}

void shiftWordsScalar(const uint64_t* t, uint64_t* d, int64_t n, int pad) {
    for (int64_t k = 0; k < n; ++k) d[k] = (t[k] << pad) | (t[k + 1] >> (64 - pad));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void shiftWordsWide(const uint64_t* t, uint64_t* d,
                                                                                int64_t n, int pad) {
    const __m128i l = _mm_cvtsi32_si128(pad), r = _mm_cvtsi32_si128(64 - pad);
    for (int64_t k = 0; k < n; k += 8) {
        const int64_t m = std::min<int64_t>(8, n - k);
        const __mmask8 lanes = static_cast<__mmask8>(0xFF >> (8 - m));
        const __m512i a = _mm512_maskz_loadu_epi64(lanes, t + k);
        const __m512i b = _mm512_maskz_loadu_epi64(lanes, t + k + 1);
        _mm512_mask_storeu_epi64(d + k, lanes, _mm512_or_si512(_mm512_sll_epi64(a, l), _mm512_srl_epi64(b, r)));
    }
}

void shiftWords(const uint64_t* t, uint64_t* d, int64_t n, int pad) {
    static const auto fn = wideTransposeAvailable() ? shiftWordsWide : shiftWordsScalar;
    fn(t, d, n, pad);
}

void reverseRowsScalar(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad,
                       uint64_t* tmp) {
    for (int64_t y = 0; y < rows; ++y, s += sstep, d += dstep) {
        if (pad == 0) {
            reverseWordsScalar(s, d, n);
            continue;
        }
        reverseWordsScalar(s, tmp, n);
        tmp[n] = 0;
        shiftWordsScalar(tmp, d, n, pad);
    }
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void reverseRowsWide(const uint64_t* s, int64_t sstep,
                                                                                 uint64_t* d, int64_t dstep, int64_t n,
                                                                                 int64_t rows, int pad, uint64_t* tmp) {
    const __m512i rev = _mm512_load_si512(kReverse.data());
    const __m512i flip = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
    const __m128i l = _mm_cvtsi32_si128(pad), r = _mm_cvtsi32_si128(64 - pad);
    const int64_t whole = n / 8 * 8;
    const int tail = static_cast<int>(n - whole);
    const __mmask8 high = static_cast<__mmask8>(0xFF << (8 - tail)), low = static_cast<__mmask8>(0xFF >> (8 - tail));
    for (int64_t y = 0; y < rows; ++y, s += sstep, d += dstep) {
        uint64_t* t = pad == 0 ? d : tmp;
        int64_t k = 0;
        for (; k < whole; k += 8) {
            const __m512i v = _mm512_loadu_si512(s + n - 8 - k);
            _mm512_storeu_si512(t + k, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, v), flip, 0));
        }
        if (tail > 0) {
            const __m512i v = _mm512_maskz_loadu_epi64(high, s - (8 - tail));
            _mm512_mask_storeu_epi64(t + k, low, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, v), flip, 0));
        }
        if (pad == 0) continue;
        tmp[n] = 0;
        for (k = 0; k < n; k += 8) {
            const int64_t m = std::min<int64_t>(8, n - k);
            const __mmask8 lanes = static_cast<__mmask8>(0xFF >> (8 - m));
            const __m512i a = _mm512_maskz_loadu_epi64(lanes, tmp + k);
            const __m512i b = _mm512_maskz_loadu_epi64(lanes, tmp + k + 1);
            _mm512_mask_storeu_epi64(d + k, lanes, _mm512_or_si512(_mm512_sll_epi64(a, l), _mm512_srl_epi64(b, r)));
        }
    }
}

void reverseRows(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad,
                 uint64_t* tmp) {
    static const auto fn = wideTransposeAvailable() ? reverseRowsWide : reverseRowsScalar;
    fn(s, sstep, d, dstep, n, rows, pad, tmp);
}

void reverseWords(const uint64_t* s, uint64_t* t, int64_t n) {
    static const auto fn = wideTransposeAvailable() ? reverseWordsWide : reverseWordsScalar;
    fn(s, t, n);
}

void storeColumnsScalar(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n) {
    for (int64_t j = 0; j < n; ++j, q += step)
        for (int kk = 0; kk < count; ++kk) q[kk] = o[kk * 64 + j];
}

// One destination row takes its words of up to eight blocks with one gather and one store.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void storeColumnsWide(const uint64_t* o, int count,
                                                                                  uint64_t* q, int64_t step,
                                                                                  int64_t n) {
    const __mmask8 lanes = static_cast<__mmask8>(0xFF >> (8 - count));
    __m512i idx = _mm512_set_epi64(448, 384, 320, 256, 192, 128, 64, 0);
    const __m512i one = _mm512_set1_epi64(1);
    for (int64_t j = 0; j < n; ++j, q += step, idx = _mm512_add_epi64(idx, one))
        _mm512_mask_storeu_epi64(q, lanes, _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), lanes, idx, o, 8));
}

void storeColumns(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n) {
    static const auto fn = wideTransposeAvailable() ? storeColumnsWide : storeColumnsScalar;
    fn(o, count, q, step, n);
}

bool wideTransposeAvailable() {
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
    return ok;
}


}  // namespace zpl::bitmap

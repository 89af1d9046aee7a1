// The wide kernels, for processors with AVX-512 byte permutes (VBMI) and GF(2) affine steps
// (GFNI): an 8 x 8 bit tile turns in one affine step, a byte order in one permute.
#include "zpl/internal/bitmap/transpose.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 headers trip -Wuninitialized on their own placeholders.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstddef>

namespace zpl::bitmap {

namespace {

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


// Destination word k is source word n-1-k moved right by pad, the bottom of the word before it
// coming in on top, then reversed: the two words come straight from the source with two loads a
// word apart, so nothing is stored and read back (a buffer read one word off its stores stalls
// every load), and one reversal serves both.
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"))) void reverseRowsWide(const uint64_t* s, int64_t sstep,
                                                                                 uint64_t* d, int64_t dstep, int64_t n,
                                                                                 int64_t rows, int pad) {
    const __m512i rev = _mm512_load_si512(kReverse.data());
    const __m512i flip = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
    // A shift by 64 gives 0, so no pad needs no case of its own.
    const __m128i l = _mm_cvtsi32_si128(pad), r = _mm_cvtsi32_si128(64 - pad);
    const auto lanesFrom = [](int64_t b) {  // the lanes i of a load at word b with b + i >= 0
        return b >= 0 ? static_cast<__mmask8>(0xFF) : b <= -8 ? static_cast<__mmask8>(0) : static_cast<__mmask8>(0xFF << -b);
    };
    // Every whole group of eight words but the one at the row's start reads whole vectors; the
    // last group (the row's first words) is masked.
    const int64_t whole = (n - 1) / 8 * 8;
    const int64_t b = n - 8 - whole;
    const __mmask8 ma = lanesFrom(b), mb = lanesFrom(b - 1);
    const __mmask8 ms = static_cast<__mmask8>(0xFF >> (8 - (n - whole)));
    for (int64_t y = 0; y < rows; ++y, s += sstep, d += dstep) {
        int64_t k = 0;
        for (; k < whole; k += 8) {
            const uint64_t* p = s + n - 8 - k;
            const __m512i u = _mm512_or_si512(_mm512_srl_epi64(_mm512_loadu_si512(p), l),
                                              _mm512_sll_epi64(_mm512_loadu_si512(p - 1), r));
            _mm512_storeu_si512(d + k, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, u), flip, 0));
        }
        const __m512i u = _mm512_or_si512(_mm512_srl_epi64(_mm512_maskz_loadu_epi64(ma, s + b), l),
                                          _mm512_sll_epi64(_mm512_maskz_loadu_epi64(mb, s + b - 1), r));
        _mm512_mask_storeu_epi64(d + k, ms, _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi8(rev, u), flip, 0));
    }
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

namespace {

#define WIDE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,gfni"), always_inline)) inline

// Eight registers whose 128-bit lanes hold sixteen bytes of eight rows each become, lane by lane,
// the sixteen 8 x 8 tiles of those bytes: out[e], qword h of a lane, is lane byte 2e + h of the
// eight rows, row i in byte i.
WIDE void lanesToTiles(const __m512i* r, __m512i* out) {
    __m512i a[8], b[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm512_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm512_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        b[4 * i] = _mm512_unpacklo_epi16(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm512_unpackhi_epi16(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm512_unpacklo_epi16(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm512_unpackhi_epi16(a[4 * i + 1], a[4 * i + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm512_unpacklo_epi32(b[i], b[i + 4]);
        out[2 * i + 1] = _mm512_unpackhi_epi32(b[i], b[i + 4]);
    }
}

// The lanes of one register: sixteen bytes from each of up to four rows p + l * step (l < n),
// the rest white; one word only when words is 1.
WIDE __m512i loadLanes(const uint64_t* p, int64_t step, int n, int words) {
    if (n == 4 && words == 2) {
        __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)), 1);
        v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * step)), 2);
        return _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * step)), 3);
    }
    const __mmask8 m = words == 2 ? 3 : 1;
    __m512i v = _mm512_setzero_si512();
    if (n > 0) v = _mm512_castsi128_si512(_mm_maskz_loadu_epi64(m, p));
    if (n > 1) v = _mm512_inserti64x2(v, _mm_maskz_loadu_epi64(m, p + step), 1);
    if (n > 2) v = _mm512_inserti64x2(v, _mm_maskz_loadu_epi64(m, p + 2 * step), 2);
    if (n > 3) v = _mm512_inserti64x2(v, _mm_maskz_loadu_epi64(m, p + 3 * step), 3);
    return v;
}

#undef WIDE

}  // namespace

// Four destination word columns (bands of 64 source rows) at a time, two source words (128
// columns) at a time, so that the source lines read stay in the nearest cache from one pair of
// words to the next. The four lanes of a register carry the four bands and every step up to the
// last works inside lanes: eight rows of each band go to their 8 x 8 tiles, one affine step
// turns every tile, and the tiles of a band's eight row groups come together as destination
// words. One permute then puts the four bands' words of two destination rows side by side.
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,gfni"))) void quarterTurnWide(
    const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds, bool clockwise) {
    // Byte k selects bit 7-k of each tile row, which turns the tile's columns into rows.
    const __m512i sel = _mm512_set1_epi64(0x0102040810204080LL);
    const __m512i join = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    // Clockwise, bit 63-r of destination word b comes from source row h-1-64b-r; else from 64b+r.
    const int64_t rowStep = clockwise ? -ss : ss;
    const uint64_t* row0 = clockwise ? s + (h - 1) * ss : s;
    const int64_t next = clockwise ? ds : -ds;
    int64_t rel[8];
    for (int e2 = 0; e2 < 8; ++e2) rel[e2] = (2 * (e2 % 4) - 8 * (e2 / 4)) * next;
    alignas(64) uint64_t tiles[8][8][8];
    for (int64_t k0 = 0; k0 < ds; k0 += 4) {
        const int bands = static_cast<int>(std::min<int64_t>(4, ds - k0));
        const __mmask8 store = static_cast<__mmask8>(0xF >> (4 - bands));
        const uint64_t* p = row0 + 64 * k0 * rowStep;
        for (int64_t bx = 0; bx < ss; bx += 2) {
            const int words = static_cast<int>(std::min<int64_t>(2, ss - bx));
            const bool whole = bands == 4 && words == 2 && 64 * (k0 + 4) <= h;
            bool white[8];
            const uint64_t* rp = p + bx;
            for (int g = 0; g < 8; ++g) {
                __m512i r[8], t[8];
                __m512i orGroup = _mm512_setzero_si512();
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i, rp += rowStep) {
                    const int64_t y = 8 * g + i;
                    // Kept opaque, or the compiler keeps all 256 row addresses across the loop.
                    asm("" : "+r"(rp));
                    if (whole) {
                        r[i] = loadLanes(rp, 64 * rowStep, 4, 2);
                    } else {
                        // Lanes whose band has this row: they are the first ones.
                        int n = bands;
                        while (n > 0 && 64 * (k0 + n - 1) + y >= h) --n;
                        r[i] = loadLanes(rp, 64 * rowStep, n, words);
                    }
                    orGroup = _mm512_or_si512(orGroup, r[i]);
                }
                // White groups are common on labels and cost nothing further.
                white[g] = _mm512_test_epi64_mask(orGroup, orGroup) == 0;
                if (white[g]) continue;
                lanesToTiles(r, t);
#pragma GCC unroll 8
                for (int e = 0; e < 8; ++e)
                    _mm512_store_si512(tiles[g][e], _mm512_gf2p8affine_epi64_epi8(sel, t[e], 0));
            }
            const int64_t x0 = 64 * bx;
            uint64_t* base = d + (clockwise ? x0 : w - 1 - x0) * ds + k0;
            const bool full = bands == 4 && x0 + 128 <= w;
            // Only the first word's columns exist when the row has one word left.
            for (int e = 0; e < (words == 2 ? 8 : 4); ++e) {
                // Group g goes to byte 7 - g of the destination words.
                __m512i in[8], o[8];
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    in[i] = white[7 - i] ? _mm512_setzero_si512() : _mm512_load_si512(tiles[7 - i][e]);
                lanesToTiles(in, o);
                // Lane byte 2e + hh is word bx + e / 4, byte column 7 - (2 (e % 4) + hh); its
                // tile's byte k is column 8c + k. Output e2 holds rows xe + rel[e2] and the next.
                const int64_t xe = 64 * (e / 4) + 8 * (7 - 2 * (e % 4));
                uint64_t* qe = base + xe * next;
                if (full) {
#pragma GCC unroll 8
                    for (int e2 = 0; e2 < 8; ++e2) {
                        const __m512i v = _mm512_permutexvar_epi64(join, o[e2]);
                        uint64_t* q = qe + rel[e2];
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm512_castsi512_si256(v));
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + next), _mm512_extracti64x4_epi64(v, 1));
                    }
                    continue;
                }
                for (int e2 = 0; e2 < 8; ++e2) {
                    const __m512i v = _mm512_permutexvar_epi64(join, o[e2]);
                    const int64_t x = x0 + xe - 8 * (e2 / 4) + 2 * (e2 % 4);
                    uint64_t* q = qe + rel[e2];
                    if (x < w) _mm256_mask_storeu_epi64(q, store, _mm512_castsi512_si256(v));
                    if (x + 1 < w) _mm256_mask_storeu_epi64(q + next, store, _mm512_extracti64x4_epi64(v, 1));
                }
            }
        }
    }
}

}  // namespace zpl::bitmap

#else

namespace zpl::bitmap {

void transpose64Wide(uint64_t* a) { transpose64Scalar(a); }
bool transposeRowsWide(const uint64_t* p, int64_t step, int rows, uint64_t* out) {
    return transposeRowsScalar(p, step, rows, out);
}
void storeColumnsWide(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n) {
    storeColumnsScalar(o, count, q, step, n);
}
void reverseWordsWide(const uint64_t* s, uint64_t* t, int64_t n) { reverseWordsScalar(s, t, n); }
void shiftWordsWide(const uint64_t* t, uint64_t* d, int64_t n, int pad) { shiftWordsScalar(t, d, n, pad); }
void reverseRowsWide(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad) {
    reverseRowsScalar(s, sstep, d, dstep, n, rows, pad);
}
void quarterTurnWide(const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds, bool clockwise) {
    quarterTurnScalar(s, ss, w, h, d, ds, clockwise);
}

}  // namespace zpl::bitmap

#endif

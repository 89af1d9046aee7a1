// The AVX-512 kernels for processors without byte permutes or GF(2) affine steps: the forms of
// the AVX2 kernels with eight word lanes, each swap step two shifts and two three-way selects.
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

namespace zpl::bitmap {

namespace {

#define TARGET "avx512f,avx512bw,avx512dq,avx512vl"
#define AVX512 __attribute__((target(TARGET), always_inline)) inline

template <int J>
constexpr uint64_t lowHalves() {
    uint64_t v = 0;
    for (int b = 0; b < 64; b += 2 * J) v |= ((uint64_t{1} << J) - 1) << b;
    return v;
}

// One swap step between rows J apart: the low J bits of each 2J of a trade places with the high
// J bits of b, in every lane. 0xE4 and 0xD8 pick by the third operand's bits: the first
// operand where they are set, else the second; and the other way round.
template <int J>
AVX512 void swapStep(__m512i& a, __m512i& b) {
    const __m512i m = _mm512_set1_epi64(static_cast<long long>(lowHalves<J>()));
    const __m512i na = _mm512_ternarylogic_epi64(_mm512_srli_epi64(b, J), a, m, 0xE4);
    b = _mm512_ternarylogic_epi64(_mm512_slli_epi64(a, J), b, m, 0xD8);
    a = na;
}

// The bit steps of eight rows in registers: rows 4, 2 and 1 apart. What is left of the transpose
// moves whole bytes.
AVX512 void bitSteps(__m512i* r) {
    swapStep<4>(r[0], r[4]);
    swapStep<4>(r[1], r[5]);
    swapStep<4>(r[2], r[6]);
    swapStep<4>(r[3], r[7]);
    swapStep<2>(r[0], r[2]);
    swapStep<2>(r[1], r[3]);
    swapStep<2>(r[4], r[6]);
    swapStep<2>(r[5], r[7]);
    swapStep<1>(r[0], r[1]);
    swapStep<1>(r[2], r[3]);
    swapStep<1>(r[4], r[5]);
    swapStep<1>(r[6], r[7]);
}

// transposeBand transposes the eight blocks of words p[0..8) of rows p + r * step (r < n, the
// rest white; only the words in lanes are read) into out[j], lane q holding word j of block q
// transposed; false when all white. buf holds the rows between the two halves of the work.
template <bool Full>
AVX512 bool transposeBand(const uint64_t* p, int64_t step, int n, __mmask8 lanes, __m512i* out, __m512i* buf) {
    __m512i any = _mm512_setzero_si512();
    for (int g = 0; g < 8; ++g) {
        __m512i r[8];
        __m512i group = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int row = 8 * g + i;
            if (Full) r[i] = _mm512_loadu_si512(p + row * step);
            else if (row < n) r[i] = _mm512_maskz_loadu_epi64(lanes, p + row * step);
            else r[i] = _mm512_setzero_si512();
            group = _mm512_or_si512(group, r[i]);
        }
        // White row groups are common on labels: they stay white and cost nothing further.
        if (_mm512_test_epi64_mask(group, group) == 0) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) buf[8 * g + i] = group;
            continue;
        }
        any = _mm512_or_si512(any, group);
        bitSteps(r);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) buf[8 * g + i] = r[i];
    }
    if (_mm512_test_epi64_mask(any, any) == 0) return false;
    for (int c = 0; c < 8; ++c) {
        // The byte steps: rows c + 8m, last first, interleaved byte by byte, then by twos and
        // fours, leave in lane 2L + h of output slot 4h + 2 half + lohi the eight rows' byte
        // 4 half + 2 lohi of word lane 2L + h (the next byte in the following lane).
        const __m512i* q = buf + c;
        const __m512i r0 = q[56], r1 = q[48], r2 = q[40], r3 = q[32], r4 = q[24], r5 = q[16], r6 = q[8], r7 = q[0];
        const __m512i a0 = _mm512_unpacklo_epi8(r0, r1), a1 = _mm512_unpackhi_epi8(r0, r1);
        const __m512i a2 = _mm512_unpacklo_epi8(r2, r3), a3 = _mm512_unpackhi_epi8(r2, r3);
        const __m512i a4 = _mm512_unpacklo_epi8(r4, r5), a5 = _mm512_unpackhi_epi8(r4, r5);
        const __m512i a6 = _mm512_unpacklo_epi8(r6, r7), a7 = _mm512_unpackhi_epi8(r6, r7);
        const __m512i b0 = _mm512_unpacklo_epi16(a0, a2), b1 = _mm512_unpackhi_epi16(a0, a2);
        const __m512i b2 = _mm512_unpacklo_epi16(a4, a6), b3 = _mm512_unpackhi_epi16(a4, a6);
        const __m512i b4 = _mm512_unpacklo_epi16(a1, a3), b5 = _mm512_unpackhi_epi16(a1, a3);
        const __m512i b6 = _mm512_unpacklo_epi16(a5, a7), b7 = _mm512_unpackhi_epi16(a5, a7);
        out[c] = _mm512_unpacklo_epi32(b0, b2);
        out[8 + c] = _mm512_unpackhi_epi32(b0, b2);
        out[16 + c] = _mm512_unpacklo_epi32(b1, b3);
        out[24 + c] = _mm512_unpackhi_epi32(b1, b3);
        out[32 + c] = _mm512_unpacklo_epi32(b4, b6);
        out[40 + c] = _mm512_unpackhi_epi32(b4, b6);
        out[48 + c] = _mm512_unpacklo_epi32(b5, b7);
        out[56 + c] = _mm512_unpackhi_epi32(b5, b7);
    }
    return true;
}

// shiftReversed is the words of a moved right by l bits, the bottom of the same lane of b coming
// in on top, then all 512 bits reversed: the lane order, the byte order, and the bits of every
// byte, the last with two nibble tables.
AVX512 __m512i shiftReversed(__m512i a, __m512i b, __m128i l, __m128i r) {
    const __m512i words = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i bytes = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
    // A byte's reversal is its low nibble reversed on top of its high nibble reversed.
    const __m512i low = _mm512_set4_epi32(static_cast<int>(0xF070B030), static_cast<int>(0xD0509010),
                                          static_cast<int>(0xE060A020), static_cast<int>(0xC0408000));
    const __m512i high = _mm512_set4_epi32(0x0F070B03, 0x0D050901, 0x0E060A02, 0x0C040800);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    __m512i u = _mm512_or_si512(_mm512_srl_epi64(a, l), _mm512_sll_epi64(b, r));
    u = _mm512_shuffle_epi8(_mm512_permutexvar_epi64(words, u), bytes);
    const __m512i lo = _mm512_and_si512(u, nibble);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(u, 4), nibble);
    return _mm512_or_si512(_mm512_shuffle_epi8(low, lo), _mm512_shuffle_epi8(high, hi));
}

#undef AVX512

}  // namespace

// Four bands of 64 source rows (four destination word columns) by eight source words at a time:
// each band's eight blocks are transposed into a buffer, then a 4 x 8 word transpose gives every
// destination row its four words of the bands with one store.
__attribute__((target(TARGET))) void quarterTurnAvx512(const uint64_t* s, int64_t ss, int64_t w, int64_t h,
                                                       uint64_t* d, int64_t ds, bool clockwise) {
    const int64_t rowStep = clockwise ? -ss : ss;
    const uint64_t* row0 = clockwise ? s + (h - 1) * ss : s;
    const __m512i lowPairs = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i highPairs = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    // The destination row of source column x0 + c is base + c * next.
    const int64_t next = clockwise ? ds : -ds;
    __m512i buf[64];
    __m512i t[4][64];
    __m512i white[64];
    for (auto& v : white) v = _mm512_setzero_si512();
    for (int64_t k0 = 0; k0 < ds; k0 += 4) {
        const int bands = static_cast<int>(std::min<int64_t>(4, ds - k0));
        const __mmask8 store = static_cast<__mmask8>(0xF >> (4 - bands));
        for (int64_t bx = 0; bx < ss; bx += 8) {
            const int words = static_cast<int>(std::min<int64_t>(8, ss - bx));
            const __mmask8 lanes = static_cast<__mmask8>(0xFF >> (8 - words));
            const __m512i* band[4] = {white, white, white, white};
            for (int kk = 0; kk < bands; ++kk) {
                const int64_t k = k0 + kk;
                const int n = static_cast<int>(std::min<int64_t>(64, h - 64 * k));
                const uint64_t* p = row0 + 64 * k * rowStep + bx;
                const bool black = n == 64 && words == 8 ? transposeBand<true>(p, rowStep, n, lanes, t[kk], buf)
                                                         : transposeBand<false>(p, rowStep, n, lanes, t[kk], buf);
                if (black) band[kk] = t[kk];
            }
            const int64_t x0 = 64 * bx;
            uint64_t* base = d + (clockwise ? x0 : w - 1 - x0) * ds + k0;
            const bool full = bands == 4 && x0 + 64 * 8 <= w;
            for (int idx = 0; idx < 64; ++idx) {
                const __m512i v0 = band[0][idx], v1 = band[1][idx], v2 = band[2][idx], v3 = band[3][idx];
                const __m512i t0 = _mm512_unpacklo_epi64(v0, v1), t1 = _mm512_unpackhi_epi64(v0, v1);
                const __m512i t2 = _mm512_unpacklo_epi64(v2, v3), t3 = _mm512_unpackhi_epi64(v2, v3);
                // oAB holds the four bands' words of lane A in its low half, of lane B in its high.
                const __m512i o02 = _mm512_permutex2var_epi64(t0, lowPairs, t2);
                const __m512i o46 = _mm512_permutex2var_epi64(t0, highPairs, t2);
                const __m512i o13 = _mm512_permutex2var_epi64(t1, lowPairs, t3);
                const __m512i o57 = _mm512_permutex2var_epi64(t1, highPairs, t3);
                const __m256i o[8] = {_mm512_castsi512_si256(o02),     _mm512_castsi512_si256(o13),
                                      _mm512_extracti64x4_epi64(o02, 1), _mm512_extracti64x4_epi64(o13, 1),
                                      _mm512_castsi512_si256(o46),     _mm512_castsi512_si256(o57),
                                      _mm512_extracti64x4_epi64(o46, 1), _mm512_extracti64x4_epi64(o57, 1)};
                // Lane l of slot idx / 8 holds source column x0 + first + column[l].
                const int slot = idx >> 3;
                const int64_t first = 64 * (slot >> 2) + 56 - 16 * (slot & 3) + (idx & 7);
                constexpr int column[8] = {0, -8, 128, 120, 256, 248, 384, 376};
                uint64_t* q = base + first * next;
                if (full) {
#pragma GCC unroll 8
                    for (int l = 0; l < 8; ++l)
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + column[l] * next), o[l]);
                    continue;
                }
                for (int l = 0; l < 8; ++l) {
                    const int word = 2 * (l >> 1) + (slot >> 2);
                    if (word < words && x0 + first + column[l] < w) _mm256_mask_storeu_epi64(q + column[l] * next, store, o[l]);
                }
            }
        }
    }
}

// As the AVX2 form: each destination vector is one shift of two loads a word apart, reversed.
__attribute__((target(TARGET))) void reverseRowsAvx512(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep,
                                                       int64_t n, int64_t rows, int pad) {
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
            _mm512_storeu_si512(d + k, shiftReversed(_mm512_loadu_si512(p), _mm512_loadu_si512(p - 1), l, r));
        }
        _mm512_mask_storeu_epi64(d + k, ms, shiftReversed(_mm512_maskz_loadu_epi64(ma, s + b), _mm512_maskz_loadu_epi64(mb, s + b - 1), l, r));
    }
}

#undef TARGET

}  // namespace zpl::bitmap

#else

namespace zpl::bitmap {

void quarterTurnAvx512(const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds, bool clockwise) {
    quarterTurnScalar(s, ss, w, h, d, ds, clockwise);
}

void reverseRowsAvx512(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows,
                       int pad) {
    reverseRowsScalar(s, sstep, d, dstep, n, rows, pad);
}

}  // namespace zpl::bitmap

#endif

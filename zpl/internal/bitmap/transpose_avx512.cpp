// The AVX-512 kernels for processors without byte permutes or GF(2) affine steps: the forms of
// the AVX2 kernels, four bands a register instead of two and twice the words a half turn, each
// swap step two shifts and two three-way selects.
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

// A row of four bands side by side: band L's words bx, bx+1 (or bx alone when words is 1) in
// 128-bit lane L.
AVX512 __m128i loadPair(const uint64_t* p, int words) {
    return words == 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                      : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// bitStage loads rows r < 64 of the four bands, p[L] + r * step (r < n[L], the rest white), takes
// each group of eight through the bit steps into buf[r]; false when all are white.
template <bool Full>
AVX512 bool bitStage(const uint64_t* const* p, int64_t step, const int* n, int words, __m512i* buf) {
    __m512i any = _mm512_setzero_si512();
    for (int g = 0; g < 8; ++g) {
        __m512i r[8];
        __m512i group = _mm512_setzero_si512();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int64_t row = 8 * g + i;
            __m512i v;
            if (Full) {
                v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + row * step)));
                v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + row * step)), 1);
                v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + row * step)), 2);
                v = _mm512_inserti64x2(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + row * step)), 3);
            } else {
                v = _mm512_setzero_si512();
                if (row < n[0]) v = _mm512_castsi128_si512(loadPair(p[0] + row * step, words));
                if (row < n[1]) v = _mm512_inserti64x2(v, loadPair(p[1] + row * step, words), 1);
                if (row < n[2]) v = _mm512_inserti64x2(v, loadPair(p[2] + row * step, words), 2);
                if (row < n[3]) v = _mm512_inserti64x2(v, loadPair(p[3] + row * step, words), 3);
            }
            r[i] = v;
            group = _mm512_or_si512(group, v);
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
    return _mm512_test_epi64_mask(any, any) != 0;
}

// byteStage finishes the transposes of the rows c + 8m of buf, as the AVX2 form does: lane 2L + e
// of out[4h + 2 half + lohi] is the destination word of band L for source column
// 64 h + 56 - 8 (4 half + 2 lohi + e) + c of the two words.
AVX512 void byteStage(const __m512i* buf, int c, __m512i* out) {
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
    out[0] = _mm512_unpacklo_epi32(b0, b2);
    out[1] = _mm512_unpackhi_epi32(b0, b2);
    out[2] = _mm512_unpacklo_epi32(b1, b3);
    out[3] = _mm512_unpackhi_epi32(b1, b3);
    out[4] = _mm512_unpacklo_epi32(b4, b6);
    out[5] = _mm512_unpackhi_epi32(b4, b6);
    out[6] = _mm512_unpacklo_epi32(b5, b7);
    out[7] = _mm512_unpackhi_epi32(b5, b7);
}

constexpr int columnOf(int idx) { return 64 * (idx >> 5) + 56 - 16 * ((idx >> 3) & 3) + (idx & 7); }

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

// Four bands of 64 source rows (four destination word columns) by two source words at a time,
// as the AVX2 form works two bands: each register of the last step holds the four bands' words
// of two destination rows, which one permute puts side by side.
__attribute__((target(TARGET))) void quarterTurnAvx512(const uint64_t* s, int64_t ss, int64_t w, int64_t h,
                                                       uint64_t* d, int64_t ds, bool clockwise) {
    const int64_t rowStep = clockwise ? -ss : ss;
    const uint64_t* row0 = clockwise ? s + (h - 1) * ss : s;
    const int64_t next = clockwise ? ds : -ds;
    int64_t off[64];
    for (int idx = 0; idx < 64; ++idx) off[idx] = columnOf(idx) * next;
    const int64_t before = -8 * next;
    const __m512i join = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    __m512i buf[64];
    for (int64_t k0 = 0; k0 < ds; k0 += 4) {
        const int bands = static_cast<int>(std::min<int64_t>(4, ds - k0));
        const __mmask8 store = static_cast<__mmask8>(0xF >> (4 - bands));
        int n[4];
        const uint64_t* p[4];
        for (int l = 0; l < 4; ++l) {
            n[l] = l < bands ? static_cast<int>(std::min<int64_t>(64, h - 64 * (k0 + l))) : 0;
            p[l] = row0 + 64 * (k0 + (l < bands ? l : 0)) * rowStep;
        }
        for (int64_t bx = 0; bx < ss; bx += 2) {
            const int words = static_cast<int>(std::min<int64_t>(2, ss - bx));
            const uint64_t* pb[4] = {p[0] + bx, p[1] + bx, p[2] + bx, p[3] + bx};
            const bool full = n[3] == 64 && words == 2;
            const bool black = full ? bitStage<true>(pb, rowStep, n, words, buf) : bitStage<false>(pb, rowStep, n, words, buf);
            const int64_t x0 = 64 * bx;
            uint64_t* base = d + (clockwise ? x0 : w - 1 - x0) * ds + k0;
            const bool all = full && x0 + 128 <= w;
            for (int c = 0; c < 8; ++c) {
                // A white pass still writes its words: the destination starts unset.
                __m512i o[8] = {};
                if (black) byteStage(buf, c, o);
#pragma GCC unroll 8
                for (int slot = 0; slot < 8; ++slot) {
                    const int idx = 8 * slot + c;
                    // The four bands of one destination row in the low half, of the next in the
                    // high half.
                    const __m512i v = _mm512_permutexvar_epi64(join, o[slot]);
                    const __m256i lo = _mm512_castsi512_si256(v), hi = _mm512_extracti64x4_epi64(v, 1);
                    if (all) {
                        uint64_t* q = base + off[idx];
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), lo);
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + before), hi);
                        continue;
                    }
                    // The last word column or the last bands: only what exists.
                    if ((slot >> 2) >= words) continue;
                    const int64_t x = x0 + columnOf(idx);
                    uint64_t* q = base + (x - x0) * next;
                    if (x < w) _mm256_mask_storeu_epi64(q, store, lo);
                    if (x - 8 < w) _mm256_mask_storeu_epi64(q + before, store, hi);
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

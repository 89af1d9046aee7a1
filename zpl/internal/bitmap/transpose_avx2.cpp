// The AVX2 kernels. A quarter turn loads two words of a row of each of two bands into a register,
// so that each word lane carries its own 64 x 64 block, and transposes the blocks together:
// the three swap steps of the portable form that move bits inside bytes, a few whole-register
// operations each, then byte interleaves for the rest. Half turns and mirrors reverse the bits
// of a byte with two nibble tables.
#include "zpl/internal/bitmap/transpose.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>

namespace zpl::bitmap {

namespace {

#define AVX2 __attribute__((target("avx2"), always_inline)) inline

// The low J bits of every 2J bits.
template <int J>
constexpr uint64_t lowHalves() {
    uint64_t v = 0;
    for (int b = 0; b < 64; b += 2 * J) v |= ((uint64_t{1} << J) - 1) << b;
    return v;
}

// One swap step between rows J apart: the low J bits of each 2J of a trade places with the high
// J bits of b, in every lane.
template <int J>
AVX2 void swapStep(__m256i& a, __m256i& b) {
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(lowHalves<J>()));
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(a, _mm256_srli_epi64(b, J)), m);
    a = _mm256_xor_si256(a, t);
    b = _mm256_xor_si256(b, _mm256_slli_epi64(t, J));
}

// The bit steps of eight rows in registers: rows 4, 2 and 1 apart. What is left of the transpose
// moves whole bytes.
AVX2 void bitSteps(__m256i* r) {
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

// bitStage loads rows r < 64 of two bands, at p0 + r * s0 and at p1 + r * s1, two words each
// (or the first alone, the second white, when One), takes each group of eight through the bit
// steps into buf[r]; false when all are white.
template <bool One>
AVX2 bool bitStage(const uint64_t* p0, int64_t s0, const uint64_t* p1, int64_t s1, __m256i* buf) {
    __m256i any = _mm256_setzero_si256();
    for (int g = 0; g < 8; ++g) {
        __m256i r[8];
        __m256i group = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int row = 8 * g + i;
            const auto* q0 = reinterpret_cast<const __m128i*>(p0 + row * s0);
            const auto* q1 = reinterpret_cast<const __m128i*>(p1 + row * s1);
            if (One) r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(q0)), _mm_loadl_epi64(q1), 1);
            else r[i] = _mm256_loadu2_m128i(q1, q0);
            group = _mm256_or_si256(group, r[i]);
        }
        // White row groups are common on labels: they stay white and cost nothing further.
        if (_mm256_testz_si256(group, group)) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) buf[8 * g + i] = group;
            continue;
        }
        any = _mm256_or_si256(any, group);
        bitSteps(r);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) buf[8 * g + i] = r[i];
    }
    return !_mm256_testz_si256(any, any);
}

// byteStage finishes the transposes of the rows c + 8m of buf: interleaved byte by byte (last
// row first), then by twos and fours, they leave in lane 2L + e of out[4h + 2 half + lohi] the
// eight rows' byte 4 half + 2 lohi + e of lane 2L + h, which is the destination word of band L
// for source column 64 h + 56 - 8 (4 half + 2 lohi + e) + c of the two words.
AVX2 void byteStage(const __m256i* buf, int c, __m256i* out) {
    const __m256i* q = buf + c;
    const __m256i r0 = q[56], r1 = q[48], r2 = q[40], r3 = q[32], r4 = q[24], r5 = q[16], r6 = q[8], r7 = q[0];
    const __m256i a0 = _mm256_unpacklo_epi8(r0, r1), a1 = _mm256_unpackhi_epi8(r0, r1);
    const __m256i a2 = _mm256_unpacklo_epi8(r2, r3), a3 = _mm256_unpackhi_epi8(r2, r3);
    const __m256i a4 = _mm256_unpacklo_epi8(r4, r5), a5 = _mm256_unpackhi_epi8(r4, r5);
    const __m256i a6 = _mm256_unpacklo_epi8(r6, r7), a7 = _mm256_unpackhi_epi8(r6, r7);
    const __m256i b0 = _mm256_unpacklo_epi16(a0, a2), b1 = _mm256_unpackhi_epi16(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi16(a4, a6), b3 = _mm256_unpackhi_epi16(a4, a6);
    const __m256i b4 = _mm256_unpacklo_epi16(a1, a3), b5 = _mm256_unpackhi_epi16(a1, a3);
    const __m256i b6 = _mm256_unpacklo_epi16(a5, a7), b7 = _mm256_unpackhi_epi16(a5, a7);
    out[0] = _mm256_unpacklo_epi32(b0, b2);
    out[1] = _mm256_unpackhi_epi32(b0, b2);
    out[2] = _mm256_unpacklo_epi32(b1, b3);
    out[3] = _mm256_unpackhi_epi32(b1, b3);
    out[4] = _mm256_unpacklo_epi32(b4, b6);
    out[5] = _mm256_unpackhi_epi32(b4, b6);
    out[6] = _mm256_unpacklo_epi32(b5, b7);
    out[7] = _mm256_unpackhi_epi32(b5, b7);
}

// The source column, from the first of the two words, of slot idx / 8's lane 2L of byteStage
// for rows c = idx % 8; lane 2L + 1 holds the column 8 before it.
constexpr int columnOf(int idx) { return 64 * (idx >> 5) + 56 - 16 * ((idx >> 3) & 3) + (idx & 7); }

// bandRows points p and step at the rows of band k (source rows 64k to 64k + 63 of the turn)
// from word bx: in place when the band has all 64, else copied into edge, the second word white
// unless two and the rows past the bitmap white; white when there is no such band.
void bandRows(const uint64_t* row0, int64_t rowStep, int64_t h, int64_t ds, int64_t k, int64_t bx, bool two,
              uint64_t* edge, const uint64_t*& p, int64_t& step) {
    alignas(32) static constexpr uint64_t white[2] = {};
    const int64_t rows = k < ds ? std::min<int64_t>(64, h - 64 * k) : 0;
    p = row0 + 64 * k * rowStep + bx;
    step = rowStep;
    if (rows == 64) return;
    if (rows == 0) {
        p = white;
        step = 0;
        return;
    }
    const uint64_t* q = p;
    int64_t r = 0;
    for (; r < rows; ++r, q += rowStep) {
        edge[2 * r] = q[0];
        edge[2 * r + 1] = two ? q[1] : 0;
    }
    for (; r < 64; ++r) edge[2 * r] = edge[2 * r + 1] = 0;
    p = edge;
    step = 2;
}

// storeApart writes the first two words of v at q and the last two at q + gap.
AVX2 void storeApart(uint64_t* q, __m256i v, int64_t gap) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + gap), _mm256_extracti128_si256(v, 1));
}

// storeFirst writes the first n (1 to 4) words of v at q: a masked store takes longer on some
// processors than the few plain ones.
AVX2 void storeFirst(uint64_t* q, __m256i v, int64_t n) {
    if (n == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), v);
        return;
    }
    const __m128i lo = _mm256_castsi256_si128(v);
    if (n >= 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(q), lo);
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(q), lo);
    if (n == 3) _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 2), _mm256_extracti128_si256(v, 1));
}

AVX2 __m256i loadWords(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// shiftReversed is the words of a moved right by l bits, the bottom of the same lane of b coming
// in on top, then reversed but for the order of the two 128-bit halves, which storeReversed
// puts right as it stores: the byte order, and the bits of every byte, the last with two nibble
// tables.
AVX2 __m256i shiftReversed(__m256i a, __m256i b, __m128i l, __m128i r) {
    const __m256i bytes = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // A byte's reversal is its low nibble reversed on top of its high nibble reversed.
    const __m256i low = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                         0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10,
                                         0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i high = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7,
                                          0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                          0x7, 0xF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i u = _mm256_or_si256(_mm256_srl_epi64(a, l), _mm256_sll_epi64(b, r));
    u = _mm256_shuffle_epi8(u, bytes);
    const __m256i lo = _mm256_and_si256(u, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(u, 4), nibble);
    return _mm256_or_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// Two stores of the halves in each other's place cost less than a permute across them.
AVX2 void storeReversed(uint64_t* q, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 2), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_extracti128_si256(v, 1));
}

// reverseRow writes the row of n >= 4 words at s reversed to d; white comes in before s[0].
AVX2 void reverseRow(const uint64_t* s, uint64_t* d, int64_t n, __m128i l, __m128i r) {
    int64_t k = 0;
    for (; k + 9 <= n; k += 8) {
        const uint64_t* p = s + n - 8 - k;
        storeReversed(d + k, shiftReversed(loadWords(p + 4), loadWords(p + 3), l, r));
        storeReversed(d + k + 4, shiftReversed(loadWords(p), loadWords(p - 1), l, r));
    }
    for (; k + 5 <= n; k += 4) {
        const uint64_t* p = s + n - 4 - k;
        storeReversed(d + k, shiftReversed(loadWords(p), loadWords(p - 1), l, r));
    }
    if (k < n) {
        // The row's first four words, with white before them: it may store again some words
        // already stored, with the same values.
        const __m256i a = loadWords(s);
        const __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(a, 0x90), _mm256_setzero_si256(), 0x03);
        storeReversed(d + n - 4, shiftReversed(a, before, l, r));
    }
}

// mirrorRows writes each of rows >= 3 rows of n >= 4 words, stored one after another, reversed
// to the same place in d. It reads them from the last word back as one long row, as a half turn
// does, so that no row ends on a short vector. A vector that spans two rows stores its first
// row's words alone, and the second's with a whole store that also covers the end of the row
// before that one in d, written later. The first two rows go row by row: nothing precedes them.
AVX2 void mirrorRows(const uint64_t* s, uint64_t* d, int64_t n, int64_t rows, __m128i l, __m128i r) {
    const uint64_t* end = s + n * rows;
    const int64_t stream = n * (rows - 2);
    uint64_t* row = d + (rows - 1) * n;  // where the words of the row being read go
    int64_t o = 0;
    for (int64_t k = 0; k < stream; k += 4) {
        const uint64_t* p = end - 4 - k;
        const __m256i v = shiftReversed(loadWords(p), loadWords(p - 1), l, r);
        if (o + 4 <= n) {
            storeReversed(row + o, v);
            o += 4;
            if (o == n) {
                o = 0;
                row -= n;
            }
            continue;
        }
        const int64_t c = n - o;
        const __m256i w = _mm256_permute4x64_epi64(v, 0x4E);
        storeFirst(row + o, w, c);
        row -= n;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row - c), w);
        o = 4 - c;
    }
    reverseRow(s + n, d + n, n, l, r);
    reverseRow(s, d, n, l, r);
}

#undef AVX2

}  // namespace

// Four bands of 64 source rows (four destination word columns) by two source words at a time,
// two bands a register: every step works inside 128-bit lanes, one band in each, and the last
// step's registers of the two pairs interleave into the four words of a destination row, stored
// at once, so that each destination line, 64 rows from the last one written, is fetched about
// twice instead of four times. A short band at the bitmap's bottom edge is first copied into a
// buffer, white past the edge, so that every tile runs the same steps.
__attribute__((target("avx2"))) void quarterTurnAvx2(const uint64_t* s, int64_t ss, int64_t w, int64_t h,
                                                     uint64_t* d, int64_t ds, bool clockwise) {
    // Clockwise, bit 63-r of destination word k comes from source row h-1-64k-r; else from 64k+r.
    const int64_t rowStep = clockwise ? -ss : ss;
    const uint64_t* row0 = clockwise ? s + (h - 1) * ss : s;
    // The destination row of source column x0 + c is base + c * next.
    const int64_t next = clockwise ? ds : -ds;
    int64_t off[64];
    for (int idx = 0; idx < 64; ++idx) off[idx] = columnOf(idx) * next;
    const int64_t before = -8 * next;
    __m256i buf[64], buf2[64];
    // The rows of a band that has fewer than 64, white past them.
    alignas(32) uint64_t edge[64 * 2];
    // Rows that all start 16 bytes past a 32-byte boundary, as a fresh allocation's often do,
    // would split every other four-word store across two cache lines. Then the strips of four
    // words start at word 2, and the first strip takes words 0 and 1 with the last two, the
    // halves of its rows stored apart.
    const bool split = ds % 4 == 0 && (reinterpret_cast<uintptr_t>(d) & 31) == 16;
    for (int64_t k0 = split ? -2 : 0; k0 < (split ? ds - 2 : ds); k0 += 4) {
        const bool ends = k0 < 0;
        const int64_t band[4] = {ends ? 0 : k0, ends ? 1 : k0 + 1, ends ? ds - 2 : k0 + 2, ends ? ds - 1 : k0 + 3};
        const int64_t bands = std::min<int64_t>(4, ds - band[0]);
        const bool tall = bands == 4 && h >= 64 * (band[3] + 1);
        for (int64_t bx = 0; bx < ss; bx += 2) {
            const int64_t x0 = 64 * bx;
            const bool two = bx + 1 < ss;
            const bool whole = tall && x0 + 128 <= w;
            const uint64_t* p[4];
            int64_t step[4];
            // Only the last band of a bitmap is short.
            for (int b = 0; b < 4; ++b) bandRows(row0, rowStep, h, ds, band[b], bx, two, edge, p[b], step[b]);
            // Bands 0 and 2 in buf, 1 and 3 in buf2.
            const bool black0 = two ? bitStage<false>(p[0], step[0], p[2], step[2], buf)
                                    : bitStage<true>(p[0], step[0], p[2], step[2], buf);
            const bool black1 = two ? bitStage<false>(p[1], step[1], p[3], step[3], buf2)
                                    : bitStage<true>(p[1], step[1], p[3], step[3], buf2);
            uint64_t* base = d + (clockwise ? x0 : w - 1 - x0) * ds + band[0];
            for (int c = 0; c < 8; ++c) {
                // A white pass still writes its words: the destination starts unset.
                __m256i o[8] = {}, o2[8] = {};
                if (black0) byteStage(buf, c, o);
                if (black1) byteStage(buf2, c, o2);
#pragma GCC unroll 8
                for (int slot = 0; slot < 8; ++slot) {
                    // Lane 2L + e of o holds band 2L's word of row e, of o2 band 2L + 1's: the
                    // four bands of row e in order once interleaved, with no move across lanes.
                    const int idx = 8 * slot + c;
                    const __m256i r0 = _mm256_unpacklo_epi64(o[slot], o2[slot]);
                    const __m256i r1 = _mm256_unpackhi_epi64(o[slot], o2[slot]);
                    uint64_t* q = base + off[idx];
                    const int64_t x = x0 + columnOf(idx);
                    if (ends) {
                        if (whole || x < w) storeApart(q, r0, ds - 2);
                        if (whole || x - 8 < w) storeApart(q + before, r1, ds - 2);
                        continue;
                    }
                    if (whole) {
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), r0);
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + before), r1);
                        continue;
                    }
                    // Only the rows and words that exist.
                    if (x < w) storeFirst(q, r0, bands);
                    if (x - 8 < w) storeFirst(q + before, r1, bands);
                }
            }
        }
    }
}

// Pixel x of a row goes to 64n - pad - 1 - x: destination word k is source word n-1-k moved
// right by pad, the bottom of the word before it coming in on top, then reversed. The move
// reads its two words with two loads a word apart, so one reversal serves both.
__attribute__((target("avx2"))) void reverseRowsAvx2(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep,
                                                     int64_t n, int64_t rows, int pad) {
    if (n < 4) {
        reverseRowsScalar(s, sstep, d, dstep, n, rows, pad);
        return;
    }
    // A shift by 64 gives 0, so no pad needs no case of its own.
    const __m128i l = _mm_cvtsi32_si128(pad), r = _mm_cvtsi32_si128(64 - pad);
    if (sstep == n && dstep == n && rows >= 3) {
        mirrorRows(s, d, n, rows, l, r);
        return;
    }
    for (int64_t y = 0; y < rows; ++y, s += sstep, d += dstep) reverseRow(s, d, n, l, r);
}

}  // namespace zpl::bitmap

#else

namespace zpl::bitmap {

void quarterTurnAvx2(const uint64_t* s, int64_t ss, int64_t w, int64_t h, uint64_t* d, int64_t ds, bool clockwise) {
    quarterTurnScalar(s, ss, w, h, d, ds, clockwise);
}

void reverseRowsAvx2(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad) {
    reverseRowsScalar(s, sstep, d, dstep, n, rows, pad);
}

}  // namespace zpl::bitmap

#endif

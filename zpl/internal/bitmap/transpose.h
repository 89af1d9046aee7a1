// The bit kernels behind turns and mirrors, 64 x 64 bit-block transposes and word reversal: a
// portable form and forms for each level of x86-64 vector instructions (see simd.h), several
// times faster. The forms named for a level run only where cpuSimd() reaches it; the plain
// names run the form of simdLevel().
#pragma once
#include <cstdint>

#include "zpl/internal/bitmap/simd.h"

namespace zpl::bitmap {

// Each transposes a[0..63] in place: bit 63-j of a[i] trades places with bit 63-i of a[j].
void transpose64Scalar(uint64_t* a);
void transpose64Wide(uint64_t* a);

// Each transposes the block whose row i (i < rows <= 64) is p[i * step], the rest white, into
// out[0..63]; false (out unspecified) when the block is all white.
bool transposeRowsScalar(const uint64_t* p, int64_t step, int rows, uint64_t* out);
bool transposeRowsWide(const uint64_t* p, int64_t step, int rows, uint64_t* out);
bool transposeRows(const uint64_t* p, int64_t step, int rows, uint64_t* out);

// Each writes, for j < n, the words o[kk * 64 + j] (kk < count <= 8) to q[kk], then moves q
// on by step words: up to eight transposed blocks side by side into destination rows.
void storeColumnsScalar(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n);
void storeColumnsWide(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n);
void storeColumns(const uint64_t* o, int count, uint64_t* q, int64_t step, int64_t n);

// Each writes the quarter turn of the w x h bitmap at s (rows sstep words apart, bits beyond w
// clear) into d, which is h wide and w tall, rows dstep words apart: every word of its rows,
// clockwise, or else counter-clockwise. The wide form works on blocks of 64 rows x 512 columns
// with byte permutes and GF(2) affine steps, all in registers but for two small buffers; the
// AVX2 and AVX-512 forms turn four bands of 64 rows by two words at a time with shifts,
// selects and byte interleaves.
void quarterTurnScalar(const uint64_t* s, int64_t sstep, int64_t w, int64_t h, uint64_t* d, int64_t dstep,
                       bool clockwise);
void quarterTurnAvx2(const uint64_t* s, int64_t sstep, int64_t w, int64_t h, uint64_t* d, int64_t dstep,
                     bool clockwise);
void quarterTurnAvx512(const uint64_t* s, int64_t sstep, int64_t w, int64_t h, uint64_t* d, int64_t dstep,
                       bool clockwise);
void quarterTurnWide(const uint64_t* s, int64_t sstep, int64_t w, int64_t h, uint64_t* d, int64_t dstep,
                     bool clockwise);
using QuarterTurnFn = void (*)(const uint64_t*, int64_t, int64_t, int64_t, uint64_t*, int64_t, bool);
QuarterTurnFn quarterTurnFor(Simd level);
void quarterTurn(const uint64_t* s, int64_t sstep, int64_t w, int64_t h, uint64_t* d, int64_t dstep, bool clockwise);

// Each writes t[k] = s[n-1-k] with its bits reversed (s and t do not overlap).
void reverseWordsScalar(const uint64_t* s, uint64_t* t, int64_t n);
void reverseWordsWide(const uint64_t* s, uint64_t* t, int64_t n);
void reverseWords(const uint64_t* s, uint64_t* t, int64_t n);

// Each writes, for every one of rows rows of n words (source rows step sstep words apart,
// destination rows dstep), the row reversed bit for bit and moved left by pad bits (0 <= pad <
// 64), so that pixel x lands at 64n - pad - 1 - x. One call for a whole bitmap: the per-row
// calls cost more than the rows. A bitmap's rows read as one row of all its words turn it half
// round, since the bits past each row's width are clear and carry nothing into the next row.
void reverseRowsScalar(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad);
void reverseRowsAvx2(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad);
void reverseRowsAvx512(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad);
void reverseRowsWide(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad);
using ReverseRowsFn = void (*)(const uint64_t*, int64_t, uint64_t*, int64_t, int64_t, int64_t, int);
ReverseRowsFn reverseRowsFor(Simd level);
void reverseRows(const uint64_t* s, int64_t sstep, uint64_t* d, int64_t dstep, int64_t n, int64_t rows, int pad);

// Each writes d[k] = t[k] << pad | t[k+1] >> (64 - pad) for k < n, 0 < pad < 64; t holds n + 1 words.
void shiftWordsScalar(const uint64_t* t, uint64_t* d, int64_t n, int pad);
void shiftWordsWide(const uint64_t* t, uint64_t* d, int64_t n, int pad);
void shiftWords(const uint64_t* t, uint64_t* d, int64_t n, int pad);

}  // namespace zpl::bitmap

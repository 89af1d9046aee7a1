// Saturating arithmetic for the numbers a job gives: positions, offsets, sizes and counts may be
// anything 64 bits hold, so sums, differences and products stop at the ends of the range instead
// of wrapping.
#pragma once
#include <cstdint>

namespace zpl::base {

constexpr int64_t satAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
constexpr int64_t satSub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}
constexpr int64_t satMul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}
// satNeg: -v, with the smallest value going to the largest.
constexpr int64_t satNeg(int64_t v) { return satSub(0, v); }

}  // namespace zpl::base

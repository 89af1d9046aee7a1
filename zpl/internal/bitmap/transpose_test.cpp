#include "zpl/internal/bitmap/transpose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zpl::bitmap {
namespace {

bool bit(const uint64_t* a, int row, int col) { return (a[row] >> (63 - col)) & 1; }

TEST(Transpose64, BothFormsTranspose) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 50; ++round) {
        uint64_t src[64], scalar[64], wide[64];
        for (auto& w : src) w = round == 0 ? 0x8000000000000001ULL : rng();
        std::copy(src, src + 64, scalar);
        std::copy(src, src + 64, wide);
        transpose64Scalar(scalar);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) ASSERT_EQ(bit(scalar, j, i), bit(src, i, j)) << i << "," << j;
        if (!wideTransposeAvailable()) continue;
        transpose64Wide(wide);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(wide[i], scalar[i]) << "round " << round << " row " << i;
    }
}

TEST(TransposeRows, GathersStridedRows) {
    std::mt19937_64 rng(8);
    std::vector<uint64_t> img(64 * 3);
    for (auto& w : img) w = rng() & rng();
    for (int rows : {1, 7, 8, 9, 63, 64}) {
        for (int64_t step : {int64_t{3}, int64_t{-3}}) {
            const uint64_t* p = step > 0 ? img.data() + 1 : img.data() + 1 + 63 * 3;
            uint64_t want[64] = {}, scalar[64], wide[64];
            for (int i = 0; i < rows; ++i) want[i] = p[i * step];
            transpose64Scalar(want);
            ASSERT_TRUE(transposeRowsScalar(p, step, rows, scalar));
            EXPECT_TRUE(std::equal(want, want + 64, scalar)) << rows << " step " << step;
            if (!wideTransposeAvailable()) continue;
            ASSERT_TRUE(transposeRowsWide(p, step, rows, wide));
            EXPECT_TRUE(std::equal(want, want + 64, wide)) << rows << " step " << step;
        }
    }
    const std::vector<uint64_t> white(64);
    uint64_t out[64];
    EXPECT_FALSE(transposeRowsScalar(white.data(), 1, 64, out));
    if (wideTransposeAvailable()) {
        EXPECT_FALSE(transposeRowsWide(white.data(), 1, 64, out));
    }
}

TEST(StoreColumns, BothFormsPlaceBlocksSideBySide) {
    std::mt19937_64 rng(9);
    std::vector<uint64_t> o(8 * 64);
    for (auto& w : o) w = rng();
    for (int count : {1, 3, 8}) {
        for (int64_t n : {1, 64}) {
            std::vector<uint64_t> scalar(64 * 10, 7), wide(64 * 10, 7);
            storeColumnsScalar(o.data(), count, scalar.data() + 1, 10, n);
            for (int64_t j = 0; j < 64; ++j)
                for (int kk = 0; kk < 9; ++kk)
                    ASSERT_EQ(scalar[static_cast<size_t>(j * 10 + 1 + kk)],
                              j < n && kk < count ? o[static_cast<size_t>(kk * 64 + j)] : 7u);
            if (!wideTransposeAvailable()) continue;
            storeColumnsWide(o.data(), count, wide.data() + 1, 10, n);
            EXPECT_EQ(wide, scalar) << count << " " << n;
        }
    }
}

TEST(ReverseWords, BothFormsReverse) {
    std::mt19937_64 rng(6);
    for (int64_t n : {0, 1, 7, 8, 9, 16, 23}) {
        std::vector<uint64_t> src(static_cast<size_t>(n)), scalar(src.size()), wide(src.size());
        for (auto& w : src) w = rng();
        reverseWordsScalar(src.data(), scalar.data(), n);
        for (int64_t k = 0; k < n; ++k)
            for (int b = 0; b < 64; ++b)
                ASSERT_EQ((scalar[k] >> b) & 1, (src[n - 1 - k] >> (63 - b)) & 1) << n << " word " << k << " bit " << b;
        if (!wideTransposeAvailable()) continue;
        reverseWordsWide(src.data(), wide.data(), n);
        EXPECT_EQ(wide, scalar) << n;
    }
}

TEST(ShiftWords, BothFormsShift) {
    std::mt19937_64 rng(7);
    for (int64_t n : {1, 7, 8, 9, 17}) {
        for (int pad : {1, 19, 63}) {
            std::vector<uint64_t> src(static_cast<size_t>(n) + 1), scalar(static_cast<size_t>(n)), wide(scalar.size());
            for (auto& w : src) w = rng();
            shiftWordsScalar(src.data(), scalar.data(), n, pad);
            // As one long bit string, shifted left by pad.
            for (int64_t bitAt = 0; bitAt < 64 * n; ++bitAt) {
                const int64_t from = bitAt + pad;
                const bool want = (src[from / 64] >> (63 - from % 64)) & 1;
                ASSERT_EQ(((scalar[bitAt / 64] >> (63 - bitAt % 64)) & 1) != 0, want) << n << " pad " << pad;
            }
            if (!wideTransposeAvailable()) continue;
            shiftWordsWide(src.data(), wide.data(), n, pad);
            EXPECT_EQ(wide, scalar) << n << " pad " << pad;
        }
    }
}

TEST(QuarterTurn, BothFormsMatchThePixelMapping) {
    // Sizes around every block edge the kernels have: 64-bit words, 8-bit tiles, bands of 64
    // rows taken four at a time, source words taken two at a time, a full label.
    struct Size {
        int64_t w, h;
    };
    const Size sizes[] = {{1, 1},   {1, 64},  {64, 1},   {63, 65},  {65, 63},  {64, 64},   {127, 129},
                          {130, 257}, {255, 7}, {7, 300},  {513, 70}, {200, 1000}, {1, 1000}, {812, 1218}};
    std::mt19937_64 rng(11);
    for (const auto& sz : sizes) {
        for (int density = 0; density < 3; ++density) {
            const int64_t ss = (sz.w + 63) / 64, ds = (sz.h + 63) / 64;
            std::vector<uint64_t> src(static_cast<size_t>(ss * sz.h));
            for (auto& v : src) v = density == 0 ? rng() : density == 1 ? rng() & rng() & rng() & rng() : 0;
            if (density == 2) src[src.size() / 2] = 1;  // one dot in a white field
            const int tail = static_cast<int>(sz.w % 64);
            if (tail != 0)
                for (int64_t y = 0; y < sz.h; ++y) src[static_cast<size_t>(y * ss + ss - 1)] &= ~(~uint64_t{0} >> tail);
            for (const bool clockwise : {true, false}) {
                // Clockwise, destination (x, y) shows source (y, h-1-x); else source (w-1-y, x).
                std::vector<uint64_t> want(static_cast<size_t>(ds * sz.w));
                for (int64_t y = 0; y < sz.w; ++y)
                    for (int64_t x = 0; x < sz.h; ++x) {
                        const int64_t sx = clockwise ? y : sz.w - 1 - y, sy = clockwise ? sz.h - 1 - x : x;
                        if ((src[static_cast<size_t>(sy * ss + sx / 64)] >> (63 - sx % 64)) & 1)
                            want[static_cast<size_t>(y * ds + x / 64)] |= uint64_t{1} << (63 - x % 64);
                    }
                std::vector<uint64_t> scalar(want.size()), wide(want.size());
                quarterTurnScalar(src.data(), ss, sz.w, sz.h, scalar.data(), ds, clockwise);
                ASSERT_EQ(scalar, want) << sz.w << "x" << sz.h << " density " << density << " cw " << clockwise;
                if (!wideTransposeAvailable()) continue;
                quarterTurnWide(src.data(), ss, sz.w, sz.h, wide.data(), ds, clockwise);
                ASSERT_EQ(wide, want) << sz.w << "x" << sz.h << " density " << density << " cw " << clockwise;
            }
        }
    }
}

TEST(ReverseRows, BothFormsTurnEveryRow) {
    // Rows of a bitmap whose width leaves pad bits in the last word, read downwards and written
    // upwards as a half turn does; the words past the rows must stay untouched.
    std::mt19937_64 rng(8);
    for (int64_t n : {1, 7, 8, 9, 13, 17}) {
        for (int pad : {0, 1, 19, 63}) {
            const int64_t rows = 5;
            std::vector<uint64_t> src(static_cast<size_t>(n * rows));
            for (auto& w : src) w = rng();
            for (int64_t y = 0; y < rows; ++y) src[static_cast<size_t>(y * n + n - 1)] &= ~uint64_t{0} << pad;
            std::vector<uint64_t> scalar(static_cast<size_t>(n * (rows + 2)), 7), wide(scalar.size(), 7);
            std::vector<uint64_t> tmp(static_cast<size_t>(n) + 1);
            reverseRowsScalar(src.data(), n, scalar.data() + n * rows, -n, n, rows, pad, tmp.data());
            const int64_t width = 64 * n - pad;
            for (int64_t y = 0; y < rows; ++y)
                for (int64_t x = 0; x < width; ++x) {
                    const bool want = (src[static_cast<size_t>(y * n + x / 64)] >> (63 - x % 64)) & 1;
                    const int64_t to = width - 1 - x, row = rows - y;
                    ASSERT_EQ(((scalar[static_cast<size_t>(row * n + to / 64)] >> (63 - to % 64)) & 1) != 0, want)
                        << n << " pad " << pad << " row " << y << " x " << x;
                }
            for (int64_t k = 0; k < n; ++k) ASSERT_EQ(scalar[static_cast<size_t>(k)], 7u);
            if (!wideTransposeAvailable()) continue;
            reverseRowsWide(src.data(), n, wide.data() + n * rows, -n, n, rows, pad, tmp.data());
            EXPECT_EQ(wide, scalar) << n << " pad " << pad;
        }
    }
}

}  // namespace
}  // namespace zpl::bitmap

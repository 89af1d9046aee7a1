#include "zpl/internal/bitmap/transpose.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zpl::bitmap

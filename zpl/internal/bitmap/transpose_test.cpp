#include "zpl/internal/bitmap/transpose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zpl::bitmap {
namespace {

bool bit(const uint64_t* a, int row, int col) { return (a[row] >> (63 - col)) & 1; }

// Each test of a kernel runs once for every level it has a form at; a level this processor lacks
// is reported as skipped, not passed.
class Forms : public testing::TestWithParam<Simd> {
protected:
    void SetUp() override {
        if (cpuSimd() < GetParam())
            GTEST_SKIP() << "this processor cannot run the " << simdName(GetParam()) << " kernels";
    }
    bool wide() const { return GetParam() == Simd::Wide; }
};

std::string levelName(const testing::TestParamInfo<Simd>& info) {
    std::string n(simdName(info.param));
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

// The helpers with a portable and a wide form only.
class WideForms : public Forms {};
INSTANTIATE_TEST_SUITE_P(Levels, WideForms, testing::Values(Simd::Scalar, Simd::Wide), levelName);

// The turns and mirrors, with a form at every level.
class AllForms : public Forms {};
INSTANTIATE_TEST_SUITE_P(Levels, AllForms, testing::Values(Simd::Scalar, Simd::Avx2, Simd::Avx512, Simd::Wide),
                         levelName);

TEST_P(WideForms, Transpose64) {
    const auto transpose = wide() ? transpose64Wide : transpose64Scalar;
    std::mt19937_64 rng(5);
    for (int round = 0; round < 50; ++round) {
        uint64_t src[64], got[64];
        for (auto& w : src) w = round == 0 ? 0x8000000000000001ULL : rng();
        std::copy(src, src + 64, got);
        transpose(got);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) ASSERT_EQ(bit(got, j, i), bit(src, i, j)) << "round " << round << " " << i << "," << j;
    }
}

TEST_P(WideForms, TransposeRowsGathersStridedRows) {
    const auto transposeRowsAt = wide() ? transposeRowsWide : transposeRowsScalar;
    std::mt19937_64 rng(8);
    std::vector<uint64_t> img(64 * 3);
    for (auto& w : img) w = rng() & rng();
    for (int rows : {1, 7, 8, 9, 63, 64}) {
        for (int64_t step : {int64_t{3}, int64_t{-3}}) {
            const uint64_t* p = step > 0 ? img.data() + 1 : img.data() + 1 + 63 * 3;
            uint64_t want[64] = {}, got[64];
            for (int i = 0; i < rows; ++i) want[i] = p[i * step];
            transpose64Scalar(want);
            ASSERT_TRUE(transposeRowsAt(p, step, rows, got));
            EXPECT_TRUE(std::equal(want, want + 64, got)) << rows << " step " << step;
        }
    }
    const std::vector<uint64_t> white(64);
    uint64_t out[64];
    EXPECT_FALSE(transposeRowsAt(white.data(), 1, 64, out));
}

TEST_P(WideForms, StoreColumnsPlacesBlocksSideBySide) {
    const auto store = wide() ? storeColumnsWide : storeColumnsScalar;
    std::mt19937_64 rng(9);
    std::vector<uint64_t> o(8 * 64);
    for (auto& w : o) w = rng();
    for (int count : {1, 3, 8}) {
        for (int64_t n : {1, 64}) {
            std::vector<uint64_t> got(64 * 10, 7);
            store(o.data(), count, got.data() + 1, 10, n);
            for (int64_t j = 0; j < 64; ++j)
                for (int kk = 0; kk < 9; ++kk)
                    ASSERT_EQ(got[static_cast<size_t>(j * 10 + 1 + kk)],
                              j < n && kk < count ? o[static_cast<size_t>(kk * 64 + j)] : 7u)
                        << count << " " << n;
        }
    }
}

TEST_P(WideForms, ReverseWordsReverses) {
    const auto reverse = wide() ? reverseWordsWide : reverseWordsScalar;
    std::mt19937_64 rng(6);
    for (int64_t n : {0, 1, 7, 8, 9, 16, 23}) {
        std::vector<uint64_t> src(static_cast<size_t>(n)), got(src.size());
        for (auto& w : src) w = rng();
        reverse(src.data(), got.data(), n);
        for (int64_t k = 0; k < n; ++k)
            for (int b = 0; b < 64; ++b)
                ASSERT_EQ((got[k] >> b) & 1, (src[n - 1 - k] >> (63 - b)) & 1) << n << " word " << k << " bit " << b;
    }
}

TEST_P(WideForms, ShiftWordsShifts) {
    const auto shift = wide() ? shiftWordsWide : shiftWordsScalar;
    std::mt19937_64 rng(7);
    for (int64_t n : {1, 7, 8, 9, 17}) {
        for (int pad : {1, 19, 63}) {
            std::vector<uint64_t> src(static_cast<size_t>(n) + 1), got(static_cast<size_t>(n));
            for (auto& w : src) w = rng();
            shift(src.data(), got.data(), n, pad);
            // As one long bit string, shifted left by pad.
            for (int64_t bitAt = 0; bitAt < 64 * n; ++bitAt) {
                const int64_t from = bitAt + pad;
                const bool want = (src[from / 64] >> (63 - from % 64)) & 1;
                ASSERT_EQ(((got[bitAt / 64] >> (63 - bitAt % 64)) & 1) != 0, want) << n << " pad " << pad;
            }
        }
    }
}

TEST_P(AllForms, QuarterTurnMatchesThePixelMapping) {
    const QuarterTurnFn turn = quarterTurnFor(GetParam());
    // Sizes around every block edge the kernels have: 64-bit words, 8-bit tiles, bands of 64
    // rows taken four at a time, source words taken two, four and eight at a time, a full label.
    struct Size {
        int64_t w, h;
    };
    const Size sizes[] = {{1, 1},     {1, 64},   {64, 1},    {63, 65},    {65, 63},  {64, 64},    {127, 129},
                          {130, 257}, {255, 7},  {7, 300},   {513, 70},   {200, 1000}, {1, 1000}, {812, 1218},
                          {320, 520}, {1100, 90}, {70, 256},  {130, 250}};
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
                // Every word is written: none is left as it was, and none around is touched. The
                // destination starts at each word of a 32-byte line, as fresh allocations do.
                constexpr uint64_t unset = 0xA5A5A5A5A5A5A5A5ULL;
                std::vector<uint64_t> space(want.size() + 8, unset);
                const auto line = (32 - reinterpret_cast<uintptr_t>(space.data()) % 32) % 32 / 8;
                for (size_t at = 0; at < 4; ++at) {
                    uint64_t* got = space.data() + line + at;
                    turn(src.data(), ss, sz.w, sz.h, got, ds, clockwise);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), got))
                        << sz.w << "x" << sz.h << " density " << density << " cw " << clockwise << " at " << at;
                    ASSERT_TRUE(std::all_of(space.data(), got, [&](uint64_t v) { return v == unset; })) << at;
                    ASSERT_TRUE(std::all_of(got + want.size(), space.data() + space.size(),
                                            [&](uint64_t v) { return v == unset; }))
                        << sz.w << "x" << sz.h << " at " << at;
                    std::fill(space.begin(), space.end(), unset);
                }
            }
        }
    }
}

TEST_P(AllForms, ReverseRowsTurnsEveryRow) {
    const ReverseRowsFn reverse = reverseRowsFor(GetParam());
    // Rows of a bitmap whose width leaves pad bits in the last word, turned half round three ways:
    // read downwards and written upwards, as one row of all the words, and mirrored (written
    // downwards). The words past the rows must stay untouched and the pad bits clear. A mirror
    // of many rows has vectors spanning rows at every offset.
    enum Way { Upwards, OneRow, Mirror };
    struct Case {
        Way way;
        int64_t rows;
    };
    const Case cases[] = {{Upwards, 5}, {OneRow, 5}, {Mirror, 5}, {Mirror, 37}};
    std::mt19937_64 rng(8);
    for (int64_t n : {1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17, 25}) {
        for (int pad : {0, 1, 19, 63}) {
            for (const auto [way, rows] : cases) {
                std::vector<uint64_t> src(static_cast<size_t>(n * rows));
                for (auto& w : src) w = rng();
                for (int64_t y = 0; y < rows; ++y) src[static_cast<size_t>(y * n + n - 1)] &= ~uint64_t{0} << pad;
                // One spare row before and after.
                std::vector<uint64_t> got(static_cast<size_t>(n * (rows + 2)), 7);
                if (way == Upwards) reverse(src.data(), n, got.data() + n * rows, -n, n, rows, pad);
                if (way == OneRow) reverse(src.data(), 0, got.data() + n, 0, n * rows, 1, pad);
                if (way == Mirror) reverse(src.data(), n, got.data() + n, n, n, rows, pad);
                const int64_t width = 64 * n - pad;
                for (int64_t y = 0; y < rows; ++y)
                    for (int64_t x = 0; x < width; ++x) {
                        const bool want = (src[static_cast<size_t>(y * n + x / 64)] >> (63 - x % 64)) & 1;
                        const int64_t to = width - 1 - x, row = way == Mirror ? 1 + y : rows - y;
                        ASSERT_EQ(((got[static_cast<size_t>(row * n + to / 64)] >> (63 - to % 64)) & 1) != 0, want)
                            << n << " pad " << pad << " way " << way << " row " << y << " x " << x;
                    }
                for (int64_t k = 0; k < n; ++k) {
                    ASSERT_EQ(got[static_cast<size_t>(k)], 7u) << n << " pad " << pad << " way " << way;
                    ASSERT_EQ(got[static_cast<size_t>((rows + 1) * n + k)], 7u) << n << " pad " << pad << " way " << way;
                }
                for (int64_t row = 1; row <= rows; ++row)
                    ASSERT_EQ(got[static_cast<size_t>(row * n + n - 1)] & ~(~uint64_t{0} << pad), 0u)
                        << n << " pad " << pad << " way " << way;
            }
        }
    }
}

TEST(Simd, TheCapNeverRaisesTheLevel) {
    struct Case {
        std::string_view value;
        Simd cpu, want;
    };
    const Case cases[] = {
        {"", Simd::Wide, Simd::Wide},           {"native", Simd::Avx512, Simd::Avx512},
        {"scalar", Simd::Wide, Simd::Scalar},   {"avx2", Simd::Wide, Simd::Avx2},
        {"avx512", Simd::Wide, Simd::Avx512},   {"avx512", Simd::Avx2, Simd::Avx2},
        {"avx2", Simd::Scalar, Simd::Scalar},   {"AVX2", Simd::Wide, Simd::Wide},
        {"sse", Simd::Avx2, Simd::Avx2},
    };
    for (const auto& c : cases) EXPECT_EQ(simdCap(c.value, c.cpu), c.want) << c.value;
    EXPECT_LE(simdLevel(), cpuSimd());
}

}  // namespace
}  // namespace zpl::bitmap

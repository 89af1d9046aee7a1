// The components: CC-A, CC-B and CC-C sizes and capacities, base-928 packing beyond 64 bits,
// codewords of each kind checked against vectors and against the bits they carry, the rows read
// back with the reference tables, offsets, widths and errors.
#include "zpl/internal/barcode/composite/composite.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/testutil/pdfrows.h"

namespace zpl::barcode::composite {
namespace {

namespace tu = barcode::testutil;
using V = std::vector<int>;

// Base 928 the schoolbook way: every bit doubles the digits and adds itself.
V base928Reference(std::span<const uint8_t> bits, size_t digits) {
    // Digits run most significant first. A carry out of d[0] is dropped, so digits must be large
    // enough for the value: ten 1 bits in two digits give 1023 = 1 x 928 + 95, that is {1, 95},
    // while one digit would keep just 95.
    V d(digits, 0);
    for (uint8_t bit : bits) {
        int carry = bit;
        for (size_t i = digits; i-- > 0;) {
            // A digit is at most 927, so v is at most 2 x 927 + 1 = 1855 and the carry into the
            // next digit is again 0 or 1.
            const int v = d[i] * 2 + carry;
            d[i] = v % 928;
            carry = v / 928;
        }
    }
    return d;
}

// Cuts the bits into groups of 69, packs each group on its own into 7 codewords and the shorter
// tail of k bits into k / 10 + 1. For 167 bits that is 69 + 69 + 29, so 7 + 7 + 3 = 17 codewords.
// Empty input gives no codewords.
V packedBits(const Bits& bits) {
    V out;
    for (size_t at = 0; at < bits.size(); at += 69) {
        const size_t k = std::min<size_t>(69, bits.size() - at);
        // The digit count just covers the group: 928^7 is slightly more than 2^69, and 9 bits fit
        // one codeword (511) where 10 bits (1023) need two.
        const V g = base928Reference(std::span(bits).subspan(at, k), k == 69 ? 7 : k / 10 + 1);
        out.insert(out.end(), g.begin(), g.end());
    }
    return out;
}

// Byte Compaction read back: 901/924, then groups of 5 codewords for 6 bytes and single bytes.
std::string byteCompacted(std::span<const int> cw) {
    std::string out;
    // cw[0] is the latch and carries no data; the caller has to pass a span that starts with it,
    // since it is read without a size check.
    size_t i = 1;
    const size_t n = cw.size();
    const bool six = cw[0] == 924;
    while (i < n) {
        // Five codewords left at the end mean different things under the two latches: after 924
        // they are a last group of 6 bytes, after 901 they are five single bytes. So 901 demands
        // more than five left. 33 bytes are 5 groups and 3 singles, 28 codewords after the latch.
        if (n - i >= 5 && (six || n - i > 5)) {
            uint64_t v = 0;
            // 900^5 is about 5.9 x 10^14, so the group value stays well inside 64 bits.
            for (size_t k = 0; k < 5; ++k) v = v * 900 + static_cast<uint64_t>(cw[i + k]);
            // The first byte of the group is the most significant one, hence k counts down from 5.
            for (int k = 5; k >= 0; --k) out += static_cast<char>(v >> (8 * k) & 0xFF);
            i += 5;
        } else {
            out += static_cast<char>(cw[i++]);
        }
    }
    return out;
}

// Packs bits most significant first. A last byte that is not full is padded with 0 bits on the
// right, so the bits 1, 1 give 0xC0.
std::string bytesOf(const Bits& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int v = 0;
        for (size_t k = 0; k < 8; ++k) v = v << 1 | (i + k < bits.size() ? bits[i + k] : 0);
        out += static_cast<char>(v);
    }
    return out;
}

// Pins the CC-A size table position by position, so both the values and their order are checked.
// The last two numbers of a row are derived, not stored: 4 x 7 with 8 check codewords leaves 20
// for data, and 7 + 7 + 6 codewords hold 69 + 69 + 59 = 197 bits.
TEST(Sizes, CCATable) {
    struct Row {
        int cols, rows, ec, left, centre, right, cluster, data;
        int64_t bits;
    };
    const Row table[] = {
        {2, 5, 4, 39, 0, 19, 2, 6, 59},     {2, 6, 4, 1, 0, 33, 0, 8, 78},      {2, 7, 5, 32, 0, 12, 1, 9, 88},
        {2, 8, 5, 8, 0, 40, 1, 11, 108},    {2, 9, 6, 14, 0, 46, 1, 12, 118},   {2, 10, 6, 43, 0, 23, 0, 14, 138},
        {2, 12, 7, 20, 0, 52, 1, 17, 167},  {3, 4, 4, 11, 43, 23, 1, 8, 78},    {3, 5, 5, 1, 33, 13, 0, 10, 98},
        {3, 6, 6, 5, 37, 17, 1, 12, 118},   {3, 7, 7, 15, 47, 27, 2, 14, 138},  {3, 8, 7, 21, 1, 33, 2, 17, 167},
        {4, 3, 4, 40, 20, 52, 0, 8, 78},    {4, 4, 5, 43, 23, 3, 0, 11, 108},   {4, 5, 6, 46, 26, 6, 0, 14, 138},
        {4, 6, 7, 34, 14, 46, 0, 17, 167},  {4, 7, 8, 29, 9, 41, 1, 20, 197},
    };
    // This must stop the test on a mismatch, because the loop indexes both tables with the same i.
    ASSERT_EQ(ccaVariants.size(), std::size(table));
    for (size_t i = 0; i < ccaVariants.size(); ++i) {
        const auto& v = ccaVariants[i];
        const Row& r = table[i];
        // Comparing the fields as one vector prints the whole row when a single value differs.
        EXPECT_EQ((V{v.cols, v.rows, v.ec, v.left, v.centre, v.right, v.cluster}),
                  (V{r.cols, r.rows, r.ec, r.left, r.centre, r.right, r.cluster}))
            << i;
        EXPECT_EQ(v.dataCW(), r.data) << i;
        // The capacity is the longest bit string that still packs into the data codewords: 8
        // codewords hold 69 bits in 7 and 9 more in the last, 78 in all.
        EXPECT_EQ(ccaBits(v), r.bits) << i;
    }
}

// Each listed capacity answers for itself and the next one for one bit more.
void expectCapacities(const std::function<Capacity(int64_t)>& cap, const std::vector<int64_t>& sizes,
                      const std::string& what) {
    // Asking for no bits still yields the smallest size. sizes must be ascending and not empty.
    EXPECT_EQ(cap(0).bits, sizes.front()) << what;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(cap(sizes[i]).bits, sizes[i]) << what << " " << sizes[i];
        // Past the largest size the answer is a Capacity of 0 bits, which stands for "nothing
        // fits".
        EXPECT_EQ(cap(sizes[i] + 1).bits, i + 1 < sizes.size() ? sizes[i + 1] : 0) << what << " " << sizes[i] + 1;
    }
}

// Walks the capacity edges for 2, 3 and 4 columns. The column count is fixed by the linear symbol,
// so a longer bit string can only add rows until the list for that count is used up.
TEST(Sizes, CCAAndCCBCapacities) {
    expectCapacities([](int64_t n) { return ccaCapacity(2, n); }, {59, 78, 88, 108, 118, 138, 167}, "CC-A 2");
    expectCapacities([](int64_t n) { return ccaCapacity(3, n); }, {78, 98, 118, 138, 167}, "CC-A 3");
    expectCapacities([](int64_t n) { return ccaCapacity(4, n); }, {78, 108, 138, 167, 197}, "CC-A 4");
    // 100 bits lie between the 78 and the 108 of four columns, so the second size is taken, with 4
    // rows. The second member is the error correction level, which CC-C alone uses; it is 0 here
    // and for CC-B.
    EXPECT_EQ(ccaCapacity(4, 100), (Capacity{108, 0, 4, 4}));
    expectCapacities([](int64_t n) { return ccbCapacity(2, n); }, {56, 104, 160, 208, 256, 296, 336}, "CC-B 2");
    expectCapacities([](int64_t n) { return ccbCapacity(3, n); }, {32, 72, 112, 152, 208, 304, 416, 536, 648, 768},
                     "CC-B 3");
    expectCapacities([](int64_t n) { return ccbCapacity(4, n); },
                     {56, 96, 152, 208, 264, 352, 496, 672, 840, 1016, 1184}, "CC-B 4");
    // One bit past the smallest size moves from 56 to 96 bits.
    EXPECT_EQ(ccbCapacity(4, 57), (Capacity{96, 0, 4, 6}));
    // A column count without any CC-A size gets the same "nothing fits" answer as data that is too
    // long.
    EXPECT_EQ(ccaCapacity(1, 10).bits, 0);
}

// A CC-C size is worked out instead of looked up, so the cases sit on both sides of its edges. 30
// x 30 = 900 codewords at level 5 lose 64 checks, the length, 920 and the latch, leaving 833;
// these hold 166 groups of 6 bytes and 3 singles, 999 bytes or 7992 bits. Level 4 has 32 checks,
// leaving 865 codewords for 1038 bytes or 8304 bits.
TEST(Sizes, CCCCapacities) {
    struct Case {
        int64_t width, bits;
        // The members are the bits held, the level, the columns and the rows.
        Capacity want;
    };
    // 8 x maxBytes(k) bits need k byte codewords: 40, 160, 320, 833 and 865 are the level edges.
    const Case cases[] = {
        {68, 1, {8, 2, 1, 12}},       // 68 modules: one column; at least 3 rows
        {85, 1, {8, 2, 1, 12}},
        {86, 1, {8, 2, 2, 6}},        // each 17 modules more, one column more
        {102, 1, {8, 2, 2, 6}},
        {103, 1, {8, 2, 3, 4}},
        {562, 1, {752, 2, 30, 3}},    // 30 columns at most, 3 rows at least
        {600, 1, {752, 2, 30, 3}},
        {68, 100, {104, 2, 1, 22}},
        {100, 384, {392, 2, 2, 26}},  // k = 40
        {100, 385, {392, 3, 2, 30}},  // 41
        {200, 1536, {1584, 3, 8, 23}},
        {200, 1537, {1584, 4, 8, 25}},
        {300, 3072, {3152, 4, 14, 26}},
        {300, 3073, {3120, 5, 14, 28}},
        {68, 960, {968, 3, 4, 30}},   // more than 30 rows widen the symbol
        {562, 7992, {7992, 5, 30, 30}},  // k = 833
        {562, 7993, {8016, 4, 30, 29}},  // 834: level 4 again
        {562, 8304, {8304, 4, 30, 30}},  // 865
        {562, 8305, {0, 0, 0, 0}},       // 866: too long
    };
    for (const auto& c : cases) EXPECT_EQ(cccCapacity(c.width, c.bits), c.want) << c.width << " " << c.bits;
}

// Checks the two byte counting functions against plain counting, then the packing against
// schoolbook arithmetic. maxBytes is the inverse of byteCW, rounded in the caller's favour: 5
// codewords hold 5 single bytes or a group of 6, so the answer is 6.
TEST(Codewords, ByteCountsAndBase928) {
    for (int64_t n = 0; n <= 200; ++n) {
        // Counting byte by byte gives 5 codewords for both 5 and 6 bytes, 6 for 7, and 10 for both
        // 11 and 12.
        int64_t want = 0;
        for (int64_t k = 0; k < n; ++k) want += (k % 6 == 5) ? 0 : 1;  // the 6th byte of a group is free
        EXPECT_EQ(byteCW(n), want) << n;
        int64_t most = 0;
        // n codewords hold at most 6n / 5 bytes, so the search range is more than wide enough. The
        // last k that fits wins, which picks 6 over 5 when n is 5.
        for (int64_t k = 0; k <= 6 * n + 6; ++k)
            if (byteCW(k) <= n) most = k;
        EXPECT_EQ(maxBytes(n), most) << n;
    }
    // 69 bits are more than 64-bit arithmetic holds.
    EXPECT_EQ(base928(Bits(69, 1)), (V{924, 216, 890, 405, 200, 520, 767}));
    // Two full groups repeat the same digits, which shows that no carry passes from one group into
    // the other.
    EXPECT_EQ(base928(Bits(138, 1)), (V{924, 216, 890, 405, 200, 520, 767, 924, 216, 890, 405, 200, 520, 767}));
    // A fixed seed keeps the bits the same on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    uint32_t seed = 12345;
    // The lengths take in the empty string, tails of 1 to 68 bits and up to four full groups (276
    // bits).
    for (size_t len = 0; len <= 300; ++len) {
        Bits bits(len);
        for (auto& b : bits) {
            seed = seed * 1103515245 + 12345;
            // Bit 16 is taken because the lowest bit of this generator merely alternates between 0
            // and 1.
            b = static_cast<uint8_t>(seed >> 16 & 1);
        }
        EXPECT_EQ(base928(bits), packedBits(bits)) << len;
    }
}

// The bits come from a separate bitString call and not from Encode, so tests can set the codewords
// against a stream obtained apart from them.
struct Checked {
    Component comp;
    Bits bits;  // the bit stream the component carries
};

// Encodes text, and checks what every component must satisfy: codewords in range, valid check
// codewords, rows of one width that read back as the same codewords, row heights.
Checked encodeChecked(std::string_view text, Linear linear, int kind, int64_t width) {
    auto c = Encode(text, linear, kind, width, true);
    EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error().message());
    // The check above records a failure without stopping, so the error case has to leave before
    // the result is dereferenced.
    if (!c) return {};
    const Component& comp = *c;
    // 928 is allowed because check codewords are remainders modulo 929, although base 928 data
    // digits end at 927.
    for (int cw : comp.Codewords) EXPECT_TRUE(cw >= 0 && cw <= 928);
    for (const auto& row : comp.Rows) EXPECT_EQ(row.size(), comp.Rows.front().size());
    // A CC-C row is 3 modules high, a CC-A or CC-B row 2.
    EXPECT_EQ(comp.RowHeights, std::vector<int64_t>(comp.Rows.size(), comp.Kind == KindC ? 3 : 2));
    // The capacity function follows the kind Encode settled on, not the kind asked for. Under
    // KindAuto the two can differ, and the bits would then be padded to the wrong size.
    CapacityFn cap;
    if (comp.Kind == KindA) cap = [&](int64_t n) { return ccaCapacity(comp.Columns, n); };
    if (comp.Kind == KindB) cap = [&](int64_t n) { return ccbCapacity(comp.Columns, n); };
    if (comp.Kind == KindC) cap = [&](int64_t n) { return cccCapacity(width, n); };
    // bitString gives cap the length it needs and pads the stream to the size it gets back. The
    // lambdas refer to comp and width, which both outlive this call.
    auto bs = bitString(text, cap);
    EXPECT_TRUE(bs);
    return {comp, bs ? bs->bits : Bits{}};
}

// Reaches each of the 17 CC-A sizes through a linear kind with the right column count and a digit
// string that needs that size. 14 digits after "21" are 1 + 7 x 8 = 57 bits and take the 59-bit
// size; 18 digits are 71 bits and take 78.
TEST(Components, CCAAtEverySize) {
    struct Case {
        Linear linear;
        size_t digits;  // "21" and that many digits: 1 + 7 x (2 + digits) / 2 bits
        int rows, data, ec;
    };
    const Case cases[] = {
        {LinearUPCE, 14, 5, 6, 4},         {LinearUPCE, 18, 6, 8, 4},         {LinearUPCE, 22, 7, 9, 5},
        {LinearUPCE, 28, 8, 11, 5},        {LinearUPCE, 30, 9, 12, 6},        {LinearUPCE, 36, 10, 14, 6},
        {LinearUPCE, 44, 12, 17, 7},       {LinearEAN8, 18, 4, 8, 4},         {LinearEAN8, 24, 5, 10, 5},
        {LinearEAN8, 30, 6, 12, 6},        {LinearEAN8, 36, 7, 14, 7},        {LinearEAN8, 44, 8, 17, 7},
        {LinearEAN13, 18, 3, 8, 4},        {LinearEAN13, 28, 4, 11, 5},       {LinearEAN13, 36, 5, 14, 6},
        {LinearEAN13, 44, 6, 17, 7},       {LinearEAN13, 54, 7, 20, 8},
    };
    for (const auto& c : cases) {
        const std::string text = "21" + std::string(c.digits, '5');
        auto [comp, bits] = encodeChecked(text, c.linear, KindA, 100);
        const int cols = Columns(c.linear);
        ASSERT_EQ(comp.Kind, KindA) << text;
        EXPECT_EQ(comp.Columns, cols);
        EXPECT_EQ(comp.Height(), c.rows) << text;
        ASSERT_EQ(comp.Codewords.size(), static_cast<size_t>(cols * c.rows)) << text;
        // Data codewords come first and the ec check codewords follow, in reading order across the
        // rows.
        const V data(comp.Codewords.begin(), comp.Codewords.begin() + c.data);
        EXPECT_EQ(data, packedBits(bits)) << text;
        EXPECT_TRUE(tu::validChecks(comp.Codewords, c.ec)) << text;
        // Three columns give 72 modules, 10 fewer than the 82 of CC-B, because this CC-A layout
        // has no left row address pattern.
        EXPECT_EQ(comp.Width(), cols == 2 ? 55 : cols == 3 ? 72 : 99);
        // The rows, row address patterns and clusters, from the table's start values on.
        const auto read = tu::readMicroRows(comp.Rows, cols, cols != 3);
        EXPECT_EQ(read.fault, "") << text;
        // Reading the modules back proves the drawing of the rows as well as the codeword list.
        EXPECT_EQ(read.codewords, comp.Codewords) << text;
        const ccaVariant* size = nullptr;
        for (const auto& v : ccaVariants)
            if (v.cols == cols && v.rows == c.rows) size = &v;
        // No match would leave size null, and the loop below dereferences it.
        ASSERT_NE(size, nullptr);
        for (int r = 0; r < c.rows; ++r) {
            const auto at = static_cast<size_t>(r);
            if (cols != 3) {
                // Row address patterns are numbered 1 to 52 and wrap. Taking 1 off before the
                // remainder and adding it afterwards avoids a 0: from 51 the rows count 51, 52, 1.
                EXPECT_EQ(read.left.at(at), (size->left + r - 1) % 52 + 1) << text << " row " << r;
            }
            // Two-column symbols have no centre pattern; their table entry is 0.
            if (cols >= 3) {
                EXPECT_EQ(read.centre.at(at), (size->centre + r - 1) % 52 + 1) << text << " row " << r;
            }
            // The 4 x 3 size starts its right pattern at 52, so its three rows carry 52, 1 and 2.
            EXPECT_EQ(read.right.at(at), (size->right + r - 1) % 52 + 1) << text << " row " << r;
            // The start cluster differs by size. With a start of 2 the rows go 2, 0, 1 and round
            // again.
            EXPECT_EQ(read.cluster.at(at), (size->cluster + r) % 3) << text << " row " << r;
        }
    }
}

// Fixed codeword lists for one component of each kind, which would catch an error that the encoder
// and the helper functions share. The other tests rely on those helpers.
TEST(Components, Vectors) {
    // EAN-13 with "10ABC123": 41 bits, CC-A 4 x 3.
    auto [a, bitsA] = encodeChecked("10ABC123", LinearEAN13, KindAuto, 95);
    EXPECT_EQ(a.Kind, KindA);
    // 4 x 3 makes 12 codewords: 8 of data, then 4 checks.
    EXPECT_EQ(a.Codewords, (V{637, 227, 708, 52, 756, 14, 353, 16, 578, 885, 275, 99}));
    EXPECT_EQ(a.Offset, -3);
    // 20 data codewords: two full 69-bit groups, which 64-bit arithmetic would cut, and 59 bits.
    auto [big, bitsBig] = encodeChecked("21" + std::string(54, '9'), LinearGS1128, KindA, 200);
    EXPECT_EQ(V(big.Codewords.begin(), big.Codewords.begin() + 20), packedBits(bitsBig));
    // 4 x 7 codewords, the largest CC-A: 20 of data and 8 checks.
    EXPECT_EQ(big.Codewords.size(), 28u);

    // CC-B: 920, then Byte Compaction of the padded bits, filling its size exactly.
    auto [b, bitsB] = encodeChecked("21" + std::string(60, '7'), LinearEAN13, KindAuto, 95);
    ASSERT_EQ(b.Kind, KindB);
    EXPECT_EQ(b.Height(), 12);  // 218 bits: 4 x 12 holds 264
    // The stream is padded from 218 to the full 264 bits before compaction, so the codewords need
    // no filler after the last byte.
    EXPECT_EQ(bitsB.size(), 264u);
    ASSERT_EQ(b.Codewords.size(), 48u);
    EXPECT_EQ(b.Codewords[0], 920);
    EXPECT_EQ(b.Codewords[1], 901);  // 33 bytes: not a multiple of 6
    // 48 codewords less 18 checks leave 30 for data. Without the leading 920 that is the latch and
    // 28 codewords, which unpack to exactly 33 bytes.
    EXPECT_EQ(byteCompacted(V(b.Codewords.begin() + 1, b.Codewords.begin() + 30)), bytesOf(bitsB));
    EXPECT_TRUE(tu::validChecks(b.Codewords, 18));
    EXPECT_EQ(b.Codewords, (V{920, 901, 53,  148, 203, 714, 703, 77,  625, 565, 593, 119, 253, 318, 318, 408,
                              37,  341, 164, 644, 765, 446, 385, 87,  804, 305, 733, 8,   66,  16,  108, 470,
                              841, 195, 869, 462, 680, 491, 271, 698, 147, 658, 128, 640, 521, 217, 32,  400}));

    // CC-C on a GS1-128 of 145 modules: 5 columns, level 2, 80 bits in 10 bytes, 4 rows.
    auto [c, bitsC] = encodeChecked("10ABC123", LinearGS1128, KindC, 145);
    // The leading 12 counts the data codewords, itself included: the length, 920, the latch and 9
    // codewords for 10 bytes (a group of 6 in 5, then 4 singles). Level 2 adds 8 checks, which
    // fills 5 x 4 = 20.
    EXPECT_EQ(c.Codewords,
              (V{12, 920, 901, 295, 717, 754, 394, 392, 132, 33, 8, 66, 352, 771, 658, 801, 593, 107, 915, 103}));
    EXPECT_EQ(bitsC.size(), 80u);
}

// Covers the smallest and the largest CC-B for 2, 3 and 4 columns, and two automatic choices that
// are too long for CC-A. 334 digits after "21" are 1 + 7 x 168 = 1177 bits, which the top size of
// 1184 still holds.
TEST(Components, CCBSizes) {
    struct Case {
        Linear linear;
        int kind;
        size_t digits;  // "21" and that many digits: 1 + 7 x (2 + digits) / 2 bits
        int rows;
        int64_t bits;
    };
    const Case cases[] = {
        {LinearUPCE, KindB, 2, 8, 56},   {LinearUPCE, KindB, 92, 26, 336},
        {LinearUPCE, KindAuto, 46, 17, 208},  // 169 bits: past the largest 2-column CC-A
        {LinearEAN8, KindB, 2, 6, 32},   {LinearEAN8, KindB, 216, 44, 768},
        {LinearUPCA, KindB, 2, 4, 56},   {LinearGS1128, KindB, 334, 44, 1184},
        {LinearGS1128, KindAuto, 56, 10, 208},  // 204 bits
    };
    for (const auto& c : cases) {
        const std::string text = "21" + std::string(c.digits, '3');
        auto [comp, bits] = encodeChecked(text, c.linear, c.kind, 200);
        ASSERT_EQ(comp.Kind, KindB) << text;
        const int cols = Columns(c.linear);
        EXPECT_EQ(comp.Height(), c.rows) << text;
        // The stream has the exact length of the size, so padding is part of what is compared
        // below.
        EXPECT_EQ(static_cast<int64_t>(bits.size()), c.bits) << text;
        // Unlike CC-A, CC-B keeps the left row address pattern with three columns, hence 82 and
        // not 72.
        EXPECT_EQ(comp.Width(), cols == 2 ? 55 : cols == 3 ? 82 : 99);
        const auto read = tu::readMicroRows(comp.Rows, cols, true);
        EXPECT_EQ(read.fault, "") << text;
        EXPECT_EQ(read.codewords, comp.Codewords) << text;
        // Counts matching sizes, so that the checks inside the loop cannot be skipped unnoticed
        // when none matches.
        int found = 0;
        for (const auto& size : micropdf::Variants()) {
            if (size.Columns != cols || size.Rows != c.rows) continue;
            ++found;
            // DataCapacity splits the codewords: data up to there, checks behind.
            const V data(comp.Codewords.begin(), comp.Codewords.begin() + size.DataCapacity());
            EXPECT_EQ(data[0], 920);
            // The latch stays in the span, as byteCompacted needs it to tell a last group from
            // single bytes.
            EXPECT_EQ(byteCompacted(V(data.begin() + 1, data.end())), bytesOf(bits)) << text;
            EXPECT_TRUE(tu::validChecks(comp.Codewords, size.ECCodewords)) << text;
            // CC-B takes its shape from MicroPDF417, so the first row has to show the start
            // patterns and cluster of that variant.
            EXPECT_EQ(read.left.at(0), size.LeftRAP);
            EXPECT_EQ(read.right.at(0), size.RightRAP);
            EXPECT_EQ(read.cluster.at(0), size.Cluster);
        }
        EXPECT_EQ(found, 1) << text;
    }
}

// Checks the shape picked for a given linear width, then the full PDF417 framing around the data.
// The 2290-digit case has 8023 bits, so 1003 bytes: 167 groups and a single byte make the 836
// codewords.
TEST(Components, CCC) {
    struct Case {
        size_t digits;  // "21" and that many digits
        int64_t width;
        int columns, rows, level;
    };
    const Case cases[] = {
        {2, 68, 1, 13, 2},     // 68 modules: one column
        {2, 150, 5, 3, 2},     // 3 rows at least
        {200, 68, 4, 24, 3},   // 94 rows in one column: widened until 30 rows hold it
        {100, 101, 2, 25, 2},
        {400, 200, 8, 21, 3},
        {700, 300, 14, 21, 4},
        {1500, 562, 30, 21, 5},
        {2290, 562, 30, 30, 4},  // 836 byte codewords: level 4 again
    };
    for (const auto& c : cases) {
        const std::string text = "21" + std::string(c.digits, '1');
        auto [comp, bits] = encodeChecked(text, LinearGS1128, KindC, c.width);
        ASSERT_EQ(comp.Kind, KindC) << text;
        EXPECT_EQ(comp.Columns, c.columns) << text;
        EXPECT_EQ(comp.Height(), c.rows) << text;
        EXPECT_EQ(comp.Offset, -7);
        // The number of check codewords doubles with each level: 8 at level 2, 64 at level 5.
        const int k = 2 << c.level;
        ASSERT_EQ(comp.Codewords.size(), static_cast<size_t>(c.columns * c.rows)) << text;
        const size_t data = comp.Codewords.size() - static_cast<size_t>(k);
        // The descriptor counts itself and the data but leaves out the checks.
        EXPECT_EQ(comp.Codewords[0], static_cast<int>(data)) << text;  // the length descriptor
        EXPECT_EQ(comp.Codewords[1], 920);
        // Skips the descriptor and 920, so that the span starts at the latch.
        EXPECT_EQ(byteCompacted(V(comp.Codewords.begin() + 2, comp.Codewords.begin() + static_cast<long>(data))),
                  bytesOf(bits))
            << text;
        EXPECT_TRUE(tu::validChecks(comp.Codewords, k)) << text;
        // Start pattern, two row indicators and data columns take 17 modules each and the stop
        // pattern 18. One column therefore gives 17 x 5 + 1 = 86.
        EXPECT_EQ(comp.Width(), 17 * (c.columns + 4) + 1);
        const auto read = tu::readPdfRows(comp.Rows, c.columns);
        EXPECT_EQ(read.fault, "") << text;
        EXPECT_EQ(read.codewords, comp.Codewords) << text;
        for (int r = 0; r < c.rows; ++r) {
            // Row indicators spread the row count, column count and level over the rows, so a
            // wrong shape shows up here even if the codewords are right.
            const auto [l, rt] = tu::rowIndicators(r, c.rows, c.columns, c.level);
            EXPECT_EQ(read.left.at(static_cast<size_t>(r)), l) << text << " row " << r;
            EXPECT_EQ(read.right.at(static_cast<size_t>(r)), rt) << text << " row " << r;
            // Clusters start at 0 in row 0, whereas the start in a CC-A or CC-B symbol depends on
            // its size.
            EXPECT_EQ(read.cluster.at(static_cast<size_t>(r)), r % 3);
        }
    }
}

// Checks the horizontal offset as a function of linear kind, component kind and both widths. For
// DataBar Limited the offset is 1 with a width of 72 and -9 with 82, so offset plus width stays
// 73. EAN-8 behaves the same way with 68.
TEST(Components, Offsets) {
    struct Case {
        Linear linear;
        int kind;
        // w is the width of the linear symbol, c that of the component, both in modules.
        int64_t w, c, want;
    };
    const Case cases[] = {
        {LinearDataBar, KindA, 96, 99, -4},        {LinearDataBar, KindB, 96, 99, -4},
        {LinearDataBarStacked, KindA, 50, 55, 1},  {LinearDataBarLimited, KindA, 79, 72, 1},
        {LinearDataBarLimited, KindB, 79, 82, -9}, {LinearDataBarExpanded, KindB, 200, 99, 2},
        {LinearUPCA, KindA, 95, 99, -3},           {LinearEAN13, KindB, 95, 99, -3},
        {LinearUPCE, KindA, 51, 55, -3},           {LinearEAN8, KindA, 67, 72, -4},
        {LinearEAN8, KindB, 67, 82, -14},          {LinearGS1128, KindC, 200, 120, -7},
        {LinearGS1128, KindA, 101, 99, 1},    // 9 characters: p = 0
        {LinearGS1128, KindA, 123, 99, 10},   // 11: p = 1
        {LinearGS1128, KindB, 145, 99, 21},   // 13: p = 2
        {LinearGS1128, KindA, 90, 99, -10},   // 8: p = 0 (truncated toward zero)
        {LinearGS1128, KindA, 57, 99, -21},   // 5: p = -2
        {static_cast<Linear>(9), KindA, 100, 99, 0},
    };
    // A linear kind outside the enum yields 0 and not an error.
    for (const auto& c : cases) EXPECT_EQ(offset(c.linear, c.kind, c.w, c.c), c.want) << c.linear << " " << c.w;
}

TEST(Components, KindChoiceAndZPLMode) {
    // 197 bits fill the largest 4-column CC-A; one bit more takes CC-B.
    std::vector<int64_t> asked;
    // Wraps the real capacity function and logs each length it is asked for.
    const auto record = [&](int64_t n) {
        asked.push_back(n);
        return ccaCapacity(4, n);
    };
    const std::string fits = "21" + std::string(54, '1');
    const std::string over = "21" + std::string(50, '1') + "A1";
    ASSERT_TRUE(bitString(fits, record));
    ASSERT_FALSE(bitString(over, record));
    // One request per call, made with the unpadded length. The second gets 0 bits as its answer,
    // which is why that call failed.
    EXPECT_EQ(asked, (std::vector<int64_t>{197, 198}));
    EXPECT_EQ(Encode(fits, LinearGS1128, KindAuto, 100, true)->Kind, KindA);
    EXPECT_EQ(Encode(over, LinearGS1128, KindAuto, 100, true)->Kind, KindB);
    EXPECT_EQ(Encode(over, LinearGS1128, KindB, 100, true)->Kind, KindB);
    // This text would fit CC-A, so the result shows that an explicit KindB is not replaced by a
    // smaller kind.
    EXPECT_EQ(Encode("10A", LinearGS1128, KindB, 100, true)->Kind, KindB);

    // ZPL mode takes bracketed data as characters; without it the brackets are parsed.
    const auto cw = [](std::string_view data, bool zpl) {
        auto c = Encode(data, LinearEAN13, KindA, 95, zpl);
        EXPECT_TRUE(c) << data;
        return c ? c->Codewords : V{};
    };
    EXPECT_EQ(cw("(10)ABC123", false), cw("10ABC123", true));
    EXPECT_NE(cw("(10)ABC123", true), cw("10ABC123", true));
    // bitString does not parse brackets. It takes the text as characters, which is the result ZPL
    // mode has to match.
    auto literal = bitString("(10)ABC123", [](int64_t n) { return ccaCapacity(4, n); });
    ASSERT_TRUE(literal);
    const V literalCW = cw("(10)ABC123", true);
    ASSERT_EQ(literalCW.size(), 12u);  // 4 x 3: 8 data codewords and 4 checks
    EXPECT_EQ(V(literalCW.begin(), literalCW.begin() + 8), packedBits(literal->bits));
    // A leading "]C1" and a leading GS both drop out. The literal is in two pieces because a hex
    // escape would otherwise swallow the hex digits that follow it.
    EXPECT_EQ(cw("]C1\x1d" "10ABC123", true), cw("10ABC123", true));
}

// Compares full messages, since they reach the user. The cases also fix which error wins when
// several kinds are tried or when the width is below the 68 modules CC-C needs.
TEST(Components, Errors) {
    struct Case {
        std::string data;
        Linear linear;
        int kind;
        int64_t width;
        bool zpl;
        std::string message;
    };
    const Case cases[] = {
        {"10A", LinearEAN13, KindC, 95, true, "CC-C requires a GS1-128 linear component"},
        {"10A", LinearDataBarExpanded, KindC, 200, true, "CC-C requires a GS1-128 linear component"},
        {"10A", LinearGS1128, KindC, 67, true, "CC-C needs the GS1-128 linear width (got 67)"},
        {"10A", LinearGS1128, KindC, -5, true, "CC-C needs the GS1-128 linear width (got -5)"},
        {"21" + std::string(50, '1') + "A1", LinearGS1128, KindA, 100, true, "2D component data too long"},
        // CC-A fails for its size, CC-B for the character: only CC-B's error is told.
        {"21" + std::string(60, '1') + "#", LinearGS1128, KindAuto, 100, true, "character '#' not encodable"},
        {"21" + std::string(334, '1') + "A", LinearGS1128, KindAuto, 100, true, "2D component data too long"},
        {"21" + std::string(94, '1') + "A", LinearUPCE, KindB, 51, true, "2D component data too long"},
        {"21" + std::string(3000, '1'), LinearGS1128, KindC, 562, true, "2D component data too long"},
        {"", LinearDataBar, KindAuto, 96, true, "empty 2D component"},
        {"\x1d", LinearDataBar, KindAuto, 96, true, "empty 2D component"},
        {"(1A)X", LinearEAN13, KindAuto, 95, false, "bad AI \"1A\""},
        {"(10)(21)1", LinearEAN13, KindAuto, 95, false, "AI 10 has no data"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.linear, c.kind, c.width, c.zpl);
        // Stops here on an unexpected success, because error() may not be read from a result that
        // holds a value.
        ASSERT_FALSE(got) << c.data;
        EXPECT_EQ(got.error().message(), "barcode: invalid data: composite: " + c.message) << c.data;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
    }
    // In ZPL mode bracketed data is not parsed, so it cannot be a bad AI.
    EXPECT_TRUE(Encode("(1A)X", LinearEAN13, KindAuto, 95, true));
    // An unknown linear kind is reported as Internal and not as InvalidData: the caller is wrong,
    // not the field data.
    auto unknown = Encode("10A", static_cast<Linear>(9), KindAuto, 95, true);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is(ErrKind::Internal));
}

TEST(Components, LinearColumns) {
    // Indexed by the numeric value of Linear, so reordering the enumerators breaks this test.
    const int want[] = {4, 2, 3, 4, 4, 4, 3, 2, 4};
    for (int l = 0; l < 9; ++l) EXPECT_EQ(Columns(static_cast<Linear>(l)), want[l]) << l;
    // 9 is the first value past the last kind and has 0 columns.
    EXPECT_EQ(Columns(static_cast<Linear>(9)), 0);
}

}  // namespace
}  // namespace zpl::barcode::composite

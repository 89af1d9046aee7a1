#include <gtest/gtest.h>

#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace zpl::barcode::raster {
namespace {

TEST(DataBar, SizesAndRowHeights) {
    struct Case {
        int64_t type;
        std::string data;
        int64_t m, sep, segments, w, h;
    };
    const Case cases[] = {
        {1, "0950110153000", 2, 1, 22, 192, 66},
        {1, "0950110153000", 1, 1, 22, 96, 33},
        {1, "0950110153000", 3, 2, 22, 288, 99},  // no separator row to grow
        {2, "0950110153000", 2, 1, 22, 192, 26},
        {3, "0950110153000", 2, 1, 22, 100, 26},
        {3, "0950110153000", 2, 2, 22, 100, 28},
        {4, "0950110153000", 2, 1, 22, 100, 138},
        {4, "0950110153000", 2, 2, 22, 100, 144},
        {5, "0950110153000", 2, 1, 22, 158, 20},
        {6, "[01]98898765432106[3202]012345[15]991231", 2, 1, 22, 400, 68},
        {6, "(01)98898765432106(3202)012345(15)991231", 2, 1, 22, 988, 68},
        {6, "[01]98898765432106[3202]012345[15]991231", 2, 1, 4, 204, 142},
        {6, "[01]98898765432106[3202]012345[15]991231", 2, 2, 4, 204, 148},
        {6, "1", 2, 1, 22, 204, 68},
    };
    for (const auto& c : cases) {
        auto b = DataBar(c.type, c.data, c.m, c.sep, c.segments, true);
        ASSERT_TRUE(b) << c.type << " " << c.data << ": " << b.error().message();
        EXPECT_EQ(b->W, c.w) << c.type << " " << c.data << " m " << c.m << " sep " << c.sep;
        EXPECT_EQ(b->H, c.h) << c.type << " " << c.data << " m " << c.m << " sep " << c.sep;
    }
}

TEST(DataBar, DrawsTheSymbolsModules) {
    auto sym = databar::Encode(3, "2001234567890", false, true, 22);
    ASSERT_TRUE(sym);
    auto b = DataBar(3, "2001234567890", 2, 2, 22, true);
    ASSERT_TRUE(b);
    // Rows 5, 2 (the separator at height 2) and 7 modules high, two dots a module.
    const int64_t rowTop[] = {0, 10, 14};
    for (size_t r = 0; r < 3; ++r)
        for (size_t x = 0; x < 50; ++x) {
            EXPECT_EQ(b->Get(2 * static_cast<int64_t>(x), rowTop[r]), sym->Rows[r][x]) << r << "," << x;
            EXPECT_EQ(b->Get(2 * static_cast<int64_t>(x) + 1, rowTop[r] + 1), sym->Rows[r][x]) << r << "," << x;
        }
}

TEST(DataBar, ErrorsPassThrough) {
    auto bad = DataBar(5, "2001234567890", 2, 1, 22, true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "databar: DataBar Limited GTIN-14 must start with 0 or 1, got \"2001234567890\": barcode: invalid data");
    // A linked symbol needs its 2-D component, which is not drawn here yet.
    auto linked = DataBar(1, "0950110153000|(10)ABC", 2, 1, 22, true);
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().is(base::ErrKind::Unavailable));
    auto linkedBad = DataBar(1, "12A|(10)ABC", 2, 1, 22, true);
    ASSERT_FALSE(linkedBad);
    EXPECT_TRUE(linkedBad.error().is(base::ErrKind::InvalidData));
}

TEST(Assemble, StacksComponentSeparatorsAndLinearPart) {
    auto linear = bitmap::New(10, 4);
    linear.FillRect(0, 0, 2, 4, true);
    barcode::Matrix comp{{{true, false, true}}, {2}};
    const std::vector<std::vector<bool>> seps{{false, true, false, false, true}};

    // Quiet zone 3 modules, component 1 module right of the linear part, magnification 2.
    auto b = assemble(seps, 0, linear, 3, 2, comp, 1);
    EXPECT_EQ(b.W, 16);  // max(10 + 2*3, 6 + 2*(1+3))
    EXPECT_EQ(b.H, 4 + 2 + 4);
    EXPECT_TRUE(b.Get(8, 0));  // component module 0 at x = 2*(1+3)
    EXPECT_FALSE(b.Get(10, 0));
    EXPECT_TRUE(b.Get(12, 3));
    EXPECT_TRUE(b.Get(8, 4));  // separator module 1 at x = 2*(0+1+3)
    EXPECT_FALSE(b.Get(6, 4));
    EXPECT_TRUE(b.Get(14, 5));  // separator module 4
    EXPECT_TRUE(b.Get(6, 6));   // the linear part's first bar at x = 2*3
    EXPECT_FALSE(b.Get(8, 6));

    // A component that starts left of the linear part pushes it right: always one module of margin.
    auto left = assemble(seps, -1, linear, 0, 1, comp, -2);
    EXPECT_EQ(left.W, 13);  // q = 3: max(10 + 3, 3 + 1)
    EXPECT_TRUE(left.Get(1, 0));
    EXPECT_FALSE(left.Get(0, 0));
    EXPECT_TRUE(left.Get(3, 2));  // separator module 1, shifted one module left
    EXPECT_TRUE(left.Get(3, 3));  // the linear part at x = 3
    EXPECT_FALSE(left.Get(2, 3));
}

}  // namespace
}  // namespace zpl::barcode::raster

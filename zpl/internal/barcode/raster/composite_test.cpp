#include <gtest/gtest.h>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/upcean/upcean.h"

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
    // A linked symbol's linear part is encoded first, then its 2-D component.
    auto linkedBad = DataBar(1, "12A|(10)ABC", 2, 1, 22, true);
    ASSERT_FALSE(linkedBad);
    EXPECT_EQ(linkedBad.error().message(), "databar: GTIN \"12A\" is not numeric: barcode: invalid data");
    auto badComponent = DataBar(1, "0950110153000|10A#", 2, 1, 22, true);
    ASSERT_FALSE(badComponent);
    EXPECT_EQ(badComponent.error().message(), "barcode: invalid data: composite: character '#' not encodable");
    auto empty = DataBar(1, "0950110153000|", 2, 1, 22, true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "barcode: invalid data: composite: empty 2D component");
}

// The component's modules at (x0, y0), m dots a module: how many differ from its rows.
int64_t componentFaults(const bitmap::Bitmap& b, int64_t x0, int64_t y0, int64_t m, const composite::Component& c) {
    int64_t faults = 0, y = y0;
    for (size_t r = 0; r < c.Rows.size(); ++r) {
        const int64_t h = c.RowHeights[r] * m;
        for (size_t x = 0; x < c.Rows[r].size(); ++x)
            for (int64_t dy : {int64_t{0}, h - 1})
                if (b.Get(x0 + static_cast<int64_t>(x) * m + m / 2, y + dy) != c.Rows[r][x]) ++faults;
        y += h;
    }
    return faults;
}

TEST(DataBar, LinkedSymbolsCarryTheirComponent) {
    struct Case {
        int64_t type;
        std::string data;
        int64_t sep;
        composite::Linear linear;
        int64_t w, h, componentX, linearX;  // dots, at magnification 2
    };
    const Case cases[] = {
        // CC-A 4 x 3 starts 4 modules left of the symbol: the symbol moves 5 modules right.
        {1, "0950110153000|10ABC123", 1, composite::LinearDataBar, 202, 12 + 2 + 66, 2, 10},
        {2, "0950110153000|10ABC123", 1, composite::LinearDataBar, 202, 12 + 2 + 26, 2, 10},
        // CC-A 2 x 5, one module right; the separator height does not touch the composite separator.
        {3, "0950110153000|10ABC123", 1, composite::LinearDataBarStacked, 112, 20 + 2 + 26, 2, 0},
        {3, "0950110153000|10ABC123", 2, composite::LinearDataBarStacked, 112, 20 + 2 + 28, 2, 0},
        {5, "0950110153000|10ABC123", 1, composite::LinearDataBarLimited, 158, 16 + 2 + 20, 2, 0},
        // CC-A 4 x 3 two modules right of Expanded.
        {6, "[01]98898765432106|10ABC123", 1, composite::LinearDataBarExpanded, 268, 12 + 2 + 68, 4, 0},
    };
    for (const auto& c : cases) {
        auto b = DataBar(c.type, c.data, 2, c.sep, 22, true);
        ASSERT_TRUE(b) << c.type << ": " << b.error().message();
        const auto split = databar::SplitComposite(c.data);
        auto sym = databar::Encode(c.type, split.linear, true, true, 22);
        ASSERT_TRUE(sym);
        auto comp = composite::Encode(split.component, c.linear, composite::KindAuto, sym->Width(), true);
        ASSERT_TRUE(comp);
        EXPECT_EQ(comp->Kind, composite::KindA);
        EXPECT_EQ(b->W, c.w) << c.type;
        EXPECT_EQ(b->H, c.h) << c.type << " sep " << c.sep;
        EXPECT_EQ(componentFaults(*b, c.componentX, 0, 2, *comp), 0) << c.type;
        // Under the component, the composite separator, one module high, then the symbol.
        const int64_t y = comp->Height() * 4;
        int64_t faults = 0;
        for (size_t x = 0; x < sym->CompositeSeparator.size(); ++x) {
            const int64_t px = c.linearX + 2 * static_cast<int64_t>(x);
            faults += b->Get(px, y) != sym->CompositeSeparator[x];
            faults += b->Get(px + 1, y + 1) != sym->CompositeSeparator[x];
            faults += b->Get(px, y + 2) != sym->Rows[0][x];
        }
        EXPECT_EQ(faults, 0) << c.type;
    }
}

TEST(Composite, SizesAndPlacement) {
    struct Case {
        int64_t kind;
        std::string data;
        int64_t sepRows;
        int64_t w, h;                   // dots at magnification 2, GS1-128 bars 50 dots
        int componentKind;
        int64_t componentX, linearX;
    };
    const Case cases[] = {
        // EAN-13 with CC-A 4 x 3: 3 modules left of the carrier, which keeps its 7 quiet modules.
        {9, "123456789012|10ABC123", 1, 206, 12 + 12 + 148, composite::KindA, 8, 14},
        {7, "03600029145|10ABC123", 1, 206, 12 + 12 + 148, composite::KindA, 8, 14},
        {8, "04210000526|10ABC123", 1, 118, 20 + 12 + 148, composite::KindA, 8, 14},   // CC-A 2 x 5
        {10, "1234567|10ABC123", 1, 150, 16 + 12 + 120, composite::KindA, 6, 14},      // CC-A 3 x 4
        // EAN-8 with CC-B 3 x 6: 14 modules left, so the carrier moves to 15 modules.
        {10, "1234567|21" + std::string(44, '1') + "A", 1, 166, 60 + 12 + 120, composite::KindB, 2, 30},
        // GS1-128 of 13 symbol characters: CC-A ends 2 characters and 3 modules before the end.
        {11, "0109501101530003|10ABC123", 1, 310, 12 + 2 + 50, composite::KindA, 62, 20},
        {11, "0109501101530003|10ABC123", 2, 310, 12 + 4 + 50, composite::KindA, 62, 20},
        // CC-C 5 x 4 with 3-module rows, 7 modules left of the carrier.
        {12, "0109501101530003|10ABC123", 1, 314, 24 + 2 + 50, composite::KindC, 6, 20},
        // The narrowest GS1-128 with a linkage character, 68 modules: CC-C of one column.
        {12, "1|10A", 1, 178, 78 + 2 + 50, composite::KindC, 6, 20},
    };
    CompositeOptions o;
    o.Magnification = 2;
    o.BarHeight = 50;
    o.UPCHeight = 148;
    o.EAN8Height = 120;
    for (const auto& c : cases) {
        o.SeparatorRows = c.sepRows;
        auto b = Composite(c.kind, c.data, o);
        ASSERT_TRUE(b) << c.kind << " " << c.data << ": " << b.error().message();
        EXPECT_EQ(b->W, c.w) << c.kind << " " << c.data;
        EXPECT_EQ(b->H, c.h) << c.kind << " " << c.data;
        const auto split = databar::SplitComposite(c.data);
        const bool gs1 = c.kind >= 11;
        auto lin = c.kind == 7    ? upcean::EncodeUPCA(split.linear, true)
                   : c.kind == 8  ? upcean::EncodeUPCE(split.linear, true)
                   : c.kind == 9  ? upcean::EncodeEAN13(split.linear)
                   : c.kind == 10 ? upcean::EncodeEAN8(split.linear)
                                  : code128::EncodeComposite(split.linear, c.kind == 12 ? 2 : 1);
        ASSERT_TRUE(lin);
        const int64_t w = lin->Width(2);
        const composite::Linear linear = c.kind == 7    ? composite::LinearUPCA
                                         : c.kind == 8  ? composite::LinearUPCE
                                         : c.kind == 9  ? composite::LinearEAN13
                                         : c.kind == 10 ? composite::LinearEAN8
                                                        : composite::LinearGS1128;
        auto comp = composite::Encode(split.component, linear, c.kind == 12 ? composite::KindC : composite::KindAuto,
                                      w, true);
        ASSERT_TRUE(comp);
        EXPECT_EQ(comp->Kind, c.componentKind) << c.kind;
        EXPECT_EQ(componentFaults(*b, c.componentX, 0, 2, *comp), 0) << c.kind << " " << c.data;

        // The carrier's bars, each element read in its middle at the top and bottom of the bars.
        const int64_t top = b->H - (gs1 ? 50 : c.kind == 10 ? 120 : 148);
        std::vector<bool> bars;
        for (size_t i = 0; i < lin->Elements.size(); ++i) bars.insert(bars.end(), lin->Elements[i], i % 2 == 0);
        int64_t faults = 0;
        for (size_t x = 0; x < bars.size(); ++x) {
            const int64_t px = c.linearX + 2 * static_cast<int64_t>(x) + 1;
            faults += (b->Get(px, top) != bars[x]) + (b->Get(px, b->H - 1) != bars[x]);
        }
        EXPECT_EQ(faults, 0) << c.kind << " " << c.data;
        // The separator rows just above: the complement of the GS1-128 bars; for UPC/EAN the
        // carrier's end modules (rows 1, 2, 5, 6) and the modules just outside (rows 3, 4).
        const int64_t rows = gs1 ? c.sepRows : 6;
        ASSERT_EQ(top - rows * 2, comp->Height() * comp->RowHeights[0] * 2) << c.kind;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t y = top - 2 * (rows - r) + 1;
            for (int64_t x = -1; x <= w; ++x) {
                bool want;
                if (gs1)
                    want = x >= 0 && x < w && !bars[static_cast<size_t>(x)];
                else if (r == 2 || r == 3)
                    want = x == -1 || x == w;
                else
                    want = x == 0 || x == w - 1;
                faults += b->Get(c.linearX + 2 * x + 1, y) != want;
            }
        }
        EXPECT_EQ(faults, 0) << c.kind << " " << c.data << " separators";
    }
}

TEST(Composite, WithoutComponent) {
    CompositeOptions o;
    o.Magnification = 2;
    o.BarHeight = 100;
    o.UPCHeight = 148;
    o.EAN8Height = 120;
    // The bars alone, the quiet zone on the left only; an empty 2-D part is no component.
    for (const std::string data : {"123456789012", "123456789012|"}) {
        auto b = Composite(9, data, o);
        ASSERT_TRUE(b) << data;
        EXPECT_EQ(b->W, 14 + 190);
        EXPECT_EQ(b->H, 148);
        for (int64_t x = 0; x < 14; ++x) EXPECT_FALSE(b->Get(x, 0)) << x;
        EXPECT_TRUE(b->Get(14, 0));
    }
    auto ean8 = Composite(10, "1234567", o);
    ASSERT_TRUE(ean8);
    EXPECT_EQ(ean8->W, 14 + 134);
    EXPECT_EQ(ean8->H, 120);
    // GS1-128 without a component has no linkage character: the same bars as plain.
    auto plain = Composite(11, "0109501101530003", o), emptyCC = Composite(11, "0109501101530003|", o),
         cc = Composite(12, "0109501101530003|", o);
    ASSERT_TRUE(plain && emptyCC && cc);
    EXPECT_EQ(plain->W, 20 + 2 * (11 * 11 + 13));  // start, FNC1, 8 pairs, check, stop
    EXPECT_EQ(plain->H, 100);
    EXPECT_EQ(*plain, *emptyCC);
    EXPECT_EQ(*plain, *cc);
    o.QuietZone = false;
    auto bare = Composite(11, "0109501101530003", o);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->W, plain->W - 20);
    // Without the quiet zone the component still keeps one module of margin.
    auto tight = Composite(9, "123456789012|10ABC123", o);
    ASSERT_TRUE(tight);
    EXPECT_EQ(tight->W, 2 + 198);  // component at 1 module, carrier at 4
    EXPECT_FALSE(tight->Get(0, 0));
    // Any other kind is GS1-128 with CC-A or CC-B.
    o.QuietZone = true;
    auto other = Composite(42, "0109501101530003|10A", o), eleven = Composite(11, "0109501101530003|10A", o);
    ASSERT_TRUE(other && eleven);
    EXPECT_EQ(*other, *eleven);
}

TEST(Composite, ErrorsPassThrough) {
    struct Case {
        int64_t kind;
        std::string data, message;
    };
    const Case cases[] = {
        {7, "12A|10A", "barcode: invalid data: upca: character 'A' not encodable"},
        {8, "21234500007|10A", "barcode: invalid data: upce: number system 2 not supported"},
        {9, "12A", "barcode: invalid data: ean13: character 'A' not encodable"},
        {10, "x|10A", "barcode: invalid data: ean8: character 'x' not encodable"},
        {11, "", "barcode: invalid data: code128: no encodable data in \"\""},
        {9, "123456789012|10A#", "barcode: invalid data: composite: character '#' not encodable"},
        {9, "123456789012|\x1d", "barcode: invalid data: composite: empty 2D component"},
        {8, "04210000526|21" + std::string(100, '1'), "barcode: invalid data: composite: 2D component data too long"},
    };
    for (const auto& c : cases) {
        auto b = Composite(c.kind, c.data, CompositeOptions{});
        ASSERT_FALSE(b) << c.kind << " " << c.data;
        EXPECT_EQ(b.error().message(), c.message) << c.kind << " " << c.data;
    }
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

    // A linear part or component too large to draw leaves nothing of the symbol.
    EXPECT_TRUE(assemble(seps, 0, bitmap::Bitmap{}, 3, 2, comp, 1).Empty());
    barcode::Matrix wide{{std::vector<bool>(70000, true)}, {1000}};
    EXPECT_TRUE(assemble(seps, 0, linear, 3, 1, wide, 1).Empty());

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

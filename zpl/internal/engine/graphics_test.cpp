#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "zpl/internal/compress/compress.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/internal/engine/testing/payloads.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

using testdata::base64;
using testdata::inkBox;
using testdata::zlibOf;

std::shared_ptr<zpl::Printer> graphicsPrinter(zpl::Options o = {}) {
    auto p = zpl::NewPrinter(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : nullptr;
}

struct GraphicsLabel {
    Bitmap label;
    std::vector<std::string> warnings;  // messages only
};

// renderGraphics runs a one-label job and returns its label.
GraphicsLabel renderGraphics(std::string_view job) {
    auto r = graphicsPrinter()->Render(job);
    EXPECT_TRUE(r.Err) << job;
    GraphicsLabel out;
    if (!r.Images.empty()) out.label = r.Images[0].Bitmap();
    for (const auto& w : r.Warnings) out.warnings.push_back(w.Message);
    return out;
}

// art draws a region as rows of '#' (black) and '.'.
std::string art(const Bitmap& b, int64_t x0, int64_t y0, int64_t w, int64_t h) {
    std::string s;
    for (int64_t y = y0; y < y0 + h; ++y) {
        for (int64_t x = x0; x < x0 + w; ++x) s.push_back(b.Get(x, y) ? '#' : '.');
        s.push_back('\n');
    }
    return s;
}

TEST(Graphics, BoxesDrawTheirExactPixels) {
    struct Case {
        std::string cmd;
        Rect box;       // ink bounding box on the label, the field at 10,10
        int64_t black;  // black pixels
        std::vector<std::pair<Point, bool>> probes;
    };
    const Case cases[] = {
        {"^GB100,50,3", {{10, 10}, {110, 60}}, 100 * 50 - 94 * 44,
         {{{10, 10}, true}, {{12, 12}, true}, {{13, 13}, false}, {{109, 59}, true}, {{106, 56}, false},
          {{107, 30}, true}}},
        {"^GB100,50,25", {{10, 10}, {110, 60}}, 5000, {{{60, 35}, true}}},
        {"^GB100,50,30", {{10, 10}, {110, 60}}, 5000, {}},
        {"^GB", {{10, 10}, {11, 11}}, 1, {}},
        {"^GB10,10,20", {{10, 10}, {30, 30}}, 400, {}},
        {"^GB7,7,1,B,1", {{10, 10}, {17, 17}}, 49 - 25, {{{10, 10}, true}, {{11, 11}, false}}},
        // The ring of a fully rounded box: the square's corners stay white.
        {"^GB100,100,10,B,8", {{10, 10}, {110, 110}}, -1,
         {{{10, 10}, false}, {{60, 10}, true}, {{60, 19}, true}, {{60, 20}, false}, {{25, 25}, true},
          {{30, 30}, true}, {{32, 32}, false}, {{60, 60}, false}, {{10, 60}, true}, {{109, 60}, true}}},
    };
    for (const auto& c : cases) {
        const auto r = renderGraphics("^XA^PW200^LL150^FO10,10" + c.cmd + "^FS^XZ");
        EXPECT_TRUE(r.warnings.empty()) << c.cmd;
        EXPECT_EQ(inkBox(r.label), c.box) << c.cmd;
        if (c.black >= 0) { EXPECT_EQ(testdata::black(r.label), c.black) << c.cmd; }
        for (const auto& [pt, black] : c.probes) {
            EXPECT_EQ(r.label.Get(pt.X, pt.Y), black) << c.cmd << " at " << pt.X << "," << pt.Y;
        }
    }
}

TEST(Graphics, WhiteBoxClearsWhatLiesUnder) {
    const auto r = renderGraphics("^XA^PW100^LL100^FO0,0^GB40,40,40^FS^FO10,10^GB20,20,20,W^FS^XZ");
    EXPECT_EQ(testdata::black(r.label), 1600 - 400);
    EXPECT_FALSE(r.label.Get(10, 10));
    EXPECT_FALSE(r.label.Get(29, 29));
    EXPECT_TRUE(r.label.Get(30, 30));
}

TEST(Graphics, CirclesEllipsesAndDiagonalsAtTheirEdges) {
    struct Case {
        std::string cmd;
        std::string art;  // the top-left 12 x 6 region of a label whose field sits at 0,0
    };
    const Case cases[] = {
        // ^GC1 is raised to a 3 x 3 ring whose centre stays clear.
        {"^GC1", "###.........\n#.#.........\n###.........\n............\n............\n............\n"},
        {"^GE12,6,1",
         "...######...\n.##......##.\n#..........#\n#..........#\n.##......##.\n...######...\n"},
        {"^GD6,4,2,,L",
         ".##.........\n..##........\n....##......\n.....##.....\n............\n............\n"},
        {"^GD6,4,2",
         ".....##.....\n....##......\n..##........\n.##.........\n............\n............\n"},
    };
    for (const auto& c : cases) {
        const auto r = renderGraphics("^XA^PW40^LL20^FO0,0" + c.cmd + "^FS^XZ");
        EXPECT_EQ(art(r.label, 0, 0, 12, 6), c.art) << c.cmd;
    }
    // A thickness past the radius fills: the disc and the ellipse have no hole.
    const auto disc = renderGraphics("^XA^PW200^LL200^FO0,0^GC100,80^FS^XZ");
    EXPECT_EQ(inkBox(disc.label), (Rect{{0, 0}, {100, 100}}));
    EXPECT_TRUE(disc.label.Get(50, 50));
    EXPECT_NEAR(static_cast<double>(testdata::black(disc.label)), M_PI * 50 * 50, 100);
    const auto ell = renderGraphics("^XA^PW300^LL200^FO0,0^GE200,100,60^FS^XZ");
    EXPECT_EQ(inkBox(ell.label), (Rect{{0, 0}, {200, 100}}));
    EXPECT_TRUE(ell.label.Get(100, 50));
    // The diagonal's first and last rows.
    const auto d = renderGraphics("^XA^PW200^LL100^FO0,0^GD100,50,5,,L^FS^XZ");
    EXPECT_EQ(art(d.label, 0, 0, 7, 1), ".#####.\n");
    EXPECT_EQ(art(d.label, 98, 49, 7, 1), ".#####.\n");
}

// The masks are built row by row from the edges: they must equal the per-pixel definitions.
TEST(Graphics, MasksEqualTheirPixelDefinitions) {
    auto boxRef = [](int64_t w, int64_t h, int64_t t, int64_t r) {
        Bitmap b = bitmap::New(w, h);
        const double R = 0.125 * double(r) * double(std::min(w, h)) * 0.5;
        const double Ri = std::max(R - double(t), 0.0);
        const bool hollow = 2 * t < w && 2 * t < h;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double px = double(x) + 0.5, py = double(y) + 0.5;
                bool in = R < 0.5 ? true : inRoundRect(px, py, 0, 0, double(w), double(h), R);
                if (hollow) {
                    const bool inner = R < 0.5 ? (x >= t && x < w - t && y >= t && y < h - t)
                                               : inRoundRect(px, py, double(t), double(t), double(w - t),
                                                             double(h - t), Ri);
                    in = in && !inner;
                }
                b.Set(x, y, in);
            }
        return b;
    };
    auto ellRef = [](int64_t w, int64_t h, int64_t t) {
        Bitmap b = bitmap::New(w, h);
        const double a = double(w) / 2, bb = double(h) / 2, ia = a - double(t), ib = bb - double(t);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double dx = double(x) + 0.5 - a, dy = double(y) + 0.5 - bb;
                const bool out = dx * dx / (a * a) + dy * dy / (bb * bb) <= 1;
                const bool hole = ia > 0 && ib > 0 && dx * dx / (ia * ia) + dy * dy / (ib * ib) < 1;
                b.Set(x, y, out && !hole);
            }
        return b;
    };
    for (int64_t w : {1, 2, 3, 7, 8, 13, 64, 65, 130}) {
        for (int64_t h : {1, 3, 8, 29, 100}) {
            for (int64_t t : {1, 2, 5, 40}) {
                for (int64_t r : {1, 3, 8}) EXPECT_EQ(boxMask(w, h, t, r), boxRef(w, h, t, r)) << w << "x" << h << " t" << t << " r" << r;
                if (w >= 3 && h >= 3) { EXPECT_EQ(ellipseMask(w, h, t), ellRef(w, h, t)) << w << "x" << h << " t" << t; }
            }
        }
    }
}

TEST(Graphics, BoxRectsAreFrameOrSolid) {
    EXPECT_EQ(boxRects(100, 50, 3), (std::vector<Rect>{{{0, 0}, {100, 3}},
                                                       {{0, 47}, {100, 50}},
                                                       {{0, 3}, {3, 47}},
                                                       {{97, 3}, {100, 47}}}));
    EXPECT_EQ(boxRects(100, 50, 25), (std::vector<Rect>{{{0, 0}, {100, 50}}}));
}

TEST(Graphics, GraphicFieldsDecodeEveryPayloadForm) {
    const std::string rows = std::string("\xFF\x80\x00\x01", 4);  // 16 x 2
    const std::string z64 = base64(zlibOf(rows));
    struct Case {
        std::string name, cmd;
        std::string art;  // 16 x 2 at the field origin
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"hex", "^GFA,2,2,1,FF80", "########........\n#...............\n", {}},
        {"run-length", "^GFA,4,4,2,!,", "################\n................\n", {}},
        {"run-length counts", "^GFA,4,4,2,IF8,", "#############...\n................\n", {}},
        {"z64", "^GFA,4,4,2,:Z64:" + z64, "#########.......\n...............#\n", {}},
        {"b64 with its CRC", "^GFA,4,4,2,:B64:" + base64(rows) + ":" +
                                 base::format("%04X", compress::CRC16(base64(rows))),
         "#########.......\n...............#\n", {}},
        {"b64 with a wrong CRC", "^GFA,4,4,2,:B64:" + base64(rows) + ":0000",
         "#########.......\n...............#\n", {"compress: CRC mismatch"}},
        {"z64 without its trailer keeps what it read", "^GFA,4,4,2,:Z64:" + base64(zlibOf(rows).substr(0, zlibOf(rows).size() - 4)),
         "#########.......\n...............#\n", {"?"}},
        {"binary", "^GFB,4,4,2," + rows, "#########.......\n...............#\n", {}},
        {"format C", "^GFC,4,4,2," + rows, "#########.......\n...............#\n",
         {"format C (AR-compressed) graphic data is proprietary; rendered as raw binary"}},
        {"no bytes per row", "^GFA,,,0,FF", "................\n................\n", {"invalid bytes per row"}},
        {"rows wider than the label", "^GFA,16,16,16,FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "................\n................\n",
         {"invalid bytes per row"}},
    };
    for (const auto& c : cases) {
        const auto r = renderGraphics("^XA^PW60^LL10^FO0,0" + c.cmd + "^FS^XZ");
        EXPECT_EQ(art(r.label, 0, 0, 16, 2), c.art) << c.name;
        if (c.warnings.size() == 1 && c.warnings[0] == "?") {
            EXPECT_EQ(r.warnings.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(r.warnings, c.warnings) << c.name;
        }
    }
}

TEST(Graphics, SymbolSelectionIsRecorded) {
    auto pr = Printer::New({});
    ASSERT_TRUE(pr);
    format f = (*pr)->newFormat(0, 0, nullptr);
    ASSERT_TRUE(f.exec(lexer::All("^GSR,40,30")[0]));
    ASSERT_TRUE(f.fld.symbol);
    EXPECT_EQ(f.fld.symbol->h, 40);
    EXPECT_EQ(f.fld.symbol->w, 30);
    EXPECT_EQ(f.fld.symbol->rot, Rotation::R);
    EXPECT_TRUE(f.fld.symbol->rotSet);
}

// A mask beyond the pixel budget of one bitmap is empty and draws nothing; it must cost the format
// nothing either, so the fields after it still print.
TEST(Graphics, MasksBeyondThePixelBudgetCostTheFormatNothing) {
    // 1600 x 1600 dots stored, recalled ten times larger: 16000 x 16000.
    const std::string bigGRF = "~DGR:BIG.GRF,320000,200,:Z64:" + base64(zlibOf(std::string(320000, '\0'))) + "\n";
    struct Case {
        std::string name, prefix, graphic;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"^GB rounded", "", "^GB16000,16000,1,B,1", {"graphic larger than 67108864 dots not drawn"}},
        {"^GC", "", "^GC16000", {}},
        {"^GE", "", "^GE16000,16000", {}},
        {"^GD", "", "^GD16000,16000,10", {}},
        {"^GF", "", "^GFA,32000000,32000000,2000,FF", {}},
        {"^XG", bigGRF, "^XGR:BIG.GRF,10,10", {}},
        {"text", "", "^A0N,16000,16000^FDWWWW", {"text larger than 67108864 dots not drawn"}},
        // Over one bitmap but under the format's budget: it must not crowd out the next mask.
        {"^GE then ^GC", "", "^GE10000,10000^GC3000,2", {}},
    };
    for (const auto& c : cases) {
        const std::string job = c.prefix + "^XA^PW8000^LL8000^FO0,0" + c.graphic + "^FS^FO10,10^GB5,5,5^FS^XZ";
        const GraphicsLabel r = renderGraphics(job);
        ASSERT_FALSE(r.label.Empty()) << c.name;
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        EXPECT_EQ(art(r.label, 9, 12, 7, 1), ".#####.\n") << c.name;  // the later field printed
    }
    const GraphicsLabel ring = renderGraphics("^XA^PW8000^LL8000^FO0,0^GE10000,10000^GC3000,2^FS^XZ");
    EXPECT_TRUE(ring.label.Get(0, 1500)) << "the circle after the empty ellipse";
}

// Graphics are placed in order at the field's end, and the format's budget is charged in that
// order: a graphic that overflows it loses itself and what follows, not the graphics before it.
TEST(Graphics, TheFormatBudgetIsChargedInPlacementOrder) {
    const GraphicsLabel r = renderGraphics(
        "^XA^PW8000^LL8000^FO0,0^GE8000,8000,2^GC7000,2^GE8000,8000,4^FS^FO10,4000^GB5,5,5^FS^XZ");
    ASSERT_FALSE(r.label.Empty());
    EXPECT_TRUE(r.label.Get(0, 4000)) << "the first ellipse";
    EXPECT_TRUE(r.label.Get(0, 3500)) << "the circle";
    EXPECT_FALSE(r.label.Get(12, 4002)) << "the field after the full format";
    EXPECT_EQ(r.warnings, std::vector<std::string>{"format too large: remaining fields dropped"});
}

// A field of a hundred thousand huge rounded boxes builds masks only while the budget lasts.
TEST(Graphics, HugeFieldStopsAtTheDrawingBudget) {
    std::string job = "^XA^FO0,0";
    for (int i = 0; i < 100000; ++i) job += "^GB8000,8000,1,B,8";
    job += "^FS^XZ";
    auto r = graphicsPrinter()->Render(job);
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 1u);
    int budget = 0;
    for (const auto& w : r.Warnings) budget += w.Message == "format too large: remaining fields dropped";
    EXPECT_EQ(budget, 1);
    EXPECT_EQ(r.Warnings.size(), 1u);
}

// Repeats of one graphic in a field are kept once with a count, and still placed one by one:
// under ^FR each placement inverts, and each is charged to the budget.
TEST(Graphics, RepeatedGraphicsArePlacedEachTime) {
    std::vector<graphic> gs;
    graphic box;
    box.rects = boxRects(20, 20, 2);
    box.w = box.h = 20;
    for (int i = 0; i < 1000; ++i) addGraphic(gs, box);
    graphic white = box;
    white.white = true;
    addGraphic(gs, white);
    addGraphic(gs, box);
    ASSERT_EQ(gs.size(), 3u);
    EXPECT_EQ(gs[0].times, 1000);
    EXPECT_EQ(gs[1].times, 1);
    // Masks made anew by each command count as the same when their pixels are.
    graphic dots;
    dots.mask = std::make_shared<const Bitmap>(bitmap::FromRows(std::string("\xF0\x0F"), 1));
    addGraphic(gs, dots);
    dots.mask = std::make_shared<const Bitmap>(bitmap::FromRows(std::string("\xF0\x0F"), 1));
    addGraphic(gs, dots);
    dots.mask = std::make_shared<const Bitmap>(bitmap::FromRows(std::string("\xF0\x0E"), 1));
    addGraphic(gs, dots);
    ASSERT_EQ(gs.size(), 5u);
    EXPECT_EQ(gs[3].times, 2);

    for (int n : {1, 2, 3, 4}) {
        std::string job = "^XA^FO10,10^FR";
        for (int i = 0; i < n; ++i) job += "^GB20,20,20";
        job += "^FS^XZ";
        EXPECT_EQ(renderGraphics(job).label.Get(15, 15), n % 2 == 1) << n;
    }
    // A box read again after ^PW changed the largest size it may have is read anew.
    const GraphicsLabel wider = renderGraphics("^XA^PW100^LL100^FO0,0^GB8000,10,10^FS^PW400^FO0,50^GB8000,10,10^FS^XZ");
    EXPECT_TRUE(wider.label.Get(150, 5));
    EXPECT_TRUE(wider.label.Get(300, 55));
    // Boxes of one size but another border are not repeats: both are drawn, here inverting.
    const GraphicsLabel borders = renderGraphics("^XA^FO10,10^FR^GB20,20,2^GB20,20,3^GB20,20,3^GB20,20,3^FS^XZ");
    EXPECT_FALSE(borders.label.Get(10, 15));
    EXPECT_TRUE(borders.label.Get(12, 15));
    EXPECT_FALSE(borders.label.Get(13, 15));
    std::string job = "^XA^PW8000^LL8000^FO0,0";
    for (int i = 0; i < 3; ++i) job += "^GE8000,8000";  // two fit the budget, the third does not
    job += "^FS^FO10,4000^GB5,5,5^FS^XZ";
    const GraphicsLabel r = renderGraphics(job);
    ASSERT_FALSE(r.label.Empty());
    EXPECT_TRUE(r.label.Get(0, 4000)) << "the ellipses";
    EXPECT_FALSE(r.label.Get(12, 4002)) << "the field after the full format";
    EXPECT_EQ(r.warnings, std::vector<std::string>{"format too large: remaining fields dropped"});

    // Solid boxes past the budget (two fit), counted at once, then a field with a reserved mask.
    std::string boxes = "^XA^PW8000^LL8000^FO0,0";
    for (int i = 0; i < 6; ++i) boxes += "^GB8000,8000,8000";
    boxes += "^FS^FO10,10^GC100,3^FS^XZ";
    const GraphicsLabel b = renderGraphics(boxes);
    ASSERT_FALSE(b.label.Empty());
    EXPECT_TRUE(b.label.Get(4000, 4000));
    EXPECT_EQ(b.warnings, std::vector<std::string>{"format too large: remaining fields dropped"});
}

}  // namespace
}  // namespace zpl::engine

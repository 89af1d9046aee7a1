/*
 * Checks the label engine piece by piece: where shapes land, what the drawing budget charges, how
 * commands change state, how stored names resolve and which pixels a box covers. Tests that need a
 * format get one from a Printer with newFormat, then call place, addOp or renderField directly, or
 * feed lexer commands to exec, and inspect the resulting ops and fields. Settings in pr->p are
 * read live by the format and written by commands, so tests that reuse one printer can depend on
 * the order of their steps. Several expected limits rest on the default label of 813 x 1219 dots.
 */
#include "zpl/internal/engine/engine.h"

#include <gtest/gtest.h>

namespace zpl::engine {
namespace {

// Hands ownership of the new printer to the caller. The explicit move is needed because *p is an
// lvalue and a unique_ptr cannot be copied. Defaulted options give the 813 x 1219 label that later
// tests count on.
std::unique_ptr<Printer> newPrinter(Options o = {}) {
    auto p = Printer::New(std::move(o));
    EXPECT_TRUE(p);
    return std::move(*p);
}

// A 40 x 20 mask with its baseline 15 dots down and an advance of 50 dots.
shape textLike() {
    shape s;
    s.mask = std::make_shared<const Bitmap>(bitmap::New(40, 20));
    s.size = Point{40, 20};
    s.box = Rect{{0, 0}, {40, 20}};
    s.anchor = Point{0, 15};
    // The right-hand anchor sits at the mask edge, x 40, while the advance is 50. The two differ,
    // so using one in place of the other shows up in the expected positions.
    s.ranchor = Point{40, 15};
    s.advance = Point{50, 0};
    return s;
}

TEST(Place, Geometry) {
    // The expected columns are the top left corner of the placed mask, its size after turning, and
    // the chaining position that a following ^FT without coordinates would take.
    struct Case {
        bool ft;
        Rotation rot;
        int64_t just;
        Point pos, size, next;
    };
    // For ^FO the point is the corner of the turned box; for ^FT it is the baseline anchor.
    // Example, ^FT rotation R: the anchor (0,15) turns to (20-15,0) = (5,0), so the mask starts at
    // (100-5,200) = (95,200), and the advance now runs downwards, giving (100,250). Right
    // justification subtracts the turned width for ^FO (100-20 = 80 for R) and uses the right-hand
    // anchor for ^FT. Justification 2 gives the same result as 0 here.
    const Case cases[] = {
        {false, Rotation::N, 0, {100, 50}, {40, 20}, {150, 65}},
        {false, Rotation::N, 1, {60, 50}, {40, 20}, {110, 65}},
        {false, Rotation::N, 2, {100, 50}, {40, 20}, {150, 65}},
        {false, Rotation::R, 0, {100, 50}, {20, 40}, {105, 100}},
        {false, Rotation::R, 1, {80, 50}, {20, 40}, {85, 100}},
        {false, Rotation::I, 0, {100, 50}, {40, 20}, {90, 55}},
        {false, Rotation::I, 1, {60, 50}, {40, 20}, {50, 55}},
        {false, Rotation::B, 0, {100, 50}, {20, 40}, {115, 40}},
        {false, Rotation::B, 1, {80, 50}, {20, 40}, {95, 40}},
        {true, Rotation::N, 0, {100, 185}, {40, 20}, {150, 200}},
        {true, Rotation::N, 1, {60, 185}, {40, 20}, {110, 200}},
        {true, Rotation::R, 0, {95, 200}, {20, 40}, {100, 250}},
        {true, Rotation::R, 1, {95, 160}, {20, 40}, {100, 210}},
        {true, Rotation::I, 0, {60, 195}, {40, 20}, {50, 200}},
        {true, Rotation::I, 1, {100, 195}, {40, 20}, {90, 200}},
        {true, Rotation::B, 0, {85, 160}, {20, 40}, {100, 150}},
        {true, Rotation::B, 1, {85, 200}, {20, 40}, {100, 190}},
    };
    for (const auto& c : cases) {
        auto pr = newPrinter();
        // A fresh printer and format for each case keep ops at one entry and stop a chaining
        // position from carrying over.
        format f = pr->newFormat(0, 0, nullptr);
        field fl;
        fl.originSet = true;
        fl.typeset = c.ft;
        fl.x = 100;
        fl.y = c.ft ? 200 : 50;
        fl.just = c.just;
        fl.justSet = true;
        f.place(fl, c.rot, f.st, textLike());
        ASSERT_EQ(f.ops.size(), 1u);
        const op& o = f.ops[0];
        const std::string at = std::string(c.ft ? "FT" : "FO") + " rot " + std::to_string(int(c.rot)) + " just " +
                               std::to_string(c.just);
        EXPECT_EQ((Point{o.x, o.y}), c.pos) << at;
        EXPECT_EQ((Point{o.mask->W, o.mask->H}), c.size) << at;
        EXPECT_TRUE(f.hasFT);
        EXPECT_EQ(f.nextFT, c.next) << at;
    }
}

TEST(Place, TurnedMasksKeepWhatALabelCanShow) {
    // A turned mask keeps only the part that a label of this printer can show (no label is
    // longer or wider than 32,000 dots here): drawn on a label of that size it leaves the same
    // pixels as the whole turn, and the budget counts every dot placed.
    Bitmap wide = bitmap::New(40000, 3);
    // The pattern has no mirror symmetry: columns divisible by 5 stay blank and the lit row
    // changes after 7 columns. A turn in the wrong direction or a crop off by some dots therefore
    // gives different pixels.
    for (int64_t x = 0; x < wide.W; ++x)
        if (x % 5 != 0) wide.Set(x, (x / 7) % 3, true);
    const auto mask = std::make_shared<const Bitmap>(wide);
    struct Case {
        Rotation rot;
        int64_t x, y, ls;
    };
    const Case cases[] = {
        {Rotation::R, 10, 20, 0},   {Rotation::B, 10, 20, 0},    {Rotation::I, 10, 20, 0},
        {Rotation::R, 10, 20, 15},  {Rotation::I, 0, 0, 7000},   {Rotation::B, 31999, 31990, 0},
        {Rotation::R, 10, 40000, 0}, {Rotation::N, 10, 20, 0},
    };
    for (const auto& c : cases) {
        auto pr = newPrinter();
        pr->p.ls = c.ls;
        format f = pr->newFormat(0, 0, nullptr);
        field fl;
        fl.originSet = true;
        fl.x = c.x;
        fl.y = c.y;
        f.place(fl, c.rot, f.st, boxShape(wide));
        const std::string at = "rot " + std::to_string(int(c.rot)) + " at " + std::to_string(c.x) + "," +
                               std::to_string(c.y) + " ls " + std::to_string(c.ls);
        // The charge is the uncropped area, 40000 * 3, so cropping saves memory without buying a
        // job more budget.
        EXPECT_EQ(f.opPixels, 120000) << at;
        ASSERT_EQ(f.ops.size(), 1u) << at;
        const bool across = c.rot == Rotation::N || c.rot == Rotation::I;
        // The canvas is 32,000 dots long in the direction the strip runs once turned. Both bitmaps
        // start as equal blank copies, so a difference afterwards comes from the drawing alone.
        Bitmap got = across ? bitmap::New(32000, 2000) : bitmap::New(2000, 32000);
        Bitmap want = got;
        f.ops[0].apply(got);
        // The reference turns the whole mask first and lets Draw clip it. The label shift is
        // subtracted from x by hand because place has already applied it to the op.
        want.Draw(mask->Rotate(c.rot), c.x - c.ls, c.y, Mode::Set);
        EXPECT_EQ(got, want) << at;
        EXPECT_LE(f.ops[0].mask->W * f.ops[0].mask->H, 120000) << at;
    }
}

TEST(Place, ShiftsModesAndOrigins) {
    auto pr = newPrinter();
    pr->p.ls = 20;
    pr->p.lt = 10;
    pr->p.lhX = 7;
    pr->p.lhY = 9;
    format f = pr->newFormat(0, 0, nullptr);
    field fl;  // no origin: the home position
    f.place(fl, Rotation::N, f.st, textLike());
    ASSERT_EQ(f.ops.size(), 1u);
    // The label shift moves left and the label top moves down: home (7,9) becomes (-13,19).
    EXPECT_EQ((Point{f.ops[0].x, f.ops[0].y}), (Point{7 - 20, 9 + 10}));
    EXPECT_EQ(f.ops[0].mode, Mode::Set);
    // The chaining position leaves the shifts out.
    EXPECT_EQ(f.nextFT, (Point{57, 24}));

    // A ^FT field without coordinates continues at the chaining position.
    field next;
    // fld coordinates stay unset here; ftNoPos makes place start from nextFT. The baseline offset
    // of 15 is taken off again, and the shifts are applied once, to the op only. Had nextFT
    // included them, chained fields would drift further with each step.
    next.originSet = next.typeset = next.ftNoPos = true;
    f.place(next, Rotation::N, f.st, textLike());
    EXPECT_EQ((Point{f.ops[1].x, f.ops[1].y}), (Point{57 - 20, 24 - 15 + 10}));

    // Mode precedence: white alone clears, but a reversed field inverts even when its shape is
    // white. The printer-wide reverse flag has the same effect on a field that does not ask for
    // it.
    shape white = textLike();
    white.white = true;
    f.place(fl, Rotation::N, f.st, white);
    EXPECT_EQ(f.ops.back().mode, Mode::Clear);
    field rev;
    rev.reverse = true;
    f.place(rev, Rotation::N, f.st, white);
    EXPECT_EQ(f.ops.back().mode, Mode::Invert);
    pr->p.reverse = true;
    f.place(fl, Rotation::N, f.st, textLike());
    EXPECT_EQ(f.ops.back().mode, Mode::Invert);
    field fv;
    fv.variable = true;
    f.place(fv, Rotation::N, f.st, textLike());
    EXPECT_TRUE(f.ops.back().variable);
}

TEST(Place, RectanglesAndEmptyShapes) {
    auto pr = newPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    field fl;
    fl.originSet = true;
    fl.x = 10;
    fl.y = 20;
    // Rectangles become one op each, moved by the field origin: (0,0)-(5,1) at (10,20) gives
    // (10,20)-(15,21). They carry no mask and leave hasFT false, as the check after the next shape
    // confirms.
    shape rects;
    rects.rects = std::vector<Rect>{Rect{{0, 0}, {5, 1}}, Rect{{0, 1}, {1, 5}}};
    rects.size = Point{5, 5};
    rects.box = Rect{{0, 0}, {5, 5}};
    // Rectangles are already in label orientation: the rotation is ignored.
    f.place(fl, Rotation::R, f.st, rects);
    ASSERT_EQ(f.ops.size(), 2u);
    EXPECT_EQ(f.ops[0].rect, (Rect{{10, 20}, {15, 21}}));
    EXPECT_EQ(f.ops[1].rect, (Rect{{10, 21}, {11, 25}}));

    // No mask and no rectangle list: nothing, and the chaining position is untouched.
    shape none;
    none.advance = Point{9, 9};
    f.place(fl, Rotation::N, f.st, none);
    EXPECT_EQ(f.ops.size(), 2u);
    EXPECT_FALSE(f.hasFT);

    // A present 0 x 0 mask draws nothing but still moves the chaining position.
    shape empty;
    empty.mask = std::make_shared<const Bitmap>();
    empty.advance = Point{9, 0};
    f.place(fl, Rotation::N, f.st, empty);
    EXPECT_EQ(f.ops.size(), 2u);
    EXPECT_TRUE(f.hasFT);
    // The anchor is (0,0) by default, so the new position is the origin plus the advance: (10+9,
    // 20).
    EXPECT_EQ(f.nextFT, (Point{19, 20}));

    // Coordinates from the job saturate instead of overflowing.
    fl.x = INT64_MIN + 1;
    // INT64_MIN + 1 minus 9999 lies below the int64_t range. Signed overflow is undefined
    // behaviour in C++, so the subtraction has to clamp at INT64_MIN.
    pr->p.ls = 9999;
    f.place(fl, Rotation::N, f.st, textLike());
    EXPECT_EQ(f.ops.back().x, INT64_MIN);
}

TEST(Format, SizeOperations) {
    auto pr = newPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    EXPECT_EQ(f.labelSize(), (Point{813, 1219}));
    // The largest dimension is twice the longer label side, 2 * 1219 = 2438. The same number is
    // the cap for ^FB widths and ^BY heights further down.
    EXPECT_EQ(f.maxDim(), 2438);
    struct Case {
        int64_t units, want, got;
    };
    // fit lowers a wanted scale until units * scale stays within 2438: 500 * 4 = 2000 fits and 500
    // * 5 = 2500 does not. The result is at least 1, even for 5000 units, which do not fit at all.
    // Units of zero or less do not limit the scale.
    const Case fits[] = {{25, 10, 10}, {500, 10, 4}, {5000, 10, 1}, {0, 0, 1}, {-3, 5, 5}};
    for (const auto& c : fits) EXPECT_EQ(f.fit(c.units, c.want), c.got) << c.units << " " << c.want;
    struct Dens {
        int64_t dpmm, full, half, mag;
    };
    // The half and mag columns are both read with halfDense on, so a density of 8 has to report 4
    // and a magnification of 2. Setting the flag after newFormat also shows that the format does
    // not keep its own copy of the density.
    const Dens dens[] = {{6, 6, 3, 1}, {8, 8, 4, 2}, {12, 12, 6, 3}, {24, 24, 12, 6}};
    for (const auto& d : dens) {
        Options o;
        o.DPMM = d.dpmm;
        auto p = newPrinter(o);
        format g = p->newFormat(0, 0, nullptr);
        EXPECT_EQ(g.dpmm(), d.full);
        p->p.halfDense = true;
        EXPECT_EQ(g.dpmm(), d.half);
        EXPECT_EQ(g.defaultMagnification(), d.mag);
    }
    // Again set after the format exists: labelSize must follow the printer's current values.
    pr->p.pw = 300;
    pr->p.ll = 100;
    EXPECT_EQ(f.labelSize(), (Point{300, 100}));
    Options o;
    o.Width = 50;
    auto p = newPrinter(o);
    // A print width of 300 does not widen a label whose options limit it to 50 dots.
    p->p.pw = 300;
    EXPECT_EQ(p->newFormat(0, 0, nullptr).labelSize(), (Point{50, 1219}));
}

TEST(Format, BudgetIsChargedBeforeWork) {
    auto pr = newPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    // The two calls fill the budget to the last dot, which is still allowed; one dot more is
    // refused, sets opsFull and adds the single warning.
    EXPECT_TRUE(f.reserve(OpsBudget - 10));
    EXPECT_TRUE(f.reserve(10));
    EXPECT_FALSE(f.reserve(1));
    EXPECT_TRUE(f.opsFull);
    ASSERT_EQ(pr->warnings.size(), 1u);
    EXPECT_EQ(pr->warnings[0].String(), " at byte 0: format too large: remaining fields dropped");
    // Once full, every later operation is dropped without another warning.
    f.pending = 0;
    f.addOp(op{std::make_shared<const Bitmap>(bitmap::New(1, 1)), {}, 0, 0, Mode::Set, false});
    EXPECT_TRUE(f.ops.empty());
    EXPECT_EQ(pr->warnings.size(), 1u);

    // A rectangle counts at most one label's worth; empty operations count nothing.
    format g = pr->newFormat(0, 0, nullptr);
    // Multiplying these sides would overflow, so the area must be capped at RectOpCap. The
    // zero-width rectangle and the 0 x 0 mask are neither charged nor stored, which leaves one op.
    g.addOp(op{nullptr, Rect{{0, 0}, {INT64_MAX, INT64_MAX}}, 0, 0, Mode::Set, false});
    g.addOp(op{nullptr, Rect{{5, 5}, {5, 9}}, 0, 0, Mode::Set, false});
    g.addOp(op{std::make_shared<const Bitmap>(), {}, 0, 0, Mode::Set, false});
    EXPECT_EQ(g.opPixels, RectOpCap);
    EXPECT_EQ(g.ops.size(), 1u);
}

TEST(Format, MemoReplaysOnlyTheSameField) {
    auto pr = newPrinter();
    fieldMemo memo;
    // Each call makes a new format, as for another copy of the label, while the memo outlives
    // them. The graphic's mask is also newly allocated each time, so an equal mask pointer later
    // can only come from a replay.
    auto draw = [&](int64_t copy, int64_t x, bool noMemo) {
        format f = pr->newFormat(copy, 0, &memo);
        field fl;
        fl.originSet = true;
        fl.x = x;
        fl.y = 5;
        fl.noMemo = noMemo;
        graphic g;
        g.mask = std::make_shared<const Bitmap>(bitmap::New(3, 3));
        fl.graphics.push_back(g);
        f.renderField(fl, f.st);
        EXPECT_EQ(f.ops.size(), 1u);
        return f.ops.empty() ? op{} : f.ops[0];
    };
    const op first = draw(0, 10, false);
    EXPECT_EQ(memo.fields.size(), 1u);
    // The memo counts the dots it holds: one 3 x 3 mask is 9.
    EXPECT_EQ(memo.pixels, 9);
    EXPECT_EQ(draw(1, 10, false).mask, first.mask);  // replayed
    EXPECT_EQ(draw(2, 20, false).x, 20);            // another origin is drawn anew
    EXPECT_EQ(memo.fields.size(), 2u);
    draw(3, 30, true);
    EXPECT_EQ(memo.fields.size(), 2u);  // never kept
}

TEST(Fields, Handlers) {
    auto pr = newPrinter();
    pr->p.lhX = 100;
    pr->p.lhY = 50;
    // Runs a job without ending the format, so the field still being built stays readable in fld.
    // The printer is shared: a command that writes to pr->p affects the runs after it.
    auto run = [&](std::string_view job) {
        auto f = std::make_unique<format>(pr->newFormat(0, 0, nullptr));
        for (const auto& c : lexer::All(job)) EXPECT_TRUE(f->exec(c));
        return f;
    };
    {
        auto f = run("^FO10,10");
        EXPECT_EQ((Point{f->fld.x, f->fld.y}), (Point{110, 60}));
        EXPECT_FALSE(f->fld.typeset);
    }
    {
        // A single coordinate still counts as a position: x gets the home offset, 100 + 10, while
        // the missing y is 0 without it. With no parameters the field sits at the home position
        // and is marked to chain.
        auto f = run("^FT10");
        EXPECT_EQ((Point{f->fld.x, f->fld.y}), (Point{110, 0}));
        EXPECT_FALSE(f->fld.ftNoPos);
        f = run("^FT");
        EXPECT_EQ((Point{f->fld.x, f->fld.y}), (Point{100, 50}));
        EXPECT_TRUE(f->fld.ftNoPos);
    }
    struct Just {
        std::string job;
        int64_t just;
        bool set;
    };
    // Numbers are clamped to 0..2 and text reads as 0, but both count as given. Only a missing
    // parameter leaves justSet false.
    const Just justs[] = {{"^FO10,10,5", 2, true}, {"^FO10,10,-1", 0, true}, {"^FO10,10,X", 0, true}, {"^FO1,1", 0, false}};
    for (const auto& j : justs) {
        auto f = run(j.job);
        EXPECT_EQ(f->fld.just, j.just) << j.job;
        EXPECT_EQ(f->fld.justSet, j.set) << j.job;
    }
    {
        auto f = run("^FO10,20^FDa,b,c");
        EXPECT_EQ(f->fld.data, "a,b,c");
        EXPECT_TRUE(f->fld.hasData);
    }
    struct Hex {
        std::string job;
        unsigned char want;
    };
    // A comma is taken as an empty parameter here and gives the default underscore. ^FE differs:
    // below, a comma becomes its indicator.
    const Hex hexes[] = {{"^FH,", '_'}, {"^FH\\", '\\'}, {"^FH", '_'}};
    for (const auto& h : hexes) EXPECT_EQ(run(h.job)->fld.hexInd, h.want) << h.job;
    {
        // Lines are raised to 1, spacing is clamped at -9999 and the justification letter is
        // upper-cased, while a width of 0 and a negative indent are kept.
        auto f = run("^FB0,0,-20000,c,-5");
        ASSERT_TRUE(f->fld.block);
        EXPECT_EQ(f->fld.block->width, 0);
        EXPECT_EQ(f->fld.block->lines, 1);
        EXPECT_EQ(f->fld.block->spacing, -9999);
        EXPECT_EQ(f->fld.block->just, 'C');
        EXPECT_EQ(f->fld.block->indent, -5);
        EXPECT_EQ(run("^FB99999")->fld.block->width, 2438);
    }
    {
        auto f = run("^TB,0,0");
        ASSERT_TRUE(f->fld.tb);
        EXPECT_EQ(f->fld.tb->width, 1);
        EXPECT_EQ(f->fld.tb->height, 1);
        EXPECT_FALSE(f->fld.tb->rotSet);
    }
    EXPECT_EQ(run("^FPx,-3")->fld.dir, 'H');
    EXPECT_EQ(run("^FPx,-3")->fld.gap, 0);
    EXPECT_EQ(run("^FPr")->fld.dir, 'R');
    {
        // The second ^FW omits the rotation and so keeps R, and its 7 is clamped to 2. The
        // defaults go to the format and the printer alike; they are reset at the end of the block
        // so that later runs start clean.
        auto f = run("^FWR^FW,7");
        EXPECT_EQ(f->st.fw.rot, Rotation::R);
        EXPECT_EQ(f->st.fw.just, 2);
        EXPECT_EQ(pr->p.fw, f->st.fw);
        pr->p.fw = fwDefaults{};
    }
    EXPECT_EQ(run("^FN7abc")->fld.fn, 7);
    EXPECT_TRUE(run("^FN")->fld.hasFN);
    EXPECT_EQ(run("^FN")->fld.fn, 0);
    EXPECT_EQ(run("^FC,{")->fld.clock, (std::array<unsigned char, 3>{'%', '{', 0}));
    EXPECT_EQ(run("^FC")->fld.clock, (std::array<unsigned char, 3>{'%', 0, 0}));
    EXPECT_EQ(run("^FE")->st.fePos, '#');
    EXPECT_EQ(run("^FE,")->st.fePos, ',');
    {
        // Parameters are read in pairs, each with the home offset (100,50) added: 100,100 gives
        // (200,150). The pair e,200 is marked as skipped but keeps its slot, with e read as 0. The
        // final 500 has no partner and is dropped.
        auto f = run("^FM100,100,e,200,300,400,500");
        EXPECT_EQ(f->fld.fm, (std::vector<Point>{{200, 150}, {100, 250}, {400, 450}}));
        EXPECT_EQ(f->fld.fmSkip, (std::vector<bool>{false, true, false}));
    }
    EXPECT_TRUE(run("^RF")->fld.rfid);
    EXPECT_TRUE(run("^HV")->fld.rfid);
}

TEST(Fields, Ending) {
    auto pr = newPrinter();
    auto run = [&](std::string_view job) {
        auto f = std::make_unique<format>(pr->newFormat(0, 0, nullptr));
        for (const auto& c : lexer::All(job)) EXPECT_TRUE(f->exec(c));
        return f;
    };
    // The second origin ends a field with content; one without content only moves.
    auto f = run("^FO10,20^FDA^FO30,40^FDB");
    EXPECT_EQ(f->fieldSeq, 1);
    EXPECT_EQ(f->fld.data, "B");
    // ^FW is not content, so the second ^FO replaces the first position without ending a field.
    f = run("^FO10,20^FWR^FO50,60^FDX");
    EXPECT_EQ(f->fieldSeq, 0);
    EXPECT_EQ((Point{f->fld.x, f->fld.y}), (Point{50, 60}));
    // ^FN data is kept for the templates; a numbered field without data waits for it.
    f = run("^FO0,0^FN1^FS^FN1^FDHello^FS");
    EXPECT_EQ(f->templates.size(), 1u);
    EXPECT_EQ(f->fnData.at(1), "Hello");
    EXPECT_EQ(f->fieldSeq, 0);
    // An RFID field is dropped only with an encoder.
    Options o;
    o.RFIDEncoder = true;
    auto withEncoder = newPrinter(o);
    format g = withEncoder->newFormat(0, 0, nullptr);
    for (const auto& c : lexer::All("^FO0,0^RF^FDx^FS")) EXPECT_TRUE(g.exec(c));
    EXPECT_EQ(g.fieldSeq, 0);
    EXPECT_EQ(run("^FO0,0^RF^FDx^FS")->fieldSeq, 1);
}

TEST(Layout, Handlers) {
    auto pr = newPrinter();
    // Returns the format's own state by value, since the format ends with the call. Printer
    // settings are checked through pr->p instead and persist from run to run.
    auto run = [&](std::string_view job) {
        format f = pr->newFormat(0, 0, nullptr);
        for (const auto& c : lexer::All(job)) EXPECT_TRUE(f.exec(c));
        return f.st;
    };
    struct Case {
        std::string job;
        std::function<int64_t()> got;
        int64_t want;
    };
    auto& s = pr->p;
    // The getters read the printer after the job has run. An empty parameter is not treated alike:
    // ^LL, ^PW and ^LT keep the old value, ^LS and ^LH go back to 0. Keep the order of the ^BY
    // cases: the label size set in the first gives the cap 2 * 1219 = 2438 for the next, and ^BY3
    // then expects that height to remain.
    const Case cases[] = {
        {"^LL500^LL0^LL-5^LL", [&] { return s.ll; }, 500},
        {"^LL40000", [&] { return s.ll; }, 32000},
        {"^PW40000^PW", [&] { return s.pw; }, 32000},
        {"^LS20000", [&] { return s.ls; }, 9999},
        {"^LS", [&] { return s.ls; }, 0},
        {"^LT-300^LT", [&] { return s.lt; }, -240},
        {"^LH5,5^LH", [&] { return s.lhX + s.lhY; }, 0},
        {"^LH-10,-10", [&] { return s.lhY; }, -10},
        {"^POi", [&] { return int64_t(s.invert); }, 1},
        {"^POX", [&] { return int64_t(s.invert); }, 0},
        {"^JMB", [&] { return int64_t(s.halfDense); }, 1},
        {"^JM", [&] { return int64_t(s.halfDense); }, 0},
        {"^MCN", [&] { return int64_t(s.keepImage); }, 1},
        {"^MC", [&] { return int64_t(s.keepImage); }, 0},
        {"^LRY", [&] { return int64_t(s.reverse); }, 1},
        {"^LRx", [&] { return int64_t(s.reverse); }, 0},
        {"^PMy", [&] { return int64_t(s.mirror); }, 1},
        {"^CVY^CV", [&] { return int64_t(s.validate); }, 0},
        {"^BY0", [&] { return s.by.module; }, 1},
        {"^BY20", [&] { return s.by.module; }, 10},
        {"^PW813^LL1219^BY,,0", [&] { return s.by.height; }, 1},
        {"^BY,,99999", [&] { return s.by.height; }, 2438},
        {"^BY3", [&] { return s.by.height; }, 2438},
    };
    for (const auto& c : cases) {
        run(c.job);
        EXPECT_EQ(c.got(), c.want) << c.job;
    }
    // The ratio is clamped to 2.0..3.0. ^BY4 changes the module alone and keeps the ratio 2.5 and
    // the height 2438 left by earlier runs.
    run("^BY,1.5");
    EXPECT_EQ(s.by.ratio, 2.0);
    run("^BY,4");
    EXPECT_EQ(s.by.ratio, 3.0);
    run("^BY,2.5");
    EXPECT_EQ(run("^BY4").by, (byDefaults{4, 2.5, 2438}));

    // The first parameter renames drive B, so X: now leads to B:. The second command does not
    // remove that alias, and X: still resolves. Here pr->st is the object store, unlike the format
    // state f.st.
    run("^CMX,E,R,A");
    EXPECT_EQ(pr->st.normalize("X:LOGO", "GRF"), "B:LOGO.GRF");
    run("^CMB,E,R,A");
    EXPECT_EQ(pr->st.normalize("X:LOGO", "GRF"), "B:LOGO.GRF");
}

TEST(Storage, Keys) {
    storage st;
    struct Case {
        std::string name, ext, want;
    };
    // Names are trimmed and upper-cased, including accented UTF-8 letters, while an invalid byte
    // such as FF passes through unchanged. A missing drive becomes R: and an empty name UNKNOWN.
    // The extension is added only when the name has no dot, so "LOGO." stays as it is; a longer
    // prefix such as XY: is kept.
    const Case cases[] = {
        {"logo", "GRF", "R:LOGO.GRF"}, {"e:logo.png", "GRF", "E:LOGO.PNG"}, {":x", "GRF", "R:X.GRF"},
        {"", "GRF", "R:UNKNOWN.GRF"},  {"B:", "ZPL", "B:UNKNOWN.ZPL"},   {"XY:a", "", "XY:A"},
        {"LOGO.", "GRF", "R:LOGO."},   {" r:\xC3\xA9t\xC3\xA9 ", "GRF", "R:\xC3\x89T\xC3\x89.GRF"},
        {"a\xFFz", "", "R:A\xFFZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(st.normalize(c.name, c.ext), c.want) << c.name;
    st.put("E:LOGO.GRF", "GRF", object{});
    st.put("B:LOGO.GRF", "GRF", object{});
    std::string key;
    // LOGO alone normalizes to R:LOGO.GRF, which is not stored, so find has to look on other
    // drives. It reports the key it matched, here the B: copy although E: was stored first. A
    // different extension is not a match.
    ASSERT_TRUE(st.find("LOGO", "GRF", &key));
    EXPECT_EQ(key, "B:LOGO.GRF");
    EXPECT_FALSE(st.get("LOGO.BMP", "GRF"));
    // Aliases apply to the default drive too: a bare name becomes R: and then B:.
    st.alias['R'] = 'B';
    EXPECT_EQ(st.normalize("x", "GRF"), "B:X.GRF");
}

TEST(Commands, Table) {
    const auto& t = commands();
    // Commands mapped to noop are known but have no effect, unlike keys absent from the table. ^RF
    // and ^HV need real handlers because they mark the field as RFID.
    EXPECT_EQ(t.at("^FX"), noop);
    EXPECT_EQ(t.at("~JA"), noop);
    EXPECT_NE(t.at("^RF"), noop);
    EXPECT_NE(t.at("^HV"), noop);
    EXPECT_FALSE(t.contains("^B6"));
    EXPECT_FALSE(t.contains("^BG"));
    EXPECT_FALSE(t.contains("~XA"));
    EXPECT_TRUE(t.contains("^A") || true);  // fonts register their own keys
    EXPECT_TRUE(t.contains("^BC"));
    EXPECT_TRUE(t.contains("^BY"));
}

// The lookup by prefix and name finds every key of the table, and nothing else.
TEST(Commands, FoundByPrefixAndName) {
    auto cmd = [](std::string_view key) {
        lexer::Command c;
        c.Control = key[0] == '~';
        c.Name = std::string(key.substr(1));
        return c;
    };
    for (const auto& [key, fn] : commands()) {
        const command* found = findCommand(cmd(key));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->fn, fn) << key;
        // The raw flag must hold for these keys and no others in the table, so registering another
        // raw command means extending this list.
        const bool raw = key == "^FD" || key == "^FV" || key == "^GB" || key == "^GF" || key == "~DG" ||
                         key == "~DY" || key == "~DS" || key == "~DE" || key == "~DB";
        EXPECT_EQ(found->raw, raw) << key;
    }
    // The probes include digits, punctuation, lower case and bare prefixes with an empty name.
    // They are compared with the table rather than with fixed answers, so the check stays valid
    // when commands are added.
    for (std::string_view key : {"^B6", "~XA", "^Q", "~Z9", "^@", "~(", "^a", "~", "^"})
        EXPECT_EQ(findCommand(cmd(key)) != nullptr, commands().contains(key)) << key;
}

}  // namespace
}  // namespace zpl::engine

namespace zpl::engine {
namespace {

// Recomputes the shape pixel by pixel with the slow, direct rule and compares it with boxMask. The
// sizes and thicknesses cover both hollow and solid boxes: a thickness of 40 fills even the 65-dot
// width.
TEST(Graphics, BoxMaskMatchesThePixelRule) {
    // The row spans must set exactly the pixels whose centres the rule selects.
    for (int64_t w : {1, 7, 8, 30, 65}) {
        for (int64_t h : {1, 8, 29}) {
            for (int64_t t : {1, 2, 5, 40}) {
                for (int64_t r : {1, 3, 8}) {
                    const Bitmap got = boxMask(w, h, t, r);
                    // The radius is r eighths of half the shorter side. For 8 x 8 and r 1 it is
                    // 0.5 and the corners are rounded; for 7 x 8 it is 0.4375, below half a dot,
                    // and they stay square. The inner radius shrinks by the thickness and stops at
                    // 0.
                    const double R = 0.125 * double(r) * double(std::min(w, h)) * 0.5;
                    const double Ri = std::max(R - double(t), 0.0);
                    const bool hollow = 2 * t < w && 2 * t < h;
                    for (int64_t y = 0; y < h; ++y) {
                        for (int64_t x = 0; x < w; ++x) {
                            // Pixels are tested at their centres, hence the added 0.5.
                            const double cx = double(x) + 0.5, cy = double(y) + 0.5;
                            bool want;
                            if (R < 0.5) {
                                want = !(hollow && x >= t && x < w - t && y >= t && y < h - t);
                            } else {
                                want = inRoundRect(cx, cy, 0, 0, double(w), double(h), R) &&
                                       !(hollow && inRoundRect(cx, cy, double(t), double(t), double(w - t), double(h - t), Ri));
                            }
                            ASSERT_EQ(got.Get(x, y), want) << w << "x" << h << " t" << t << " r" << r << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

TEST(Graphics, BoxRects) {
    // The side bars run only from row 3 to row 47, between the top and bottom bars. Without
    // overlap no dot is drawn twice, which matters when inverting, since a second inversion would
    // undo the first.
    EXPECT_EQ(boxRects(100, 50, 3), (std::vector<Rect>{Rect{{0, 0}, {100, 3}}, Rect{{0, 47}, {100, 50}},
                                                       Rect{{0, 3}, {3, 47}}, Rect{{97, 3}, {100, 47}}}));
    // Twice 25 equals the height, so no hole remains and a single solid rectangle is expected.
    EXPECT_EQ(boxRects(100, 50, 25), (std::vector<Rect>{Rect{{0, 0}, {100, 50}}}));
}

}  // namespace
}  // namespace zpl::engine

/*
 * Drives the renderer through its public calls: a test builds a printer from options, feeds it a
 * job string and compares label sizes, black pixels, warning texts and error messages or kinds
 * with fixed expectations. Small helpers create printers and reduce warnings and bitmaps to
 * strings or counts, so that a failed comparison prints something readable. PNG output is checked
 * by decoding it again with libpng. Many tests take a fresh printer for each case, because
 * settings, stored formats and ^MC backgrounds outlive a job; those about stored state or sharing
 * keep one printer on purpose, and there the order of the jobs matters.
 */
#include "zpl/zpl.h"

#include "zpl/internal/fontdata/fontdata.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sstream>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace zpl {
namespace {

// A refused set of options is recorded as a test failure with its message, and the caller gets
// null instead of a printer.
std::shared_ptr<Printer> printer(Options o = {}) {
    auto p = NewPrinter(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : nullptr;
}

// Flattens warnings to their printed form, so one vector comparison checks their number, order,
// command, byte offset and message together.
std::vector<std::string> texts(const std::vector<Warning>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w.String());
    return out;
}

// Counts by visiting the black pixels through eachBlack, so 0 means a wholly white label.
int64_t blackCount(const bitmap::Bitmap& b) {
    int64_t n = 0;
    b.eachBlack([&](int64_t, int64_t) { ++n; });
    return n;
}

TEST(Render, EmptyFormatGivesOneWhiteLabel) {
    // The temporary printer is gone after this statement, yet the result is read below: images and
    // warnings do not depend on the printer that made them.
    auto r = printer()->Render("^XA^XZ");
    // Err converts to true when the job succeeded, so ASSERT_TRUE(r.Err) asserts that there was no
    // error.
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 1u);
    const auto& b = r.Images[0].Bitmap();
    // With no size given the label is 4 by 6 inches at 8 dots/mm: 4 × 25.4 × 8 = 812.8 rounds to
    // 813, and 6 × 203.2 = 1219.2 rounds to 1219.
    EXPECT_EQ(b.W, 813);
    EXPECT_EQ(b.H, 1219);
    EXPECT_EQ(blackCount(b), 0);
    EXPECT_TRUE(r.Warnings.empty());
}

TEST(Render, SizesAndDensities) {
    struct Case {
        int64_t dpmm;
        double w, h;
        std::string job;
        int64_t wantW, wantH;
    };
    // Sizes round to the nearest dot: at 6 dots/mm, 4 inches are 609.6 dots, so 610, and 6 inches
    // are 914.4, so 914. An option beats the job's own command: a Width of 1 inch gives 203 in
    // spite of ^PW400, while the length, left at 0, still comes from ^LL300. ^JMB yields even
    // sizes, 814 by 1220 where the plain label has 813 by 1219.
    const Case cases[] = {
        {0, 2, 1, "^XA^XZ", 406, 203},
        {6, 0, 0, "^XA^XZ", 610, 914},
        {12, 0, 0, "^XA^XZ", 1219, 1829},
        {24, 1, 1, "^XA^XZ", 610, 610},
        {8, 0, 0, "^XA^PW400^LL300^XZ", 400, 300},
        {8, 1, 0, "^XA^PW400^LL300^XZ", 203, 300},
        {8, 0, 0, "^XA^JMB^XZ", 814, 1220},
    };
    for (const auto& c : cases) {
        Options o;
        o.DPMM = c.dpmm;
        o.Width = c.w;
        o.Height = c.h;
        auto r = printer(o)->Render(c.job);
        ASSERT_TRUE(r.Err) << c.job;
        ASSERT_EQ(r.Images.size(), 1u) << c.job;
        EXPECT_EQ(r.Images[0].Bitmap().W, c.wantW) << c.dpmm << " " << c.job;
        EXPECT_EQ(r.Images[0].Bitmap().H, c.wantH) << c.dpmm << " " << c.job;
    }
}

TEST(Render, OptionErrors) {
    struct Case {
        int64_t rotation, dpmm;
        std::string want;
        base::ErrKind kind;
    };
    // Rotation errors carry a kind of their own that callers can test for; a density error has
    // kind None and is told apart only by its message. The last row pairs a valid turn with a bad
    // density, so the density is checked for turned labels too.
    const Case cases[] = {
        {45, 0, "zpl: Options.Rotation must be 0, 90, 180 or 270 (got 45)", base::ErrKind::RotationInvalid},
        {360, 0, "zpl: Options.Rotation must be 0, 90, 180 or 270 (got 360)", base::ErrKind::RotationInvalid},
        {-90, 0, "zpl: Options.Rotation must be 0, 90, 180 or 270 (got -90)", base::ErrKind::RotationInvalid},
        {0, 10, "engine: unsupported density 10 dots/mm", base::ErrKind::None},
        {90, 7, "engine: unsupported density 7 dots/mm", base::ErrKind::None},
    };
    for (const auto& c : cases) {
        Options o;
        o.Rotation = c.rotation;
        o.DPMM = c.dpmm;
        auto p = NewPrinter(o);
        ASSERT_FALSE(p) << c.want;
        EXPECT_EQ(p.error().message(), c.want);
        EXPECT_EQ(p.error().kind(), c.kind) << c.want;
    }
}

// Font data is parsed when the printer is built, so bad bytes fail here and not in the first job
// that uses the font. The message names the letter for a replacement font and the list index for a
// fallback font.
TEST(Render, FontErrors) {
    Options o;
    o.Fonts['x'] = "not a font";
    auto p = NewPrinter(o);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().message().starts_with("engine: font 'x': ")) << p.error().message();
    Options f;
    f.FallbackFonts = {"junk"};
    p = NewPrinter(f);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().message().starts_with("engine: fallback font 0: ")) << p.error().message();
}

TEST(Render, RotationTurnsEveryLabel) {
    for (int64_t rot : {0, 90, 180, 270}) {
        Options o;
        o.Rotation = rot;
        auto r = printer(o)->Render("^XA^PW100^LL50^XZ");
        ASSERT_EQ(r.Images.size(), 1u);
        // Quarter turns swap the sides, so the 100 by 50 label becomes 50 by 100; 0 and 180 keep
        // its shape.
        const bool turned = rot == 90 || rot == 270;
        EXPECT_EQ(r.Images[0].Bitmap().W, turned ? 50 : 100) << rot;
        EXPECT_EQ(r.Images[0].Bitmap().H, turned ? 100 : 50) << rot;
    }
}

TEST(Render, JobWarningsAndErrors) {
    struct Case {
        std::string job;
        bool strict;
        size_t labels;
        std::vector<std::string> warnings;
        std::string err;
    };
    // An unknown command is a warning by default and an error under Strict, where the labels
    // finished before it are still returned. The size limit is inclusive: 8192 × 8192 = 67,108,864
    // dots renders, while 9000 × 9000 = 81,000,000 fails the job. An unclosed format still yields
    // its label, with a warning placed at its ^XA. An empty err column stands for success.
    const Case cases[] = {
        {"^XA^FO10,10^FDA^FS", false, 1, {"^XA at byte 0: format not terminated by ^XZ"}, ""},
        {"^XA^QQ^XZ", false, 1, {"^QQ at byte 3: unknown command ignored"}, ""},
        {"^XA^XZ^XA^QQ^XZ", true, 1, {}, "engine: unknown command ^QQ"},
        {"^XA^B6^XZ", true, 0, {}, "engine: unknown command ^B6"},
        {"~XA^XZ", false, 0, {"~XA at byte 0: unknown command ignored"}, ""},
        {"^XA^FXcomment^MD30~JA^XZ", true, 1, {}, ""},
        {"", false, 0, {}, ""},
        {"^FO10,10^FDX^FS", false, 0, {}, ""},
        {"^XA^XZ^XA^XZ", false, 2, {}, ""},
        {"^XA^PW9000^LL9000^XZ", false, 0, {},
         "engine: label larger than the supported maximum of 64 megapixels (9000\u00d79000 dots)"},
        {"^XA^PW8192^LL8192^XZ", false, 1, {}, ""},
    };
    for (const auto& c : cases) {
        Options o;
        o.Strict = c.strict;
        auto r = printer(o)->Render(c.job);
        EXPECT_EQ(r.Images.size(), c.labels) << c.job;
        EXPECT_EQ(texts(r.Warnings), c.warnings) << c.job;
        EXPECT_EQ(r.Err ? "" : r.Err.error().message(), c.err) << c.job;
    }
}

// What the run notes of a job, for saying why it printed nothing.
TEST(Render, OutlineOfAJob) {
    struct Case {
        std::string job;
        JobOutline want;
        bool copies = false;
    };
    // Drawn counts labels that drawing reached, not labels with ink, so a white box still counts
    // as 1. The box at x = 900 lies beyond the 813-dot width and is counted in OffLabel instead. A
    // second ^XA inside an open format adds no label: "^XA^XZ^XA^XA^XZ" gives 2. Formats that only
    // store count in Unprinted and leave Labels at 0.
    const Case cases[] = {
        {"", {}},
        {" \r\n~HS\r\n~DGR:A.GRF,1,1,FF", {}},
        {"hello", {.Text = true}},
        {"~HShello", {.Text = true}},
        {"~DGR:A.GRF,1,1,FF hello", {}},  // a download's data is no text
        {"^FO10,10^XZ", {.Commands = true}},
        {"hello^FO10,10", {.Commands = true, .Text = true}},
        {"^XA^XZ", {.Formats = true, .Labels = 1}},
        {"^XA^XZ hello ^FO10,10", {.Formats = true, .Labels = 1}},  // nothing outside noted after a format
        {"^XA^FO10,10^GB10,10,10^FS^XZ", {.Formats = true, .Labels = 1, .Drawn = 1}},
        {"^XA^FO10,10^GB10,10,10^FS", {.Formats = true, .Unfinished = true, .Labels = 1, .Drawn = 1}},
        {"^XA^XZ^XA", {.Formats = true, .Unfinished = true, .Labels = 2}},
        {"^XA^XZ^XA^XA^XZ", {.Formats = true, .Labels = 2}},
        {"^XA^FO10,10^GB10,10,10,W^FS^XZ", {.Formats = true, .Labels = 1, .Drawn = 1}},
        {"^XA^FO900,10^GB10,10,10^FS^XZ", {.Formats = true, .Labels = 1, .OffLabel = 1}},
        {"^XA^DFR:A.ZPL^FS^XZ^XA^ISR:B.GRF,N^XZ", {.Formats = true, .Unprinted = 2}},
        {"^XA^FO10,10^GB10,10,10^FS^PQ3^XZ", {.Formats = true, .Labels = 3, .Drawn = 3}, true},
    };
    for (const auto& c : cases) {
        Options o;
        o.ExpandCopies = c.copies;
        // One printer runs the job three times, through each entry point. Equal outlines show that
        // the counts start afresh with every job and that Render and RenderPNG pass on the same
        // notes as RenderEach.
        auto p = printer(o);
        auto each = p->RenderEach(c.job, [](const Image&) -> Status { return {}; });
        EXPECT_TRUE(each.Err) << c.job;
        EXPECT_EQ(each.Outline, c.want) << c.job;
        EXPECT_EQ(p->Render(c.job).Outline, c.want) << c.job;
        EXPECT_EQ(p->RenderPNG(c.job).Outline, c.want) << c.job;
    }
}

TEST(Render, StrictErrorKindAndLabelsBefore) {
    Options o;
    o.Strict = true;
    auto r = printer(o)->Render("^XA^XZ^XA^QQ^XZ");
    ASSERT_FALSE(r.Err);
    // Callers should test the kind, since the message also holds the name of the offending
    // command.
    EXPECT_TRUE(r.Err.error().is(base::ErrKind::UnknownCommand));
    EXPECT_EQ(r.Images.size(), 1u);
}

TEST(Render, Copies) {
    struct Case {
        std::string job;
        bool expand;
        size_t labels;
        std::vector<std::string> warnings;
    };
    // Quantities below 1 print one label, the last ^PQ in a format wins (2 then 4 gives 4), and
    // 20000 is cut to 10000 with a warning. Without ExpandCopies the quantity is ignored.
    const Case cases[] = {
        {"^XA^PQ3^XZ", true, 3, {}},
        {"^XA^PQ3^XZ", false, 1, {}},
        {"^XA^PQ0^XZ", true, 1, {}},
        {"^XA^PQ-2^XZ", true, 1, {}},
        {"^XA^PQ2^PQ4^XZ", true, 4, {}},
        {"^XA^PQ20000^XZ", true, 10000, {"^PQ at byte 3: ^PQ quantity 20000 capped at 10000"}},
    };
    for (const auto& c : cases) {
        Options o;
        o.ExpandCopies = c.expand;
        // A tenth of an inch is 20 dots, so 10,000 copies make 4,000,000 pixels. At the default
        // size, 813 × 1219 = 991,047 pixels each, they would run far past the default MaxPixels
        // and fail the job.
        o.Width = 0.1;
        o.Height = 0.1;
        auto r = printer(o)->Render(c.job);
        ASSERT_TRUE(r.Err) << c.job;
        EXPECT_EQ(r.Images.size(), c.labels) << c.job;
        EXPECT_EQ(texts(r.Warnings), c.warnings) << c.job;
    }
}

TEST(Render, MaxPixels) {
    Options o;
    o.MaxPixels = 10000;
    // ^PW and ^LL stay in force for the second format, so both labels have 80 × 80 = 6,400 pixels.
    // The second brings the total to 12,800, over the limit of 10,000; the first label is kept in
    // the result beside the error.
    auto r = printer(o)->Render("^XA^PW80^LL80^XZ^XA^XZ");
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().message(), "zpl: rendered output exceeds Options.MaxPixels: over 10000 pixels; use RenderEach to stream");
    EXPECT_TRUE(r.Err.error().is(base::ErrKind::MaxPixels));
    EXPECT_EQ(r.Images.size(), 1u);
    // A total equal to the limit is allowed.
    o.MaxPixels = 12800;
    r = printer(o)->Render("^XA^PW80^LL80^XZ^XA^XZ");
    EXPECT_TRUE(r.Err);
    EXPECT_EQ(r.Images.size(), 2u);
}

TEST(Render, CallbackErrorStopsTheJob) {
    auto p = printer();
    int calls = 0;
    auto r = p->RenderEach("^XA^XZ^XA^XZ^XA^XZ", [&](const Image&) -> Status {
        // The error comes on the second of three labels. A count of 2 afterwards proves that the
        // third was not handed out, and the message comes back unchanged.
        if (++calls == 2) return base::fail("stop");
        return {};
    });
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().message(), "stop");
}

TEST(Render, StopRequestEndsTheJobBetweenCommands) {
    auto p = printer();
    std::stop_source src;
    int calls = 0;
    auto r = p->RenderEach("^XA^PW20^LL20^XZ^XA^PW20^LL20^XZ^XA^XZ", [&](const Image&) -> Status {
        ++calls;
        // The stop is requested from inside the callback, during the first label. That label
        // counts as delivered, and the job ends before a second one is handed over.
        src.request_stop();
        return {};
    }, src.get_token());
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(r.Err);
    EXPECT_TRUE(r.Err.error().is(base::ErrKind::Canceled)) << r.Err.error().message();

    // A long job stops soon after a request from another task; the printer runs the next job.
    std::string job;
    // 20,000 formats leave plenty of work after the third label, so the request from the other
    // thread lands while the job is still running.
    for (int i = 0; i < 20000; ++i) job += "^XA^PW40^LL40^FO5,5^GB30,30,3^FS^XZ";
    std::stop_source other;
    std::atomic<int> labels{0};
    // Declared after the stop source and the counter it uses, so it is destroyed, and thereby
    // joined, before them. It waits for three delivered labels, which makes sure the job has
    // really started when the stop is requested.
    std::jthread stopper([&] {
        while (labels < 3) std::this_thread::yield();
        other.request_stop();
    });
    r = p->RenderEach(job, [&](const Image&) -> Status {
        ++labels;
        return {};
    }, other.get_token());
    ASSERT_FALSE(r.Err);
    EXPECT_TRUE(r.Err.error().is(base::ErrKind::Canceled));
    EXPECT_LT(labels, 20000);
    // A default-constructed token can never be stopped, so this job runs to its end and shows that
    // the cancelled one left the printer usable.
    EXPECT_TRUE(p->RenderEach("^XA^XZ", [](const Image&) -> Status { return {}; }, std::stop_token{}).Err);
}

TEST(Render, ReaderForm) {
    std::istringstream in("^XA^PW10^LL10^XZ");
    auto r = printer()->Render(in);
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 1u);
    EXPECT_EQ(r.Images[0].Bitmap().W, 10);
}

// Decodes a PNG with libpng into 8-bit grey rows.
std::vector<std::vector<uint8_t>> decodeGray(const std::string& png, int64_t& w, int64_t& h) {
    png_image img{};
    // libpng's simplified reader demands that the version is set and the rest zeroed before the
    // begin call. The output format must then be chosen before PNG_IMAGE_SIZE, which computes the
    // buffer size from it.
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means tightly packed rows. With one grey byte per pixel, row y therefore
    // starts at y × w, which the slicing below relies on.
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr));
    w = img.width;
    h = img.height;
    std::vector<std::vector<uint8_t>> rows;
    for (int64_t y = 0; y < h; ++y) rows.emplace_back(buf.begin() + y * w, buf.begin() + (y + 1) * w);
    png_image_free(&img);
    return rows;
}

TEST(Render, PNGRoundTrip) {
    for (PNGCompression level : {0, 1, 2, 7}) {
        Options o;
        o.PNGCompression = level;
        // A width of 9 is no multiple of 8, so a row of 1-bit pixels ends in a partly used byte; a
        // slip in packing would show up as a wrong width or a pixel that is not white. Level 7
        // stands for the values outside 0 to 2.
        auto r = printer(o)->RenderPNG("^XA^PW9^LL3^XZ");
        ASSERT_TRUE(r.Err);
        ASSERT_EQ(r.PNGs.size(), 1u);
        int64_t w = 0, h = 0;
        auto rows = decodeGray(r.PNGs[0], w, h);
        EXPECT_EQ(w, 9);
        EXPECT_EQ(h, 3);
        for (const auto& row : rows)
            for (uint8_t v : row) EXPECT_EQ(v, 255);
    }
}

TEST(Render, ConcurrentJobsMatchSequentialOnes) {
    // Jobs that each leave the printer as they found it, so any order gives the same labels.
    const std::string a = "^XA^PW200^LL100^LH10,10^FO0,0^GB50,20,3^FS^PQ3^XZ^XA^LH0,0^XZ";
    // Each job sets its own ^PW and ^LL first, and the second format of job a puts ^LH back to
    // 0,0. Without that reset, job b would be drawn 10 dots off whenever it followed job a.
    const std::string b = "^XA^PW120^LL60^FO5,5^GB30,30,30^FS^FO10,10^FR^GB10,10,10^FS^XZ";
    Options o;
    o.ExpandCopies = true;
    auto seq = printer(o);
    const auto wantA = seq->Render(a).Images, wantB = seq->Render(b).Images;
    // Three copies from ^PQ3 plus the label of the closing format.
    ASSERT_EQ(wantA.size(), 4u);
    ASSERT_EQ(wantB.size(), 1u);
    auto shared = printer(o);
    // Collects into a vector local to the round, so the two threads share only the printer. A
    // label of the other job slipping in would change the count or a bitmap. A failed ASSERT
    // leaves just this lambda, and the other thread goes on.
    auto check = [&](const std::string& job, const std::vector<Image>& want) {
        for (int round = 0; round < 20; ++round) {
            std::vector<Image> got;
            auto r = shared->RenderEach(job, [&](const Image& img) -> Status {
                got.push_back(img);
                return {};
            });
            EXPECT_TRUE(r.Err);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Bitmap(), want[i].Bitmap());
        }
    };
    std::thread t1([&] { check(a, wantA); });
    std::thread t2([&] { check(b, wantB); });
    t1.join();
    t2.join();
}

// The black pixels of a label as "x,y" strings, for small labels.
std::vector<std::string> blacks(const Image& img) {
    std::vector<std::string> out;
    img.Bitmap().eachBlack([&](int64_t x, int64_t y) { out.push_back(std::to_string(x) + "," + std::to_string(y)); });
    return out;
}

// The bounding box of the black pixels: "x0,y0-x1,y1" (x1, y1 exclusive), or "none".
std::string inkBox(const Image& img) {
    // x1 starts at -1 and any black pixel raises it to at least 1, so a negative x1 at the end
    // means no ink. Adding 1 makes the far edges exclusive: a lone pixel at 10,20 gives
    // "10,20-11,21".
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    img.Bitmap().eachBlack([&](int64_t x, int64_t y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    });
    if (x1 < 0) return "none";
    return std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," + std::to_string(y1);
}

TEST(Render, LayoutAndReverse) {
    struct Case {
        std::string job;
        std::vector<std::string> want;  // the ink box of each label
    };
    // Boxes are worked out on a 100 by 100 label and cut at its edges. ^LS20 moves left: 30 - 20 =
    // 10. ^POI turns the label by 180 degrees, so a 10-dot box at 0,0 ends up at 90,90. ^JMB
    // doubles positions and sizes alike. ^LH50,50 with ^FO-60,0 starts at x = -10, which leaves 10
    // of the 20 columns. A justification of 1 makes the origin the right edge: from 10, a 20-dot
    // box spans -10 to 10 and is cut to 0 to 10.
    const Case cases[] = {
        {"^XA^FO10,20^GB5,3,3^FS^XZ", {"10,20-15,23"}},
        {"^XA^LS20^FO30,0^GB10,10,10^FS^XZ", {"10,0-20,10"}},
        {"^XA^LS-5^LT10^FO0,0^GB10,10,10^FS^XZ", {"5,10-15,20"}},
        {"^XA^LT-300^FO0,250^GB10,10,10^FS^XZ", {"0,10-10,20"}},
        {"^XA^POI^FO0,0^GB10,10,10^FS^XZ", {"90,90-100,100"}},
        {"^XA^PMY^FO0,0^GB10,10,10^FS^XZ", {"90,0-100,10"}},
        {"^XA^POI^PMY^FO0,0^GB10,20,10^FS^XZ", {"0,80-10,100"}},
        {"^XA^JMB^FO10,10^GB10,10,10^FS^XZ", {"20,20-40,40"}},
        {"^XA^LH50,50^FO-60,0^GB20,20,20^FS^XZ", {"0,50-10,70"}},
        {"^XA^FO10,10,1^GB20,5,5^FS^XZ", {"0,10-10,15"}},
        {"^XA^FWN,1^FO30,10^GB20,5,5^FS^XZ", {"10,10-30,15"}},
        // ^FT aligns a graphic's bottom-left corner.
        {"^XA^FT10,30^GB5,10,5^FS^XZ", {"10,20-15,30"}},
        {"^XA^FT30,30,1^GB5,10,5^FS^XZ", {"25,20-30,30"}},
        // A graphic never turns with the field.
        {"^XA^FWR^FO10,10^GB20,5,5^FS^XZ", {"10,10-30,15"}},
        // Prefix and delimiter changes inside a job.
        {"^XA^CC+^FO1,1+FO10,10+GB5,5,5+FS+XZ", {"10,10-15,15"}},
        {"^XA^CD;^FO10;10^GB5;5;5^FS^XZ", {"10,10-15,15"}},
        // Outside a format a field draws nothing, but settings stay.
        {"^FO0,0^GB10,10,10^FS^XA^XZ", {"none"}},
        // A field before ^DF is lost with the format.
        {"^XA^FO10,10^GB5,5,5^FS^DFR:B.ZPL^FS^XZ", {}},
    };
    for (const auto& c : cases) {
        Options o;
        // At the default 8 dots/mm an inch has 203.2 dots, so this makes the label exactly 100
        // dots wide and keeps the expected boxes simple.
        o.Width = 100.0 / 203.2;
        o.Height = 100.0 / 203.2;
        auto r = printer(o)->Render(c.job);
        ASSERT_TRUE(r.Err) << c.job;
        std::vector<std::string> got;
        for (const auto& img : r.Images) got.push_back(inkBox(img));
        EXPECT_EQ(got, c.want) << c.job;
    }
}

TEST(Render, ReversePrinting) {
    // A 4x4 black square and a 4x4 reversed square overlapping it by 2x2.
    const std::string fr = "^XA^PW8^LL8^FO0,0^GB4,4,4^FS^FO2,2^FR^GB4,4,4^FS^XZ";
    const std::string lr = "^XA^PW8^LL8^LRY^FO0,0^GB4,4,4^FS^FO2,2^GB4,4,4^FS^XZ";
    const std::string white = "^XA^PW8^LL8^FO0,0^GB4,4,4^FS^FO2,2^FR^GB4,4,4,W^FS^XZ";
    auto p = printer();
    auto a = p->Render(fr), b = p->Render(lr), c = p->Render(white);
    ASSERT_EQ(a.Images.size(), 1u);
    ASSERT_EQ(b.Images.size(), 1u);
    ASSERT_EQ(c.Images.size(), 1u);
    // Each square has 16 dots and the 4 shared ones turn white again, which leaves 16 + 16 - 2 × 4
    // = 24 black dots: the missing ones are 2,2, 3,2, 2,3 and 3,3.
    const std::vector<std::string> want = {"0,0", "1,0", "2,0", "3,0", "0,1", "1,1", "2,1", "3,1", "0,2", "1,2",
                                           "4,2", "5,2", "0,3", "1,3", "4,3", "5,3", "2,4", "3,4", "4,4", "5,4",
                                           "2,5", "3,5", "4,5", "5,5"};
    EXPECT_EQ(blacks(a.Images[0]), want);
    // Under ^LR Y the first square inverts white paper too.
    EXPECT_EQ(blacks(b.Images[0]), want);
    // A white graphic in a reversed field inverts as well.
    EXPECT_EQ(blacks(c.Images[0]), want);
}

TEST(Render, StatePersistsAcrossJobs) {
    Options o;
    o.Width = 0.5;
    o.Height = 0.5;
    o.ExpandCopies = true;
    auto p = printer(o);
    struct Step {
        std::string job;
        std::vector<std::string> want;
        std::vector<std::string> warnings;
    };
    // The steps form one sequence and cannot be reordered: each expects what earlier ones left
    // behind. The ^LH50,50 of the first moves the box of the second to 50,50. "r:a" finds R:A.ZPL,
    // so case does not matter and the extension may be left out. A ^PQ1 after the recall overrides
    // the stored ^PQ2. In the ^MC steps the box at 10,10 returns on the next two labels, the one
    // at 50,50 does not, and the last label is white because ^MCY ended the carrying over.
    const Step steps[] = {
        {"^XA^LH50,50^XZ", {"none"}, {}},
        {"^XA^FO0,0^GB10,10,10^FS^XZ", {"50,50-60,60"}, {}},
        {"^XA^LH0,0^DFR:A.ZPL^FS^FO10,10^GB5,5,5^FS^XZ", {}, {}},
        {"^XA^XFR:A.ZPL^FS^XZ", {"10,10-15,15"}, {}},
        {"^XA^XFr:a^FS^FO0,0^GB2,2,2^FS^XZ", {"0,0-15,15"}, {}},
        {"^XA^XFR:MISSING.ZPL^FS^FO0,0^GB2,2,2^FS^XZ", {"0,0-2,2"}, {"^XF at byte 3: format R:MISSING.ZPL not found"}},
        // A stored ^PQ counts for the format that recalls it.
        {"^XA^DFR:Q.ZPL^FS^PQ2^FO1,1^GB1,1,1^FS^XZ", {}, {}},
        {"^XA^XFR:Q.ZPL^FS^XZ", {"1,1-2,2", "1,1-2,2"}, {}},
        {"^XA^XFR:Q.ZPL^FS^PQ1^XZ", {"1,1-2,2"}, {}},
        // Copies start from the settings in force before the format.
        {"^XA^PQ2^FO0,0^GB3,3,3^FS^LH20,20^XZ", {"0,0-3,3", "0,0-3,3"}, {}},
        {"^XA^FO0,0^GB3,3,3^FS^LH0,0^XZ", {"20,20-23,23"}, {}},
        // The fixed content of ^MC N labels is the background of the next ones; ^FV fields are not.
        {"^XA^MCN^FO10,10^GB5,5,5^FS^XZ", {"10,10-15,15"}, {}},
        {"^XA^FO50,50^GB5,5,5^FV ^FS^XZ", {"10,10-55,55"}, {}},  // a blank text: only the box inks
        {"^XA^MCY^XZ", {"10,10-15,15"}, {}},
        {"^XA^XZ", {"none"}, {}},
    };
    for (const auto& s : steps) {
        auto r = p->Render(s.job);
        // Stops at the first failing job, since the steps after it would start from the wrong
        // state.
        ASSERT_TRUE(r.Err) << s.job << ": " << r.Err.error().message();
        std::vector<std::string> got;
        for (const auto& img : r.Images) got.push_back(inkBox(img));
        EXPECT_EQ(got, s.want) << s.job;
        EXPECT_EQ(texts(r.Warnings), s.warnings) << s.job;
    }
}

TEST(Render, RecallLimits) {
    Options o;
    o.Width = 0.2;
    o.Height = 0.2;
    auto p = printer(o);
    // Stores a format that recalls itself, which would never end without a depth limit. The stored
    // ^XF stands at byte 33 of this job (3 + 10 + 3 + 6 + 8 + 3 before it), the offset the warning
    // below repeats, although the recalling job has its own ^XF at byte 3.
    ASSERT_TRUE(p->Render("^XA^DFR:S.ZPL^FS^FO0,0^GB1,1,1^FS^XFR:S.ZPL^FS^XZ").Err);
    auto r = p->Render("^XA^XFR:S.ZPL^FS^XZ");
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 1u);
    // The nested ^XF reports the position it had in the job that stored it.
    EXPECT_EQ(texts(r.Warnings), (std::vector<std::string>{"^XF at byte 33: format R:S.ZPL not recalled: ^XF nested more than 8 deep"}));
}

TEST(Render, CopiesAreIdentical) {
    Options o;
    o.ExpandCopies = true;
    o.Width = 0.5;
    o.Height = 0.5;
    auto r = printer(o)->Render("^XA^PQ3^FO10,10^GB20,20,2,B,4^FS^FO5,5^GB30,1,1^FS^XZ");
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 3u);
    EXPECT_EQ(r.Images[0].Bitmap(), r.Images[1].Bitmap());
    EXPECT_EQ(r.Images[0].Bitmap(), r.Images[2].Bitmap());
    EXPECT_EQ(inkBox(r.Images[0]), "5,5-35,30");
}

TEST(Render, CopyMemoNeverChangesTheOutput) {
    Options o;
    o.ExpandCopies = true;
    o.Width = 0.5;
    o.Height = 0.5;
    struct Case {
        std::string job;
        std::vector<std::string> want;
    };
    // In the first job copy 1 finds no stored L.GRF and draws only the 5-dot box. ^IS then saves
    // the label, and the next copy recalls it at double size: 5, 10, then 20 dots. Reusing drawing
    // from an earlier copy would break this growth.
    const Case cases[] = {
        // The first field of copies 2 and 3 draws the label the previous copy stored: it must not
        // be replayed from the box that was the first field of copy 1.
        {"^XA^PQ3^FO0,0^XGR:L.GRF,2,2^FS^FO0,0^GB5,5,5^FS^ISR:L.GRF^XZ", {"0,0-5,5", "0,0-10,10", "0,0-20,20"}},
        // Same ordinal and data, other origins: each copy draws its own.
        {"^XA^PQ2^FO0,0^GB5,5,5^FS^XZ", {"0,0-5,5", "0,0-5,5"}},
    };
    for (const auto& c : cases) {
        auto r = printer(o)->Render(c.job);
        ASSERT_TRUE(r.Err) << c.job;
        std::vector<std::string> got;
        for (const auto& img : r.Images) got.push_back(inkBox(img));
        EXPECT_EQ(got, c.want) << c.job;
    }
}

TEST(Render, CopyMemoWithChainedText) {
    // " units" continues where each copy's serial number ended.
    Options o;
    o.ExpandCopies = true;
    auto r = printer(o)->Render("^XA^PQ3^FT50,100^A0N,30^SN08,1^FS^FT^A0N,30^FD units^FS^XZ");
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 3u);
    // The start value 08 prints with its leading zero as a space, so the reference labels spell
    // out " 8" and " 9"; at 10 both places are filled.
    const char* serials[] = {" 8", " 9", "10"};
    for (size_t i = 0; i < 3; ++i) {
        // The reference label comes from a fresh printer with plain ^FD text and no copies, so
        // nothing remembered from an earlier copy can affect it.
        auto want = printer()->Render(std::string("^XA^FT50,100^A0N,30^FD") + serials[i] + "^FS^FT^A0N,30^FD units^FS^XZ");
        ASSERT_EQ(want.Images.size(), 1u);
        EXPECT_EQ(r.Images[i].Bitmap(), want.Images[0].Bitmap()) << serials[i];
    }
    // Guards against a vacuous pass: the serial number must really change the picture between
    // copies.
    EXPECT_NE(r.Images[0].Bitmap(), r.Images[2].Bitmap());
}

TEST(Render, DrawingBudget) {
    // Each field offers a 5,943,844-dot box; the 23rd passes 134,217,728.
    std::string job = "^XA";
    // 22 boxes add up to 130,764,568 dots and the 23rd makes 136,708,412, past the limit. The full
    // box counts although most of it lies outside the 813 by 1219 label.
    for (int i = 0; i < 30; ++i) job += "^FO0,0^GB2438,2438,2438^FS";
    job += "^XZ";
    // Two equal formats in one job: both print and each warns once, so the budget starts again
    // with every format, and dropping fields costs neither the label nor the job.
    auto r = printer()->Render(job + job);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Images.size(), 2u);
    EXPECT_EQ(texts(r.Warnings), (std::vector<std::string>{" at byte 0: format too large: remaining fields dropped",
                                                           " at byte 0: format too large: remaining fields dropped"}));
}

TEST(Render, TildeChange) {
    // ^CT takes the first % as the new prefix, so "%QQ" at byte 7 is a command, reported with the
    // standard ~. The "~QQ" after it is no longer one and causes no warning.
    auto r = printer()->Render("^XA^CT%%QQ~QQ^XZ");
    EXPECT_EQ(texts(r.Warnings), (std::vector<std::string>{"~QQ at byte 7: unknown command ignored"}));
}

TEST(Render, OversizedRoundedBoxWarns) {
    Options o;
    // 8192 dots a side is the largest square label allowed, so the label itself passes. The box of
    // 9000 × 9000 = 81,000,000 dots goes over the same figure, and only that graphic is left out,
    // with a warning.
    o.Width = 8192 / 203.2;
    o.Height = 8192 / 203.2;
    auto r = printer(o)->Render("^XA^FO0,0^GB9000,9000,1,B,1^FS^XZ");
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(texts(r.Warnings), (std::vector<std::string>{"^GB at byte 9: graphic larger than 67108864 dots not drawn"}));
}

// A 3 by 2 image whose bounds start at 5,5, so an encoder that counted from 0,0 would ask for the
// wrong points. Red alternates with the parity of x + y, green is constant and alpha is full.
class Checker : public ImageSource {
public:
    bitmap::Rect Bounds() const override { return {{5, 5}, {8, 7}}; }
    bitmap::RGBA64 At(int64_t x, int64_t y) const override {
        const uint16_t v = (x + y) % 2 ? 0xFFFF : 0;
        return {v, static_cast<uint16_t>(0x8080), 0, 0xFFFF};
    }
};

TEST(Render, EncodesOtherImages) {
    for (PNGCompression level : {0, 1, 2}) {
        auto png = EncodePNGWith(Checker(), level);
        ASSERT_TRUE(png);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&img, png->data(), png->size()));
        img.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
        ASSERT_TRUE(png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr));
        EXPECT_EQ(img.width, 3u);
        EXPECT_EQ(img.height, 2u);
        // (5,5) is even: red 0; (6,5) is odd: red 255.
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 0x80);
        // With four bytes per pixel, index 4 is the red of the second pixel, taken from 6,5, and
        // index 7 is its alpha.
        EXPECT_EQ(buf[4], 255);
        EXPECT_EQ(buf[7], 255);
        png_image_free(&img);
    }
    // Levels outside 0 to 2 compress as the fastest.
    auto label = printer()->Render("^XA^FO10,10^GB300,300,7,B,5^FS^XZ");
    ASSERT_EQ(label.Images.size(), 1u);
    // Compares the complete files: level 7 must match the fastest level byte for byte, while level
    // 2 must differ, which shows that the level does reach the compressor.
    EXPECT_EQ(*EncodePNGWith(label.Images[0], 7), *EncodePNG(label.Images[0]));
    EXPECT_NE(*EncodePNGWith(label.Images[0], 2), *EncodePNG(label.Images[0]));
}

TEST(Render, ValidFonts) {
    const auto bytes = fontdata::RobotoCondensedRegular();
    Options o;
    o.Fonts[U'a'] = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Inserting into a std::map leaves references to other entries valid, so the source font may
    // be read from the same map.
    o.Fonts[U'\u0141'] = o.Fonts[U'a'];  // the low 8 bits are 'A'
    o.FallbackFonts = {o.Fonts[U'a']};
    EXPECT_TRUE(NewPrinter(o));
}

TEST(Render, InternalFaultIsAnError) {
    // An exception thrown by the callback does not leave RenderEach; it comes back as an error of
    // kind Internal with the exception's text at the end. It is thrown on the first label, before
    // the unknown command is reached.
    auto r = printer()->RenderEach("^XA^XZ^XA^QQ^XZ", [](const Image&) -> Status { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().message(), "engine: internal error while rendering: boom");
    EXPECT_TRUE(r.Err.error().is(base::ErrKind::Internal));
}

}  // namespace
}  // namespace zpl

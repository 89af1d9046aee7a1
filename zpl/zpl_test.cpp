#include "zpl/zpl.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sstream>
#include <thread>

namespace zpl {
namespace {

std::shared_ptr<Printer> printer(Options o = {}) {
    auto p = NewPrinter(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : nullptr;
}

std::vector<std::string> texts(const std::vector<Warning>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w.String());
    return out;
}

int64_t blackCount(const bitmap::Bitmap& b) {
    int64_t n = 0;
    b.eachBlack([&](int64_t, int64_t) { ++n; });
    return n;
}

TEST(Render, EmptyFormatGivesOneWhiteLabel) {
    auto r = printer()->Render("^XA^XZ");
    ASSERT_TRUE(r.Err);
    ASSERT_EQ(r.Images.size(), 1u);
    const auto& b = r.Images[0].Bitmap();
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

TEST(Render, RotationTurnsEveryLabel) {
    for (int64_t rot : {0, 90, 180, 270}) {
        Options o;
        o.Rotation = rot;
        auto r = printer(o)->Render("^XA^PW100^LL50^XZ");
        ASSERT_EQ(r.Images.size(), 1u);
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

TEST(Render, StrictErrorKindAndLabelsBefore) {
    Options o;
    o.Strict = true;
    auto r = printer(o)->Render("^XA^XZ^XA^QQ^XZ");
    ASSERT_FALSE(r.Err);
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
        if (++calls == 2) return base::fail("stop");
        return {};
    });
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Err.error().message(), "stop");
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
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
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
    const std::string a = "^XA^LH10,10^PW200^LL100^XZ", b = "^XA^PW120^LL60^XZ";
    auto seq = printer();
    std::vector<std::pair<int64_t, int64_t>> want;
    for (const auto& j : {a, b}) {
        for (const auto& img : seq->Render(j).Images) want.emplace_back(img.Bitmap().W, img.Bitmap().H);
    }
    for (int round = 0; round < 20; ++round) {
        auto shared = printer();
        RenderResult ra, rb;
        std::thread t1([&] { ra = shared->Render(a); });
        t1.join();
        std::thread t2([&] { rb = shared->Render(b); });
        std::thread t3([&] { shared->Render("^XA^XZ"); });
        t2.join();
        t3.join();
        ASSERT_EQ(ra.Images.size(), 1u);
        ASSERT_EQ(rb.Images.size(), 1u);
        EXPECT_EQ(ra.Images[0].Bitmap().W, want[0].first);
        EXPECT_EQ(rb.Images[0].Bitmap().W, want[1].first);
    }
}

}  // namespace
}  // namespace zpl

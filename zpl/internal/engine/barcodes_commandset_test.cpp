// One label with a field of every two-dimensional and stacked barcode command, saved as a PNG
// for a person to open: each field draws its symbol, the readable ones read back with zxing-cpp,
// and the job gives no warning beyond the ones listed.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <fstream>

#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;

Bitmap readPNG(const std::string& data) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return {};
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pix(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, pix.data(), 0, nullptr)) return {};
    auto b = bitmap::New(img.width, img.height);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (pix[static_cast<size_t>(y) * img.width + x] < 128) b.Set(x, y, true);
    return b;
}

int64_t blackIn(const Bitmap& b, Rect r) {
    int64_t n = 0;
    for (int64_t y = r.Min.Y; y < r.Max.Y; ++y)
        for (int64_t x = r.Min.X; x < r.Max.X; ++x) n += b.Get(x, y) ? 1 : 0;
    return n;
}

struct Field {
    std::string cmd;     // "^B7"
    std::string zpl;     // the field from ^FO to ^FS, with a caption above the symbol
    Rect area;           // where the symbol, and nothing else, is drawn
    std::string reads;   // what zxing-cpp reads from it; empty where it has no reader
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
    std::vector<std::string> mayWarn{};  // the warnings (after "^Bx at byte N: ") it may give
};

// The caption above a symbol at (x, y); its leading "^" is written as a ^FH escape.
std::string caption(int64_t x, int64_t y, std::string_view text) {
    return "^FO" + std::to_string(x) + "," + std::to_string(y - 26) + "^A0N,22,22^FH^FD_5E" + std::string(text) + "^FS";
}

TEST(BarcodeCommandSet, EveryStackedAndMatrixCommandOnOneLabel) {
    const std::vector<Field> fields = {
        {"^B7", caption(40, 60, "B7 PDF417") + "^FO40,60^B7N,4,5,4^FDOstrelle PDF417 sample^FS",
         {{40, 60}, {400, 260}}, "Ostrelle PDF417 sample", ZXing::BarcodeFormat::PDF417},
        {"^BF", caption(440, 60, "BF MicroPDF417") + "^FO440,60^BFN,4,9^FDMicroPDF417^FS",
         {{440, 60}, {800, 260}}, ""},
        {"^BT", caption(40, 320, "BT TLC39") + "^FO40,320^BTN^FD123456,SERIAL42,ABC^FS",
         {{40, 320}, {400, 480}}, "123456", ZXing::BarcodeFormat::Code39},
        {"^BR", caption(440, 320, "BR GS1 DataBar") + "^FO440,320^BRN,1,2^FD(01)09501101530003^FS",
         {{440, 320}, {800, 480}}, "09501101530003", ZXing::BarcodeFormat::DataBar},
        {"^B4", caption(40, 540, "B4 Code 49") + "^FO40,540^BY2^B4N,8,B^FDCODE 49 SAMPLE^FS",
         {{40, 540}, {400, 680}}, ""},
        {"^BB", caption(440, 540, "BB Codablock F") + "^FO440,540^BY2^BBN,20,,6,,F^FDCodablock F on Ostrelle^FS",
         {{440, 540}, {800, 680}}, ""},
        {"^BQ", caption(40, 740, "BQ QR Code") + "^FO40,740^BQN,2,4^FDQA,https://example.com/ostrelle^FS",
         {{40, 740}, {260, 960}}, "https://example.com/ostrelle", ZXing::BarcodeFormat::QRCode},
        {"^BX", caption(300, 740, "BX Data Matrix") + "^FO300,740^BXN,6,200^FDOstrelle Data Matrix^FS",
         {{300, 740}, {520, 960}}, "Ostrelle Data Matrix", ZXing::BarcodeFormat::DataMatrix},
        {"^BO", caption(560, 740, "BO Aztec") + "^FO560,740^BON,5^FDOstrelle Aztec Code^FS",
         {{560, 740}, {800, 960}}, "Ostrelle Aztec Code", ZXing::BarcodeFormat::Aztec},
        // MaxiCode is 210 x 201 dots here.
        {"^BD", caption(40, 990, "BD MaxiCode") + "^FO40,990^BD4,1,1^FDOstrelle MaxiCode mode 4^FS",
         {{40, 990}, {400, 1200}}, "Ostrelle MaxiCode mode 4", ZXing::BarcodeFormat::MaxiCode},
    };
    std::string job = "^XA^PW812^LL1218";
    for (const auto& f : fields) job += f.zpl;
    job += "^XZ";

    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    auto r = (*p)->RenderPNG(job);
    ASSERT_TRUE(r.Err) << r.Err.error().message();
    ASSERT_EQ(r.PNGs.size(), 1u);
    std::ofstream(std::string(OST_BINARY_DIR) + "/barcode_command_set.png", std::ios::binary) << r.PNGs[0];
    const Bitmap label = readPNG(r.PNGs[0]);
    ASSERT_EQ(label.W, 812);

    // Every warning must be one its field may give; a field that warned draws nothing.
    std::vector<std::string> warnedBy;
    for (const auto& w : r.Warnings) {
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.cmd == w.Command; });
        ASSERT_NE(it, fields.end()) << w.String();
        EXPECT_EQ(w.Offset, static_cast<int64_t>(job.find(it->zpl) + it->zpl.find(it->cmd))) << w.String();
        EXPECT_NE(std::find(it->mayWarn.begin(), it->mayWarn.end(), w.Message), it->mayWarn.end()) << w.String();
        warnedBy.push_back(w.Command);
    }
    for (const auto& f : fields) {
        const bool warned = std::find(warnedBy.begin(), warnedBy.end(), f.cmd) != warnedBy.end();
        if (warned) EXPECT_EQ(blackIn(label, f.area), 0) << f.cmd;
        else EXPECT_GT(blackIn(label, f.area), 500) << f.cmd << " drew nothing";
    }
    // Nothing is drawn outside the fields' areas but the captions.
    int64_t inAreas = 0, captions = 0;
    for (const auto& f : fields) inAreas += blackIn(label, f.area);
    for (const auto& f : fields)
        captions += blackIn(label, {{f.area.Min.X, f.area.Min.Y - 26}, {f.area.Max.X, f.area.Min.Y}});
    EXPECT_EQ(inAreas + captions, blackIn(label, {{0, 0}, {label.W, label.H}}));

    // Each readable symbol reads back, cut out of the label with a margin of white.
    for (const auto& f : fields) {
        if (f.reads.empty() || std::find(warnedBy.begin(), warnedBy.end(), f.cmd) != warnedBy.end()) continue;
        Rect ink{f.area.Max, f.area.Min};
        for (int64_t y = f.area.Min.Y; y < f.area.Max.Y; ++y)
            for (int64_t x = f.area.Min.X; x < f.area.Max.X; ++x)
                if (label.Get(x, y)) ink = Rect{{std::min(ink.Min.X, x), std::min(ink.Min.Y, y)},
                                               {std::max(ink.Max.X, x + 1), std::max(ink.Max.Y, y + 1)}};
        ASSERT_FALSE(ink.Empty()) << f.cmd;
        auto part = bitmap::New(ink.Max.X - ink.Min.X, ink.Max.Y - ink.Min.Y);
        for (int64_t y = ink.Min.Y; y < ink.Max.Y; ++y)
            for (int64_t x = ink.Min.X; x < ink.Max.X; ++x)
                if (label.Get(x, y)) part.Set(x - ink.Min.X, y - ink.Min.Y, true);
        const auto g = tu::greyOf(part, 20);
        ZXing::DecodeHints hints;
        hints.setFormats(f.format);
        hints.setTryHarder(true);
        const auto res = ZXing::ReadBarcode(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
        EXPECT_TRUE(res.isValid()) << f.cmd;
        // DataBar readers may put the AI in front of the GTIN.
        EXPECT_TRUE(res.text().ends_with(f.reads)) << f.cmd << " read " << res.text();
    }
}

}  // namespace
}  // namespace zpl::engine

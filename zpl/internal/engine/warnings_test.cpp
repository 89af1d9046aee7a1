// Every warning the graphic, store, field data and download commands give, word for word.
#include <gtest/gtest.h>

#include <algorithm>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

TEST(Warnings, TextsAreExact) {
    const std::string pngError = "PNG: " + bitmap::DecodePNG(std::string_view("\x00\xFF", 2)).error().message();
    const std::string bmpError = "BMP: " + bitmap::DecodeBMP(std::string_view("\x00\xFF", 2)).error().message();
    struct Case {
        std::string job;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"^XA^GFA,,,0,FF^FS^XZ", {"^GF at byte 3: invalid bytes per row"}},
        {"^XA^GFC,1,1,1,x^FS^XZ",
         {"^GF at byte 3: format C (AR-compressed) graphic data is proprietary; rendered as raw binary"}},
        {"^XA^GFA,1,1,1,:B64:/w==:0000^FS^XZ", {"^GF at byte 3: compress: CRC mismatch"}},
        {"~DGA,1,0,FF", {"~DG at byte 0: missing bytes per row"}},
        {"~DGA,1,1,:B64:/w==:0000", {"~DG at byte 0: compress: CRC mismatch"}},
        {"~DYA,A,G,1,0,FF", {"~DY at byte 0: missing bytes per row"}},
        {"~DYA,C,XYZ,1,,x", {"~DY at byte 0: AR-compressed (format C) downloads are proprietary; data stored as is"}},
        {"~DYA,A,P,,,00FF", {"~DY at byte 0: " + pngError}},
        {"~DYA,A,B,,,00FF", {"~DY at byte 0: " + bmpError}},
        {"~DYA,A,X,,,00FF", {"~DY at byte 0: PCX: unsupported or invalid PCX data"}},
        {"~DSA,2,4142", {"~DS at byte 0: Intellifont data cannot be rendered; font 0 will be used"}},
        {"^XA^XGMISSING^FS^XZ", {"^XG at byte 3: image MISSING not found"}},
        {"^XA^IMR:MISSING.GRF^FS^XZ", {"^IM at byte 3: image R:MISSING.GRF not found"}},
        {"^XA^ILmissing^XZ", {"^IL at byte 3: image missing not found"}},
        {"^XA^TOR:LOGO.GRF^XZ", {"^TO at byte 3: missing destination"}},
        {"^XA^TOR:NONE.GRF,E:^XZ", {"^TO at byte 3: no objects match R:NONE.GRF"}},
        {"^XA^SO2,0,0,20000^XZ", {"^SO at byte 3: clock offset bounded to 10000 years"}},
        {"^XA^ST1,1,10000^XZ", {"^ST at byte 3: clock bounded to the years 1 to 9999"}},
        // Commands that never warn.
        {"^XA^IDNONE^EG^ISR:X.GRF,N^DFR:F.ZPL^XZ~EG~DEA,1,41^XA^SN1^SFD^FS^XZ~DBA,N,1,1,1,1,1,x", {}},
    };
    for (const auto& c : cases) {
        auto p = zpl::NewPrinter({});
        ASSERT_TRUE(p);
        auto r = (*p)->Render(c.job);
        EXPECT_TRUE(r.Err) << c.job;
        std::vector<std::string> got;
        for (const auto& w : r.Warnings) got.push_back(w.String());
        EXPECT_EQ(got, c.want) << c.job;
    }
}

// A field placed wholly off the label is dropped with a warning on the command that placed it; a
// field partly on the label draws what falls on it and says nothing.
TEST(Warnings, FieldsWhollyOffTheLabel) {
    auto off = [](std::string_view cmd, int64_t at, int64_t x, int64_t y) {
        return base::format("%s at byte %d: field lies outside the label (at %d,%d; the label is 813 x 1219 dots)", cmd,
                            at, x, y);
    };
    struct Case {
        std::string job;
        std::vector<std::string> want;
        bool copies = false;
    };
    const Case cases[] = {
        // Text at each rotation: the box's corner goes to a ^FO origin, the baseline to a ^FT one.
        {"^XA^FO800,100^A0N,50^FDWIDE^FS^XZ", {}},
        {"^XA^FO900,100^A0N,50^FDWIDE^FS^XZ", {off("^FO", 3, 900, 100)}},
        {"^XA^FO800,100^A0R,50^FDWIDE^FS^XZ", {}},
        {"^XA^FO900,100^A0R,50^FDWIDE^FS^XZ", {off("^FO", 3, 900, 100)}},
        {"^XA^FO100,1200^A0I,50^FDWIDE^FS^XZ", {}},
        {"^XA^FO100,1300^A0I,50^FDWIDE^FS^XZ", {off("^FO", 3, 100, 1300)}},
        {"^XA^FO-20,100^A0B,50^FDWIDE^FS^XZ", {}},
        {"^XA^FO-60,100^A0B,50^FDWIDE^FS^XZ", {off("^FO", 3, -60, 100)}},
        {"^XA^FT100,20^A0N,50^FDWIDE^FS^XZ", {}},
        {"^XA^FT100,1290^A0N,50^FDWIDE^FS^XZ", {off("^FT", 3, 100, 1290)}},
        {"^XA^FT800,100^A0R,50^FDWIDE^FS^XZ", {}},
        {"^XA^FT840,100^A0R,50^FDWIDE^FS^XZ", {off("^FT", 3, 840, 100)}},
        {"^XA^FT10,1210^A0I,50^FDWIDE^FS^XZ", {}},
        {"^XA^FT10,1260^A0I,50^FDWIDE^FS^XZ", {off("^FT", 3, 10, 1260)}},
        {"^XA^FT20,100^A0B,50^FDWIDE^FS^XZ", {}},
        {"^XA^FT-10,100^A0B,50^FDWIDE^FS^XZ", {off("^FT", 3, -10, 100)}},
        // Graphics never turn; the label ends at dot 812.
        {"^XA^FO812,10^GB100,100,100^FS^XZ", {}},
        {"^XA^FO813,10^GB100,100,100^FS^XZ", {off("^FO", 3, 813, 10)}},
        {"^XA^FO10,-99^GB100,100,100^FS^XZ", {}},
        {"^XA^FO10,-100^GB100,100,100^FS^XZ", {off("^FO", 3, 10, -100)}},
        {"^XA^FO900,100^BCR,50^FD123^FS^XZ", {off("^FO", 3, 900, 100)}},
        {"^XA^FO790,100^BCR,50^FD123^FS^XZ", {}},
        // The warning names where the label shifts put the field, and the shifted field decides.
        {"^XA^LS900^FO100,10^GB100,100,100^FS^XZ", {off("^FO", 9, -800, 10)}},
        {"^XA^LS100^FO50,50^GB40,40,40^FS^XZ", {off("^FO", 9, -50, 50)}},
        {"^XA^LS100^FO850,10^GB10,10,10^FS^XZ", {}},
        {"^XA^LT240^FO10,1100^GB10,10,10^FS^XZ", {off("^FO", 9, 10, 1340)}},
        {"^XA^LT-240^FO10,100^GB10,10,10^FS^XZ", {off("^FO", 10, 10, -140)}},
        {"^XA^LH50,0^LS100^FT20,30^A0N,20^FDX^FS^XZ", {off("^FT", 16, -30, 30)}},
        {"^XA^LS900^LH40,0^A0N,50^FDWIDE^FS^XZ", {off("^FD", 23, -860, 0)}},
        // Without an origin, the warning goes on the data.
        {"^XA^LH900,0^A0N,50^FDWIDE^FS^XZ", {off("^FD", 18, 900, 0)}},
        // A field's text waiting for ^FN data is placed when the data comes.
        {"^XA^FO900,10^FN1^FS^FN1^FDlate^FS^XZ", {off("^FO", 3, 900, 10)}},
        // Drawing without ink is empty, not misplaced.
        {"^XA^FO900,10^FD   ^FS^XZ", {}},
        // Only the field that is off.
        {"^XA^FO10,10^GB10,10,10^FS^FO2000,10^GB10,10,10^FS^XZ", {off("^FO", 25, 2000, 10)}},
        // The label as composed decides: a later ^PW that takes the field in.
        {"^XA^PW400^FO500,10^GB10,10,10^FS^PW813^XZ", {}},
        // Copies drawn from the first copy's memo warn once.
        {"^XA^FO900,100^GB10,10,10^FS^PQ3^XZ", {off("^FO", 3, 900, 100)}, true},
    };
    for (const auto& c : cases) {
        zpl::Options o;
        o.ExpandCopies = c.copies;
        auto p = zpl::NewPrinter(o);
        ASSERT_TRUE(p);
        auto r = (*p)->Render(c.job);
        EXPECT_TRUE(r.Err) << c.job;
        std::vector<std::string> got;
        for (const auto& w : r.Warnings) got.push_back(w.String());
        EXPECT_EQ(got, c.want) << c.job;
        EXPECT_EQ(r.Outline.OffLabel, static_cast<int64_t>(c.want.size())) << c.job;
        // A field partly on the label shows there; one wholly off leaves its label blank.
        ASSERT_FALSE(r.Images.empty()) << c.job;
        const auto& pix = r.Images[0].Bitmap().Pix;
        const bool ink = std::any_of(pix.begin(), pix.end(), [](uint64_t w) { return w != 0; });
        const bool alone = c.job.find("^GB10,10,10^FS^FO2000") != std::string::npos;
        const bool spaces = c.job.find("^FD   ") != std::string::npos;
        EXPECT_EQ(ink, (c.want.empty() && !spaces) || alone) << c.job;
    }
}

}  // namespace
}  // namespace zpl::engine

namespace zpl::engine {
namespace {

// Random parameters for every command of these families: the job must finish without an error,
// inside the budgets (the sanitizer build checks every access).
TEST(Hostile, RandomParametersNeverBreakAJob) {
    const std::vector<std::string> keys = {"^GB", "^GC", "^GE", "^GD", "^GF", "^GS", "^XG", "^IM", "^IL", "^IS",
                                           "^ID", "^EG", "^TO", "^SN", "^SF", "^SO", "^ST", "~DG", "~DY", "~DU",
                                           "~DT", "~DS", "~DE", "~DB", "^FH", "^FC", "^FE", "^FN"};
    const std::string alphabet = "0123456789,,,,--..##%%__:AaBbCcFfGgNnPpRrTtXxYyZz*?[]^\\/ \xC3\xA9\xFF";
    uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int round = 0; round < 150; ++round) {
        auto p = zpl::NewPrinter({});
        ASSERT_TRUE(p);
        std::string job = "^XA^PW64^LL48";
        for (int i = 0; i < 60; ++i) {
            job += keys[next() % keys.size()];
            const size_t n = next() % 24;
            for (size_t k = 0; k < n; ++k) job.push_back(alphabet[next() % alphabet.size()]);
            if (next() % 4 == 0) job += "^FD" + std::to_string(next()) + "#1#%H_41^FS";
            if (next() % 8 == 0) job += "^FO1,1^FN1^FDab^FS";
        }
        job += "^XZ";
        for (const auto& prefix : {":B64:", ":Z64:"}) job += "~DGR:P,8,1," + std::string(prefix) + job.substr(job.size() - 12);
        auto r = (*p)->Render(job);
        EXPECT_TRUE(r.Err) << job;
    }
}

}  // namespace
}  // namespace zpl::engine

// Every warning the graphic, store, field data and download commands give, word for word.
#include <gtest/gtest.h>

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

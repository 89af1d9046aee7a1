// Field data end to end: serial numbers, insertion, escapes and the clock are rendered as Code 128
// symbols on real copies and read back with zxing-cpp.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

// Renders the job with the clock fixed at 14:07 local time on 5 March 2024 and returns one entry
// per image, in order. An image without a readable Code 128 symbol gives "(none)", so a failed
// read shows as a mismatch at its place instead of shortening the list.
std::vector<std::string> decoded(std::string_view job) {
    zpl::Options o;
    o.ExpandCopies = true;
    o.Now = [] {
        using namespace std::chrono;
        return Time{sys_days{year{2024} / 3 / 5} + hours{13} + minutes{7}, hours{1}};
    };
    auto p = zpl::NewPrinter(o);
    EXPECT_TRUE(p);
    auto r = (*p)->Render(job);
    EXPECT_TRUE(r.Err) << job;
    std::vector<std::string> out;
    for (const auto& img : r.Images) {
        auto g = barcode::testutil::greyOf(img.Bitmap());
        ZXing::DecodeHints h;
        h.setFormats(ZXing::BarcodeFormat::Code128);
        h.setTryHarder(true);
        auto res = barcode::testutil::read(g, h);
        out.push_back(res.isValid() ? res.text() : "(none)");
    }
    return out;
}

TEST(FieldDataRendered, CopiesCarryTheirSerials) {
    struct Case {
        std::string job;
        std::vector<std::string> want;
    };
    const std::string bc = "^XA^PW400^LL200^FO40,40^BY2^BCN,80,N,N,N";
    // With ^PQ4,0,1 two copies in a row share a serial. 099 less 50 is 049, and less 50 again is
    // -1, which wraps to 999 in three digits. In AZ9 the digit wraps and carries through Z into
    // the first letter, giving BA0.
    const Case cases[] = {
        {bc + "^SN001,1,Y^FS^PQ4,0,1^XZ", {"001", "001", "002", "002"}},
        {bc + "^SN099,-50,Y^FS^PQ3^XZ", {"099", "049", "999"}},
        {bc + "^FDAZ9^SFAAD^FS^PQ3^XZ", {"AZ9", "BA0", "BA1"}},
        {"^XA^PW400^LL200^FE#^FO300,180^FN1^FDXYZ^FS^FO40,40^BY2^BCN,80,N,N,N^FD#1,F,2,2#-1^FS^XZ", {"YZ-1"}},
        {bc + "^FH^FDA_42C^FS^XZ", {"ABC"}},
        {bc + "^FC%^FD%Y%m%d%H%M^FS^XZ", {"202403051407"}},
        {"^ST12,31,2030,23,0,0" + bc + "^FC%^FD%Y%m%d%H^FS^XZ", {"2030123123"}},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.job), c.want) << c.job;
}

}  // namespace
}  // namespace zpl::engine

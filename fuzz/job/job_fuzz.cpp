// Whole jobs through the public rendering interface. The first byte picks the printer (density,
// rotation, copies, strict mode, RFID encoder); the rest is the job. A fresh printer per input
// keeps every finding reproducible from its one file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zpl/zpl.h"

namespace {

// Small enough that a runaway job stops at the limit, large enough for a 4x6 label at 12 dpmm.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

zpl::Time fixedNow() {
    zpl::Time t;
    t.At = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14} + std::chrono::minutes{7};
    t.Offset = std::chrono::seconds{3600};
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    static constexpr int64_t densities[] = {6, 8, 12, 24};
    zpl::Options o;
    o.DPMM = densities[pick & 3];
    o.Rotation = 90 * ((pick >> 2) & 3);
    o.ExpandCopies = pick & 0x10;
    o.Strict = pick & 0x20;
    o.RFIDEncoder = pick & 0x40;
    o.MaxPixels = kMaxPixels;
    o.Now = fixedNow;
    auto printer = zpl::NewPrinter(o);
    if (!printer) abort();
    std::string_view job(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto r = (*printer)->Render(job);
    int64_t pixels = 0;
    for (const auto& img : r.Images) {
        auto b = img.Bounds();
        if (b.Dx() < 0 || b.Dy() < 0) abort();
        pixels += b.Dx() * b.Dy();
    }
    if (pixels > kMaxPixels) abort();  // the limit must hold for what is returned
    for (const auto& w : r.Warnings) {
        if (w.Offset < 0 || w.Offset > static_cast<int64_t>(job.size())) abort();
    }
    // A second job on the same printer reads what the first one stored.
    if (r.Err) (void)(*printer)->Render(std::string_view("^XA^XFR:*.ZPL^FS^XGR:*.GRF^FS^XZ"));
    return 0;
}

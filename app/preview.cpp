/*
 * Renders label text with a renderer made for this one call and packs the result for the editor.
 * The pixels travel as base64 PNG data URIs, next to the render time, the job's warnings and the
 * label size. A failed render takes the same path, so its error comes back together with whatever
 * labels it produced.
 */
#include "app/preview.h"

#include <chrono>

#include "app/render.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

namespace {

std::string base64(std::string_view in) {
    static constexpr char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts through uint8_t stop a signed char from sign-extending: byte 0xFF would
        // otherwise set the high bits and index past the table.
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += T[v >> 18];
        out += T[(v >> 12) & 63];
        out += T[(v >> 6) & 63];
        out += T[v & 63];
    }
    // One byte left gives two characters and "==", two bytes give three and "=".
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out += T[v >> 18];
        out += T[(v >> 12) & 63];
        out += i + 1 < in.size() ? T[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::pair<EditorPreview, Status> Preview(std::string_view text, const Settings& s, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    Renderer fresh;
    const auto start = Clock::now();
    RenderOutput r = fresh.Render(text, s, stop);
    EditorPreview out;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    out.millis = static_cast<double>(us) / 1000.0;
    out.warnings = JobWarnings(r);
    for (size_t i = 0; i < r.labels.size(); ++i) {
        // With 25 labels, indexes 0 to 19 are shown and index 20 adds the warning; exactly 20
        // labels add none.
        if (static_cast<int64_t>(i) == PreviewImages) {
            out.warnings.push_back(zpl::base::format("Showing the first %d of %d labels.", PreviewImages,
                                                     static_cast<int64_t>(r.labels.size())));
            break;
        }
        out.images.push_back("data:image/png;base64," + base64(r.labels[i].PNG ? *r.labels[i].PNG : ""));
        auto b = r.labels[i].Image.Bounds();
        // Each label overwrites the size, so the last one shown decides it.
        out.width = b.Dx();
        out.height = b.Dy();
    }
    return {std::move(out), r.err};
}

}  // namespace ostrelle

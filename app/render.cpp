/*
 * Turns one job into PNG labels on a printer that outlives the job, and picks the sentence that
 * explains a job without labels. Render fetches the cached printer, filters and encodes each image
 * as it arrives, bounds the warnings, and last asks JobHint to judge the outcome. The mutex covers
 * only the cached printer and its key: Render works on its own shared pointer, so a Reset during a
 * run empties the cache without taking the printer from that run.
 */
#include "app/render.h"

#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::ErrKind;

bool IsBlank(const zpl::Image& img) {
    // Padding bits past the width are always clear, so whole words can be tested.
    for (uint64_t w : img.Bitmap().Pix)
        if (w != 0) return false;
    return true;
}

std::string JobHint(const zpl::JobOutline& o, size_t kept, bool failed) {
    // An open format is reported even when labels were kept or the rendering failed, so this test
    // stands before the check of kept and failed.
    if (o.Unfinished) return std::string(UnfinishedFormatWarning);
    if (!o.Formats) {
        if (o.Commands) return std::string(ContinuedFormatWarning);
        if (o.Text) return std::string(NoFormatWarning);
        return "";
    }
    if (kept > 0 || failed) return "";
    if (o.Labels == 0) return o.Unprinted > 0 ? std::string(StoredFormatWarning) : "";
    // Every label was blank (the renderer skips those): say what left them so.
    if (o.Drawn > 0) {
        if (o.Labels == 1) return std::string(BlankLabelWarning);
        return zpl::base::format("No label: all %d labels were blank.", o.Labels);
    }
    // Counts only when Drawn is zero: a job with both gets the blank sentence.
    if (o.OffLabel > 0) return std::string(OffLabelWarning);
    if (o.Labels == 1) return std::string(NothingDrawnWarning);
    return zpl::base::format("No label: all %d labels were blank; nothing was drawn on them.", o.Labels);
}

std::vector<std::string> JobWarnings(const RenderOutput& r) {
    std::vector<std::string> out;
    out.reserve(r.warnings.size() + 1);
    if (!r.hint.empty()) out.push_back(r.hint);
    out.insert(out.end(), r.warnings.begin(), r.warnings.end());
    return out;
}

Result<std::shared_ptr<zpl::Printer>> Renderer::printerFor(const Settings& s) {
    std::lock_guard lock(mu_);
    Key k{s.labelWidth, s.labelHeight, s.dpmm, s.rotation, s.expandCopies};
    if (printer_ && k == key_) return printer_;
    zpl::Options o;
    o.DPMM = k.dpmm;
    o.Width = k.w;
    o.Height = k.h;
    o.ExpandCopies = k.expandCopies;
    o.Rotation = k.rot;
    auto p = zpl::NewPrinter(std::move(o));
    // Returning before the cache is assigned keeps the previous printer, with its memory, when the
    // new settings are refused.
    if (!p) return std::unexpected(p.error());
    printer_ = *p;
    key_ = k;
    return printer_;
}

void Renderer::Reset() {
    std::lock_guard lock(mu_);
    printer_.reset();
}

namespace {
// The one label-limit error; recognised by its text also when another error wraps it.
const Error& labelLimit() {
    static const Error e(zpl::base::format("job produced more than %d labels; the rest were skipped", MaxJobLabels));
    return e;
}
}  // namespace

RenderOutput Renderer::Render(std::string_view data, const Settings& settings, std::stop_token stop) {
    RenderOutput out;
    auto p = printerFor(settings);
    if (!p) {
        out.err = std::unexpected(p.error());
        return out;
    }
    auto res = (*p)->RenderEach(data, [&](const zpl::Image& img) -> Status {
        // Blank images leave before the cap is tested: 200 blank labels and then 400 boxes keep
        // 400. With 500 kept, the next non-blank image returns the error that ends the job.
        if (IsBlank(img)) return {};
        if (static_cast<int64_t>(out.labels.size()) >= MaxJobLabels) return std::unexpected(labelLimit());
        auto png = zpl::EncodePNGWith(img, 0);
        if (!png) return std::unexpected(png.error());
        out.labels.push_back(RenderedLabel{img, std::make_shared<const std::string>(std::move(*png))});
        return {};
    }, std::move(stop));
    size_t keep = std::min(res.Warnings.size(), MaxJobWarnings);
    // Room for two more entries, the note of how many there were and the label limit, so at most
    // 102 in all.
    out.warnings.reserve(keep + 2);
    for (size_t i = 0; i < keep; ++i) out.warnings.push_back(res.Warnings[i].String());
    if (res.Warnings.size() > keep)
        out.warnings.push_back(zpl::base::format("Kept the first %d of %d warnings.", static_cast<int64_t>(keep),
                                                 static_cast<int64_t>(res.Warnings.size())));
    if (!res.Err) {
        const std::string& m = res.Err.error().message();
        if (m.find(labelLimit().message()) != std::string::npos) {
            out.warnings.push_back(labelLimit().message());
            out.cut = labelLimit().message();
        } else {
            out.err = res.Err;
        }
    }
    out.hint = JobHint(res.Outline, out.labels.size(), !out.err);
    return out;
}

}  // namespace ostrelle

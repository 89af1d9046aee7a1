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
        if (IsBlank(img)) return {};
        if (static_cast<int64_t>(out.labels.size()) >= MaxJobLabels) return std::unexpected(labelLimit());
        auto png = zpl::EncodePNGWith(img, 0);
        if (!png) return std::unexpected(png.error());
        out.labels.push_back(RenderedLabel{img, std::make_shared<const std::string>(std::move(*png))});
        return {};
    }, std::move(stop));
    out.warnings.reserve(res.Warnings.size() + 1);
    for (const auto& w : res.Warnings) out.warnings.push_back(w.String());
    if (!res.Err) {
        const std::string& m = res.Err.error().message();
        if (m.find(labelLimit().message()) != std::string::npos) {
            out.warnings.push_back(labelLimit().message());
        } else {
            out.err = res.Err;
        }
    }
    return out;
}

}  // namespace ostrelle

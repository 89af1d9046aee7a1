#include "app/render.h"

#include <optional>

#include "zpl/internal/base/format.h"
#include "zpl/internal/lexer/lexer.h"

namespace ostrelle {

using zpl::base::ErrKind;

bool IsBlank(const zpl::Image& img) {
    // Padding bits past the width are always clear, so whole words can be tested.
    for (uint64_t w : img.Bitmap().Pix)
        if (w != 0) return false;
    return true;
}

namespace {

// The host queries that take no parameters: the text after one is no parameter of it but text to
// print, like the text of any other printer language sent behind it.
bool bareQuery(const std::string& key) {
    return key == "~HS" || key == "~HI" || key == "~HM" || key == "~HD" || key == "~HB" || key == "~HU";
}

// formatHint: the hint a job's record starts its warnings with, or none.
std::optional<std::string_view> formatHint(std::string_view data) {
    auto lx = zpl::lexer::New(data);
    bool text = false, commands = false, begun = false, open = false;
    int64_t at = 0;  // end of the last command
    auto blank = [&](int64_t from, int64_t to) {
        return zpl::lexer::trim(data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))).empty();
    };
    while (auto c = lx.Next()) {
        std::string key = c->Key();
        if (!blank(at, c->Offset)) text = true;
        if (key == "^XA") begun = open = true;
        else if (key == "^XZ") open = false;
        if (key[0] != '~') commands = true;
        else if (bareQuery(key) && !zpl::lexer::trim(c->Params).empty()) text = true;
        at = c->End;
    }
    if (!blank(std::min<int64_t>(at, static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()))) text = true;
    if (open) return UnfinishedFormatWarning;
    if (begun) return std::nullopt;
    if (commands) return ContinuedFormatWarning;
    if (text) return NoFormatWarning;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> JobWarnings(std::string_view data, const std::vector<std::string>& rendered) {
    std::vector<std::string> out;
    if (auto hint = formatHint(data)) out.emplace_back(*hint);
    out.insert(out.end(), rendered.begin(), rendered.end());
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
    size_t keep = std::min(res.Warnings.size(), MaxJobWarnings);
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
    return out;
}

}  // namespace ostrelle

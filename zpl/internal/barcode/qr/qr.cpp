// Encode: the options and segments checked, the version fitted, the codewords finished with
// their error correction and laid out in the module matrix.
#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

// What the later steps need once the options are checked: the model with its default resolved and
// the top of its version range.
struct Checked {
    int64_t model = 2;
    int64_t highest = 40;
};

Result<Checked> validate(std::span<const Segment> segments, const Options& opt) {
    if (opt.Model < 0 || opt.Model > 2) return std::unexpected(invalid("model %d", opt.Model));
    if (opt.Level < LevelL || opt.Level > LevelH) return std::unexpected(invalid("error correction level %d", int{opt.Level}));
    // The mask is checked only when it is fixed, as buildMatrix otherwise replaces it.
    if (opt.FixedMask && (opt.Mask < 0 || opt.Mask > 7)) return std::unexpected(invalid("mask %d", opt.Mask));
    Checked c;
    c.model = opt.Model == 1 ? 1 : 2;
    // Only a positive ECI counts as set, here and in the header code; zero or less writes no
    // header.
    if (c.model == 1 && opt.ECI > 0) return std::unexpected(invalid("ECI is not supported by Model 1"));
    c.highest = c.model == 1 ? 14 : 40;
    if (opt.Version < 0 || opt.Version > c.highest) return std::unexpected(invalid("version %d", opt.Version));
    if (opt.ECI > 999999) return std::unexpected(invalid("ECI %d", opt.ECI));
    if (const auto& sa = opt.StructuredAppend) {
        // A total of at most 16 keeps both numbers, stored less one, within four bits.
        if (sa->Total < 2 || sa->Total > 16 || sa->Position < 1 || sa->Position > sa->Total)
            return std::unexpected(invalid("structured append %d of %d", sa->Position, sa->Total));
    }
    // Every segment is checked before fitting, so the writer can compute digit and character
    // values without testing them again.
    for (const auto& s : segments)
        if (auto st = validateSegment(s.Mode, s.Data); !st) return std::unexpected(st.error());
    return c;
}

}  // namespace

std::string String(ECLevel l) {
    switch (l) {
        case LevelL: return "L";
        case LevelM: return "M";
        case LevelQ: return "Q";
        case LevelH: return "H";
        default: return base::format("ECLevel(%d)", int{l});
    }
}

Result<Matrix> Encode(std::span<const Segment> segments, Options opt) {
    auto c = validate(segments, opt);
    if (!c) return std::unexpected(c.error());
    auto fitted = fit(segments, c->model, c->highest, opt);
    if (!fitted) return std::unexpected(fitted.error());
    // The capacity must come from the same model, version and level that fit compared against, so
    // the stream is padded and never cut.
    const auto data = finishBits(std::move(fitted->bits), dataCodewords(c->model, fitted->version, opt.Level) * 8);
    const auto all = addECC(data, c->model, fitted->version, opt.Level);
    // Uses the fitted version, not opt.Version, which may be 0.
    return buildMatrix(all, c->model, fitted->version, opt.Level, opt.FixedMask, opt.Mask);
}

}  // namespace zpl::barcode::qr

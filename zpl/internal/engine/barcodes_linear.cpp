// The linear and postal barcode commands: parameters with the ^BY defaults, the encoders, and the
// shapes with their interpretation lines.
#include <algorithm>
#include <cmath>

#include "zpl/internal/barcode/code11/code11.h"
#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/code39/code39.h"
#include "zpl/internal/barcode/code93/code93.h"
#include "zpl/internal/barcode/codabar/codabar.h"
#include "zpl/internal/barcode/i2of5/i2of5.h"
#include "zpl/internal/barcode/msi/msi.h"
#include "zpl/internal/barcode/plessey/plessey.h"
#include "zpl/internal/barcode/postal/postal.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/twoof5/twoof5.h"
#include "zpl/internal/barcode/upcean/upcean.h"
#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/font.h"

namespace zpl::engine {

namespace {

using barcode::Linear;

// The small font of interpretation lines: font A, 9 modules high and 5 wide.
font::FacePtr smallFace(int64_t dpmm, int64_t module) {
    // A density without its own font A uses the 8 dots/mm one. The face is sized in modules, so
    // the line grows with the bars: module 2 asks for a cell 18 high and 10 wide.
    const auto* a = font::BitmapFont('A', dpmm);
    if (a == nullptr) a = font::BitmapFont('A', 8);
    return a->Face(9 * module, 5 * module);
}

// The pen moves by each glyph's Advance, and satAdd keeps a very long or very wide text from
// overflowing x.
void drawRunes(Bitmap& dst, const font::Face& face, int64_t x, int64_t baseline, std::u32string_view text) {
    for (char32_t r : text) {
        face.Draw(dst, x, baseline, r);
        x = satAdd(x, face.Advance(r));
    }
}

// The rows a text's glyphs ink, relative to its baseline (top negative above it, bottom exclusive),
// found by drawing each distinct code point once on its own. A glyph too large to measure within
// the pixel budget is left out.
struct inkRows {
    int64_t top = 0, bottom = 0;
    // Stays false for empty text, or when no measured glyph leaves ink; top and bottom mean
    // nothing then, so bandOf tests this first.
    bool any = false;
};
inkRows textInk(const font::Face& face, std::u32string_view text) {
    std::u32string seen(text);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // At least 1, so that a face of height 0 still gets a scratch bitmap with some rows.
    const int64_t th = std::max<int64_t>(face.Height(), 1);
    inkRows k;
    for (char32_t r : seen) {
        // The glyph is drawn with th columns free on its left, 2 * th rows above the baseline and
        // th below, so ink outside the nominal cell is still caught. With th = 18 the scratch has
        // 54 rows and the baseline is row 36; ink in rows 18 to 35 gives top -18 and bottom 0.
        Bitmap scratch = bitmap::New(satAdd(std::max<int64_t>(face.Advance(r), 0), satMul(2, th)), satMul(3, th));
        if (scratch.Empty()) continue;
        face.Draw(scratch, th, 2 * th, r);
        for (int64_t y = 0; y < scratch.H; ++y) {
            const uint64_t* row = scratch.Row(y);
            if (std::none_of(row, row + scratch.Stride, [](uint64_t w) { return w != 0; })) continue;
            const int64_t rel = y - 2 * th;
            // The first inked row sets both bounds outright. Taking min and max against the
            // initial 0 would pull the baseline into the range even for a glyph that lies wholly
            // above it.
            k.top = k.any ? std::min(k.top, rel) : rel;
            k.bottom = k.any ? std::max(k.bottom, rel + 1) : rel + 1;
            k.any = true;
        }
    }
    return k;
}

// The text band of an interpretation line, th rows from its top with the baseline ascent rows
// down, grown by the rows its glyphs ink above and below it, so that the blank rows between bars
// and text are blank rows to the actual ink (outline glyphs such as font 0's parentheses reach
// above the ascent).
struct textBand {
    int64_t over = 0;   // rows of ink above the band
    int64_t under = 0;  // rows of ink below it
};
textBand bandOf(const font::Face& face, std::u32string_view text) {
    const inkRows k = textInk(face, text);
    if (!k.any) return {};
    const int64_t asc = face.Ascent(), th = face.Height();
    // With ascent 14, height 18 and ink from -16 to 5, the glyphs reach 2 rows above the band and
    // 14 + 5 - 18 = 1 row below it. Ink that stays inside the band gives 0, so the band grows but
    // does not shrink.
    return {std::max<int64_t>(0, -(asc + k.top)), std::max<int64_t>(0, asc + k.bottom - th)};
}

// The module width from which upcShape changes from font A to font E: at 8 dots/mm module 2 still
// takes A and module 3 takes E. The 0 for other densities is below any positive module, so they go
// straight to E.
int64_t smallModuleThreshold(int64_t dpmm) {
    switch (dpmm) {
        case 6: return 2;
        case 8: return 3;
        case 12: return 5;
        case 24: return 9;
        default: return 0;
    }
}

struct Encoded {
    Linear lin;
    // How linearShape sets the text: 0 is one plain line, 1 the digit groups of the UPC/EAN kinds,
    // 2 a line in font 0 fitted to the width of the bars (^BC in mode D).
    int style = 0;
    bool postal = false;
    bool imb = false;
    std::vector<barcode::BarState> states;
    std::string postalText;
};

// The most elements a linear symbol of these bars can have and still fit one bitmap: every
// element is at least a module wide, and the bars at least their height.
int64_t drawable(const format::lpResult& l, const fieldState& s) {
    // Both divisors are raised to at least 1 against division by zero. A budget of 1,000,000
    // pixels with height 100 and module 2 would allow 5000 elements.
    return bitmap::PixelBudget / std::max<int64_t>(l.height, 1) / std::max<int64_t>(s.by.module, 1);
}

}  // namespace

// Reads the three parameters most kinds share. The indices are passed in because they shift by one
// where another parameter stands before the height: ^B1 has height, text and above at 2, 3 and 4,
// ^B2 at 1, 2 and 3. A missing height comes from ^BY, and the result is clamped to 1..maxDim, so
// the layout code can rely on a height of at least 1.
format::lpResult format::lp(const params& ps, size_t heightIndex, size_t textIndex, size_t aboveIndex, bool textDefault,
                            bool aboveDefault, const fieldState& s) const {
    lpResult r;
    r.height = clamp(ps.intAt(heightIndex, s.by.height), 1, std::max<int64_t>(maxDim(), 1));
    r.text = ps.yes(textIndex, textDefault);
    r.above = ps.yes(aboveIndex, aboveDefault);
    return r;
}

Result<std::vector<shape>> format::otherBarcode(const field& f, const barcodeSpec& spec, std::string_view data,
                                                const fieldState& s) {
    const params& ps = spec.ps;
    // A command that is not exactly ^B and one character gives kind 0, which no case matches, so
    // it goes on to stackedBarcode like the other kinds not listed here.
    const char kind = spec.cmd.size() == 3 && spec.cmd[0] == '^' && spec.cmd[1] == 'B' ? spec.cmd[2] : 0;
    lpResult l;
    Encoded e;
    Result<Linear> lin = Linear{};
    switch (kind) {
        case '1':
            // In each case l must be filled before the encoder is called, because drawable works
            // out the element limit from l.height. The UPC/EAN encoders take no such limit.
            l = lp(ps, 2, 3, 4, true, false, s);
            lin = barcode::code11::Encode(data, ps.charAt(1, 0) == 'Y', drawable(l, s));
            break;
        case '2':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::i2of5::Encode(data, ps.charAt(4, 0) == 'Y', drawable(l, s));
            break;
        case '3':
            l = lp(ps, 2, 3, 4, true, false, s);
            lin = barcode::code39::Encode(data, ps.charAt(1, 0) == 'Y', drawable(l, s));
            break;
        case '5':
        case 'Z': {
            l = lp(ps, 1, 2, 3, false, false, s);
            // ^B5 is fixed to type 1 (planet), while ^BZ reads its type from parameter 4: 1 is
            // planet, 3 is IMb, and anything else, including a blank, is postnet.
            const int64_t which = kind == 'Z' ? ps.intAt(4, 0) : 1;
            Result<barcode::postal::Bars> bars =
                which == 1   ? barcode::postal::encode5("planet", data, '0')
                : which == 3 ? barcode::postal::EncodeIMb(data)
                             : barcode::postal::encode5("postnet", data, '1');
            if (!bars) return std::unexpected(bars.error());
            std::vector<shape> out;
            // Postal symbols are lists of bar states rather than a Linear, so this case returns
            // here and does not reach the shared linearShape call at the end.
            out.push_back(postalShape(f, bars->states, bars->text, kind == 'Z' && which == 3, s, l.height, l.text, l.above));
            return out;
        }
        case '8':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::upcean::EncodeEAN8(data);
            e.style = 1;
            break;
        case '9':
            l = lp(ps, 1, 2, 3, true, false, s);
            // Compared with 'N', so a blank or unknown value leaves this flag on. The flags
            // compared with 'Y' in other cases work the other way round and are off by default.
            lin = barcode::upcean::EncodeUPCE(data, ps.charAt(4, 0) != 'N');
            e.style = 1;
            break;
        case 'A':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::code93::Encode(data, ps.charAt(4, 0) == 'Y', drawable(l, s));
            break;
        case 'C': {
            l = lp(ps, 1, 2, 3, true, false, s);
            const unsigned char m = ps.charAt(5, 'N');
            // 'N' and any letter not listed become mode 0.
            const int mode = m == 'U' ? 1 : m == 'A' ? 2 : m == 'D' ? 3 : 0;
            lin = barcode::code128::Encode(data, mode, ps.charAt(4, 0) == 'Y', drawable(l, s));
            e.style = mode == 3 ? 2 : 0;
            break;
        }
        case 'E':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::upcean::EncodeEAN13(data);
            e.style = 1;
            break;
        case 'I':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::twoof5::EncodeIndustrial(data, drawable(l, s));
            break;
        case 'J':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::twoof5::EncodeStandard(data, drawable(l, s));
            break;
        case 'K':
            l = lp(ps, 2, 3, 4, true, false, s);
            lin = barcode::codabar::Encode(data, static_cast<char>(ps.charAt(5, 'A')), static_cast<char>(ps.charAt(6, 'A')),
                                         drawable(l, s));
            break;
        case 'L':
            // ^BL has no parameter to switch the text off, so l is filled by hand instead of
            // through lp, with the same height clamp. The place of the line is then parameter 2.
            l.height = clamp(ps.intAt(1, s.by.height), 1, std::max<int64_t>(maxDim(), 1));
            l.text = true;
            l.above = ps.charAt(2, 0) == 'Y';
            lin = barcode::code39::EncodeLOGMARS(data, drawable(l, s));
            break;
        case 'M':
            l = lp(ps, 2, 3, 4, true, false, s);
            lin = barcode::msi::Encode(data, static_cast<char>(ps.charAt(1, 'B')), ps.charAt(5, 0) == 'Y', drawable(l, s));
            break;
        case 'P':
            l = lp(ps, 2, 3, 4, true, false, s);
            lin = barcode::plessey::Encode(data, ps.charAt(1, 0) == 'Y', drawable(l, s));
            break;
        case 'S':
            // The one kind in this switch whose text goes above the bars unless the field says
            // otherwise.
            l = lp(ps, 1, 2, 3, true, true, s);
            lin = barcode::upcean::EncodeAddOn(data);
            e.style = 1;
            break;
        case 'U':
            l = lp(ps, 1, 2, 3, true, false, s);
            lin = barcode::upcean::EncodeUPCA(data, ps.charAt(4, 0) != 'N');
            e.style = 1;
            break;
        default: return stackedBarcode(f, spec, data, s);
    }
    if (!lin) return std::unexpected(lin.error());
    std::vector<shape> out;
    out.push_back(linearShape(f, l.height, l.text, l.above, e.style, s, *lin));
    return out;
}

// Settles first whether anything can be drawn, then picks the face, and only then draws the bars
// and text into one bitmap. The returned box and anchors describe the bars inside that bitmap, not
// the bitmap's edges, so they do not depend on how far the text sticks out.
shape format::linearShape(const field& f, int64_t height, bool text, bool above, int style, const fieldState& s,
                          const Linear& lin) {
    if (lin.TooWide) return boxShape(Bitmap{});
    const int64_t module = s.by.module;
    const int64_t total = barcode::raster::TotalWidth(module, s.by.ratio, lin);
    // Guard bars are lengthened by 2.5 mm, only when text is on. Multiplying first keeps the
    // fraction: 6 dots/mm gives 15 dots, where dividing 20 by 8 first would give 12.
    const int64_t ext = (!lin.Guards.empty() && text) ? dpmm() * 20 / 8 : 0;
    const int64_t barsH = satAdd(height, ext);
    // Bars beyond the pixel budget make the whole symbol empty: its line of text is never laid out.
    if (!bitmap::Fits(std::max<int64_t>(total, 0), std::max<int64_t>(barsH, 0))) return boxShape(Bitmap{});

    const bool withText = text && !lin.Text.empty();
    // A font chosen by the field turns the digit groups off: the text is then set as one line by
    // the general code below.
    if (withText && style == 1 && !f.font && !lin.TextGroups.empty()) {
        return upcShape(barcode::raster::Bars(module, s.by.ratio, lin, total, height, barsH), height, above, module,
                        lin);
    }

    font::FacePtr face;
    bool centred = true;
    // Without text the face stays null. The code below touches it only behind withText or after
    // the early return for bars alone.
    if (!withText) {
    } else if (f.font) {
        face = resolveFace(f.font, s).first;
        // A line in the field's own font starts at the left edge of the bars instead of being
        // centred.
        centred = false;
    } else if (style == 2) {
        const int64_t h = 16 * module;
        // Measured once at full width to learn how far the text must be narrowed.
        const auto probe = font::Font0()->Face(h, h);
        const int64_t w = runeWidth(*probe, base::toUTF32(lin.Text), 0);
        int64_t fw = h;
        // Aims at a line about 95% as wide as the bars: h is 16 modules, and 15.2 is 95% of that.
        // With module 2, total 400 and a measured 500, fw is 400 * 2 * 1520 / 100 / 500 = 24
        // instead of 32, so the line comes to about 375 dots. The clamp means the text is not
        // widened, nor narrowed below half. Zero width skips the division.
        if (w > 0) fw = std::clamp<int64_t>(satMul(satMul(total, module), 1520) / 100 / w, h / 2, h);
        face = font::Font0()->Face(h, fw);
    } else {
        face = smallFace(dpmm(), module);
    }
    // The symbol with its line is at least as wide as the bars and a line's height taller: past
    // the budget it is empty, and neither the bars nor the line need drawing to say so.
    if (withText && !bitmap::Fits(std::max<int64_t>(total, 0), std::max<int64_t>(satAdd(satAdd(barsH, face->Height()), 5), 0)))
        return boxShape(Bitmap{});
    auto bars = barcode::raster::Bars(module, s.by.ratio, lin, total, height, barsH);
    if (!withText) return boxShape(std::move(bars));

    const std::u32string txt = pr.p.charset.Decode(lin.Text);
    const int64_t tw = runeWidth(*face, txt, 0);
    const textBand band = bandOf(*face, txt);
    const int64_t th = satAdd(satAdd(face->Height(), band.over), band.under);
    // Negative when a centred text is wider than the bars; left then moves everything right so
    // that nothing falls off the bitmap. With total 100 and tw 140, dx and left are -20, W is 120
    // + 20 = 140, the bars start at 20 and the text at 0.
    const int64_t dx = centred ? (total - tw) / 2 : 0;
    const int64_t left = std::min<int64_t>(dx, 0);
    const int64_t W = std::max(total, satAdd(dx, tw)) - left;
    const int64_t H = satAdd(satAdd(barsH, th), 5);

    auto out = bitmap::New(std::max<int64_t>(W, 0), std::max<int64_t>(H, 0));
    const int64_t barsY = above ? th + 5 : 0;
    out.Draw(bars, -left, barsY, Mode::Set);
    const int64_t top = above ? 0 : barsH + 5;
    drawRunes(out, *face, dx - left, top + band.over + face->Ascent(), txt);

    shape sh = boxShape(std::move(out));
    sh.box = Rect{{-left, barsY}, {total - left, barsY + barsH}};
    // Uses height, not barsH: the anchors sit at the foot of the ordinary bars, and lengthened
    // guards hang below them.
    sh.anchor = Point{-left, barsY + height};
    sh.ranchor = Point{total - left, barsY + height};
    return sh;
}

// Sets the digits of the UPC/EAN kinds group by group, each placed by its module range in
// lin.TextGroups. Groups may lie outside the bars, so the bitmap's width is known only once all of
// them are placed.
shape format::upcShape(const Bitmap& bars, int64_t height, bool above, int64_t module, const Linear& lin) {
    const int64_t density = dpmm();
    const int64_t threshold = smallModuleThreshold(density);
    const auto small = smallFace(density, module);
    const font::BitmapSpec* mainSpec;
    double scale;
    if (module < threshold && font::BitmapFont('A', density) != nullptr) {
        mainSpec = font::BitmapFont('A', density);
        scale = 1.2 * static_cast<double>(module);
    } else {
        mainSpec = font::BitmapFont('E', 8);
        // Scales font E so that its ascent is 8.67 modules, about 26 dots at module 3. The 8
        // dots/mm version is used at every density, since the scale already follows the module.
        scale = 8.67 * static_cast<double>(module) / static_cast<double>(mainSpec->Ascent);
    }
    const auto main = mainSpec->ScaledFace(scale, scale);
    const int64_t gh = std::max(main->cell().second, small->Height());

    struct Placed {
        font::FacePtr face;
        std::u32string text;
        int64_t x = 0;
    };
    std::vector<Placed> groups;
    int64_t l = 0, r = bars.W;
    for (const auto& g : lin.TextGroups) {
        Placed p;
        p.text = base::toUTF32(g.Text);
        if (g.Small) {
            p.face = small;
        } else {
            p.face = main;
            const int64_t span = module * (g.End - g.Start);
            const int64_t w = runeWidth(*main, p.text, 0);
            // A main group wider than its bars is squeezed sideways only: 100 dots of text over a
            // span of 84 get 0.84 of the horizontal scale, and the height stays equal to the other
            // groups. Small groups are not squeezed.
            if (span > 0 && w > span)
                p.face = mainSpec->ScaledFace(static_cast<double>(span) * scale / static_cast<double>(w), scale);
        }
        const int64_t tw = runeWidth(*p.face, p.text, 0);
        // A group ending at or before module 0 is right-aligned to its End, outside the bars;
        // others are centred in their range. With module 2, Start 3, End 45 and a text 80 wide, x
        // is (96 - 80) / 2 = 8.
        p.x = g.End <= 0 ? module * g.End - tw : (module * (g.Start + g.End) - tw) / 2;
        l = std::min(l, p.x);
        r = std::max(r, p.x + tw);
        groups.push_back(std::move(p));
    }

    int64_t t, barsY, H;
    if (!above) {
        // The text starts one row under the ordinary bars, beside the lengthened guards, so H is
        // the larger of the guards' foot and the text's foot.
        t = height + 1;
        barsY = 0;
        H = std::max(bars.H, t + gh);
    } else {
        t = 0;
        barsY = gh + 5;
        H = std::max(bars.H + barsY, gh);
    }
    const int64_t W = r - l;
    auto out = bitmap::New(std::max<int64_t>(W, 0), std::max<int64_t>(H, 0));
    out.Draw(bars, -l, barsY, Mode::Set);
    const int64_t mainBaseline = font::roundHalf(static_cast<double>(mainSpec->Ascent) * scale);
    for (const auto& p : groups) {
        // Below the bars every group shares the main font's baseline, so small digits stand level
        // with the large ones. Above them each group is placed by its own ascent and lines up at
        // the top instead.
        const int64_t baseline = above ? t + p.face->Ascent() : t + mainBaseline;
        drawRunes(out, *p.face, p.x - l, baseline, p.text);
    }
    shape sh = boxShape(std::move(out));
    sh.box = Rect{{-l, barsY}, {bars.W - l, barsY + bars.H}};
    sh.anchor = Point{-l, barsY + height};
    sh.ranchor = Point{bars.W - l, barsY + height};
    return sh;
}

shape format::postalShape(const field& f, std::span<const barcode::BarState> states, std::string_view text, bool imb,
                          const fieldState& s, int64_t height, bool textOn, bool above) {
    const int64_t module = s.by.module;
    const int64_t pitch = barcode::raster::PostalPitch(module);
    if (!textOn || text.empty()) return boxShape(barcode::raster::Postal(states, text, module, pitch, height, imb));
    const auto face = f.font ? resolveFace(f.font, s).first : smallFace(dpmm(), module);
    const std::u32string txt = base::toUTF32(text);
    const int64_t tw = runeWidth(*face, txt, 0);
    // The bars (none when they alone are past the budget) with the line under or over them: when
    // even a line with no ink outside its height is past the budget, the symbol is empty, and
    // neither needs drawing.
    const int64_t barsW = barcode::raster::PostalWidth(states.size(), module, pitch);
    // Bars that do not fit by themselves count as width 0 here, so the text alone can still be
    // drawn.
    const int64_t least = std::max(bitmap::Fits(barsW, height) ? barsW : 0, tw);
    if (!bitmap::Fits(std::max<int64_t>(least, 0), std::max<int64_t>(satAdd(satAdd(height, face->Height()), 5), 0)))
        return boxShape(Bitmap{});
    auto bars = barcode::raster::Postal(states, text, module, pitch, height, imb);
    const textBand band = bandOf(*face, txt);
    const int64_t th = satAdd(satAdd(face->Height(), band.over), band.under);
    const int64_t W = std::max(bars.W, tw);
    const int64_t H = satAdd(satAdd(height, th), 5);
    auto out = bitmap::New(std::max<int64_t>(W, 0), std::max<int64_t>(H, 0));
    const int64_t barsY = above ? th + 5 : 0;
    out.Draw(bars, 0, barsY, Mode::Set);
    const int64_t top = above ? 0 : height + 5;
    // The bars stay at x = 0. A text wider than they are is not centred but starts at their left
    // edge and runs out to the right, unlike in linearShape.
    drawRunes(out, *face, std::max<int64_t>((bars.W - tw) / 2, 0), top + band.over + face->Ascent(), txt);
    shape sh = boxShape(std::move(out));
    sh.anchor = Point{0, barsY + height};
    return sh;
}

// Adds a line to a symbol that is already drawn, by copying its mask into a larger bitmap. A shape
// without a mask counts as 0 x 0, which leaves the text and the 5-row gap.
shape format::addText(const field& f, std::string_view text, bool above, bool centre, const fieldState& s,
                      const shape& sh) {
    const auto face = f.font ? resolveFace(f.font, s).first : smallFace(dpmm(), s.by.module);
    const std::u32string txt = base::toUTF32(text);
    const textBand band = bandOf(*face, txt);
    const int64_t tw = runeWidth(*face, txt, 0), th = satAdd(satAdd(face->Height(), band.over), band.under);
    const int64_t sW = sh.mask ? sh.mask->W : 0, sH = sh.mask ? sh.mask->H : 0;
    const int64_t x = centre ? std::max<int64_t>((sW - tw) / 2, 0) : 0;
    const int64_t W = std::max(sW, x + tw);
    const int64_t H = satAdd(satAdd(sH, th), 5);
    const int64_t dy = above ? th + 5 : 0;
    auto out = bitmap::New(std::max<int64_t>(W, 0), std::max<int64_t>(H, 0));
    if (sh.mask) out.Draw(*sh.mask, 0, dy, Mode::Set);
    const int64_t top = above ? 0 : sH + 5;
    drawRunes(out, *face, x, top + band.over + face->Ascent(), txt);
    shape res = boxShape(std::move(out));
    // Only the Y values move, by the height of a line above: the mask is copied at x = 0 and a
    // wide text extends the bitmap to the right only.
    res.box = Rect{{sh.box.Min.X, sh.box.Min.Y + dy}, {sh.box.Max.X, sh.box.Max.Y + dy}};
    res.anchor = Point{sh.anchor.X, sh.anchor.Y + dy};
    res.ranchor = Point{sh.ranchor.X, sh.ranchor.Y + dy};
    return res;
}

}  // namespace zpl::engine

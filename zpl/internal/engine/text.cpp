// Text fields and ^GS symbols: the face of a field's font selection, the decoding of its data, and
// the mask of a single line, a ^FB block or a ^TB box handed to placement.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/layout.h"

namespace zpl::engine {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Field data longer than this is measured before it is decoded whole.
constexpr size_t LongLine = size_t{1} << 16;

// Surrogates and values past U+10FFFF become U+FFFD and the rest pass unchanged, so comparing the
// result with the input tells whether a character was replaced.
char32_t clean(char32_t r) { return (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF ? Replacement : r; }

bool isSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)) != 0; }

// The drawing mask of a text field, or the empty bitmap when the budget would drop it.
std::shared_ptr<Bitmap> newMask(format& f, const field& fl, int64_t w, int64_t h) {
    // A mask over the pixel budget would be empty anyway: it costs the format nothing, and the
    // job says the text is missing rather than print a label without it in silence.
    if (!bitmap::Fits(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0))) {
        f.pr.warnAt(fl.dataAt, fl.dataCmd, base::format("text larger than %d dots not drawn", bitmap::PixelBudget));
        return std::make_shared<Bitmap>();
    }
    // A refused reservation gives the same empty bitmap as an oversized mask. Callers test W > 0
    // before drawing, but still place the field with its full box.
    if (!f.reserve(satMul(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0)))) return std::make_shared<Bitmap>();
    return std::make_shared<Bitmap>(bitmap::New(w, h));
}

// Pens far outside a mask draw nothing; skipping them keeps glyph offsets from overflowing.
constexpr int64_t Reach = int64_t{1} << 40;
// The upper limit saturates, so a huge extent cannot wrap round to a negative one and reject every
// pen.
bool within(int64_t v, int64_t extent) { return v > -Reach && v < satAdd(extent, Reach); }

// True when a line's width is just its advances and gaps added up: either no layout option is on,
// or the face yields no scalable faces. drawLongLine and drawTB rely on this before they replace
// font::Layout by sums.
bool plainLayout(const font::Face& face, const advancedLayout& pa) {
    if (!pa.bidi && !pa.shape && !pa.features) return true;
    auto sf = font::scalableFaces(face);
    return !sf || sf->first.empty();
}

}  // namespace

// ---- Faces ----

std::optional<std::pair<int64_t, int64_t>> scalableDefaults(unsigned char letter) {
    static constexpr std::pair<int64_t, int64_t> table[] = {{20, 18}, {28, 24}, {35, 31}, {40, 35},
                                                            {48, 42}, {59, 53}, {80, 71}};
    // The letter check keeps the index inside the seven entries; 'R', for instance, is index 2 and
    // gives 35 x 31.
    if (letter < 'P' || letter > 'V') return std::nullopt;
    return table[letter - 'P'];
}

// A missing dimension copies the other, so 30 by 0 becomes 30 x 30; with both missing the face is
// 15 x 15.
font::FacePtr scalableFace(const font::ScalablePtr& f, int64_t h, int64_t w) {
    if (h <= 0 && w <= 0) h = w = 15;
    if (h <= 0) h = w;
    if (w <= 0) w = h;
    return f->Face(h, w);
}

// Decides only whether faceFor warns about a name it could not find. The name is compared in upper
// case, so e:arial.ttf falls back to font 0 in silence while E:MYFONT.FNT is reported.
bool residentScalable(std::string_view name) {
    std::string up(name);
    for (char& c : up) c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
    return up.find("TT0003M_") != std::string::npos || up.find("SWISS") != std::string::npos ||
           up.find("0.FNT") != std::string::npos || up.ends_with(".TTF") || up.ends_with(".TTE");
}

// The field's own selection replaces letter, name and size together, but its rotation counts only
// when it was given; otherwise the ^FW rotation stays.
std::pair<font::FacePtr, Rotation> format::resolveFace(const std::optional<fontSel>& sel, const fieldState& s) {
    unsigned char letter = s.cf.font;
    std::string name;
    int64_t h = 0, w = 0;
    Rotation rot = s.fw.rot;
    if (sel) {
        letter = sel->name;
        name = sel->path;
        h = sel->h;
        w = sel->w;
        if (sel->rotSet) rot = sel->rot;
    }
    // The default size is taken only as a pair. A selection with a height alone keeps w at 0, so
    // that a scalable face derives its width from that height and not from the ^CF width.
    if (h <= 0 && w <= 0) {
        h = s.cf.h;
        w = s.cf.w;
    }
    return {faceFor(letter, std::move(name), h, w), rot};
}

// Tries sources in a fixed order: the given name or the letter's alias, a font set over the
// letter, a bitmap font for this density, the scalable letters with their default sizes, font 0,
// and last font A. It therefore ends with a face for unknown letters too.
font::FacePtr format::faceFor(unsigned char letter, std::string name, int64_t h, int64_t w) {
    font::builtins();
    if (name.empty()) {
        if (auto it = pr.p.cwAlias.find(letter); it != pr.p.cwAlias.end()) name = it->second;
    }
    if (!name.empty()) {
        if (auto face = objectFace(name, h, w)) return withLinks(std::move(face), name, h, w);
        if (!residentScalable(name)) pr.warnAt(0, "^A@", "font " + name + " not found; using font 0");
        // Font 0 stands in here, but the links are still looked up under the requested name, so
        // faces linked to a missing font keep serving its characters.
        return withLinks(scalableFace(font::Font0(), h, w), name, h, w);
    }
    if (auto it = pr.fontOver.find(letter); it != pr.fontOver.end()) {
        return withLinks(scalableFace(it->second, h, w), std::string(1, static_cast<char>(letter)), h, w);
    }
    // Bitmap faces take no linked fonts, only the fallbacks, and these are sized by the height the
    // face really has, which need not be the h asked for.
    auto fixed = [&](const font::BitmapSpec* spec) {
        font::FacePtr face = spec->Face(h, w);
        const int64_t fh = face->Height();
        return withFallbacks(std::move(face), fh, fh);
    };
    if (const font::BitmapSpec* spec = font::BitmapFont(static_cast<char>(letter), dpmm())) return fixed(spec);
    if (auto d = scalableDefaults(letter)) {
        // The letter's defaults apply only when neither dimension is known; one given dimension is
        // enough to leave the other to scalableFace.
        if (h < 1 && w < 1) std::tie(h, w) = *d;
        return withLinks(scalableFace(font::Font0(), h, w), "0", h, w);
    }
    if (letter == '0') return withLinks(scalableFace(font::Font0(), h, w), "0", h, w);
    return fixed(font::BitmapFont('A', dpmm()));
}

// Looks for the name as an FNT object first, then for the same base name as TTF, TTE and OTF, so
// E:X.FNT can be served by a stored E:X.TTF. Null means nothing usable was found: faceFor then
// takes font 0 and withLinks skips the link.
font::FacePtr format::objectFace(std::string_view name, int64_t h, int64_t w) const {
    const object* o = pr.st.get(name, "FNT");
    if (o == nullptr) {
        std::string_view base = name;
        if (base.ends_with(".FNT")) base.remove_suffix(4);
        for (std::string_view ext : {"TTF", "TTE", "OTF"}) {
            o = pr.st.get(std::string(base) + "." + std::string(ext), ext);
            if (o != nullptr) break;
        }
    }
    if (o == nullptr) return nullptr;
    if (o->scalable) return scalableFace(o->scalable, h, w);
    if (o->bitmapFt) return o->bitmapFt->Face(h, w);
    return nullptr;
}

// Builds a chain with the main face first, then the linked faces in the order of their lists, then
// the fallbacks. Links are matched on the normalized name, either exactly or by pattern, and more
// than one entry may contribute.
font::FacePtr format::withLinks(font::FacePtr face, std::string_view name, int64_t h, int64_t w) const {
    auto chain = std::make_shared<font::Chain>(std::vector<font::FacePtr>{std::move(face)}, pr.p.pa.defGlyph);
    const std::string key = pr.st.normalize(name, "");
    for (const auto& [pattern, list] : pr.p.links) {
        if (pattern != key && !matchPattern(pattern, key)) continue;
        for (const auto& link : list) {
            if (auto f = objectFace(link, h, w)) chain->Faces.push_back(std::move(f));
        }
    }
    return withFallbacks(std::move(chain), h, w);
}

font::FacePtr format::withFallbacks(font::FacePtr face, int64_t h, int64_t w) const {
    if (pr.fallbacks.empty()) return face;
    // A chain from withLinks is extended in place, while any other face is wrapped first, so one
    // chain is not nested inside another.
    auto chain = std::dynamic_pointer_cast<font::Chain>(face);
    if (!chain) chain = std::make_shared<font::Chain>(std::vector<font::FacePtr>{face}, pr.p.pa.defGlyph);
    // Without this, fallbacks for a field with no size would come out at scalableFace's 15 x 15
    // beside a main face of another height.
    if (h < 1 && w < 1) h = w = face->Height();
    for (const auto& fb : pr.fallbacks) chain->Faces.push_back(scalableFace(fb, h, w));
    return chain;
}

// ---- Characters ----

std::u32string format::decodeText(std::string_view data) const {
    // The ^SE table matters only under a multi-byte character set; in all other cases the
    // character set decodes the data by itself.
    const auto& table = pr.p.encTable;
    if (!table || !encoding::IsMultiByte(pr.p.charset.ID)) return pr.p.charset.Decode(data);
    std::u32string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // ASCII bytes stand alone, and so does a high byte at the very end, which has no partner
        // to read.
        if (b < 0x80 || i + 1 == data.size()) {
            out.push_back(b);
            continue;
        }
        // The first byte is the high one: 0x88 then 0x9F looks up 0x889F. The increment consumes
        // the second byte, so it is not read again as the start of another pair.
        const auto code = static_cast<uint16_t>(b << 8 | static_cast<unsigned char>(data[++i]));
        const auto it = table->find(code);
        // A code absent from the table is used as the character of that value. Such a value can be
        // a surrogate, as 0xD841 is, and clean then turns it into U+FFFD.
        out.push_back(clean(it != table->end() ? it->second : char32_t{code}));
    }
    return out;
}

std::u32string reverseRunes(std::u32string_view text) { return std::u32string(text.rbegin(), text.rend()); }

// Rewrites the ^FB escapes in one pass, so text produced by one escape is not read as the start of
// another. A backslash that begins none of them stays as it is: a\(x)b\\c\d becomes a-b\c\d.
std::u32string fbEscapes(std::u32string_view t) {
    std::u32string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == U'\\' && i + 1 < t.size()) {
            const char32_t n = t[i + 1];
            if (n == U'&') {
                out.push_back(U'\n');
                ++i;
                continue;
            }
            // The closing parenthesis must stand exactly three places after the backslash; the
            // single character between the parentheses is dropped. \(xy is therefore left alone.
            if (n == U'(' && i + 3 < t.size() && t[i + 3] == U')') {
                out.push_back(U'-');
                i += 3;
                continue;
            }
            if (n == U'\\') {
                out.push_back(U'\\');
                ++i;
                continue;
            }
        }
        out.push_back(t[i]);
    }
    return out;
}

// Adds advance plus gap for each character, then takes the last gap off: three characters with a
// gap of 3 measure their advances plus 6. Empty text is 0, not minus one gap.
int64_t runeWidth(const font::Face& face, std::u32string_view text, int64_t gap) {
    int64_t sum = 0;
    for (char32_t r : text) sum = satAdd(sum, satAdd(face.Advance(r), gap));
    return text.empty() ? 0 : satSub(sum, gap);
}

// ---- Word wrap ----

std::vector<std::u32string> wrap(const lineMeasure& m, std::u32string_view text, int64_t limit, int64_t indent,
                                 bool hyphenate, size_t maxLines) {
    // Greedy wrapping, paragraph by paragraph: a word joins the current line while it fits,
    // otherwise it starts a new one, and a word too long for a line is cut. With m.step set,
    // widths come from sums; without it, each candidate is measured whole by m.width.
    std::vector<std::u32string> lines;
    if (maxLines == 0) return lines;
    const bool additive = static_cast<bool>(m.step);
    // A step already includes the gap after its character, which is why every width built from
    // steps subtracts m.gap once at the end.
    const int64_t spaceStep = additive ? m.step(U' ') : 0;
    const int64_t hyphenStep = additive && hyphenate ? m.step(U'-') : 0;
    // Counts lines over the whole text, not per paragraph: only the very first line has the full
    // limit. drawBlock indents by the same rule, so the two must change together.
    auto lim = [&] { return lines.empty() ? limit : satSub(limit, indent); };
    // emit reports whether the caller may stop: every later line would be dropped.
    auto emit = [&](std::u32string l) {
        lines.push_back(std::move(l));
        return lines.size() >= maxLines;
    };
    std::vector<int64_t> pre;
    size_t pos = 0;
    while (true) {
        const size_t nl = text.find(U'\n', pos);
        const size_t end = nl == std::u32string_view::npos ? text.size() : nl;
        const std::u32string_view para = text.substr(pos, end - pos);
        std::u32string cur;
        int64_t curSum = 0;  // additive: the sum of cur's steps
        bool any = false;
        size_t i = 0;
        while (true) {
            while (i < para.size() && isSpace(para[i])) ++i;
            if (i == para.size()) break;
            size_t j = i;
            while (j < para.size() && !isSpace(para[j])) ++j;
            const std::u32string_view word = para.substr(i, j - i);
            i = j;
            any = true;
            const size_t len = word.size();
            bool monotone = true;
            if (additive) {
                // pre[k] is the sum of the first k steps, so any piece of the word is measured by
                // one subtraction. Steps of 10 over four characters give 0, 10, 20, 30, 40.
                pre.assign(len + 1, 0);
                for (size_t k = 0; k < len; ++k) {
                    const int64_t st = m.step(word[k]);
                    // With a negative step a longer prefix can be narrower than a shorter one, so
                    // the binary search below may not be used.
                    if (st < 0) monotone = false;
                    pre[k + 1] = satAdd(pre[k], st);
                }
            }
            // Width of word[a, b), with a hyphen when asked.
            auto width = [&](size_t a, size_t b, bool hy) -> int64_t {
                if (additive) {
                    if (b == a && !hy) return 0;
                    return satSub(satAdd(satSub(pre[b], pre[a]), hy ? hyphenStep : 0), m.gap);
                }
                std::u32string piece(word.substr(a, b - a));
                if (hy) piece.push_back(U'-');
                return m.width(piece);
            };
            int64_t cand = 0;
            if (cur.empty()) {
                cand = width(0, len, false);
            } else if (additive) {
                // The stored sums keep their trailing gap, and a single one is removed here. With
                // steps of 10 and no gap, "aa" followed by "bb" gives 20 + 10 + 20 = 50, which
                // just fits a limit of 50.
                cand = satSub(satAdd(satAdd(curSum, spaceStep), pre[len]), m.gap);
            } else {
                // Shaped text need not be as wide as its parts, so the joined line is built and
                // measured as one string.
                std::u32string c = cur;
                c.push_back(U' ');
                c.append(word);
                cand = m.width(c);
            }
            if (cand <= lim()) {
                if (!cur.empty()) {
                    cur.push_back(U' ');
                    curSum = satAdd(curSum, spaceStep);
                }
                cur.append(word);
                if (additive) curSum = satAdd(curSum, pre[len]);
                continue;
            }
            // The line so far is closed before the word is cut, so cutting begins at the start of
            // a line and lim() already gives that line's limit.
            if (!cur.empty()) {
                if (emit(std::move(cur))) return lines;
                cur.clear();
                curSum = 0;
            }
            size_t off = 0;
            // A single remaining character is never cut, even when it is wider than the line; it
            // simply overhangs.
            while (len - off >= 2 && width(off, len, false) > lim()) {
                const int64_t L = lim();
                const size_t rem = len - off;
                auto fits = [&](size_t k) { return width(off, off + k, hyphenate) <= L; };
                // One character is taken when no longer prefix fits. This makes every round
                // advance, so the loop ends even for a limit of zero or less.
                size_t k = 1;
                if (rem >= 3) {
                    if (monotone) {
                        // The longest fitting prefix in [2, rem - 1]: widths grow with k.
                        size_t lo = 2, hi = rem - 1;
                        // With steps of 10, "abcdefgh" and a limit of 50 with hyphens, prefixes
                        // from 2 to 7 are searched. Five characters and a hyphen need 60, four
                        // need 50, so k is 4 and the pieces are "abcd-" and "efgh".
                        if (fits(lo)) {
                            while (lo < hi) {
                                // Rounding up matters: with hi = lo + 1, a mid rounded down would
                                // equal lo and the search would never end.
                                const size_t mid = lo + (hi - lo + 1) / 2;
                                if (fits(mid)) {
                                    lo = mid;
                                } else {
                                    hi = mid - 1;
                                }
                            }
                            k = lo;
                        }
                    } else {
                        // Goes down from the longest prefix, since a long one may fit where
                        // shorter ones do not.
                        for (size_t t = rem - 1; t >= 2; --t) {
                            if (fits(t)) {
                                k = t;
                                break;
                            }
                        }
                    }
                }
                std::u32string piece(word.substr(off, k));
                if (hyphenate) piece.push_back(U'-');
                if (emit(std::move(piece))) return lines;
                off += k;
            }
            // The uncut tail becomes the current line without being emitted, so following words
            // can still join it. Its sum must be reset to match.
            cur.assign(word.substr(off));
            if (additive) curSum = satSub(pre[len], pre[off]);
        }
        // A paragraph without words still takes a line. "aa", two newlines, "bb" and a final
        // newline give four lines, the second and the last of them empty.
        if (emit(any ? std::move(cur) : std::u32string())) return lines;
        if (nl == std::u32string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// ---- Drawing ----

void format::drawText(const field& f, std::string_view data, const fieldState& s) {
    auto [face, rot] = resolveFace(f.font, s);
    if (f.tb && f.tb->rotSet) rot = f.tb->rot;
    // Only plain lines take this path. When drawLongLine returns false it has placed nothing, and
    // the field is decoded and drawn the ordinary way.
    if (!f.block && !f.tb && data.size() > LongLine && drawLongLine(f, *face, rot, data, s)) return;
    const std::u32string text = decodeText(data);
    if (f.block) {
        // The escapes are replaced for blocks alone; in a ^TB box or a single line the backslashes
        // print as they stand.
        drawBlock(f, *face, rot, fbEscapes(text), s);
    } else if (f.tb) {
        drawTB(f, *face, rot, text, s);
    } else {
        drawLine(f, *face, rot, text, s);
    }
}

void format::drawSymbol(const field& f, std::string_view data, const fieldState& s) {
    const fontSel sel = f.symbol.value_or(fontSel{});
    int64_t h = sel.h, w = sel.w;
    if (h <= 0 && w <= 0) {
        h = s.cf.h;
        w = s.cf.w;
    }
    if (h <= 0) h = w;
    if (w <= 0) w = h;
    const Rotation rot = sel.rotSet ? sel.rot : s.fw.rot;
    // With no size in the field or in ^CF both values can still be 0 here, so the face is asked
    // for at least 1 x 1.
    const font::FacePtr face = font::SymbolFace(std::max<int64_t>(h, 1), std::max<int64_t>(w, 1));
    // The data goes through toUTF32 and not decodeText, so neither the field's character set nor
    // an encoding table affects symbols.
    drawLine(f, *face, rot, base::toUTF32(data), s);
}

// Draws one row, or one column for direction V, and places it. When `measured` is given, the text
// is empty and only the geometry counts: drawLongLine uses this for a line whose mask is refused,
// so that the field still has its box and its advance.
void format::drawLine(const field& f, const font::Face& face, Rotation rot, std::u32string_view text,
                      const fieldState& s, const lineSize* measured) {
    std::u32string reversed;
    if (f.dir == 'R') {
        reversed = reverseRunes(text);
        text = reversed;
    }
    // m is the margin on each side of the box, leaving room for ink that overhangs it; the mask is
    // 2 * p + 4 = 2 * m larger. For H = 30, p is 15, m is 17 and the mask is 34 dots larger each
    // way.
    const int64_t H = face.Height(), A = face.Ascent(), p = H / 2, m = p + 2;
    const int64_t gap = f.gap;
    shape sh;
    if (f.dir == 'V') {
        int64_t colW = measured ? measured->maxAdvance : 0;
        for (char32_t r : text) colW = std::max(colW, face.Advance(r));
        const int64_t pitch = satAdd(H, gap);
        // The total keeps the gap after the last character and serves as the advance, while the
        // column height drops it. Three characters of height 20 with a gap of 5 advance by 75 and
        // fill 70.
        const int64_t total = satMul(measured ? measured->count : static_cast<int64_t>(text.size()), pitch);
        const int64_t colH = std::max(H, satSub(total, gap));
        auto mask = newMask(*this, f, satAdd(colW, 2 * p + 4), satAdd(colH, 2 * p + 4));
        if (mask->W > 0) {
            for (size_t i = 0; i < text.size(); ++i) {
                const int64_t baseline = satAdd(m + A, satMul(static_cast<int64_t>(i), pitch));
                // Baselines move in one direction only, so once one is out of reach the later ones
                // are too and the loop can stop.
                if (!within(baseline, mask->H)) break;
                face.Draw(*mask, m, baseline, text[i]);
            }
        }
        sh.mask = std::move(mask);
        sh.box = Rect{{m, m}, {satAdd(m, colW), satAdd(m, colH)}};
        sh.anchor = Point{m, m + A};
        sh.ranchor = Point{satAdd(m, colW), m + A};
        sh.advance = Point{0, total};
    } else {
        const auto& pa = pr.p.pa;
        const font::Line line = measured ? font::Line{} : font::Layout(face, text, gap, pa.bidi, pa.shape, pa.features);
        const int64_t Wl = measured ? measured->width : line.Width;
        auto mask = newMask(*this, f, satAdd(Wl, 2 * p + 4), satAdd(H, 2 * p + 4));
        if (mask->W > 0) line.Draw(*mask, m, m + A);
        sh.mask = std::move(mask);
        sh.box = Rect{{m, m}, {satAdd(m, Wl), satAdd(m, H)}};
        sh.anchor = Point{m, m + A};
        sh.ranchor = Point{satAdd(m, Wl), m + A};
        // The gap after the last character is part of the advance, so a chained ^FT field starts
        // one gap beyond the box.
        sh.advance = Point{satAdd(Wl, gap), 0};
    }
    place(f, rot, s, sh);
}

namespace {

// pieceDecodable: the field's character set decodes a text piece by piece exactly as whole, at
// cuts before any byte that continues no sequence.
bool pieceDecodable(const persistent& p) {
    if (!p.charset.Remap.empty()) return false;
    // Converting to unsigned lets one comparison turn away negative IDs as well.
    return static_cast<uint64_t>(p.charset.ID) <= 12 || p.charset.ID == 28;
}

// eachPiece decodes data in pieces of about 8 KiB and hands each to fn: small enough that the
// allocator reuses one block for all of them.
template <class F>
void eachPiece(const encoding::Charset& cs, std::string_view data, F&& fn) {
    while (!data.empty()) {
        size_t cut = std::min<size_t>(data.size(), 8192);
        if (cs.ID == 28) {
            // Never inside a UTF-8 sequence: back up over continuation bytes.
            while (cut < data.size() && cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
            // A run of continuation bytes with no start would leave a cut of 0 and an endless
            // loop, so all the remaining data goes as one piece.
            if (cut == 0) cut = data.size();
        }
        // The view points into a temporary string that dies after this call, so fn must not keep
        // it.
        fn(std::u32string_view(cs.Decode(data.substr(0, cut))));
        data.remove_prefix(cut);
    }
}

}  // namespace

// Returns true once the field has been placed by its measurements alone, and false when the caller
// has to decode and draw it. The sums must agree with what drawLine computes from the same text,
// or later fields would chain to another position.
bool format::drawLongLine(const field& f, const font::Face& face, Rotation rot, std::string_view data,
                          const fieldState& s) {
    // A line far wider than any label can only be drawn when the budget admits its whole mask;
    // it is measured in pieces first, so that a refused one is never decoded whole or laid out.
    if (!pieceDecodable(pr.p) || !plainLayout(face, pr.p.pa)) return false;
    const int64_t gap = f.gap;
    int64_t count = 0, width = 0, colW = 0;
    // Advances of the first 256 code points, asked of the face once each.
    std::array<int64_t, 256> low{};
    std::array<bool, 256> known{};
    auto advance = [&](char32_t r) {
        if (r >= 256) return face.Advance(r);
        if (!known[r]) {
            low[r] = face.Advance(r);
            known[r] = true;
        }
        return low[r];
    };
    eachPiece(pr.p.charset, data, [&](std::u32string_view piece) {
        for (char32_t r : piece) {
            const int64_t a = advance(r);
            const char32_t c = clean(r);
            // As the plain layout adds them: advance, then the gap before the next one.
            if (count > 0) width = satAdd(width, gap);
            width = satAdd(width, c == r ? a : advance(c));
            // The column uses the advance of the character as decoded, because drawLine's vertical
            // branch does; the width above uses the character after clean.
            colW = std::max(colW, a);
            ++count;
        }
    });
    const int64_t H = face.Height(), p = H / 2;
    const bool vertical = f.dir == 'V';
    const int64_t colH = std::max(H, satSub(satMul(count, satAdd(H, gap)), gap));
    const int64_t w = vertical ? satAdd(colW, 2 * p + 4) : satAdd(width, 2 * p + 4);
    const int64_t h = vertical ? satAdd(colH, 2 * p + 4) : satAdd(H, 2 * p + 4);
    // Within the budget the mask may be admitted, and drawing it needs the real text. Above it the
    // empty text loses nothing, so w and h must follow drawLine's mask sizes exactly.
    if (satMul(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0)) <= OpsBudget) return false;
    const lineSize size{count, width, colW};
    drawLine(f, face, rot, {}, s, &size);
    return true;
}

void format::drawBlock(const field& f, const font::Face& face, Rotation rot, std::u32string_view text,
                       const fieldState& s) {
    const blockSpec& b = *f.block;
    const int64_t Wb = b.width;
    // Returning before place leaves the ^FT position where the previous field put it.
    if (Wb <= 0) return;
    std::u32string reversed;
    if (f.dir == 'R') {
        // The whole text is reversed before wrapping, so its end comes on the first line: "AB CD"
        // in a narrow block gives "DC" above "BA".
        reversed = reverseRunes(text);
        text = reversed;
    }
    const int64_t gap = f.gap;
    lineMeasure lm;
    lm.width = [&](std::u32string_view t) { return runeWidth(face, t, gap); };
    lm.step = [&](char32_t r) { return satAdd(face.Advance(r), gap); };
    lm.gap = gap;
    // No line limit is passed, because lines beyond the block's last row are still drawn, on top
    // of that row.
    const std::vector<std::u32string> lines = wrap(lm, text, Wb, b.indent, true);

    const int64_t H = face.Height(), A = face.Ascent(), p = H / 2, m = p + 2;
    const int64_t pitch = satAdd(H, b.spacing);
    const int64_t rows = std::max<int64_t>(b.lines, 1);
    // The height spans all rows asked for, filled or not. With H = 18, two rows and a spacing of 6
    // the pitch is 24 and the height 42. The minimum of 1 also gives the clamp of hd a valid range
    // when the spacing is strongly negative.
    const int64_t hb = std::max<int64_t>(satAdd(H, satMul(rows - 1, pitch)), 1);
    // The block may hold up to 9,999 lines; its mask holds the ones it draws, and the box keeps
    // the whole block's place.
    const int64_t drawn = std::clamp<int64_t>(static_cast<int64_t>(lines.size()), 1, rows);
    const int64_t hd = std::clamp<int64_t>(satAdd(H, satMul(drawn - 1, pitch)), 1, hb);
    auto mask = newMask(*this, f, satAdd(Wb, 2 * p + 4), satAdd(hd, 2 * p + 4));
    if (mask->W > 0) {
        for (size_t k = 0; k < lines.size(); ++k) {
            const std::u32string& line = lines[k];
            const int64_t row = std::min<int64_t>(static_cast<int64_t>(k), rows - 1);
            const int64_t indent = k == 0 ? 0 : b.indent;
            const int64_t w = runeWidth(face, line, gap);
            // Negative when the line is wider than its space, as a single uncuttable character can
            // be; C and R then move it left of the indent.
            const int64_t free = satSub(satSub(Wb, indent), w);
            int64_t x = indent;
            int64_t spaces = 0;
            switch (b.just) {
                case 'C': x = satAdd(indent, free / 2); break;
                case 'R': x = satAdd(indent, free); break;
                case 'J': {
                    // A line is left unstretched when it ends the text or an empty line follows
                    // it.
                    const bool lastOfParagraph = k + 1 == lines.size() || lines[k + 1].empty();
                    if (!lastOfParagraph) spaces = static_cast<int64_t>(std::count(line.begin(), line.end(), U' '));
                    break;
                }
                default: break;
            }
            int64_t pen = satAdd(x, m);
            const int64_t baseline = satAdd(satMul(row, pitch), m + A);
            if (!within(baseline, mask->H)) continue;
            int64_t q = 0;
            for (char32_t r : line) {
                if (within(pen, mask->W)) face.Draw(*mask, pen, baseline, r);
                pen = satAdd(pen, satAdd(face.Advance(r), gap));
                if (r == U' ' && spaces > 0) {
                    // Integer shares of the free space that add up to it exactly.
                    pen = satAdd(pen, satMul(free, q + 1) / spaces - satMul(free, q) / spaces);
                    ++q;
                }
            }
        }
    }
    // The anchor is the baseline of the block's last row even if the text ends earlier, so the
    // position does not depend on how many lines were filled.
    const int64_t lastBase = satAdd(satMul(rows - 1, pitch), m + A);
    shape sh;
    sh.mask = std::move(mask);
    sh.box = Rect{{m, m}, {satAdd(m, Wb), satAdd(m, hb)}};
    sh.anchor = Point{m, lastBase};
    sh.ranchor = Point{satAdd(m, Wb), lastBase};
    place(f, rot, s, sh);
}

void format::drawTB(const field& f, const font::Face& face, Rotation rot, std::u32string_view text,
                    const fieldState& s) {
    const int64_t Wt = std::max<int64_t>(f.tb->width, 1), Ht = std::max<int64_t>(f.tb->height, 1);
    const int64_t H = face.Height(), A = face.Ascent();
    const int64_t pitch = font::TextBlockLineHeight(face);
    size_t fit = 0;
    // Counts the rows that fit whole: with H = 24, a pitch of 30 and Ht = 100 it is 76 / 30 + 1 =
    // 3. A face taller than the box leaves fit at 0, and wrap then returns no lines.
    if (H <= Ht) fit = pitch > 0 ? static_cast<size_t>((Ht - H) / pitch) + 1 : SIZE_MAX;
    const auto& pa = pr.p.pa;
    const int64_t gap = f.gap;
    lineMeasure lm;
    lm.width = [&](std::u32string_view t) { return font::Layout(face, t, gap, pa.bidi, pa.shape, pa.features).Width; };
    // Steps are given to wrap only when sums equal the layout's width; otherwise it must measure
    // whole strings, or lines could come out wider than the box once shaped.
    if (plainLayout(face, pa)) lm.step = [&](char32_t r) { return satAdd(face.Advance(r), gap); };
    lm.gap = gap;
    const std::vector<std::u32string> lines = wrap(lm, text, Wt, 0, false, fit);
    // The mask is exactly the box, without the margin of drawLine and drawBlock, so ink that
    // overhangs the box has no place to be drawn.
    auto mask = newMask(*this, f, Wt, Ht);
    if (mask->W > 0) {
        for (size_t k = 0; k < lines.size(); ++k) {
            const int64_t top = satMul(static_cast<int64_t>(k), pitch);
            if (satAdd(top, H) > Ht) break;
            font::Layout(face, lines[k], gap, pa.bidi, pa.shape, pa.features).Draw(*mask, 0, top + A);
        }
    }
    shape sh;
    sh.mask = std::move(mask);
    sh.box = Rect{{0, 0}, {Wt, Ht}};
    // Unlike a ^FB block, the box is anchored at the baseline of its first row.
    sh.anchor = Point{0, A};
    sh.ranchor = Point{Wt, A};
    place(f, rot, s, sh);
}

}  // namespace zpl::engine

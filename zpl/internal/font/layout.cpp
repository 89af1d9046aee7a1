// Line layout: plain placement, bidirectional reordering by runs, script segmentation and
// shaping with HarfBuzz.
#include "zpl/internal/font/layout.h"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "zpl/internal/base/saturate.h"
#include "zpl/internal/font/scalable_impl.h"

namespace zpl::font {

namespace {

// ISO 15924 tags for common, inherited and unknown script. In visualSegments the first two let a
// character join the segment before it, while zzzz is what scriptOf falls back to when ICU has no
// usable four-letter name.
constexpr uint32_t zyyy = scriptTag("Zyyy");
constexpr uint32_t zinh = scriptTag("Zinh");
constexpr uint32_t zzzz = scriptTag("Zzzz");

using base::satAdd;

// Surrogates and values past U+10FFFF become U+FFFD. One code point in gives one out, so indexes
// into the text stay valid after cleaning.
char32_t clean(char32_t r) { return (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF ? 0xFFFD : r; }

// Shapers are reused: making a buffer per call costs more than the shaping of a short run.
struct shaperPool {
    std::mutex mu;
    // Idle buffers owned by the pool, guarded by mu. A buffer handed out by get belongs to the
    // caller until put.
    std::vector<hb_buffer_t*> free;

    hb_buffer_t* get() {
        {
            std::lock_guard lk(mu);
            if (!free.empty()) {
                hb_buffer_t* b = free.back();
                free.pop_back();
                return b;
            }
        }
        // Created outside the lock, so a thread that finds the pool empty does not hold up the
        // others.
        return hb_buffer_create();
    }
    // Clearing also drops direction, script and language. appendShaped sets no language when the
    // tag is empty, so without this a reused buffer would shape with the previous caller's.
    void put(hb_buffer_t* b) {
        hb_buffer_clear_contents(b);
        std::lock_guard lk(mu);
        free.push_back(b);
    }
    ~shaperPool() {
        for (hb_buffer_t* b : free) hb_buffer_destroy(b);
    }
};

shaperPool& shapers() {
    static shaperPool p;
    return p;
}

// HarfBuzz interns languages in a list of its own; taking them through one lock keeps every
// shaper's first read ordered after the interning.
hb_language_t languageFor(const std::string& tag) {
    // The invalid language is a null pointer, which appendShaped tests before setting it on the
    // buffer.
    if (tag.empty()) return HB_LANGUAGE_INVALID;
    static std::mutex mu;
    static std::map<std::string, hb_language_t> known;
    std::lock_guard lk(mu);
    auto it = known.find(tag);
    if (it != known.end()) return it->second;
    hb_language_t l = hb_language_from_string(tag.c_str(), static_cast<int>(tag.size()));
    // The cap bounds the map. Once 64 tags are stored, a new one is still resolved, but through
    // HarfBuzz on each call.
    if (known.size() < 64) known.emplace(tag, l);
    return l;
}

// A half-open range of code point indexes sharing one bidi level; an odd level reads right to
// left.
struct run {
    size_t start, end;
    uint8_t level;
};

// Places a segment without shaping, using line.Width as the pen. Right-to-left segments are walked
// backwards so items come out in visual order. A gap follows each code point, the last included;
// layoutComplex takes the final one off.
void appendRunes(Line& line, const std::vector<const scalableFace*>& faces, bool defGlyph, std::u32string_view text,
                 const segment& seg, int64_t gap) {
    const scalableFace* face = faces[seg.face];
    auto visit = [&](char32_t r) {
        // Mirrored before the lookup, so both the glyph test and the advance are those of the
        // character really drawn.
        if (seg.rtl) r = mirror(r);
        if (face->Has(r) || defGlyph) {
            line.items.push_back({line.Width, 0, std::nullopt, face, r});
            line.Width = satAdd(line.Width, satAdd(gap, face->Advance(r)));
        } else {
            // A missing glyph adds no item but still moves the pen by a space.
            line.Width = satAdd(line.Width, satAdd(gap, face->Advance(U' ')));
        }
    };
    if (seg.rtl) {
        for (size_t i = seg.end; i > seg.start; --i) visit(text[i - 1]);
    } else {
        for (size_t i = seg.start; i < seg.end; ++i) visit(text[i]);
    }
}

void appendShaped(Line& line, const scalableFace* face, std::u32string_view text, int64_t gap, bool features,
                  const segment& seg) {
    hb_buffer_t* buf = shapers().get();
    // The whole text is passed with the segment as a window into it, so HarfBuzz can see the
    // neighbouring characters when it picks joining forms at the edges.
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(seg.start), static_cast<int>(seg.end - seg.start));
    hb_buffer_set_direction(buf, seg.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, hb_script_from_iso15924_tag(seg.script));
    if (hb_language_t lang = languageFor(shaperLanguage())) hb_buffer_set_language(buf, lang);
    // Kerning and ligatures are switched off for the whole buffer unless features is set; then no
    // list is passed and HarfBuzz applies its defaults.
    const hb_feature_t off[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    // The scale is 64 units per dot of em, so positions come back in 1/64 dot: an em of 30 gives
    // 1920. The clamp keeps the value positive and within int.
    const int size = static_cast<int>(std::clamp<int64_t>(roundHalf(64 * face->em), 1, 1 << 30));
    // The scale is state of the font object, so setting it and shaping must happen under one lock;
    // otherwise another caller could change the scale in between.
    face->s->locked([&](scalableImpl& im) {
        hb_font_set_scale(im.hbFont, size, size);
        hb_shape(im.hbFont, buf, features ? nullptr : off, features ? 0 : 2);
    });
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // The pen keeps its fraction from glyph to glyph and only the stored positions are rounded, so
    // rounding errors do not add up along the line.
    double pen = static_cast<double>(line.Width);
    for (unsigned i = 0; i < n; ++i) {
        lineItem it;
        it.x = roundHalf(pen + pos[i].x_offset / 64.0 * face->sx);
        // HarfBuzz measures y upwards and dy runs downwards, hence the sign. Only horizontal
        // values are scaled by sx.
        it.dy = -roundHalf(pos[i].y_offset / 64.0);
        it.face = face;
        it.r = 0;
        glyph g = face->glyphByID(info[i].codepoint);
        // Dropping the bitmap keeps a long line of huge glyphs from holding them all in memory.
        // The face and glyph id are enough for Draw to render it again.
        if (g.bm && g.bm->W * g.bm->H > maxGlyphPixels) {
            g.bm.reset();
            it.bigFace = face;
            it.gid = info[i].codepoint;
        }
        it.g = std::move(g);
        line.items.push_back(std::move(it));
        pen += pos[i].x_advance / 64.0 * face->sx;
        // Glyphs with no advance, such as combining marks, add no gap, so a mark does not push the
        // next letter away from its base.
        if (pos[i].x_advance != 0) pen += static_cast<double>(gap);
    }
    line.Width = roundHalf(pen);
    shapers().put(buf);
}

// Expects text already cleaned by Layout. Segments arrive in visual order, so appending them one
// after another builds the line from left to right. defGlyph matters only in the unshaped branch.
Line layoutComplex(const std::vector<const scalableFace*>& faces, bool defGlyph, std::u32string_view text, int64_t gap,
                   bool bidi, bool shape, bool features) {
    Line line;
    if (text.empty()) return line;
    for (const segment& seg : visualSegments(faces, text, bidi)) {
        if (shape || features) {
            appendShaped(line, faces[seg.face], text, gap, features, seg);
        } else {
            appendRunes(line, faces, defGlyph, text, seg, gap);
        }
    }
    // Removes the gap left after the last glyph: two advances of 10 with gap 2 reach 24 and end as
    // 22.
    if (line.Width > 0) line.Width = satAdd(line.Width, -gap);
    return line;
}

}  // namespace

// Swaps the listed bracket and quote pairs and returns anything else unchanged. Only appendRunes
// needs it, since HarfBuzz mirrors right-to-left text itself.
char32_t mirror(char32_t r) {
    switch (r) {
        case U'(': return U')';
        case U')': return U'(';
        case U'<': return U'>';
        case U'>': return U'<';
        case U'[': return U']';
        case U']': return U'[';
        case U'{': return U'}';
        case U'}': return U'{';
        case 0xAB: return 0xBB;
        case 0xBB: return 0xAB;
        default: return r;
    }
}

// Packs ICU's four-letter script name big-endian, so "Latn" becomes 0x4C61746E. That is the layout
// of scriptTag and of HarfBuzz's tags, which lets appendShaped pass the value on directly.
uint32_t scriptOf(char32_t r) {
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(clean(r)), &err);
    if (U_FAILURE(err) || code == USCRIPT_UNKNOWN) return zzzz;
    const char* name = uscript_getShortName(code);
    if (name == nullptr || std::char_traits<char>::length(name) != 4) return zzzz;
    return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 8 | static_cast<unsigned char>(name[3]);
}

std::string shaperLanguage() {
    const char* v = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        // The first variable that exists wins, even when its value is empty, and the later ones
        // are then not consulted.
        if ((v = std::getenv(name)) != nullptr) break;
    }
    if (v == nullptr) return {};
    std::string out;
    // Reading stops at the encoding suffix, separators become hyphens and letters are lowered:
    // "zh_TW.Big5" gives "zh-tw".
    for (const char* p = v; *p != '\0' && *p != '.'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '_' || c == '@' || c == '-') {
            out.push_back('-');
        } else if (c < 0x80 && std::isalnum(c)) {
            out.push_back(static_cast<char>(std::tolower(c)));
        }
    }
    return out;
}

// Returns one level per code point, or an empty vector on failure or empty text. ICU works in
// UTF-16, so the text is encoded first and the levels are then mapped back to code points.
std::vector<uint8_t> bidiLevels(std::u32string_view text) {
    std::u16string u16;
    u16.reserve(text.size());
    for (char32_t r : text) {
        r = clean(r);
        if (r >= 0x10000) {
            // Splits a code point into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            u16.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
            u16.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
        } else {
            u16.push_back(static_cast<char16_t>(r));
        }
    }
    if (u16.empty() || u16.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* b = ubidi_openSized(static_cast<int32_t>(u16.size()), 0, &err);
    if (U_FAILURE(err)) return {};
    std::vector<uint8_t> out;
    // Level 0 fixes the paragraph as left to right whatever its first letter is. ICU keeps a
    // pointer to the text, so u16 must live until the close.
    ubidi_setPara(b, u16.data(), static_cast<int32_t>(u16.size()), 0, nullptr, &err);
    // The level array belongs to b and has to be copied out before ubidi_close.
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(b, &err) : nullptr;
    if (U_SUCCESS(err) && lv != nullptr) {
        out.reserve(text.size());
        size_t k = 0;
        for (char32_t r : text) {
            out.push_back(lv[k]);
            // Steps by the number of UTF-16 units the same code point took above; both halves of a
            // pair share a level, so the first is enough.
            k += clean(r) >= 0x10000 ? 2 : 1;
        }
    }
    ubidi_close(b);
    return out;
}

// Returns segments in visual order, while start and end remain logical indexes into text. Each
// segment has one face, one direction and one script, which is what a single HarfBuzz call needs.
std::vector<segment> visualSegments(const std::vector<const scalableFace*>& faces, std::u32string_view text, bool bidi) {
    std::vector<run> runs;
    if (bidi) {
        const std::vector<uint8_t> lv = bidiLevels(text);
        // A failed analysis returns no levels, so the sizes differ and the text falls through to
        // one left-to-right run.
        if (lv.size() == text.size()) {
            for (size_t i = 0; i < lv.size(); ++i) {
                if (!runs.empty() && runs.back().level == lv[i]) {
                    runs.back().end = i + 1;
                } else {
                    runs.push_back({i, i + 1, lv[i]});
                }
            }
        }
    }
    if (runs.empty()) runs.push_back({0, text.size(), 0});

    // Whole runs are reordered from the highest level down to the lowest odd one.
    uint8_t highest = 0, lowestOdd = 255;
    for (const run& r : runs) {
        highest = std::max(highest, r.level);
        if (r.level % 2 == 1) lowestOdd = std::min(lowestOdd, r.level);
    }
    if (lowestOdd != 255) {
        // Each pass reverses every stretch of runs at or above lev. Arabic letters at level 1
        // followed by digits at level 2 stay put in pass 2, a stretch of one run, and swap in pass
        // 1, leaving the digits on the left.
        for (int lev = highest; lev >= std::max<int>(lowestOdd, 1); --lev) {
            for (size_t i = 0; i < runs.size();) {
                if (runs[i].level < lev) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < runs.size() && runs[j].level >= lev) ++j;
                std::reverse(runs.begin() + static_cast<ptrdiff_t>(i), runs.begin() + static_cast<ptrdiff_t>(j));
                i = j;
            }
        }
    }

    std::vector<segment> out;
    for (const run& rn : runs) {
        const bool rtl = rn.level % 2 == 1;
        // Marks where this run's segments begin, so nothing merges into a segment of an earlier
        // run with another direction.
        const size_t first = out.size();
        for (size_t i = rn.start; i < rn.end; ++i) {
            const char32_t r = text[i];
            const uint32_t sc = scriptOf(r);
            // The first face that has the character wins; index 0 stands when none has it.
            size_t face = 0;
            for (size_t f = 0; f < faces.size(); ++f) {
                if (faces[f]->Has(r)) {
                    face = f;
                    break;
                }
            }
            if (out.size() > first) {
                segment& s = out.back();
                // Common and inherited characters join any segment of the same face, and a segment
                // still marked common accepts any script.
                if (s.face == face && (sc == zyyy || sc == zinh || sc == s.script || s.script == zyyy)) {
                    // The first real script then names the segment: " ab" starts as Zyyy and
                    // becomes Latn.
                    if (s.script == zyyy && sc != zyyy && sc != zinh) s.script = sc;
                    s.end = i + 1;
                    continue;
                }
            }
            out.push_back({i, i + 1, rtl, sc, face});
        }
        // The run was scanned in logical order, so its segments are flipped here; the order inside
        // each one is left to appendRunes or HarfBuzz.
        if (rtl) std::reverse(out.begin() + static_cast<ptrdiff_t>(first), out.end());
    }
    return out;
}

// Flattens nested chains in order of preference. A null or non-outline member anywhere rejects the
// whole chain, and only the outermost DefGlyph is returned. The pointers are borrowed from face.
std::optional<std::pair<std::vector<const scalableFace*>, bool>> scalableFaces(const Face& face) {
    if (auto* s = dynamic_cast<const scalableFace*>(&face)) return std::make_pair(std::vector<const scalableFace*>{s}, false);
    auto* c = dynamic_cast<const Chain*>(&face);
    if (c == nullptr || c->Faces.empty()) return std::nullopt;
    std::vector<const scalableFace*> all;
    for (const FacePtr& f : c->Faces) {
        if (!f) return std::nullopt;
        auto sub = scalableFaces(*f);
        if (!sub) return std::nullopt;
        all.insert(all.end(), sub->first.begin(), sub->first.end());
    }
    return std::make_pair(std::move(all), c->DefGlyph);
}

Line Layout(const Face& face, std::u32string_view text, int64_t gap, bool bidi, bool shape, bool features) {
    // Declared outside the block because text may end up viewing it for the rest of the function.
    // Text that needs no cleaning is not copied.
    std::u32string cleaned;
    if (std::any_of(text.begin(), text.end(), [](char32_t r) { return clean(r) != r; })) {
        // Filled by append rather than assign(text): g++ 12 cannot see that text never aliases the
        // empty string and warns (-Wrestrict) about an overlapping copy.
        cleaned.reserve(text.size());
        for (char32_t r : text) cleaned.push_back(clean(r));
        text = cleaned;
    }
    if (bidi || shape || features) {
        if (auto sf = scalableFaces(face); sf && !sf->first.empty()) {
            return layoutComplex(sf->first, sf->second, text, gap, bidi, shape, features);
        }
    }
    Line line;
    line.items.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        line.items.push_back({line.Width, 0, std::nullopt, &face, text[i]});
        line.Width = satAdd(line.Width, face.Advance(text[i]));
        // The gap goes only between code points: advances of 6 with gap 2 put "AB" at 0 and 8 with
        // width 14.
        if (i + 1 < text.size()) line.Width = satAdd(line.Width, gap);
    }
    return line;
}

void Line::Draw(bitmap::Bitmap& dst, int64_t x, int64_t y) const {
    for (const lineItem& it : items) {
        const int64_t px = satAdd(x, it.x), py = satAdd(y, it.dy);
        // Tested first, because an oversized item still has a value in g, but one without its
        // bitmap.
        if (it.bigFace != nullptr) {
            it.bigFace->glyphByID(it.gid).draw(dst, px, py);
        } else if (it.g) {
            it.g->draw(dst, px, py);
        } else if (it.face != nullptr) {
            it.face->Draw(dst, px, py, it.r);
        }
    }
}

int64_t TextBlockLineHeight(const Face& face) {
    if (auto sf = scalableFaces(face); sf && !sf->first.empty()) return roundHalf(1.25 * static_cast<double>(face.Height()));
    return face.Height();
}

}  // namespace zpl::font

// Outline fonts: parsing with FreeType, glyph lookup, rasterising outlines into 1-bit glyphs,
// and the two fonts compiled into the program.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <hb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "zpl/internal/base/format.h"
#include "zpl/internal/base/saturate.h"
#include "zpl/internal/font/font.h"
#include "zpl/internal/font/scalable_impl.h"
#include "zpl/internal/fontdata/fontdata.h"

namespace zpl::font {

namespace {

// FreeType's error header expands these macros once for each error it defines, so including it
// inside the declaration fills the table. The include guard has to be undefined first, or a header
// that was already read would add nothing.
const char* ftErrorText(FT_Error e) {
#undef FTERRORS_H_
#define FT_ERRORDEF(err, val, str) {val, str},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
    static const struct {
        int code;
        const char* msg;
    } table[] =
#include FT_ERRORS_H
        for (const auto& t : table) {
        // The end marker has code 0 and a null text; the null test keeps it from matching and
        // handing back a null string.
        if (t.msg != nullptr && t.code == e) return t.msg;
    }
    return "unknown error";
}

// The rasteriser needs a FreeType library of its own on every thread, since a library must not
// be used by two threads at once and rasterising runs outside the font's lock.
struct threadLibrary {
    FT_Library lib = nullptr;
    threadLibrary() { FT_Init_FreeType(&lib); }
    ~threadLibrary() {
        if (lib != nullptr) FT_Done_FreeType(lib);
    }
};

// The library is made on a thread's first call and released when that thread ends. fillOutline
// tests the result for null and then leaves the bitmap blank.
FT_Library rasterLibrary() {
    thread_local threadLibrary tl;
    return tl.lib;
}

struct spanTarget {
    bitmap::Bitmap* bm;
    int64_t height;
    uint8_t threshold;
};

void thresholdSpans(int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<spanTarget*>(user);
    // Spans count y up from the bottom, while bitmap rows count down from the top. In a box 10
    // high, span row 0 lands on bitmap row 9.
    const int64_t row = t->height - 1 - y;
    for (int i = 0; i < count; ++i) {
        if (spans[i].coverage >= t->threshold) t->bm->FillRect(spans[i].x, row, spans[i].len, 1, true);
    }
}

// Fills the outline (26.6 units, y up, origin at the bottom-left of the box) into bm.
void fillOutline(FT_Outline& o, bitmap::Bitmap& bm, uint8_t threshold) {
    FT_Library lib = rasterLibrary();
    if (lib == nullptr) return;
    const int64_t w = bm.W, h = bm.H;
    if (w <= 32767) {
        spanTarget t{&bm, h, threshold};
        FT_Raster_Params p{};
        p.source = &o;
        // Direct mode hands runs of equal coverage to thresholdSpans, which saves a gray buffer of
        // w by h bytes. The clip box keeps the spans inside bm.
        p.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        p.gray_spans = thresholdSpans;
        p.user = &t;
        p.clip_box = {0, 0, static_cast<FT_Pos>(w), static_cast<FT_Pos>(h)};
        FT_Outline_Render(lib, &o, &p);
        return;
    }
    // Span positions are 16-bit: very wide glyphs go through a coverage buffer instead.
    std::vector<unsigned char> cov(static_cast<size_t>(w * h));
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(h);
    target.width = static_cast<unsigned>(w);
    target.pitch = static_cast<int>(w);
    target.buffer = cov.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(lib, &o, &target) != 0) return;
    // With a positive pitch FreeType stores the top row first, so rows are read here without the
    // flip that thresholdSpans makes. Each run at or above the threshold becomes one rectangle.
    for (int64_t y = 0; y < h; ++y) {
        const unsigned char* row = cov.data() + y * w;
        int64_t x = 0;
        while (x < w) {
            if (row[x] < threshold) {
                ++x;
                continue;
            }
            int64_t e = x;
            while (e < w && row[e] >= threshold) ++e;
            bm.FillRect(x, y, e - x, 1, true);
            x = e;
        }
    }
}

std::once_flag builtinsOnce;
ScalablePtr font0Ptr;
ScalablePtr monoPtr;

[[noreturn]] void builtinFault(const char* which, const base::Error& e) {
    std::fprintf(stderr, "font: embedded font %s does not parse: %s\n", which, e.message().c_str());
    std::abort();
}

}  // namespace

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values of 9.2e18 or
// more in size saturate, because converting a double outside the int64_t range is undefined.
int64_t roundHalf(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lim = 9.2e18;
    if (v >= lim) return std::numeric_limits<int64_t>::max();
    if (v <= -lim) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::round(v));
}

// A glyph without a bitmap, such as a space, draws nothing. dx and dy lead from the pen on the
// baseline to the top-left corner of the box.
void glyph::draw(bitmap::Bitmap& dst, int64_t x, int64_t y) const {
    if (bm) dst.Draw(*bm, base::satAdd(x, dx), base::satAdd(y, dy), bitmap::Mode::Set);
}

size_t glyphCacheKeyHash::operator()(const glyphCacheKey& k) const {
    uint64_t a, b;
    // The doubles enter the hash as bit patterns, so sizes that differ only in the last bit are
    // told apart. The shifts of h below make the order of em and sx matter.
    std::memcpy(&a, &k.em, 8);
    std::memcpy(&b, &k.sx, 8);
    uint64_t h = k.gid * 0x9E3779B97F4A7C15ull;
    h ^= a + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= k.threshold;
    return static_cast<size_t>(h);
}

// Releases in reverse order of creation: the face has to go before its library, which would
// otherwise free it first. The members are destroyed after this body, so the bytes in own outlast
// everything that reads them.
scalableImpl::~scalableImpl() {
    if (hbFont != nullptr) hb_font_destroy(hbFont);
    if (hbFace != nullptr) hb_face_destroy(hbFace);
    if (blob != nullptr) hb_blob_destroy(blob);
    if (face != nullptr) FT_Done_Face(face);
    if (lib != nullptr) FT_Done_FreeType(lib);
}

Scalable::~Scalable() = default;

base::Result<ScalablePtr> parseScalableImpl(std::span<const unsigned char> data, bool copy) {
    auto s = ScalablePtr(new Scalable());
    s->impl = std::make_unique<scalableImpl>();
    scalableImpl& im = *s->impl;
    const unsigned char* p = data.data();
    // FreeType and the HarfBuzz blob both read from p without copying, so the bytes must live as
    // long as the font. Without copy, the caller has to pass data that lasts that long.
    if (copy) {
        im.own.assign(data.begin(), data.end());
        p = im.own.data();
    }
    if (data.empty()) return base::fail("font: unknown file format");
    if (FT_Error e = FT_Init_FreeType(&im.lib); e != 0) return base::fail(base::format("font: %s", ftErrorText(e)));
    // Index 0 reads a single font, or the first font of a collection.
    if (FT_Error e = FT_New_Memory_Face(im.lib, p, static_cast<FT_Long>(data.size()), 0, &im.face); e != 0) {
        // Keeps the destructor from closing a face that was never opened. Returning drops s, and
        // its destructor still frees the library.
        im.face = nullptr;
        return base::fail(base::format("font: %s", ftErrorText(e)));
    }
    if (!FT_IS_SFNT(im.face)) return base::fail("font: not a TrueType or OpenType font");
    // A font that states no em size leaves upem_ at its initial value, since scaling divides by
    // it.
    if (im.face->units_per_EM > 0) s->upem_ = im.face->units_per_EM;
    im.blob = hb_blob_create(reinterpret_cast<const char*>(p), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr);
    im.hbFace = hb_face_create(im.blob, 0);
    im.hbFont = hb_font_create(im.hbFace);
    return s;
}

base::Result<ScalablePtr> ParseScalable(std::span<const unsigned char> data) { return parseScalableImpl(data, true); }

base::Result<ScalablePtr> ParseScalable(std::string_view data) {
    return parseScalableImpl({reinterpret_cast<const unsigned char*>(data.data()), data.size()}, true);
}

void builtins() {
    // The pointers are written only inside this call, so Font0 and bitmapSource can read them
    // without a lock once it has returned. The font bytes are static data and need no copy.
    std::call_once(builtinsOnce, [] {
        auto r = parseScalableImpl(fontdata::RobotoCondensedRegular(), false);
        if (!r) builtinFault("Roboto Condensed", r.error());
        font0Ptr = *r;
        auto m = parseScalableImpl(fontdata::LiberationMonoRegular(), false);
        if (!m) builtinFault("Liberation Mono", m.error());
        monoPtr = *m;
    });
}

ScalablePtr Font0() {
    builtins();
    return font0Ptr;
}

ScalablePtr bitmapSource() {
    builtins();
    return monoPtr;
}

gidEntry Scalable::gid(char32_t r) {
    // Surrogates and values past U+10FFFF are no characters, so they share the entry of the
    // replacement character U+FFFD.
    if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = 0xFFFD;
    if (auto e = gids.get(r)) return *e;
    FT_UInt g;
    {
        std::lock_guard lk(mu);
        g = FT_Get_Char_Index(impl->face, r);
    }
    // Glyph 0 is the font's missing-glyph shape: ok is false for it, but the index stays usable
    // for drawing. Misses are stored as well as hits.
    gidEntry e{g, g != 0};
    gids.put(r, e);
    return e;
}

glyph Scalable::render(char32_t r, uint8_t threshold, double em, double sx) {
    return renderGID(gid(r).gid, threshold, em, sx);
}

glyph Scalable::renderGID(uint32_t g, uint8_t threshold, double em, double sx) {
    const glyphCacheKey k{g, em, sx, threshold};
    if (auto hit = glyphs.get(k)) return *hit;
    glyph out = rasterize(g, threshold, em, sx);
    // Blank glyphs count as 0 pixels and are stored. A glyph over maxGlyphPixels is returned
    // without being stored, so asking for it again rasterises it again.
    const int64_t px = out.bm ? out.bm->W * out.bm->H : 0;
    if (px <= maxGlyphPixels) glyphs.put(k, out, px);
    return out;
}

int64_t Scalable::advance(uint32_t g, double em, double sx) {
    FT_Fixed a = 0;
    {
        std::lock_guard lk(mu);
        if (FT_Get_Advance(impl->face, g, FT_LOAD_NO_SCALE, &a) != 0) a = 0;
    }
    // FT_LOAD_NO_SCALE gives the advance in font units. With em 200, 2048 units to the em and sx
    // 1, 1024 units make 100 dots. rasterize uses the same arithmetic, so measured and drawn
    // widths agree.
    return roundHalf(static_cast<double>(a) * (em / upem_) * sx);
}

// Copies the outline in font units under the lock, then scales and fills it outside, so a slow
// fill does not hold up other users of the face. The copy is needed because the next FT_Load_Glyph
// overwrites the face's glyph slot.
glyph Scalable::rasterize(uint32_t g, uint8_t threshold, double em, double sx) {
    FT_Pos advance = 0;
    std::vector<FT_Vector> pts;
    std::vector<char> tags;
    std::vector<short> contours;
    {
        std::lock_guard lk(mu);
        FT_Face f = impl->face;
        constexpr FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
        if (FT_Load_Glyph(f, g, flags) == 0) {
            advance = f->glyph->metrics.horiAdvance;
            const FT_Outline& o = f->glyph->outline;
            if (f->glyph->format == FT_GLYPH_FORMAT_OUTLINE && o.n_points > 0 && o.n_contours > 0) {
                pts.assign(o.points, o.points + o.n_points);
                tags.assign(o.tags, o.tags + o.n_points);
                contours.assign(o.contours, o.contours + o.n_contours);
            }
        } else {
            FT_Fixed a = 0;
            if (FT_Get_Advance(f, g, FT_LOAD_NO_SCALE, &a) == 0) advance = a;
        }
    }
    const double scale = em / upem_;
    glyph out;
    out.adv = roundHalf(static_cast<double>(advance) * scale * sx);
    if (pts.empty()) return out;

    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    // The box covers curve control points too. A curve stays within the hull of its points, so no
    // ink is cut off, though the box may be larger than the ink. y is negated because font units
    // count upwards.
    for (const FT_Vector& v : pts) {
        const double x = static_cast<double>(v.x) * scale * sx, y = -static_cast<double>(v.y) * scale;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    constexpr double lim = 1e15;
    // Keeps the bounds well inside the range of int64_t before they are cast below.
    if (!(minX > -lim && maxX < lim && minY > -lim && maxY < lim)) return out;
    const int64_t x0 = static_cast<int64_t>(std::floor(minX)), y0 = static_cast<int64_t>(std::floor(minY));
    const int64_t width = static_cast<int64_t>(std::ceil(maxX)) - x0;
    const int64_t height = static_cast<int64_t>(std::ceil(maxY)) - y0;
    // Dividing avoids an overflow in width times height. At width 8192 the greatest height let
    // through is 8192; a larger or empty box returns the advance alone.
    if (width <= 0 || height <= 0 || height > 67108864 / width) return out;

    // Shift into the box and flip to FreeType's y-up orientation in 26.6 units.
    std::vector<FT_Vector> moved(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        const double x = static_cast<double>(pts[i].x) * scale * sx, y = -static_cast<double>(pts[i].y) * scale;
        // With x0 at 10, a point at 10.5 becomes 32. With y0 at -8 and height 10 the bottom edge
        // is at 2, so a point on the baseline becomes 128.
        moved[i].x = static_cast<FT_Pos>(std::llround((x - static_cast<double>(x0)) * 64));
        moved[i].y = static_cast<FT_Pos>(std::llround((static_cast<double>(y0 + height) - y) * 64));
    }
    FT_Outline o{};
    o.n_points = static_cast<short>(moved.size());
    o.n_contours = static_cast<short>(contours.size());
    o.points = moved.data();
    o.tags = tags.data();
    // Contours hold indexes of end points, which stay valid because moved keeps the order of pts.
    o.contours = contours.data();
    o.flags = FT_OUTLINE_NONE;

    auto bm = std::make_shared<bitmap::Bitmap>(bitmap::New(width, height));
    fillOutline(o, *bm, threshold);
    out.bm = std::move(bm);
    out.dx = x0;
    out.dy = y0;
    return out;
}

// ---- scalableFace ----

scalableFace::scalableFace(ScalablePtr font, int64_t hh, int64_t ww) : s(std::move(font)) {
    if (hh <= 0) hh = 1;
    if (ww <= 0) ww = 1;
    em = 1.055 * static_cast<double>(hh);
    // The height cancels out in em times sx, so glyph width depends on ww alone. For hh 40 and ww
    // 30, em is 42.2, sx is 0.7125 and the ascent is 30.
    sx = 0.95 * static_cast<double>(ww) / static_cast<double>(hh);
    h = hh;
    ascent = roundHalf(0.75 * static_cast<double>(hh));
}

// The face holds a shared pointer to the font and so keeps it alive. This requires the Scalable
// itself to be owned by a shared pointer.
std::shared_ptr<scalableFace> Scalable::Face(int64_t h, int64_t w) {
    return std::make_shared<scalableFace>(shared_from_this(), h, w);
}

// Finds or creates the entry for r, with a flat table for the 768 lowest characters. Has, Advance
// and Draw fill these entries although they are const, and no lock is taken, so threads must not
// use one face at the same time.
scalableFace::entry& scalableFace::at(char32_t r) const {
    constexpr char32_t lowLimit = 0x300;
    if (r < lowLimit) {
        if (low_.empty()) low_.resize(lowLimit);
        return low_[r];
    }
    return high_[r];
}

bool scalableFace::Has(char32_t r) const {
    entry& e = at(r);
    if (!e.gidKnown) {
        e.id = s->gid(r);
        e.gidKnown = true;
    }
    return e.id.ok;
}

const glyph& scalableFace::glyphFor(char32_t r) const {
    entry& e = at(r);
    if (!e.glyphKnown) {
        if (!e.gidKnown) {
            e.id = s->gid(r);
            e.gidKnown = true;
        }
        e.g = s->renderGID(e.id.gid, 128, em, sx);
        // Drops an oversized bitmap but keeps the advance, and big tells Draw to render the glyph
        // again.
        if (e.g.bm && e.g.bm->W * e.g.bm->H > maxGlyphPixels) {
            e.big = true;
            e.g.bm.reset();
        }
        e.glyphKnown = true;
    }
    return e.g;
}

int64_t scalableFace::Advance(char32_t r) const {
    entry& e = at(r);
    // At sizes whose glyphs are too large to keep, measuring must not cost a rasterisation.
    if (!e.glyphKnown && em * em * std::max(sx, 1.0) > static_cast<double>(maxGlyphPixels)) {
        if (!e.advKnown) {
            if (!e.gidKnown) {
                e.id = s->gid(r);
                e.gidKnown = true;
            }
            e.adv = s->advance(e.id.gid, em, sx);
            e.advKnown = true;
        }
        return e.adv;
    }
    return glyphFor(r).adv;
}

void scalableFace::Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const {
    // This call has to come before big is read, because glyphFor is what sets it.
    const glyph& g = glyphFor(r);
    if (!at(r).big) {
        g.draw(dst, x, y);
        return;
    }
    s->renderGID(at(r).id.gid, 128, em, sx).draw(dst, x, y);
}

glyph scalableFace::glyphByID(uint32_t g) const {
    auto it = gidCache_.find(g);
    if (it != gidCache_.end()) return it->second;
    glyph out = s->renderGID(g, 128, em, sx);
    if (out.bm && out.bm->W * out.bm->H > maxGlyphPixels) return out;  // kept by nobody
    gidCache_.emplace(g, out);
    return out;
}

}  // namespace zpl::font

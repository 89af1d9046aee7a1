// Package font turns code points into pixels: the Face interface shared by text fields and
// barcode interpretation lines, the fixed-cell fonts A to H, outline fonts (font 0, option
// fonts, downloads), downloaded bitmap fonts, fallback chains and the ^GS symbol face.
// Line layout with bidirectional text and shaping lives in layout.h.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zpl/internal/base/error.h"
#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/font/cache.h"

namespace zpl::font {

// Face draws text. Operations are const for callers; faces keep small per-face caches and are
// used by one task at a time.
class Face {
public:
    virtual ~Face() = default;
    // Pen advance in dots after the code point.
    virtual int64_t Advance(char32_t r) const = 0;
    // Dots from the top of the face's line to the baseline.
    virtual int64_t Ascent() const = 0;
    // Draws r with its pen position at x on baseline row y, in mode 0.
    virtual void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const = 0;
    virtual bool Has(char32_t r) const = 0;
    // Line height in dots.
    virtual int64_t Height() const = 0;
};

using FacePtr = std::shared_ptr<Face>;

// One rendered glyph: bm's top-left corner sits at (pen x + dx, baseline y + dy); y grows down.
// bm is null when the glyph has no ink to draw.
struct glyph {
    std::shared_ptr<const bitmap::Bitmap> bm;
    int64_t dx = 0;
    int64_t dy = 0;
    int64_t adv = 0;

    void draw(bitmap::Bitmap& dst, int64_t x, int64_t y) const;
};

// Rounds half away from zero, saturating at the int64 range (NaN gives 0).
int64_t roundHalf(double v);

// Magnification is the whole-number scale (1..10) of a requested size over a base size.
int64_t Magnification(int64_t requested, int64_t base);

// ---- Fixed-cell fonts A to H ----

struct glyphKey {
    char32_t r;
    int64_t w;
    int64_t h;
    bool operator==(const glyphKey&) const = default;
};
struct glyphKeyHash {
    size_t operator()(const glyphKey& k) const;
};
using bitmapGlyphCache = cache<glyphKey, glyph, glyphKeyHash>;

class bitmapFace;

struct BitmapSpec {
    char Name = 0;
    int64_t H = 0, W = 0, Gap = 0, Ascent = 0;
    bool UpperOnly = false;
    bitmapGlyphCache* glyphs = nullptr;  // shared by every face of this spec

    // A face for a requested height and width in dots (0 = not given).
    std::shared_ptr<bitmapFace> Face(int64_t h, int64_t w) const;
    // A face with the scale factors taken as they are.
    std::shared_ptr<bitmapFace> ScaledFace(double sx, double sy) const;
    // The synthesised glyph of r (already folded) for a w by h cell.
    glyph glyphFor(char32_t r, int64_t w, int64_t h) const;
};

// BitmapFont returns the fixed-cell spec for a letter at a density (24 dots/mm looks up 12),
// or nullptr when the letter names no fixed-cell font.
const BitmapSpec* BitmapFont(char letter, int64_t dpmm);
std::span<const BitmapSpec> BitmapFonts();
std::span<const std::pair<int64_t, BitmapSpec>> DensityBitmapFonts();

class bitmapFace final : public Face {
public:
    bitmapFace(const BitmapSpec* spec, double sx, double sy) : s(spec), sx(sx), sy(sy) {}
    // Cell size in dots: {w, h}.
    std::pair<int64_t, int64_t> cell() const;
    int64_t Advance(char32_t r) const override;
    int64_t Ascent() const override;
    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const override;
    bool Has(char32_t r) const override;
    int64_t Height() const override;

    const BitmapSpec* s;
    double sx, sy;

private:
    char32_t fold(char32_t r) const;
};

// ---- Outline fonts ----

struct gidEntry {
    uint32_t gid = 0;
    bool ok = false;
};
struct glyphCacheKey {
    uint32_t gid;
    double em;
    double sx;
    uint8_t threshold;
    bool operator==(const glyphCacheKey&) const = default;
};
struct glyphCacheKeyHash {
    size_t operator()(const glyphCacheKey& k) const;
};
struct runeHash {
    size_t operator()(char32_t r) const { return std::hash<uint32_t>()(r); }
};

class scalableFace;
struct scalableImpl;

// Scalable is a parsed outline font shared by every face made from it. Safe for concurrent
// use: parser and shaper calls hold mu, rasterising runs outside it.
class Scalable : public std::enable_shared_from_this<Scalable> {
public:
    ~Scalable();
    Scalable(const Scalable&) = delete;
    Scalable& operator=(const Scalable&) = delete;

    std::shared_ptr<scalableFace> Face(int64_t h, int64_t w);
    // The nominal glyph of r and whether the font has one (glyph 0 when not).
    gidEntry gid(char32_t r);
    glyph render(char32_t r, uint8_t threshold, double em, double sx);
    glyph renderGID(uint32_t gid, uint8_t threshold, double em, double sx);
    // The advance in dots of a glyph at an em size and horizontal scale, without rasterising.
    int64_t advance(uint32_t gid, double em, double sx);
    double upem() const { return upem_; }

    // Runs fn with the font's lock held; layout shapes through it.
    template <class F>
    auto locked(F&& fn) {
        std::lock_guard lk(mu);
        return fn(*impl);
    }

    cache<char32_t, gidEntry, runeHash> gids{65536};
    cache<glyphCacheKey, glyph, glyphCacheKeyHash> glyphs{8192, maxCachedPixels};

private:
    friend base::Result<std::shared_ptr<Scalable>> parseScalableImpl(std::span<const unsigned char>, bool);
    Scalable() = default;
    glyph rasterize(uint32_t gid, uint8_t threshold, double em, double sx);

    std::mutex mu;
    std::unique_ptr<scalableImpl> impl;
    double upem_ = 2048;
};

using ScalablePtr = std::shared_ptr<Scalable>;

// ParseScalable parses a TrueType or OpenType font or, failing that, the first font of a
// collection. The data is copied.
base::Result<ScalablePtr> ParseScalable(std::span<const unsigned char> data);
base::Result<ScalablePtr> ParseScalable(std::string_view data);

// Font0 is the embedded proportional font (font 0, P to V, fallback, symbol lettering).
ScalablePtr Font0();
// bitmapSource is the embedded monospace outline font behind the fixed-cell fonts.
ScalablePtr bitmapSource();
// builtins parses the two embedded fonts once per process.
void builtins();

class scalableFace final : public Face {
public:
    scalableFace(ScalablePtr font, int64_t h, int64_t w);
    int64_t Advance(char32_t r) const override;
    int64_t Ascent() const override { return ascent; }
    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const override;
    bool Has(char32_t r) const override;
    int64_t Height() const override { return h; }

    // The face's glyph for r (glyph 0 when the font lacks r), and for a glyph id.
    const glyph& glyphFor(char32_t r) const;
    glyph glyphByID(uint32_t gid) const;

    ScalablePtr s;
    double em;
    double sx;
    int64_t h;
    int64_t ascent;

private:
    struct entry {
        bool gidKnown = false;
        bool glyphKnown = false;
        bool big = false;  // too large to keep: only the metrics are kept, drawing renders anew
        bool advKnown = false;
        int64_t adv = 0;
        gidEntry id;
        glyph g;
    };
    entry& at(char32_t r) const;
    mutable std::vector<entry> low_;  // code points below 0x300, the common case
    mutable std::unordered_map<char32_t, entry> high_;
    mutable std::unordered_map<uint32_t, glyph> gidCache_;
};

// ---- Downloaded bitmap fonts ----

struct DownloadedGlyph {
    bitmap::Bitmap Bm;
    int64_t X = 0;    // horizontal offset from the pen
    int64_t Y = 0;    // vertical offset below the top of the line, in base dots
    int64_t Adv = 0;
};

struct Downloaded : std::enable_shared_from_this<Downloaded> {
    int64_t H = 1, W = 1, Ascent = 0, Space = 0;
    std::map<char32_t, DownloadedGlyph> Glyphs;

    font::FacePtr Face(int64_t h, int64_t w) const;
};

class downloadedFace final : public Face {
public:
    downloadedFace(std::shared_ptr<const Downloaded> d, int64_t mx, int64_t my) : d(std::move(d)), mx(mx), my(my) {}
    int64_t Advance(char32_t r) const override;
    int64_t Ascent() const override;
    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const override;
    bool Has(char32_t r) const override;
    int64_t Height() const override;

    std::shared_ptr<const Downloaded> d;
    int64_t mx, my;
};

// ---- Chains ----

// Chain tries its faces in order; the first that has a code point draws it.
class Chain final : public Face {
public:
    Chain() = default;
    Chain(std::vector<FacePtr> faces, bool defGlyph) : Faces(std::move(faces)), DefGlyph(defGlyph) {}
    int64_t Advance(char32_t r) const override;
    int64_t Ascent() const override;
    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const override;
    bool Has(char32_t r) const override;
    int64_t Height() const override;
    // Index of the first face that has r, or -1.
    int64_t pick(char32_t r) const;

    std::vector<FacePtr> Faces;
    bool DefGlyph = false;
};

// ---- Symbol face (^GS) ----

FacePtr SymbolFace(int64_t h, int64_t w);

}  // namespace zpl::font

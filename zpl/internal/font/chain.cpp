// Chains of faces with fallback, and downloaded (~DB) bitmap fonts.
#include <cstdint>

#include "zpl/internal/base/saturate.h"
#include "zpl/internal/font/font.h"

namespace zpl::font {

// Downloaded metrics come from job parameters: products saturate instead of wrapping.
using base::satAdd;
using base::satMul;
using base::satSub;

// Scans in list order, so an earlier face wins when several have r; Has, Advance and Draw all
// choose through it and so agree on the face.
int64_t Chain::pick(char32_t r) const {
    for (size_t i = 0; i < Faces.size(); ++i) {
        if (Faces[i]->Has(r)) return static_cast<int64_t>(i);
    }
    return -1;
}

// The first face sets the line metrics even where a later one draws, so a fallback glyph does not
// move the baseline.
int64_t Chain::Ascent() const { return Faces.empty() ? 0 : Faces.front()->Ascent(); }

int64_t Chain::Height() const { return Faces.empty() ? 0 : Faces.front()->Height(); }

bool Chain::Has(char32_t r) const { return pick(r) >= 0; }

int64_t Chain::Advance(char32_t r) const {
    if (Faces.empty()) return 0;
    if (const int64_t i = pick(r); i >= 0) return Faces[static_cast<size_t>(i)]->Advance(r);
    // No face has r: the pen moves by the first face's own advance for r if Draw will draw it
    // there, otherwise by a space that Draw leaves blank.
    return DefGlyph ? Faces.front()->Advance(r) : Faces.front()->Advance(U' ');
}

void Chain::Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const {
    if (Faces.empty()) return;
    if (const int64_t i = pick(r); i >= 0) {
        Faces[static_cast<size_t>(i)]->Draw(dst, x, y, r);
    } else if (DefGlyph) {
        Faces.front()->Draw(dst, x, y, r);
    }
}

FacePtr Downloaded::Face(int64_t h, int64_t w) const {
    const int64_t my = Magnification(h, H);
    // Without a width the height's factor serves both axes: height 25 over base 10 gives 3 by 3.
    const int64_t mx = w > 0 ? Magnification(w, W) : my;
    // A face keeps its font alive; a font not owned by a shared pointer is copied once.
    std::shared_ptr<const Downloaded> self = weak_from_this().lock();
    if (!self) {
        auto copy = std::make_shared<Downloaded>();
        copy->H = H, copy->W = W, copy->Ascent = Ascent, copy->Space = Space, copy->Glyphs = Glyphs;
        self = std::move(copy);
    }
    return std::make_shared<downloadedFace>(std::move(self), mx, my);
}

int64_t downloadedFace::Height() const { return satMul(d->H, my); }

int64_t downloadedFace::Ascent() const { return satMul(d->Ascent, my); }

// Space counts as present even without a glyph: Advance then falls back to Space and Draw returns
// early.
bool downloadedFace::Has(char32_t r) const { return r == U' ' || d->Glyphs.contains(r); }

int64_t downloadedFace::Advance(char32_t r) const {
    auto it = d->Glyphs.find(r);
    return satMul(it != d->Glyphs.end() ? it->second.Adv : d->Space, mx);
}

void downloadedFace::Draw(bitmap::Bitmap& dst, int64_t x, int64_t y, char32_t r) const {
    auto it = d->Glyphs.find(r);
    if (it == d->Glyphs.end() || it->second.Bm.W == 0 || it->second.Bm.H == 0) return;
    const DownloadedGlyph& g = it->second;
    // Offsets are in base dots, so they are scaled before use: y 30, Y 2, Ascent 8 and my 2 give
    // 30 + 4 - 16 = 18.
    const int64_t px = satAdd(x, satMul(g.X, mx)), py = satSub(satAdd(y, satMul(g.Y, my)), satMul(d->Ascent, my));
    // At scale 1 by 1 the stored bitmap is drawn directly, without making a scaled copy.
    if (mx < 2 && my < 2) {
        dst.Draw(g.Bm, px, py, bitmap::Mode::Set);
        return;
    }
    dst.Draw(g.Bm.Scale(mx, my), px, py, bitmap::Mode::Set);
}

}  // namespace zpl::font

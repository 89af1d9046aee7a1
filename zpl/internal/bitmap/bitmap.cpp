/*
 * Holds and composes one-bit images: rows of 64-bit words in which the leftmost pixel is the
 * highest bit and a set bit is black. Bitmaps are allocated by New, which enforces the pixel
 * budget, and then filled, drawn into one another, scaled or exported as bytes. Drawing works a
 * word at a time, with masks at the ends of a row so that pixels outside the clipped area stay
 * untouched. Bits of a last word beyond the width are kept clear, and Scale relies on that.
 */
#include "zpl/internal/bitmap/bitmap.h"

#include <algorithm>
#include <cstring>

#include "zpl/internal/base/format.h"
#include "zpl/internal/base/saturate.h"

namespace zpl::bitmap {

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// Job input reaches these sizes unchecked, so sums saturate instead of wrapping.
using base::satAdd;
using base::satSub;

inline void applyWord(uint64_t& w, uint64_t mask, Mode mode) {
    switch (mode) {
        case Mode::Set: w |= mask; break;
        case Mode::Clear: w &= ~mask; break;
        case Mode::Invert: w ^= mask; break;
    }
}

// An enum can hold a value outside its named ones; without this test Draw's default branch would
// treat such a value as Invert.
inline bool validMode(Mode m) { return m == Mode::Set || m == Mode::Clear || m == Mode::Invert; }

// The mask of the bits of a row's last word that lie inside the width.
inline uint64_t tailMask(int64_t w) {
    // For a width of 70, r is 6 and the top six bits are kept. A multiple of 64 needs its own
    // case, as the shift by 0 would give an empty mask where the whole word is meant.
    const int r = static_cast<int>(w & 63);
    return r == 0 ? kAll : ~(kAll >> r);
}

}  // namespace

// Dividing the budget avoids the product w * h, which could overflow. Both sizes are expected to
// be non-negative, and the test for zero guards the division.
bool Fits(int64_t w, int64_t h) { return w == 0 || h <= PixelBudget / w; }

// Negative sizes count as zero. Over the budget the result is a default Bitmap and not an error,
// so callers compare the size or test Empty. The pixels start clear, which Scale, FromRows and
// FromImage build on.
Bitmap New(int64_t w, int64_t h) {
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    Bitmap b;
    if (!Fits(w, h)) return b;
    b.W = w;
    b.H = h;
    // A bitmap of no rows may be as wide as 64 bits count: its stride must not overflow either.
    b.Stride = w / 64 + (w % 64 != 0);
    b.Pix.assign(static_cast<size_t>(b.Stride * h), 0);
    return b;
}

// Unpacks byte rows whose highest bit is the leftmost pixel. The row count is rounded down, so 7
// bytes at 3 per row give 2 rows and the last byte is ignored.
Bitmap FromRows(std::span<const uint8_t> data, int64_t bytesPerRow) {
    if (bytesPerRow <= 0) return {};
    const int64_t rows = static_cast<int64_t>(data.size()) / bytesPerRow;
    // Has to come before New is called, because 8 * bytesPerRow could overflow for a huge
    // argument.
    if (bytesPerRow > PixelBudget / 8) return {};
    Bitmap b = New(8 * bytesPerRow, rows);
    if (b.Empty()) return b;
    for (int64_t y = 0; y < rows; ++y) {
        const uint8_t* src = data.data() + y * bytesPerRow;
        uint64_t* dst = b.Row(y);
        int64_t j = 0;
        for (; (j + 1) * 8 <= bytesPerRow; ++j) {
            uint64_t w;
            std::memcpy(&w, src + j * 8, 8);
            // A little-endian load puts the first byte lowest, but the leftmost pixels belong in
            // the highest bits, so the bytes are reversed.
            dst[j] = std::byteswap(w);
        }
        const int64_t rest = bytesPerRow - j * 8;
        if (rest > 0) {
            uint64_t w = 0;
            // The remaining bytes are placed from the top down, at shifts 56, 48 and so on;
            // reading a whole word here would run past the row.
            for (int64_t k = 0; k < rest; ++k) w |= uint64_t{src[j * 8 + k]} << (56 - 8 * k);
            dst[j] = w;
        }
    }
    return b;
}

// Applies mode to the pixels x0 up to but not including x1. The caller must have clipped them to
// the row. For 60 to 130, the first word changes in its low 4 bits, the second entirely and the
// third in its top 2 bits.
void Bitmap::applySpan(uint64_t* row, int64_t x0, int64_t x1, Mode mode) {
    if (x0 >= x1) return;
    const int64_t first = x0 >> 6, last = (x1 - 1) >> 6;
    const uint64_t headMask = kAll >> (x0 & 63);
    const uint64_t lastMask = tailMask(x1);
    // Within one word both masks must act together; applied one after the other they would change
    // pixels outside the span.
    if (first == last) {
        applyWord(row[first], headMask & lastMask, mode);
        return;
    }
    applyWord(row[first], headMask, mode);
    for (int64_t j = first + 1; j < last; ++j) applyWord(row[j], kAll, mode);
    applyWord(row[last], lastMask, mode);
}

void Bitmap::FillMode(Rect r, Mode mode) {
    if (!validMode(mode)) return;
    const int64_t x0 = std::max<int64_t>(r.Min.X, 0), x1 = std::min(r.Max.X, W);
    const int64_t y0 = std::max<int64_t>(r.Min.Y, 0), y1 = std::min(r.Max.Y, H);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) applySpan(Row(y), x0, x1, mode);
}

// A negative width or height extends the rectangle left or up: x = 10 with w = -4 fills columns 6
// to 9. The ends are ordered here because FillMode treats a reversed rectangle as empty.
void Bitmap::FillRect(int64_t x, int64_t y, int64_t w, int64_t h, bool black) {
    const int64_t xe = satAdd(x, w), ye = satAdd(y, h);
    const Rect r{{std::min(x, xe), std::min(y, ye)}, {std::max(x, xe), std::max(y, ye)}};
    FillMode(r, black ? Mode::Set : Mode::Clear);
}

namespace {

template <Mode M>
inline void applyFixed(uint64_t& w, uint64_t v) {
    if constexpr (M == Mode::Set) w |= v;
    else if constexpr (M == Mode::Clear) w &= ~v;
    else w ^= v;
}

// g++ vectorises the word loops below only when asked to; clang has no such attribute.
#if defined(__clang__)
#define OST_VECTORISE
#else
#define OST_VECTORISE [[gnu::optimize("tree-vectorize")]]
#endif

// __restrict promises that the two rows do not overlap; Draw keeps that promise by copying a
// bitmap that is drawn onto itself.
template <Mode M>
OST_VECTORISE void wholeWords(uint64_t* __restrict d, const uint64_t* __restrict s, int64_t n) {
    for (int64_t t = 0; t < n; ++t) applyFixed<M>(d[t], s[t]);
}

// Reads n + 1 source words, so the caller must leave one beyond the n it asks for. sh must be 1 to
// 63, since a shift by 64 is undefined.
template <Mode M>
OST_VECTORISE void shiftedWords(uint64_t* __restrict d, const uint64_t* __restrict s, int64_t n, int sh) {
    for (int64_t t = 0; t < n; ++t) applyFixed<M>(d[t], s[t] << sh | s[t + 1] >> (64 - sh));
}
#undef OST_VECTORISE

// drawRows is Draw's loop for one mode: every label is composed of these, so the word loop has
// no per-word decisions but the two ends of a row.
template <Mode M>
void drawRows(Bitmap& dst, const Bitmap& src, int64_t x, int64_t y, int64_t i0, int64_t iEnd, int64_t jFirst,
              int64_t jLast, uint64_t lastMask) {
    const int64_t sStride = src.Stride;
    // Source word k lands in destination words whose offset m = 64j - x is in [64k - 63, 64k + 63];
    // sh is the same for every word.
    const int sh = static_cast<int>((64 * jFirst - x) & 63);
    for (int64_t i = i0; i < iEnd; ++i) {
        const uint64_t* s = src.Row(i);
        uint64_t* d = dst.Row(y + i);
        int64_t j = jFirst;
        // m is the source column at the left edge of destination word j. For x = 70, word 1 has m
        // = -6 and takes s[0] >> 6; word 2 has m = 58 and joins s[0] << 58 with s[1] >> 6.
        int64_t m = 64 * j - x;
        if (m <= -64) {
            ++j;
            m += 64;
        }
        if (m < 0) {
            uint64_t v = s[0] >> (-m);
            if (j == jLast) v &= lastMask;
            applyFixed<M>(d[j], v);
            ++j;
            m += 64;
        }
        int64_t k = m >> 6;
        // Whole words of the row but the last, which is masked.
        // Counted loops over distinct rows, which the compiler turns into vector code; the few
        // words of a glyph's row stay here, where a call would cost more than they do.
        if (sh == 0) {
            const int64_t n = std::max<int64_t>(0, std::min(jLast - j, sStride - k));
            if (n >= 4) {
                wholeWords<M>(d + j, s + k, n);
            } else {
                for (int64_t t = 0; t < n; ++t) applyFixed<M>(d[j + t], s[k + t]);
            }
            j += n;
            k += n;
        } else {
            // One word fewer than in the aligned case, because each step also reads the source
            // word after its own.
            const int64_t n = std::max<int64_t>(0, std::min(jLast - j, sStride - 1 - k));
            if (n >= 4) {
                shiftedWords<M>(d + j, s + k, n, sh);
            } else {
                for (int64_t t = 0; t < n; ++t) applyFixed<M>(d[j + t], s[k + t] << sh | s[k + t + 1] >> (64 - sh));
            }
            j += n;
            k += n;
        }
        // Finishes what the counted loops left: the masked last word, or the last source word,
        // which has no successor to borrow bits from. lastMask cuts at the right edge of the
        // destination or of the source, whichever comes first.
        for (; j <= jLast && k < sStride; ++j, ++k) {
            uint64_t v = s[k] << sh;
            if (sh != 0 && k + 1 < sStride) v |= s[k + 1] >> (64 - sh);
            if (j == jLast) v &= lastMask;
            applyFixed<M>(d[j], v);
        }
    }
}

}  // namespace

// Combines src into this bitmap with its top left corner at (x, y), clipping on all four sides.
// Set and Invert leave pixels alone where the source is clear; Clear erases where the source is
// set.
void Bitmap::Draw(const Bitmap& src, int64_t x, int64_t y, Mode mode) {
    if (!validMode(mode) || src.Empty() || Empty()) return;
    if (&src == this) {  // the word loops take rows that do not overlap
        const Bitmap copy = src;
        Draw(copy, x, y, mode);
        return;
    }
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min(W, satAdd(x, src.W));
    if (x0 >= x1) return;
    // From here x lies within (-src.W, W) and y within (-src.H, H), so the offsets below cannot
    // overflow, whatever a job asked for.
    if (y >= H || y <= -src.H) return;
    // With y = -3 the first three source rows lie above the bitmap, so drawing begins at source
    // row 3.
    const int64_t i0 = y < 0 ? -y : 0;
    const int64_t iEnd = std::min(src.H, H - y);
    const int64_t jFirst = x0 >> 6, jLast = (x1 - 1) >> 6;
    const uint64_t lastMask = tailMask(x1);
    switch (mode) {
        case Mode::Set: drawRows<Mode::Set>(*this, src, x, y, i0, iEnd, jFirst, jLast, lastMask); break;
        case Mode::Clear: drawRows<Mode::Clear>(*this, src, x, y, i0, iEnd, jFirst, jLast, lastMask); break;
        default: drawRows<Mode::Invert>(*this, src, x, y, i0, iEnd, jFirst, jLast, lastMask); break;
    }
}

// Enlarges each pixel to sx by sy. A factor below 1 counts as 1, and if neither exceeds 1 the
// result is a plain copy. A result over the budget comes back as an empty bitmap.
Bitmap Bitmap::Scale(int64_t sx, int64_t sy) const& {
    if (sx < 2 && sy < 2) return *this;
    if (sx <= 0) sx = 1;
    if (sy <= 0) sy = 1;
    // Tested by division first, so that W * sx and H * sy cannot overflow in the call to New.
    if (W > 0 && sx > PixelBudget / W) return {};
    if (H > 0 && sy > PixelBudget / H) return {};
    Bitmap d = New(W * sx, H * sy);
    if (d.W != W * sx || d.H != H * sy) return {};
    for (int64_t y = 0; y < H; ++y) {
        const uint64_t* s = Row(y);
        uint64_t* dr = d.Row(y * sy);
        for (int64_t j = 0; j < Stride; ++j) {
            uint64_t w = s[j];
            while (w != 0) {
                const int start = std::countl_zero(w);
                // Handles a run of set pixels at once. A word starting 00111 and then clear gives
                // start 2 and len 3, so with sx = 2 columns 4 to 9 are set. A run that crosses
                // into the next word is drawn as two adjoining spans.
                const int len = std::countl_one(w << start);
                const int64_t x = j * 64 + start;
                applySpan(dr, sx * x, sx * (x + len), Mode::Set);
                // Drops the finished run. When it reaches the end of the word the shift would be
                // 64, which is undefined, hence the separate 0.
                w &= len + start >= 64 ? 0 : (kAll >> (start + len));
            }
        }
        // The first output row is complete by now, so the other sy - 1 rows are copies of it.
        for (int64_t k = 1; k < sy; ++k) std::memcpy(d.Row(y * sy + k), dr, static_cast<size_t>(d.Stride) * 8);
    }
    return d;
}

// On a temporary, the case with nothing to scale hands over the pixels instead of copying them.
Bitmap Bitmap::Scale(int64_t sx, int64_t sy) && {
    if (sx < 2 && sy < 2) return std::move(*this);
    return static_cast<const Bitmap&>(*this).Scale(sx, sy);
}

// Writes row y as bytes, leftmost pixel in the highest bit, the reverse of FromRows. A row outside
// the bitmap reads as white. A short dst gets only what fits, and bytes of a longer one beyond the
// row are left as they were.
void Bitmap::RowBytes(int64_t y, std::span<uint8_t> dst) const {
    const size_t n = std::min(static_cast<size_t>((W + 7) / 8), dst.size());
    if (y < 0 || y >= H) {
        std::memset(dst.data(), 0, n);
        return;
    }
    const uint64_t* row = Row(y);
    size_t off = 0;
    int64_t j = 0;
    for (; off + 8 <= n; off += 8, ++j) {
        const uint64_t w = std::byteswap(row[j]);
        std::memcpy(dst.data() + off, &w, 8);
    }
    if (off < n) {
        const uint64_t w = row[j];
        for (size_t k = 0; off + k < n; ++k) dst[off + k] = static_cast<uint8_t>(w >> (56 - 8 * k));
    }
}

// Turns p by r quarter turns within a w by h area, where w and h are the sizes before turning.
// With w = 100 and h = 50, one turn takes (10, 20) to (30, 10). The subtraction uses h and not h -
// 1, so the coordinates act as edges between pixels. The mask makes r wrap, -1 acting as 3.
Point RotatePoint(Point p, int64_t w, int64_t h, int r) {
    switch (r & 3) {
        case 1: return {satSub(h, p.Y), p.X};
        case 2: return {satSub(w, p.X), satSub(h, p.Y)};
        case 3: return {p.Y, satSub(w, p.X)};
        default: return p;
    }
}

Bitmap FromImage(const GrayImage& g) {
    Bitmap b = New(g.W, g.H);
    // Too few samples for the size leave an all-white bitmap of the full size.
    if (b.Empty() || static_cast<int64_t>(g.Pix.size()) < b.W * b.H) return b;
    for (int64_t y = 0; y < b.H; ++y) {
        const uint8_t* s = g.Pix.data() + y * b.W;
        uint64_t* d = b.Row(y);
        for (int64_t x = 0; x < b.W; ++x)
            if (s[x] < 128) d[x >> 6] |= uint64_t{1} << (63 - (x & 63));
    }
    return b;
}

Error errTooLarge() { return Error("image too large", base::ErrKind::ImageTooLarge); }

// Reads the size from the header first, so an image over the budget is refused before decode runs.
// An error from the header reader is passed on unchanged, and the size error keeps the
// ImageTooLarge kind through %w.
Result<Bitmap> decodeBounded(std::span<const uint8_t> data, HeaderReader header, Decoder decode) {
    auto size = header(data);
    if (!size) return std::unexpected(size.error());
    if (size->W < 0 || size->H < 0 || (size->W != 0 && size->H > PixelBudget / size->W))
        return std::unexpected(base::errorf("%w: %dx%d", errTooLarge(), size->W, size->H));
    return decode(data);
}

// White comes first and black second, so a pixel's bit value matches its index.
const Palette& palette() {
    static const Palette p{Gray16{0xFFFF}, Gray16{0}};
    return p;
}

// The image shares ownership of a constant copy, so later drawing into this bitmap does not show
// in it. The overload for temporaries moves the pixels instead. The type needs its namespace here
// because the method of the same name hides it.
Image Bitmap::Image() const& { return bitmap::Image(std::make_shared<const Bitmap>(*this)); }
Image Bitmap::Image() && { return bitmap::Image(std::make_shared<const Bitmap>(std::move(*this))); }

}  // namespace zpl::bitmap

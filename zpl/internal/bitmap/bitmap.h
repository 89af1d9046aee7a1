// The one raster type of the rendering half: a 1-bit image whose set pixels are black, kept as
// 64-bit words (leftmost pixel in the most significant bit), with the pixel budget that bounds
// every raster, the read-only Image view labels leave the library in, and bounded PNG/BMP decoding.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zpl/internal/base/error.h"

namespace zpl::bitmap {

using base::Error;
using base::Result;

// No bitmap of more dots than this is ever made (8192 x 8192 fits exactly).
inline constexpr int64_t PixelBudget = int64_t{1} << 26;

// How a mask or rectangle is applied. Any other value changes nothing.
enum class Mode : int { Set = 0, Clear = 1, Invert = 2 };

// Quarter turns clockwise. Operations take any int modulo 4 by its two lowest bits.
enum class Rotation : int { N = 0, R = 1, I = 2, B = 3 };

struct Point {
    int64_t X = 0, Y = 0;
    bool operator==(const Point&) const = default;
};

// Half-open: Min inside, Max outside.
struct Rect {
    Point Min, Max;
    int64_t Dx() const { return Max.X - Min.X; }
    int64_t Dy() const { return Max.Y - Min.Y; }
    bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
    bool operator==(const Rect&) const = default;
};

// Fits: w x h stays within the pixel budget (computed without overflow). w == 0 always fits.
bool Fits(int64_t w, int64_t h);

class Image;

// Word storage: a vector whose resize leaves the words it adds unset, and whose copies copy the
// words as one block. A turn or a mirror writes every word of its result, and clearing a label's
// words first would cost most of a copy; every other way of making words sets them as usual.
template <class T>
struct WordAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = WordAllocator<U>;
    };
    WordAllocator() = default;
    template <class U>
    WordAllocator(const WordAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
};

struct Words : std::vector<uint64_t, WordAllocator<uint64_t>> {
    using Base = std::vector<uint64_t, WordAllocator<uint64_t>>;
    using Base::Base;
    Words() = default;
    // The standard copy goes word by word through the allocator.
    Words(const Words& o) : Base() { copyFrom(o); }
    Words(Words&&) noexcept = default;
    Words& operator=(const Words& o) {
        if (this != &o) copyFrom(o);
        return *this;
    }
    Words& operator=(Words&&) noexcept = default;

private:
    void copyFrom(const Words& o) {
        resize(o.size());
        if (!o.empty()) std::memcpy(data(), o.data(), o.size() * sizeof(uint64_t));
    }
};

struct Bitmap {
    int64_t W = 0;       // width in dots
    int64_t H = 0;       // height in dots
    int64_t Stride = 0;  // words per row, (W + 63) / 64
    // Stride x H words, row after row. The bits of a row's last word beyond W are always clear.
    Words Pix;

    bool In(int64_t x, int64_t y) const { return x >= 0 && x < W && y >= 0 && y < H; }
    bool Get(int64_t x, int64_t y) const {
        if (!In(x, y)) return false;
        return (Pix[static_cast<size_t>(y * Stride + (x >> 6))] >> (63 - (x & 63))) & 1;
    }
    void Set(int64_t x, int64_t y, bool black) {
        if (!In(x, y)) return;
        uint64_t& w = Pix[static_cast<size_t>(y * Stride + (x >> 6))];
        const uint64_t bit = uint64_t{1} << (63 - (x & 63));
        w = black ? (w | bit) : (w & ~bit);
    }
    bool Empty() const { return W == 0 || H == 0; }

    // Row y's words (Stride of them); y must be inside.
    uint64_t* Row(int64_t y) { return Pix.data() + y * Stride; }
    const uint64_t* Row(int64_t y) const { return Pix.data() + y * Stride; }

    // FillMode applies mode to every pixel of r clipped to the bitmap.
    void FillMode(Rect r, Mode mode);
    // FillRect: a negative w or h extends left or up from (x, y); black applies Set, else Clear.
    void FillRect(int64_t x, int64_t y, int64_t w, int64_t h, bool black);
    // Draw applies mode to the targets of src's set pixels, src's top-left at (x, y); whatever
    // falls outside the receiver is dropped.
    void Draw(const Bitmap& src, int64_t x, int64_t y, Mode mode);

    // Rotate turns clockwise by r quarter turns. A turn of 0 gives the receiver itself: the
    // rvalue form moves it out, the lvalue form has to copy it.
    Bitmap Rotate(int r) const&;
    Bitmap Rotate(int r) &&;
    Bitmap Rotate(Rotation r) const& { return Rotate(static_cast<int>(r)); }
    Bitmap Rotate(Rotation r) && { return std::move(*this).Rotate(static_cast<int>(r)); }
    // MirrorX flips left to right.
    Bitmap MirrorX() const;
    // Scale magnifies by whole factors (<= 0 counts as 1); both below 2 gives the receiver itself.
    Bitmap Scale(int64_t sx, int64_t sy) const&;
    Bitmap Scale(int64_t sx, int64_t sy) &&;
    Bitmap Clone() const { return *this; }

    // RowBytes writes row y as (W + 7) / 8 bytes, pixel 0 in the top bit of the first byte, black
    // as 1, the bits beyond W as 0. At most dst.size() bytes are written; a row outside is white.
    void RowBytes(int64_t y, std::span<uint8_t> dst) const;

    // Image wraps the bitmap: the rvalue form without copying the words.
    bitmap::Image Image() const&;
    bitmap::Image Image() &&;

    // applySpan applies mode to pixels x0 .. x1-1 of one row (already clipped), word by word.
    static void applySpan(uint64_t* row, int64_t x0, int64_t x1, Mode mode);

    // eachBlack calls fn(x, y) for every set pixel, rows from the top, x ascending.
    template <class F>
    void eachBlack(F&& fn) const {
        for (int64_t y = 0; y < H; ++y) {
            const uint64_t* row = Row(y);
            for (int64_t j = 0; j < Stride; ++j) {
                uint64_t w = row[j];
                while (w != 0) {
                    const int lead = std::countl_zero(w);
                    fn(j * 64 + lead, y);
                    w &= ~(uint64_t{1} << (63 - lead));
                }
            }
        }
    }

    bool operator==(const Bitmap&) const = default;
};

// New: an all-white w x h bitmap (negative sizes as 0), or the empty bitmap when over the budget.
Bitmap New(int64_t w, int64_t h);

// FromRows builds a bitmap from packed rows (most significant bit first, set bit black):
// 8 x bytesPerRow wide, one row per whole bytesPerRow bytes.
Bitmap FromRows(std::span<const uint8_t> data, int64_t bytesPerRow);
inline Bitmap FromRows(std::string_view data, int64_t bytesPerRow) {
    return FromRows(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), bytesPerRow);
}

// RotatePoint maps a point of the corner grid of a w x h bitmap to that of its rotation by r; the
// differences saturate, since shapes carry points a job can push to any value.
Point RotatePoint(Point p, int64_t w, int64_t h, int r);

// A colour as non-premultiplied 16-bit channels.
struct RGBA64 {
    uint16_t R = 0, G = 0, B = 0, A = 0;
};

// IsBlack: at least half alpha and a luminance below half.
inline bool IsBlack(RGBA64 c) {
    if (c.A < 32768) return false;
    const uint32_t y = (19595u * c.R + 38470u * c.G + 7471u * c.B) >> 16;
    return y < 32768;
}

// FromImage thresholds any image given as its bounds and its colour at a point.
template <class ColorAt>
Bitmap FromImage(Rect bounds, ColorAt&& at) {
    Bitmap b = New(bounds.Dx() < 0 ? 0 : bounds.Dx(), bounds.Dy() < 0 ? 0 : bounds.Dy());
    for (int64_t y = 0; y < b.H; ++y)
        for (int64_t x = 0; x < b.W; ++x)
            if (IsBlack(at(bounds.Min.X + x, bounds.Min.Y + y))) b.Set(x, y, true);
    return b;
}

// An 8-bit grey image, row after row.
struct GrayImage {
    int64_t W = 0, H = 0;
    std::vector<uint8_t> Pix;
};
// Grey 0-127 is black, 128-255 white.
Bitmap FromImage(const GrayImage& g);

// The budget error: "image too large", kind ErrKind::ImageTooLarge.
Error errTooLarge();

// DecodePNG and DecodeBMP decode an upload into its thresholded bitmap, after checking the declared
// size against the budget ("image too large: WxH"). They never hold more than the 1-bit result
// and about one row of the source.
Result<Bitmap> DecodePNG(std::span<const uint8_t> data);
Result<Bitmap> DecodeBMP(std::span<const uint8_t> data);
inline Result<Bitmap> DecodePNG(std::string_view d) {
    return DecodePNG(std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
}
inline Result<Bitmap> DecodeBMP(std::string_view d) {
    return DecodeBMP(std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()));
}

// A declared image size.
struct Size {
    int64_t W = 0, H = 0;
};
using HeaderReader = Result<Size> (*)(std::span<const uint8_t>);
using Decoder = Result<Bitmap> (*)(std::span<const uint8_t>);
// decodeBounded reads only the header, rejects a negative or over-budget size, then decodes.
Result<Bitmap> decodeBounded(std::span<const uint8_t> data, HeaderReader header, Decoder decode);

// A 16-bit grey palette entry.
struct Gray16 {
    uint16_t Y = 0;
    bool operator==(const Gray16&) const = default;
};
using Palette = std::array<Gray16, 2>;

// White (index 0) and black (index 1).
const Palette& palette();

// A read-only view of one bitmap, shared by whoever holds the view.
class Image {
public:
    Image() : b_(std::make_shared<const bitmap::Bitmap>()) {}
    explicit Image(std::shared_ptr<const bitmap::Bitmap> b)
        : b_(b ? std::move(b) : std::make_shared<const bitmap::Bitmap>()) {}

    const bitmap::Bitmap& Bitmap() const { return *b_; }
    const std::shared_ptr<const bitmap::Bitmap>& shared() const { return b_; }
    const Palette& ColorModel() const { return palette(); }
    Rect Bounds() const { return Rect{{0, 0}, {b_->W, b_->H}}; }
    Gray16 At(int64_t x, int64_t y) const { return palette()[ColorIndexAt(x, y)]; }
    uint8_t ColorIndexAt(int64_t x, int64_t y) const { return b_->Get(x, y) ? 1 : 0; }

private:
    std::shared_ptr<const bitmap::Bitmap> b_;
};

}  // namespace zpl::bitmap

// PNG and BMP uploads, decoded a row at a time straight into the thresholded bitmap, so a
// hostile file never costs more than the 1-bit result and one source row.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "zpl/internal/base/format.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::bitmap {

namespace {

using base::errorf;
using base::fail;

// PNG stores its numbers big-endian and BMP little-endian. The bytes are widened to uint32_t
// first, since a byte of 0x80 or more shifted by 24 would not fit in an int; le16 stays within
// 0xFFFF and needs no widening.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint32_t le32(const uint8_t* p) { return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// No bounds check here: x and y must lie inside b. It can only add black, so it relies on New
// having made the bitmap white. For x = 70 it sets bit 57 of the row's second word.
inline void setBlack(Bitmap& b, int64_t x, int64_t y) {
    b.Pix[static_cast<size_t>(y * b.Stride + (x >> 6))] |= uint64_t{1} << (63 - (x & 63));
}

// ---- PNG ----

constexpr uint8_t kPNGSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Ancillary chunks (text, profiles) are of no use here; cap what libpng may buffer for one.
constexpr png_alloc_size_t kChunkMax = 8u << 20;

// After the 8-byte signature come the first chunk's length (4 bytes) and its type at 12, then
// width at 16 and height at 20, hence the 24 bytes needed. The sizes are read unsigned and so are
// never negative here.
Result<Size> pngHeader(std::span<const uint8_t> d) {
    if (d.size() < 8 || std::memcmp(d.data(), kPNGSig, 8) != 0) return fail("not a PNG file");
    if (d.size() < 24 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return fail("missing PNG header");
    return Size{be32(d.data() + 16), be32(d.data() + 20)};
}

// State that the libpng callbacks reach through the error and read pointers, so it must outlive
// the png struct. pos never passes data.size().
struct PNGRead {
    std::span<const uint8_t> data;
    size_t pos = 0;
    char msg[256] = {};
};

// libpng requires that its error handler does not return. The message goes into a fixed buffer,
// cut to 255 characters if longer, because the jump runs no destructors and a std::string made
// here could leak.
void pngError(png_structp png, png_const_charp msg) {
    auto* r = static_cast<PNGRead*>(png_get_error_ptr(png));
    std::snprintf(r->msg, sizeof r->msg, "%s", msg ? msg : "corrupt PNG data");
    png_longjmp(png, 1);
}
// Without this handler libpng would print its warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PNGRead*>(png_get_io_ptr(png));
    // Compares with the bytes left rather than testing pos + n, which could wrap for a huge n.
    if (r->data.size() - r->pos < n) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, r->data.data() + r->pos, n);
    r->pos += n;
}

// The colour of pixel i of an expanded row (1 to 4 channels of 8 or 16 bits).
inline RGBA64 pngPixel(const uint8_t* row, int64_t i, int channels, int depth) {
    uint16_t v[4] = {0, 0, 0, 65535};
    if (depth == 16) {
        const uint8_t* p = row + i * channels * 2;
        // 16-bit PNG samples are stored high byte first.
        for (int c = 0; c < channels; ++c) v[c] = static_cast<uint16_t>((p[2 * c] << 8) | p[2 * c + 1]);
    } else {
        const uint8_t* p = row + i * channels;
        // 257 spreads 0 to 255 exactly over 0 to 65535: 255 becomes 65535 and 128 becomes 32896.
        for (int c = 0; c < channels; ++c) v[c] = static_cast<uint16_t>(p[c] * 257);
    }
    // Two channels mean grey and alpha, so the second value is the opacity, not a colour.
    switch (channels) {
        case 1: return {v[0], v[0], v[0], 65535};
        case 2: return {v[0], v[0], v[0], v[1]};
        case 3: return {v[0], v[1], v[2], 65535};
        default: return {v[0], v[1], v[2], v[3]};
    }
}

// Everything that libpng may jump out of lives here, with no object that needs destroying;
// the bitmap and the row buffer belong to the caller.
struct PNGDecode {
    Bitmap* out;
    std::vector<uint8_t>* row;
};

bool pngDecodeJumping(png_structp png, png_infop info, PNGDecode& st) {
    // Returns 0 now and a nonzero value when pngError jumps back, so any libpng failure below ends
    // as false. It has to run before the other calls here, which may raise errors.
    if (setjmp(png_jmpbuf(png))) return false;
    // Each side may reach the whole budget because a one-dot-high image can be that wide; the
    // product of the sides is checked after New.
    png_set_user_limits(png, static_cast<png_uint_32>(PixelBudget), static_cast<png_uint_32>(PixelBudget));
    png_set_chunk_malloc_max(png, kChunkMax);
    png_set_chunk_cache_max(png, 128);
    png_read_info(png, info);
    const int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    // Turns palettes into RGB, widens grey of 1, 2 or 4 bits to 8, and makes a transparency chunk
    // into an alpha channel, so pngPixel meets only 8- or 16-bit samples.
    png_set_expand(png);
    // Must come before the channel count, depth and row size are read: from here on they describe
    // the expanded rows.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    *st.out = New(w, h);
    // New answers an over-budget size with the empty bitmap, so a mismatch means the image did not
    // fit. setBlack checks no bounds, so decoding must not go on; png_error jumps back to the
    // setjmp above.
    if (st.out->W != w || st.out->H != h) png_error(png, "image too large");
    // Sized for a full-width row; the reduced rows of an interlaced image are no longer than that,
    // so one buffer serves all passes.
    st.row->resize(png_get_rowbytes(png, info));
    uint8_t* row = st.row->data();
    Bitmap& b = *st.out;
    if (!interlaced) {
        for (int64_t y = 0; y < h; ++y) {
            png_read_row(png, row, nullptr);
            for (int64_t x = 0; x < w; ++x)
                if (IsBlack(pngPixel(row, x, channels, depth))) setBlack(b, x, y);
        }
    } else {
        // Without libpng's own interlace handling each pass comes as its own reduced rows.
        for (int pass = 0; pass < 7; ++pass) {
            const int64_t pw = PNG_PASS_COLS(w, pass), ph = PNG_PASS_ROWS(h, pass);
            // A small image has no pixels in some passes: pass 1 starts at column 4, so a width of
            // 3 gives none. Such a pass has no rows in the stream, and reading one would take a
            // row of the next pass.
            if (pw == 0 || ph == 0) continue;
            for (int64_t r = 0; r < ph; ++r) {
                png_read_row(png, row, nullptr);
                // Rows of a pass are spread over the image: pass 6 holds the odd rows, so its row
                // 2 is image row 5.
                const int64_t y = PNG_ROW_FROM_PASS_ROW(r, pass);
                for (int64_t i = 0; i < pw; ++i)
                    if (IsBlack(pngPixel(row, i, channels, depth))) setBlack(b, PNG_COL_FROM_PASS_COL(i, pass), y);
            }
        }
    }
    // Reads on to the end chunk, so a file cut off after its last row is still refused.
    png_read_end(png, nullptr);
    return true;
}

// Owns everything that must survive a jump: the reader state, the bitmap and the row buffer. The
// png struct is destroyed on success and on failure alike, and the message is then copied out of
// rd, which libpng does not own.
Result<Bitmap> pngDecode(std::span<const uint8_t> d) {
    PNGRead rd{d};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &rd, pngError, pngWarning);
    if (!png) return fail("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail("out of memory");
    }
    png_set_read_fn(png, &rd, pngReadData);
    Bitmap out;
    std::vector<uint8_t> row;
    PNGDecode st{&out, &row};
    const bool ok = pngDecodeJumping(png, info, st);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return fail(std::string(rd.msg));
    return out;
}

// ---- BMP ----

struct BMPInfo {
    // h is kept without its sign, which moves to topDown. paletteAt counts bytes from the start of
    // the file, paletteSize counts entries and stays 0 above 8 bits per pixel, and paletteEntry is
    // the bytes per entry.
    int64_t w = 0, h = 0;
    bool topDown = false;
    int bpp = 0;
    uint32_t compression = 0;
    uint32_t offset = 0;
    uint32_t headerSize = 0;
    uint32_t masks[4] = {};  // R, G, B, A
    int64_t paletteAt = 0, paletteSize = 0, paletteEntry = 4;
};

constexpr uint32_t kBIRGB = 0, kBIBitfields = 3;

// Used for both the size check and the decoding, so the two work from the same numbers. The 18
// bytes are the 14-byte file header and the 4-byte size of the header after it, which selects the
// layout.
Result<BMPInfo> bmpInfo(std::span<const uint8_t> d) {
    if (d.size() < 18 || d[0] != 'B' || d[1] != 'M') return fail("not a BMP file");
    BMPInfo bi;
    bi.offset = le32(d.data() + 10);
    bi.headerSize = le32(d.data() + 14);
    const uint8_t* p = d.data() + 14;
    if (bi.headerSize == 12) {
        if (d.size() < 26) return fail("truncated BMP header");
        bi.w = le16(p + 4);
        bi.h = le16(p + 6);
        bi.bpp = le16(p + 10);
        bi.paletteEntry = 3;
    } else if (bi.headerSize == 40 || bi.headerSize == 52 || bi.headerSize == 56 || bi.headerSize == 108 ||
               bi.headerSize == 124) {
        if (d.size() < 14 + static_cast<size_t>(bi.headerSize)) return fail("truncated BMP header");
        bi.w = static_cast<int32_t>(le32(p + 4));
        // Widened to 64 bits before the sign is removed, so a height of -2147483648 becomes
        // 2147483648 instead of overflowing. A negative width is kept as it is, for decodeBounded
        // to reject.
        const int64_t h = static_cast<int32_t>(le32(p + 8));
        bi.topDown = h < 0;
        bi.h = h < 0 ? -h : h;
        bi.bpp = le16(p + 14);
        bi.compression = le32(p + 16);
        // The colour masks sit 40 bytes into the header area, either right after a 40-byte header
        // or as part of a longer one, so one offset fits both. The alpha mask is read only from
        // headers of at least 56 bytes.
        if (bi.compression == kBIBitfields) {
            if (d.size() < 14 + 40 + 12) return fail("truncated BMP header");
            for (int c = 0; c < 3; ++c) bi.masks[c] = le32(p + 40 + 4 * c);
            if (bi.headerSize >= 56) bi.masks[3] = le32(p + 52);
        }
        const uint32_t used = le32(p + 32);
        // A count of 0 stands for the full palette: 16 entries at 4 bits per pixel.
        if (bi.bpp <= 8) bi.paletteSize = used != 0 ? used : (int64_t{1} << bi.bpp);
    } else {
        return fail(base::format("unsupported BMP header size %d", bi.headerSize));
    }
    if (bi.headerSize == 12 && bi.bpp <= 8) bi.paletteSize = int64_t{1} << bi.bpp;
    bi.paletteAt = 14 + bi.headerSize + (bi.compression == kBIBitfields && bi.headerSize == 40 ? 12 : 0);
    return bi;
}

Result<Size> bmpHeader(std::span<const uint8_t> d) {
    auto bi = bmpInfo(d);
    if (!bi) return std::unexpected(bi.error());
    return Size{bi->w, bi->h};
}

// One bit field scaled to 16 bits.
inline uint16_t field(uint32_t px, uint32_t mask) {
    // An empty mask has no lowest bit to shift by and would make max 0, the divisor below.
    if (mask == 0) return 0;
    // For a mask of 0x7C00 the shift is 10 and max is 31, so a field of 16 becomes (16 * 65535 +
    // 15) / 31 = 33825.
    const int shift = std::countr_zero(mask);
    const uint64_t max = mask >> shift;
    return static_cast<uint16_t>((((px & mask) >> shift) * 65535 + max / 2) / max);
}

Result<Bitmap> bmpDecode(std::span<const uint8_t> d) {
    auto got = bmpInfo(d);
    if (!got) return std::unexpected(got.error());
    BMPInfo bi = *got;
    const bool paletted = bi.bpp == 1 || bi.bpp == 4 || bi.bpp == 8;
    if (!paletted && bi.bpp != 16 && bi.bpp != 24 && bi.bpp != 32) return fail(base::format("unsupported BMP bit count %d", bi.bpp));
    if (bi.compression != kBIRGB && !(bi.compression == kBIBitfields && (bi.bpp == 16 || bi.bpp == 32)))
        return fail(base::format("unsupported BMP compression %d", bi.compression));
    // Plain 16-bit pixels carry no masks in the file; they are five bits each of red, green and
    // blue, with the top bit unused.
    if (bi.compression == kBIRGB && bi.bpp == 16) {
        bi.masks[0] = 0x7C00, bi.masks[1] = 0x03E0, bi.masks[2] = 0x001F;
    }
    // Bounds the loop that fills pal on both sides: no more than its 256 entries are written, and
    // none is read past the end of the data.
    if (paletted && (bi.paletteSize > 256 || bi.paletteAt + bi.paletteSize * bi.paletteEntry > static_cast<int64_t>(d.size())))
        return fail("truncated BMP palette");
    // Width and height have passed the budget, so these products stay far from overflow.
    const int64_t stride = ((bi.w * bi.bpp + 31) / 32) * 4;
    // The offset is tested first, so the space left after it cannot be negative in the second
    // test. Rows are padded to 4 bytes: 3 pixels of 24 bits take 72 bits, or 12 bytes.
    if (static_cast<int64_t>(bi.offset) > static_cast<int64_t>(d.size()) ||
        stride * bi.h > static_cast<int64_t>(d.size()) - bi.offset)
        return fail("truncated BMP pixel data");
    RGBA64 pal[256] = {};
    for (int64_t i = 0; i < bi.paletteSize; ++i) {
        const uint8_t* e = d.data() + bi.paletteAt + i * bi.paletteEntry;
        // Palette entries, like the 24- and 32-bit pixels below, are stored blue, green, red.
        pal[i] = {static_cast<uint16_t>(e[2] * 257), static_cast<uint16_t>(e[1] * 257), static_cast<uint16_t>(e[0] * 257), 65535};
    }
    // A palette index past the palette's end reads as black, as an unset entry would.
    for (int64_t i = bi.paletteSize; i < 256; ++i) pal[i] = {0, 0, 0, 65535};
    Bitmap b = New(bi.w, bi.h);
    // setBlack writes without a bounds check, so the loops below need a bitmap of exactly the
    // declared size.
    if (b.W != bi.w || b.H != bi.h) return std::unexpected(errorf("%w: %dx%d", errTooLarge(), bi.w, bi.h));
    // A header may declare billions of rows of no pixels: they hold nothing to read.
    if (b.Empty()) return b;
    for (int64_t r = 0; r < bi.h; ++r) {
        const uint8_t* row = d.data() + bi.offset + r * stride;
        // Rows are normally stored from the bottom up: with h = 3 the first stored row is y = 2.
        const int64_t y = bi.topDown ? r : bi.h - 1 - r;
        for (int64_t x = 0; x < bi.w; ++x) {
            RGBA64 c;
            switch (bi.bpp) {
                // The leftmost pixel is in the highest bit: x = 10 is found in byte 1 after a
                // shift by 5. At 4 bits the even x is the high half of the byte.
                case 1: c = pal[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: c = pal[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
                case 8: c = pal[row[x]]; break;
                case 24: {
                    const uint8_t* p = row + 3 * x;
                    c = {static_cast<uint16_t>(p[2] * 257), static_cast<uint16_t>(p[1] * 257), static_cast<uint16_t>(p[0] * 257), 65535};
                    break;
                }
                case 16: {
                    const uint32_t px = le16(row + 2 * x);
                    c = {field(px, bi.masks[0]), field(px, bi.masks[1]), field(px, bi.masks[2]), 65535};
                    break;
                }
                default: {
                    const uint8_t* p = row + 4 * x;
                    if (bi.compression == kBIRGB) {
                        // The fourth byte is reserved, not alpha.
                        c = {static_cast<uint16_t>(p[2] * 257), static_cast<uint16_t>(p[1] * 257), static_cast<uint16_t>(p[0] * 257), 65535};
                    } else {
                        const uint32_t px = le32(p);
                        // Without an alpha mask the pixel counts as opaque; field would return 0
                        // for it, and IsBlack would then treat every pixel as white.
                        c = {field(px, bi.masks[0]), field(px, bi.masks[1]), field(px, bi.masks[2]),
                             bi.masks[3] ? field(px, bi.masks[3]) : uint16_t{65535}};
                    }
                }
            }
            if (IsBlack(c)) setBlack(b, x, y);
        }
    }
    return b;
}

}  // namespace

// The size check uses what the header reader finds, while the decoder reads the size again for
// itself, so the two must agree on where it is stored. Both decoders still compare the bitmap New
// gives them with that size.
Result<Bitmap> DecodePNG(std::span<const uint8_t> data) { return decodeBounded(data, pngHeader, pngDecode); }
Result<Bitmap> DecodeBMP(std::span<const uint8_t> data) { return decodeBounded(data, bmpHeader, bmpDecode); }

}  // namespace zpl::bitmap

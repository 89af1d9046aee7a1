/*
 * Checks the PNG and BMP decoders, and the size check that runs before decoding, against files
 * built in memory. writePNG and writeBMP paint the pattern of dark() in a requested format, and
 * expectPattern recomputes it for the decoded bitmap, so a wrong stride, row order, bit order or
 * palette shows up as a pixel mismatch. The error tests take a good file or a bare header,
 * overwrite fields or cut bytes, and compare the exact message, so a reworded decoder error must
 * be changed here too.
 */
#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::bitmap {
namespace {

using Bytes = std::vector<uint8_t>;

// The pattern every test image carries: pixel (x, y) is dark when (x + 2y) mod 3 == 0.
bool dark(int64_t x, int64_t y) { return (x + 2 * y) % 3 == 0; }

// The assertions end only this function, so a caller's loop goes on to its next case; what tells
// the cases apart in the output. Success is asserted before got is dereferenced, and the size
// before the pixels, so Get is asked only about pixels inside the bitmap.
void expectPattern(const Result<Bitmap>& got, int64_t w, int64_t h, const std::string& what) {
    ASSERT_TRUE(got) << what << ": " << got.error().message();
    ASSERT_EQ(got->W, w) << what;
    ASSERT_EQ(got->H, h) << what;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) ASSERT_EQ(got->Get(x, y), dark(x, y)) << what << " at " << x << "," << y;
}

// A PNG written by libpng: colorType/depth as libpng names them; samples per pixel from the pattern.
Bytes writePNG(int w, int h, int colorType, int depth, bool interlace) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over its output in pieces, and the callback appends each to out, which must
    // therefore outlive the write calls below.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A palette image must have its PLTE chunk set before png_write_info. Index 0 is light and
    // index 1 dark, the reverse of grey samples, where 0 is dark, so a decoder that read indexes
    // as grey levels would fail.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[2] = {{250, 250, 250}, {10, 10, 10}};
        png_set_PLTE(png, info, pal, 2);
    }
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                         : colorType == PNG_COLOR_TYPE_RGB                                      ? 3
                                                                                                : 4;
    // The largest sample value: 1 at depth 1, 3 at depth 2, 65535 at depth 16.
    const int maxv = (1 << depth) - 1;
    // Rows start zeroed because depths below 8 are ORed in. The size rounds up to whole bytes, 70
    // one-bit samples taking 9, and 8 spare bytes follow.
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>((w * channels * depth + 7) / 8 + 8));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                int v;
                // The branches go palette index, alpha sample, light colour, dark colour. With
                // alpha, a light pixel at even x is 0 in all its samples, so it reads as light
                // only if the decoder lays it over white; at odd x it is opaque white.
                if (colorType == PNG_COLOR_TYPE_PALETTE) v = dark(x, y) ? 1 : 0;
                else if ((channels == 2 && c == 1) || (channels == 4 && c == 3))
                    // Opaque where dark; where light, half the pixels are see-through black.
                    v = dark(x, y) ? maxv : (x % 2 ? maxv : 0);
                else if (!dark(x, y)) v = (channels == 2 || channels == 4) && x % 2 == 0 ? 0 : maxv;
                else v = c == 2 ? maxv : 0;  // dark blue still reads as dark
                // Offset of the sample in bits from the start of the row: channel 2 of pixel 3 in
                // 8-bit RGB is (3 * 3 + 2) * 8 = 88, byte 11.
                const int64_t bit = (int64_t{x} * channels + c) * depth;
                uint8_t* p = rows[y].data();
                // PNG stores 16-bit samples high byte first.
                if (depth == 16) {
                    p[bit / 8] = static_cast<uint8_t>(v >> 8);
                    p[bit / 8 + 1] = static_cast<uint8_t>(v);
                } else if (depth == 8) {
                    p[bit / 8] = static_cast<uint8_t>(v);
                } else {
                    // Small samples fill a byte from its top bit down: at depth 2, pixel 1 has bit
                    // 2 and is shifted left by 8 - 2 - 2 = 4.
                    p[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    // png_write_image takes the full rows in plain order and makes the Adam7 passes itself, so
    // interlaced images need no other layout here.
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Runs the listed colour types and depths plain and interlaced. Width 70 needs a second 64-bit
// word in the bitmap's row, and the 1x1 and 3x2 images leave some Adam7 passes without pixels.
TEST(DecodePNG, ColourTypesDepthsAndInterlace) {
    struct Case {
        int colorType, depth;
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1},       {PNG_COLOR_TYPE_GRAY, 2},  {PNG_COLOR_TYPE_GRAY, 8},
        {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_PALETTE, 1}, {PNG_COLOR_TYPE_PALETTE, 8},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {PNG_COLOR_TYPE_RGB, 8},    {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_RGBA, 8},       {PNG_COLOR_TYPE_RGBA, 16},
    };
    for (const auto& c : cases) {
        for (bool interlace : {false, true}) {
            for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {70, 9}, {9, 70}}) {
                const Bytes png = writePNG(w, h, c.colorType, c.depth, interlace);
                const std::string what = "type " + std::to_string(c.colorType) + " depth " + std::to_string(c.depth) +
                                         (interlace ? " interlaced " : " ") + std::to_string(w) + "x" + std::to_string(h);
                expectPattern(DecodePNG(std::span<const uint8_t>(png)), w, h, what);
            }
        }
    }
}

// Builds the 8-byte signature and an IHDR chunk of length 13, with width and height high byte
// first. The last nine bytes are depth 1, four zero fields (greyscale, not interlaced) and four
// zeros in the place of the CRC. No image data follows, so a size error must come from the header
// alone.
Bytes pngHeaderOnly(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    b.insert(b.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

// The budget is 67108864 pixels, exactly 8192 x 8192, so 8193 x 8192 is 8192 pixels over. The
// product of two 4294967295 sides does not fit in a signed 64-bit integer, so that case also
// catches a check that multiplies without care.
TEST(DecodePNG, BudgetAndErrors) {
    struct Case {
        Bytes data;
        std::string want;  // error text; the budget error has its own kind
        bool budget;
    };
    const Case cases[] = {
        {pngHeaderOnly(8193, 8192), "image too large: 8193x8192", true},
        {pngHeaderOnly(0xFFFFFFFF, 0xFFFFFFFF), "image too large: 4294967295x4294967295", true},
        {pngHeaderOnly(1, PixelBudget + 1), "image too large: 1x67108865", true},
        {{'G', 'I', 'F', '8'}, "not a PNG file", false},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, "missing PNG header", false},
    };
    for (const auto& c : cases) {
        auto got = DecodePNG(std::span<const uint8_t>(c.data));
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), c.want);
        EXPECT_EQ(got.error().is(base::ErrKind::ImageTooLarge), c.budget) << c.want;
    }
    // Within the budget, and a declared width of 0, the decoder itself judges the data.
    for (const Bytes& d : {pngHeaderOnly(8192, 8192), pngHeaderOnly(0, 5)}) {
        auto got = DecodePNG(std::span<const uint8_t>(d));
        ASSERT_FALSE(got);
        EXPECT_FALSE(got.error().is(base::ErrKind::ImageTooLarge)) << got.error().message();
    }
    // A valid file cut short, or with a damaged image chunk, fails instead of passing as good.
    Bytes png = writePNG(70, 9, PNG_COLOR_TYPE_GRAY, 8, false);
    // The closing IEND chunk takes 12 bytes and the CRC before it 4, so dropping 20 also loses the
    // last 4 bytes of the image data, its zlib checksum.
    Bytes cut(png.begin(), png.end() - 20);
    EXPECT_FALSE(DecodePNG(std::span<const uint8_t>(cut)));
    Bytes bad = png;
    // The same distance from the end hits the first byte of that checksum, inside the image chunk.
    bad[bad.size() - 20] ^= 0xFF;
    EXPECT_FALSE(DecodePNG(std::span<const uint8_t>(bad)));
}

TEST(DecodeBounded, ChecksTheHeaderFirst) {
    // Static, so that the lambdas below can use it without capturing; set to 0 again for a
    // repeated run in the same process.
    static int decoded;
    decoded = 0;
    struct Case {
        Size size;
        bool decodes;
        std::string err;
    };
    // A zero side makes the area 0, which passes even beside INT64_MAX, while a negative side is
    // refused as too large, whichever side it is.
    const Case cases[] = {
        {{8192, 8192}, true, ""},           {{8193, 8192}, false, "image too large: 8193x8192"},
        {{0, INT64_MAX}, true, ""},         {{-1, 5}, false, "image too large: -1x5"},
        {{5, -1}, false, "image too large: 5x-1"},
    };
    for (const auto& c : cases) {
        static Size declared;
        declared = c.size;
        decoded = 0;
        auto got = decodeBounded(
            {}, [](std::span<const uint8_t>) -> Result<Size> { return declared; },
            [](std::span<const uint8_t>) -> Result<Bitmap> {
                ++decoded;
                return Bitmap{};
            });
        EXPECT_EQ(decoded, c.decodes ? 1 : 0) << c.err;
        if (!c.decodes) {
            EXPECT_EQ(got.error().message(), c.err);
        }
    }
    // An error from the header reader must come back unchanged.
    auto got = decodeBounded(
        {}, [](std::span<const uint8_t>) -> Result<Size> { return std::unexpected(Error("bad header")); },
        [](std::span<const uint8_t>) -> Result<Bitmap> { return Bitmap{}; });
    EXPECT_EQ(got.error().message(), "bad header");
}

// ---- BMP ----

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Describes one BMP variant; the defaults give an uncompressed, bottom-up file with a 40-byte
// header. Compression 3 means that masks say which bits hold each colour.
struct BMPSpec {
    int bpp;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    bool topDown = false;
    std::vector<uint32_t> masks = {};  // R G B (A)
};

// A BMP of the pattern: dark pixels black (or palette entry 1), light ones white.
Bytes writeBMP(int w, int h, const BMPSpec& s) {
    const int palette = s.bpp <= 8 ? (1 << s.bpp) : 0;
    // The 12-byte header goes with 3-byte palette entries, the later ones with 4-byte entries.
    const int entry = s.headerSize == 12 ? 3 : 4;
    // With a 40-byte header the three masks follow it and push the palette and pixels on by 12
    // bytes; the 108-byte header has room for them inside.
    const int maskBytes = s.headerSize == 40 && s.compression == 3 ? 12 : 0;
    const uint32_t offset = 14 + s.headerSize + maskBytes + palette * entry;
    // Rows are padded to a multiple of 4 bytes: 70 pixels of 24 bits need 210 bytes and take 212.
    const int stride = ((w * s.bpp + 31) / 32) * 4;
    Bytes b(offset + static_cast<size_t>(stride) * h);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 10, offset);
    put32(b, 14, s.headerSize);
    // The 12-byte header has 16-bit width and height and no compression field, so its fields sit
    // at other offsets.
    if (s.headerSize == 12) {
        put16(b, 18, w), put16(b, 20, h), put16(b, 22, 1), put16(b, 24, s.bpp);
    } else {
        // A negative height marks a file whose first row is the top one.
        put32(b, 18, w), put32(b, 22, s.topDown ? -h : h), put16(b, 26, 1), put16(b, 28, s.bpp);
        put32(b, 30, s.compression);
        // Offset 54 is 14 + 40: just past a 40-byte header, and also where the masks lie inside a
        // 108-byte one.
        for (size_t i = 0; i < s.masks.size(); ++i) put32(b, 54 + 4 * i, s.masks[i]);
    }
    for (int i = 0; i < palette; ++i) {
        const uint8_t v = i == 1 ? 20 : 240;  // entry 1 dark, the rest light
        for (int k = 0; k < 3; ++k) b[14 + s.headerSize + maskBytes + i * entry + k] = v;
    }
    for (int r = 0; r < h; ++r) {
        // In a bottom-up file of 9 rows, stored row 0 is image row 8.
        const int y = s.topDown ? r : h - 1 - r;
        uint8_t* row = b.data() + offset + r * stride;
        for (int x = 0; x < w; ++x) {
            const bool d = dark(x, y);
            switch (s.bpp) {
                // The leftmost pixel takes the highest bits of a byte, here and at 4 bits, where
                // even x goes to the upper half.
                case 1: row[x / 8] |= static_cast<uint8_t>((d ? 1 : 0) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<uint8_t>((d ? 1 : 2) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = d ? 1 : 7; break;
                case 16: {
                    // Without masks a 16-bit pixel is 5-5-5 and white is 0x7FFF; the masks used in
                    // the tests are 5-6-5, which fills all 16 bits.
                    const uint32_t v = d ? 0 : (s.compression == 3 ? 0xFFFF : 0x7FFF);
                    row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                case 24: std::memset(row + 3 * x, d ? 0 : 255, 3); break;
                case 32:
                    // Light pixels: white, or (with an alpha mask) transparent black.
                    if (s.compression == 3 && s.masks.size() == 4) {
                        // Dark is opaque black. Light at even x is black with alpha 0, which must
                        // come out light, so the alpha mask has to be obeyed.
                        const uint32_t v = d ? 0xFF000000u : (x % 2 ? 0xFFFFFFFFu : 0x00000000u);
                        std::memcpy(row + 4 * x, &v, 4);
                    } else {
                        std::memset(row + 4 * x, d ? 0 : 255, 3);
                        row[4 * x + 3] = 0;  // reserved, not alpha
                    }
                    break;
            }
        }
    }
    return b;
}

TEST(DecodeBMP, Formats) {
    const BMPSpec specs[] = {
        {1},
        {4},
        {8},
        {16},
        {24},
        {32},
        {24, 0, 40, true},
        {8, 0, 12},
        {24, 0, 124},
        {16, 3, 40, false, {0xF800, 0x07E0, 0x001F}},
        {32, 3, 108, false, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {32, 3, 40, true, {0x00FF0000, 0x0000FF00, 0x000000FF}},
    };
    for (const auto& s : specs) {
        for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {70, 9}, {33, 5}}) {
            const Bytes bmp = writeBMP(w, h, s);
            expectPattern(DecodeBMP(std::span<const uint8_t>(bmp)), w, h,
                          "bpp " + std::to_string(s.bpp) + " header " + std::to_string(s.headerSize) + " " +
                              std::to_string(w) + "x" + std::to_string(h));
        }
    }
}

TEST(DecodeBMP, BudgetAndErrors) {
    Bytes big = writeBMP(1, 1, {24});
    // The height is negative, for a top-down file, yet the expected message gives it as 8192.
    put32(big, 18, 8193), put32(big, 22, static_cast<uint32_t>(-8192));
    Bytes negW = writeBMP(1, 1, {24});
    put32(negW, 18, static_cast<uint32_t>(-4));
    Bytes cut = writeBMP(70, 9, {24});
    // The byte lost is padding of the last stored row, not a pixel, and the file still counts as
    // truncated.
    cut.resize(cut.size() - 1);
    Bytes rle = writeBMP(4, 4, {8});
    put32(rle, 30, 1);
    Bytes bpp2 = writeBMP(4, 4, {24});
    put16(bpp2, 28, 2);
    Bytes hdr = writeBMP(4, 4, {24});
    put32(hdr, 14, 64);
    Bytes offset = writeBMP(4, 4, {24});
    // The 4 x 4 image has 48 bytes of pixels; added to this offset in 32 bits they would wrap
    // round to 32, which lies within the file.
    put32(offset, 10, 0xFFFFFFF0);
    struct Case {
        const Bytes* data;
        std::string want;
    };
    const Bytes notBMP = {'P', 'K', 3, 4};
    const Case cases[] = {
        {&big, "image too large: 8193x8192"},        {&negW, "image too large: -4x1"},
        {&cut, "truncated BMP pixel data"},          {&rle, "unsupported BMP compression 1"},
        {&bpp2, "unsupported BMP bit count 2"},      {&hdr, "unsupported BMP header size 64"},
        {&offset, "truncated BMP pixel data"},       {&notBMP, "not a BMP file"},
    };
    for (const auto& c : cases) {
        auto got = DecodeBMP(std::span<const uint8_t>(*c.data));
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().message(), c.want);
    }
    // No pixels in a row: the file is empty however many rows it declares, and no row is visited
    // (two billion of them took seconds, minutes under the sanitizers).
    for (const uint32_t h : {uint32_t{0x7FFFFFFF}, static_cast<uint32_t>(-0x7FFFFFFF)}) {
        Bytes empty = writeBMP(1, 1, {24});
        put32(empty, 18, 0), put32(empty, 22, h);
        auto got = DecodeBMP(std::span<const uint8_t>(empty));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->W, 0);
        // The height is reported as a positive number for both signs.
        EXPECT_EQ(got->H, 0x7FFFFFFF);
        EXPECT_TRUE(got->Pix.empty());
    }
}

}  // namespace
}  // namespace zpl::bitmap

/*
 * Checks the PNG encoder against independent readers: zlib inflates the image data and recomputes
 * the checksums, and libpng decodes whole files back into bitmaps. Random bitmaps come from fixed
 * seeds, pass through the string overload of Encode and are compared with what the readers return.
 * Further tests hold the row-callback overload to the same bytes, check that failures leave the
 * output alone, and run encoders on several threads that share the pools.
 */
#include "zpl/internal/pngenc/pngenc.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace zpl::pngenc {
namespace {

using bitmap::Bitmap;
using Bytes = std::vector<uint8_t>;

// The standard fixes the output of mt19937, so a seed gives the same pixels on every platform.
Bitmap randomBitmap(int64_t w, int64_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap b = bitmap::New(w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) b.Set(x, y, rng() & 1);
    return b;
}

// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// success.
Bytes encode(const Bitmap& b, int level) {
    std::string out;
    auto s = Encode(out, b, level);
    EXPECT_TRUE(s) << s.error().message();
    return Bytes(out.begin(), out.end());
}

// The bytes are widened to unsigned before the shift; a top byte of 0x80 or more would otherwise
// reach the sign bit of int.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The checksum is kept as stored in the file; ExactStructure compares it with a recomputed one.
struct Chunk {
    std::string type;
    Bytes data;
    uint32_t crc;
};

// Splits a file into its chunks after checking the signature.
std::vector<Chunk> chunks(const Bytes& f) {
    static const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(f.size() >= 8 && std::equal(sig.begin(), sig.end(), f.begin()));
    std::vector<Chunk> out;
    // A chunk takes at least 12 bytes: length, type and checksum, 4 each. IHDR with its 13 data
    // bytes runs from 8 to 33.
    for (size_t p = 8; p + 12 <= f.size();) {
        const uint32_t n = be32(&f[p]);
        Chunk c{std::string(f.begin() + p + 4, f.begin() + p + 8), Bytes(f.begin() + p + 8, f.begin() + p + 8 + n),
                be32(&f[p + 8 + n])};
        out.push_back(c);
        p += 12 + n;
    }
    return out;
}

Bytes inflate(const Bytes& z, size_t want) {
    // The 16 spare bytes let a slightly overlong stream inflate, so the caller sees the wrong
    // bytes instead of a buffer error, and they keep the buffer non-empty when want is 0.
    Bytes raw(want + 16);
    uLongf len = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &len, z.data(), z.size()), Z_OK);
    raw.resize(len);
    return raw;
}

TEST(PNGEnc, ExactStructure) {
    struct Case {
        int64_t w, h;
        std::vector<std::pair<int64_t, int64_t>> black;
        Bytes ihdr, raw;
    };
    // Each raw row is a zero filter byte and then the inverted pixels. In the 10-pixel case, pixel
    // 0 is bit 0x80 of the first byte, giving 0x7F, and pixel 9 is bit 0x40 of the second, giving
    // 0xBF; the six unused bits come out as 1.
    const Case cases[] = {
        {1, 1, {{0, 0}}, {0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}, {0x00, 0x7F}},
        {1, 1, {}, {0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}, {0x00, 0xFF}},
        {10, 1, {{0, 0}, {9, 0}}, {0, 0, 0, 10, 0, 0, 0, 1, 1, 0, 0, 0, 0}, {0x00, 0x7F, 0xBF}},
        {8, 2, {{7, 1}}, {0, 0, 0, 8, 0, 0, 0, 2, 1, 0, 0, 0, 0}, {0x00, 0xFF, 0x00, 0xFE}},
        {0, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        Bitmap b = bitmap::New(c.w, c.h);
        for (auto [x, y] : c.black) b.Set(x, y, true);
        for (int level : {-1, 0, 1, 9}) {
            const auto cs = chunks(encode(b, level));
            ASSERT_EQ(cs.size(), 3u);
            EXPECT_EQ(cs[0].type, "IHDR");
            EXPECT_EQ(cs[0].data, c.ihdr);
            EXPECT_EQ(cs[1].type, "IDAT");
            EXPECT_EQ(inflate(cs[1].data, c.raw.size()), c.raw) << c.w << "x" << c.h << " level " << level;
            EXPECT_EQ(cs[2].type, "IEND");
            EXPECT_TRUE(cs[2].data.empty());
            // IEND has no data, so its checksum covers just the four type letters and is the same
            // in every PNG file.
            EXPECT_EQ(cs[2].crc, 0xAE426082u);
            for (const auto& ch : cs) {
                uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ch.type.data()), 4);
                // zlib's crc32 returns its start value when given a null buffer, which an empty
                // vector may supply, so the checksum of the type would be lost.
                if (!ch.data.empty()) crc = crc32(crc, ch.data.data(), static_cast<uInt>(ch.data.size()));
                EXPECT_EQ(ch.crc, crc) << ch.type;
            }
        }
    }
}

// Reads a file back with libpng's own reader as 8-bit grey.
Bitmap readWithLibpng(const Bytes& f) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, f.data(), f.size())) {
        ADD_FAILURE() << img.message;
        return {};
    }
    // Asking for 8-bit grey makes libpng expand each 1-bit sample to 0 or 255.
    img.format = PNG_FORMAT_GRAY;
    Bytes px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        ADD_FAILURE() << img.message;
        return {};
    }
    Bitmap b = bitmap::New(img.width, img.height);
    for (int64_t y = 0; y < b.H; ++y)
        for (int64_t x = 0; x < b.W; ++x) {
            // The row stride of 0 passed above means tightly packed rows, hence the plain y * W +
            // x.
            const uint8_t v = px[static_cast<size_t>(y * b.W + x)];
            EXPECT_TRUE(v == 0 || v == 255);
            b.Set(x, y, v == 0);
        }
    return b;
}

TEST(PNGEnc, RoundTripsThroughLibpng) {
    // The widths lie around the byte and 64-bit word edges; a row of 65 pixels takes one full word
    // and one byte of the next.
    for (int64_t w : {1, 7, 8, 9, 63, 64, 65, 200}) {
        const Bitmap b = randomBitmap(w, 13, static_cast<uint32_t>(w));
        for (int level : {-1, 0, 1, 5, 9}) EXPECT_EQ(readWithLibpng(encode(b, level)), b) << w << " level " << level;
    }
}

TEST(PNGEnc, RowFunctionGivesTheSameFile) {
    // A width of 77 needs 10 bytes with 3 padding bits. The callback path inverts byte by byte and
    // the bitmap path word by word, so the padding must agree as well.
    const Bitmap b = randomBitmap(77, 9, 3);
    std::string viaRows;
    int calls = 0;
    auto s = Encode(
        [&](std::span<const uint8_t> d) -> base::Status {
            viaRows.append(reinterpret_cast<const char*>(d.data()), d.size());
            ++calls;
            return {};
        },
        b.W, b.H, [&](int64_t y, std::span<uint8_t> dst) { b.RowBytes(y, dst); }, BestSpeed);
    ASSERT_TRUE(s);
    EXPECT_EQ(calls, 10);  // the signature, then three per chunk
    std::string direct;
    ASSERT_TRUE(Encode(direct, b, BestSpeed));
    EXPECT_EQ(viaRows, direct);
}

TEST(PNGEnc, Errors) {
    const Bitmap b = randomBitmap(9, 2, 1);
    // Level 12 is refused although libdeflate has it: the range check is on the zlib scale, before
    // levels are mapped.
    for (int level : {-2, 10, 12}) {
        int writes = 0;
        auto s = Encode(
            [&](std::span<const uint8_t>) -> base::Status {
                ++writes;
                return {};
            },
            b, level);
        ASSERT_FALSE(s) << level;
        EXPECT_EQ(s.error().message(), "zlib: invalid compression level: " + std::to_string(level));
        EXPECT_EQ(writes, 0);
        std::string out = "kept";
        EXPECT_FALSE(Encode(out, b, level));
        EXPECT_EQ(out, "kept");
    }
    // The first writer error is returned and nothing more is written.
    int writes = 0;
    auto s = Encode(
        [&](std::span<const uint8_t>) -> base::Status {
            // The third write is the IHDR data, after the signature and the chunk head.
            if (++writes == 3) return base::fail("disk full");
            return {};
        },
        b, BestSpeed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "disk full");
    EXPECT_EQ(writes, 3);
}

TEST(PNGEnc, ConcurrentEncoders) {
    std::vector<Bitmap> bms;
    for (int i = 0; i < 8; ++i) bms.push_back(randomBitmap(100 + 13 * i, 40 + i, static_cast<uint32_t>(i)));
    std::vector<Bytes> want;
    for (int i = 0; i < 8; ++i) want.push_back(encode(bms[static_cast<size_t>(i)], i % 2 ? BestSpeed : DefaultCompression));
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> bad(8, 0);
    {
        // Leaving this scope joins the threads, so the counters are final when they are read
        // below.
        std::vector<std::jthread> ts;
        for (int t = 0; t < 8; ++t)
            ts.emplace_back([&, t] {
                for (int k = 0; k < 20; ++k) {
                    // In any one round the threads work on eight different bitmaps, and over 20
                    // rounds each thread meets all eight sizes. The level follows i, as it did for
                    // the expected files.
                    const int i = (t + k) % 8;
                    std::string out;
                    if (!Encode(out, bms[static_cast<size_t>(i)], i % 2 ? BestSpeed : DefaultCompression) ||
                        Bytes(out.begin(), out.end()) != want[static_cast<size_t>(i)])
                        ++bad[static_cast<size_t>(t)];
                }
            });
    }
    for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[static_cast<size_t>(t)], 0) << t;
}

}  // namespace
}  // namespace zpl::pngenc

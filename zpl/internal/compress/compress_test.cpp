#include "zpl/internal/compress/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

namespace {

// The largest single allocation made while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

}  // namespace

void* operator new(size_t n) {
    if (watching) {
        size_t seen = largest;
        while (n > seen && !largest.compare_exchange_weak(seen, n)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair takes its memory from malloc, which the compiler cannot see across calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zpl::compress {
namespace {

using base::ErrKind;

// deflateBytes compresses with zlib's own encoder, as a zlib stream or as bare deflate.
std::string deflateBytes(std::string_view data, bool raw = false, int level = 6) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A stream of n zero bytes, built in pieces so the test never holds the expanded data.
std::string zeroBomb(size_t n) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    while (n > 0 || z.avail_in > 0) {
        int flush = Z_NO_FLUSH;
        if (z.avail_in == 0) {
            const size_t k = std::min(n, zeros.size());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z.avail_in = static_cast<uInt>(k);
            n -= k;
        }
        if (n == 0) flush = Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

std::string base64(std::string_view data) {
    static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = uint32_t{uint8_t(data[i])} << 16 | uint32_t{uint8_t(data[i + 1])} << 8 | uint8_t(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
    }
    if (data.size() - i == 1) {
        const uint32_t v = uint32_t{uint8_t(data[i])} << 16;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        const uint32_t v = uint32_t{uint8_t(data[i])} << 16 | uint32_t{uint8_t(data[i + 1])} << 8;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string z64(std::string_view stream, bool withCRC = true) {
    const std::string b = base64(stream);
    return ":Z64:" + b + (withCRC ? ":" + hex4(CRC16(b)) : "");
}

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST(CRC16, CheckValue) {
    EXPECT_EQ(CRC16("123456789"), 0x31C3);
    EXPECT_EQ(CRC16(""), 0);
    EXPECT_EQ(CRC16("QUJD"), 0x5CF6);
}

TEST(DecodeACS, RunLengthCodes) {
    struct Case {
        int64_t bpr;
        std::string_view data;
        std::string want;
    };
    const Case cases[] = {
        {1, "F,", bytes({0xF0})},
        {1, ",", bytes({0x00})},
        {1, "!", bytes({0xFF})},
        {1, "0F:", bytes({0x0F, 0x0F})},
        {1, ":", bytes({0x00})},
        {2, "AB:", bytes({0x00, 0x00})},  // no previous row yet: the partial row becomes white
        {2, "IF", bytes({0xFF, 0xF0})},
        {0, "gA", std::string(10, '\xAA')},
        {0, "GGA", bytes({0xAA})},
        {0, "H A", bytes({0xAA})},                          // skipped characters keep the count
        {0, "hIA", std::string(21, '\xAA') + bytes({0xA0})},  // 40 + 3 nibbles
        {1, "123:", bytes({0x12, 0x12})},                   // ':' replaces the partial row
        {1, "12,:", bytes({0x12, 0x00, 0x00})},             // an empty row filled whole
        {2, "1,", bytes({0x10, 0x00})},
        {2, "1!", bytes({0x1F, 0xFF})},
        {1, "H!A", bytes({0xFF, 0xA0})},  // a row code drops the pending count
        {1, "H:A", bytes({0x00, 0xA0})},
        {2, "ABCD::", bytes({0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD})},
        {2, "ABCDEF,:", bytes({0xAB, 0xCD, 0xEF, 0x00, 0xEF, 0x00})},
        {0, "AB,!:C", bytes({0xAB, 0xC0})},  // without rows the row codes do nothing
        {-5, "AB,", bytes({0xAB})},
        {1, "ZAB", bytes({0xAB})},  // Z is no code
        {1, "", ""},
        {3, "Ab cD\r\nef", bytes({0xAB, 0xCD, 0xEF})},
        {1, "JF0:", bytes({0xFF, 0xFF, 0xFF})},  // a run across rows: the last whole row repeats
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeACS(c.data, c.bpr), c.want) << c.bpr << " " << c.data;
    }
}

TEST(DecodeACS, StopsAtNibbleLimit) {
    // Counts add up past the limit; the run is cut at 64 MiB and the rest is ignored.
    std::string data(static_cast<size_t>(kMaxNibbles / 400 + 2), 'z');
    data += "F0,!";
    const std::string got = DecodeACS(data, 0);
    ASSERT_EQ(got.size(), static_cast<size_t>(kMaxBytes));
    EXPECT_EQ(got.find_first_not_of('\xFF'), std::string::npos);

    // A row as long as the limit fits once; the next row would end past it.
    const std::string rows = DecodeACS("A,!", kMaxBytes);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kMaxBytes));
    EXPECT_EQ(rows[0], '\xA0');
    EXPECT_EQ(rows.back(), '\0');
}

TEST(DecodeHex, Pairs) {
    struct Case {
        std::string_view data;
        std::string want;
    };
    const Case cases[] = {
        {"4 1x42", "AB"},
        {"ABC", bytes({0xAB})},
        {"", ""},
        {"g0Gf", bytes({0x0F})},  // run-length letters are not hex
        {"ff\n00", bytes({0xFF, 0x00})},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHex(c.data), c.want) << c.data;
}

TEST(DecodeGraphic, Forms) {
    const std::string abc = "ABC";
    const std::string zABC = deflateBytes(abc);
    const std::string rawABC = deflateBytes(abc, true);
    const std::string mismatch(kErrCRCMismatch);
    struct Case {
        std::string data;
        int64_t bpr, total;
        std::string want;
        std::string err;  // empty: none
    };
    const Case cases[] = {
        {":B64:QUJD", 0, 0, abc, ""},
        {":B64:QUJD:5CF6", 0, 0, abc, ""},
        {":B64:QUJD:5cf6", 0, 0, abc, ""},
        {":B64:QUJD: 05CF6 ", 0, 0, abc, ""},
        {":B64:QUJD:5CF7", 0, 0, abc, mismatch},
        {":B64:QUJD:XYZ", 0, 0, abc, ""},     // not a CRC: not checked
        {":B64:QUJD:15CF6", 0, 0, abc, ""},   // past 16 bits: not checked
        {":B64:QUJD:0x5CF7", 0, 0, abc, ""},  // no prefixes
        {":B64:QUI", 0, 0, "AB", ""},
        {":B64:QUI=", 0, 0, "AB", ""},
        {":B64:QQ=", 0, 0, "A", ""},
        {":B64:QUJD=", 0, 0, abc, ""},
        {":B64:QU JD", 0, 0, abc, ""},
        {":B64:QU\tJD:5CF6", 0, 0, abc, ""},  // blanks go before the CRC is taken
        {":B64:QUJD\r\nQUJD", 0, 0, abc + abc, ""},
        {"  :B64:QUJD \r\n", 0, 0, abc, ""},
        {":B64:", 0, 0, "", ""},
        {":B64:Q", 0, 0, "", "compress: base64: illegal base64 data at input byte 1"},
        {":B64:QU*D", 0, 0, "", "compress: base64: illegal base64 data at input byte 2"},
        {":B64:QQ==QQ==", 0, 0, "", "compress: base64: illegal base64 data at input byte 2"},
        {":B64:QUJD", 0, 5, abc + bytes({0, 0}), ""},
        {":B64:QUJD", 0, 2, "AB", ""},
        {":Z64:" + base64(zABC), 0, 0, abc, ""},
        {z64(zABC), 0, 0, abc, ""},
        {":Z64:" + base64(rawABC), 0, 0, abc, ""},
        {":Z64:" + base64(zABC) + ":0000", 0, 0, abc, mismatch},
        {":Z64:" + base64("not deflate data"), 0, 0, "", "compress: inflate: invalid block type"},
        {":Z64:" + base64("not deflate data") + ":0000", 0, 0, "", "compress: inflate: invalid block type"},
        {":z64:AB", 0, 0, std::string(200, '\x66') + bytes({0x4A, 0xB0}), ""},  // lower case: hex
        {"FFFF", 1, 3, bytes({0xFF, 0xFF, 0x00}), ""},
        {"FFFF", 1, 1, bytes({0xFF}), ""},
        {"FFFF", 1, 0, bytes({0xFF, 0xFF}), ""},
        {"FFFF", 1, -7, bytes({0xFF, 0xFF}), ""},
        {"FFFF", -1, 0, "", std::string(kErrTooLarge)},
        {"FFFF", kMaxBytes + 1, 0, "", std::string(kErrTooLarge)},
        {"FFFF", 1, kMaxBytes + 1, "", std::string(kErrTooLarge)},
        {"F,", kMaxBytes, 0, std::string(1, '\xF0') + std::string(kMaxBytes - 1, '\0'), ""},
    };
    for (const auto& c : cases) {
        const Decoded got = DecodeGraphic(c.data, c.bpr, c.total);
        EXPECT_EQ(got.bytes, c.want) << c.data.substr(0, 60);
        EXPECT_EQ(got.err ? got.err->message() : "", c.err) << c.data.substr(0, 60);
    }
}

TEST(DecodeGraphic, DamagedStreamsKeepTheirOutput) {
    std::mt19937 rng(7);
    std::string rows(20000, '\0');
    for (auto& b : rows) b = static_cast<char>(rng() % 4 == 0 ? rng() : 0);
    const std::string stream = deflateBytes(rows);

    std::string badCheck = stream;
    badCheck.back() ^= 1;  // the Adler-32 trailer
    std::string badData = stream;
    badData[badData.size() / 2] ^= 0x55;

    struct Case {
        std::string name, stream;
        bool wholeOutput;
    };
    const Case cases[] = {
        {"cut in half", stream.substr(0, stream.size() / 2), false},
        {"trailer missing", stream.substr(0, stream.size() - 4), true},
        {"checksum wrong", badCheck, true},
        {"corrupt middle", badData, false},
    };
    for (const auto& c : cases) {
        const Decoded got = DecodeGraphic(z64(c.stream), 100, 0);
        ASSERT_TRUE(got.err) << c.name;
        EXPECT_TRUE(got.err->is(ErrKind::Truncated)) << c.name << ": " << got.err->message();
        EXPECT_TRUE(got.err->message().starts_with("compress: inflate: ")) << got.err->message();
        ASSERT_FALSE(got.bytes.empty()) << c.name;
        if (c.wholeOutput) {
            EXPECT_EQ(got.bytes, rows) << c.name;
        } else {
            ASSERT_LE(got.bytes.size(), rows.size()) << c.name;
            // What came out before the damage is the data itself.
            const size_t good = std::min<size_t>(got.bytes.size(), 1000);
            EXPECT_EQ(got.bytes.substr(0, good), rows.substr(0, good)) << c.name;
        }
    }

    // A mismatching CRC is the better explanation of a broken stream and keeps the bytes too.
    const std::string cut = stream.substr(0, stream.size() / 2);
    const Decoded got = DecodeGraphic(":Z64:" + base64(cut) + ":" + hex4(CRC16(base64(stream))), 100, 0);
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err->message(), kErrCRCMismatch);
    EXPECT_FALSE(got.bytes.empty());
}

TEST(DecodeGraphic, RoundTripsLargeGraphics) {
    std::mt19937 rng(42);
    for (const int64_t bpr : {1, 13, 102, 1000}) {
        const int64_t height = 40000 / bpr + 3;
        std::string rows(static_cast<size_t>(bpr * height), '\0');
        for (auto& b : rows) b = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
        for (const bool raw : {false, true}) {
            const std::string data = z64(deflateBytes(rows, raw, 9));
            const Decoded got = DecodeGraphic(data, bpr, bpr * height);
            EXPECT_FALSE(got.err) << got.err->message();
            EXPECT_EQ(got.bytes, rows) << bpr << " raw=" << raw;
        }
    }
}

TEST(Inflate, StopsAtTheLimit) {
    struct Case {
        size_t size;
        bool fits;
    };
    const Case cases[] = {
        {static_cast<size_t>(kMaxBytes), true},
        {static_cast<size_t>(kMaxBytes) + 1, false},
        {size_t{1} << 28, false},  // a bomb: 256 MiB from about 1 MiB
    };
    for (const auto& c : cases) {
        const std::string bomb = zeroBomb(c.size);
        const Decoded got = inflate(bomb);
        if (c.fits) {
            EXPECT_FALSE(got.err);
            EXPECT_EQ(got.bytes.size(), c.size);
        } else {
            ASSERT_TRUE(got.err) << c.size;
            EXPECT_EQ(got.err->message(), kErrTooLarge);
            EXPECT_TRUE(got.bytes.empty());
        }
        // The same through the graphic path, whose declared total does not lift the limit.
        const Decoded g = DecodeGraphic(z64(bomb), 100, 100);
        EXPECT_EQ(g.err ? g.err->message() : "", c.fits ? "" : kErrTooLarge);
    }
}

TEST(Inflate, EmptyAndHopelessInput) {
    struct Case {
        std::string data;
        std::string bytes, err;
    };
    const Case cases[] = {
        {deflateBytes(""), "", ""},
        {deflateBytes("", true), "", ""},
        {"", "", "compress: inflate: unexpected end of stream"},
        {bytes({0x78}), "", "compress: inflate: unexpected end of stream"},
        {bytes({0xFF, 0xFF}), "", "compress: inflate: invalid block type"},
    };
    for (const auto& c : cases) {
        const Decoded got = inflate(c.data);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.err ? got.err->message() : "", c.err);
        if (got.err) {
            EXPECT_FALSE(got.err->is(ErrKind::Truncated));
        }
    }
}

TEST(Inflate, ADeclaredSizeTakesNoMoreThanTheDataCanGive) {
    // A download may declare 64 MiB over a few bytes of stream; the buffer follows the stream.
    struct Case {
        std::string data;
        std::string bytes;
    };
    const Case cases[] = {
        {deflateBytes("abc"), "abc"},
        {deflateBytes("abc", true), "abc"},
        {bytes({0xFF, 0xFF}), ""},
    };
    for (const auto& c : cases) {
        largest = 0;
        watching = true;
        const Decoded got = inflate(c.data, kMaxBytes);
        const Decoded viaPayload = base64Payload(":Z64:" + base64(c.data))->decode(kMaxBytes);
        watching = false;
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(viaPayload.bytes, c.bytes);
        EXPECT_LT(largest.load(), size_t{1} << 20);
    }
    // A real stream as large as it says still comes out whole.
    const std::string big(3 << 20, 'x');
    const Decoded got = inflate(deflateBytes(big), static_cast<int64_t>(big.size()));
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.bytes, big);
}

TEST(DecodeGraphic, StopsDecodingAtTheDeclaredTotal) {
    // What lies past the total is cut, so it is not decoded; the kept bytes are the same as
    // decoding everything and cutting. A repeat may still rewrite the row under way, so the
    // decoder goes on until whole rows cover the total.
    struct Case {
        std::string data;
        int64_t bytesPerRow, total;
    };
    const Case cases[] = {
        {"AB:", 4, 1},                 // the repeat replaces the partial row "AB" with zeros
        {"ABCD,EF:", 2, 3},            // a fill completes the first row, the repeat copies it
        {"FF!:" + std::string(50, ':'), 3, 7},
        {"0123456789ABCDEF", 0, 5},    // no rows at all
        {"J1K2,:!", 5, 12},
        {"1", 1, 1},
    };
    for (const auto& c : cases) {
        std::string whole = DecodeACS(c.data, c.bytesPerRow);
        whole.resize(static_cast<size_t>(c.total));
        EXPECT_EQ(DecodeGraphic(c.data, c.bytesPerRow, c.total).bytes, whole) << c.data;
    }
    // A few bytes of repeats over wide rows declare 16 bytes: nothing near 64 MiB is built.
    largest = 0;
    watching = true;
    const Decoded d = DecodeGraphic("FF," + std::string(2000, ':'), 1 << 16, 16);
    watching = false;
    EXPECT_EQ(d.bytes, "\xFF" + std::string(15, '\0'));
    EXPECT_LT(largest.load(), size_t{1} << 20);
}

}  // namespace
}  // namespace zpl::compress

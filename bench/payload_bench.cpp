// Decoding a full-label ":Z64:" graphic (base64, CRC and inflate) against the bare zlib inflate
// of the same compressed bytes, which is the floor. Goal: the payload path within 2x of zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "zpl/internal/compress/compress.h"

namespace {

// Rows are packed one bit per dot and rounded up to whole bytes: (813 + 7) / 8 = 102 bytes, whose
// last byte has 3 unused bits, and 102 * 1219 = 124338 bytes in all.
constexpr int kWidth = 813, kHeight = 1219;  // 4 x 6 inches at 8 dots per mm
constexpr int kBytesPerRow = (kWidth + 7) / 8;
constexpr int kTotal = kBytesPerRow * kHeight;

// The leftmost dot is the high bit: x = 10 sets 0x20 in byte 1 of its row. Dots outside the label
// are dropped, since an x past the edge would otherwise land in the next row.
void set(std::string& rows, int x, int y) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    rows[static_cast<size_t>(y * kBytesPerRow + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
}

void box(std::string& rows, int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) set(rows, x, y);
}

// A shipping label's worth of black: frame and rules, a barcode, lines of glyph-sized marks and a
// dithered logo.
std::string label() {
    std::string rows(kTotal, '\0');
    // The fixed seed gives the same label on each run. Adding, removing or reordering a draw
    // changes everything drawn after it, and so the compressed size.
    std::mt19937 rng(1);
    box(rows, 10, 10, 793, 4);
    box(rows, 10, 1205, 793, 4);
    box(rows, 10, 10, 4, 1199);
    box(rows, 799, 10, 4, 1199);
    for (int y : {300, 620, 900}) box(rows, 10, y, 793, 3);
    for (int x = 60; x < 750;) {  // bars of 1 to 4 modules of 3 dots
        const int w = 3 * static_cast<int>(1 + rng() % 4);
        // About half of the runs are left white as spaces; x advances either way.
        if (rng() % 2) box(rows, x, 640, w, 220);
        x += w;
    }
    for (int line = 0; line < 14; ++line) {  // text: 20x28 cells holding stroke-like marks
        // Eight lines go above the rule at y = 300 (the last starts at 264) and six below the one
        // at 900.
        const int y = line < 8 ? 40 + line * 32 : 920 + (line - 8) * 44;
        for (int x = 30; x < 760; x += 22) {
            if (rng() % 7 == 0) continue;
            for (int s = 0; s < 4; ++s) {
                const bool vertical = rng() % 2;
                const int ox = static_cast<int>(rng() % 16), oy = static_cast<int>(rng() % 22);
                box(rows, x + ox, y + oy, vertical ? 3 : 8, vertical ? 8 : 3);
            }
        }
    }
    for (int y = 330; y < 590; ++y) {  // logo with a 4x4 ordered dither
        for (int x = 420; x < 780; ++x) {
            static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
            // Shade climbs from 0 at the left edge to 15 at the right. At x = 600 it is 8, which
            // exceeds the thresholds 0 to 7 and blackens half the dots.
            const int shade = ((x - 420) * 16) / 360;
            if (shade > bayer[y % 4][x % 4]) set(rows, x, y);
        }
    }
    return rows;
}

std::string zlibCompress(const std::string& data) {
    // compressBound gives the worst-case size, so the output fits; compress2 then replaces n with
    // the length it used.
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
    out.resize(n);
    return out;
}

std::string base64(const std::string& data) {
    static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // The uint8_t casts keep bytes from 0x80 up from sign-extending over their neighbours.
        const uint32_t v = uint32_t{uint8_t(data[i])} << 16 | uint32_t{uint8_t(data[i + 1])} << 8 | uint8_t(data[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
    }
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==".
    const size_t left = data.size() - i;
    if (left > 0) {
        uint32_t v = uint32_t{uint8_t(data[i])} << 16;
        if (left == 2) v |= uint32_t{uint8_t(data[i + 1])} << 8;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += left == 2 ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

struct Fixture {
    // Members initialise in declaration order, so rows must stay ahead of stream, which compresses
    // it.
    std::string rows = label();
    std::string stream = zlibCompress(rows);
    std::string payload;
    Fixture() {
        const std::string text = base64(stream);
        char crc[8];
        // The CRC covers the base64 text, not the bytes it encodes.
        std::snprintf(crc, sizeof crc, "%04X", zpl::compress::CRC16(text));
        payload = ":Z64:" + text + ":" + crc;
    }
};

const Fixture& fixture() {
    // Built once, on the first call, and shared by both benchmarks outside their timed loops.
    static const Fixture f;
    return f;
}

// Baseline: zlib inflating the compressed bytes into a buffer of the known size.
void BM_ZlibInflate(benchmark::State& state) {
    const auto& f = fixture();
    std::string out(f.rows.size(), '\0');
    for (auto _ : state) {
        // uncompress overwrites n with the decoded length, so the capacity is set again for each
        // pass.
        uLongf n = out.size();
        uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(f.stream.data()),
                   f.stream.size());
        benchmark::DoNotOptimize(out.data());
    }
    // Both benchmarks count decoded bytes, not input bytes, so their rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
    state.counters["compressed"] = static_cast<double>(f.stream.size());
}
BENCHMARK(BM_ZlibInflate);

void BM_DecodeGraphicZ64(benchmark::State& state) {
    const auto& f = fixture();
    // One untimed decode must reproduce the bitmap exactly, or a fast but wrong result would be
    // measured.
    if (const auto d = zpl::compress::DecodeGraphic(f.payload, kBytesPerRow, kTotal); d.err || d.bytes != f.rows) {
        state.SkipWithError("wrong result");
        return;
    }
    for (auto _ : state) {
        auto d = zpl::compress::DecodeGraphic(f.payload, kBytesPerRow, kTotal);
        benchmark::DoNotOptimize(d.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
    state.counters["payload"] = static_cast<double>(f.payload.size());
}
BENCHMARK(BM_DecodeGraphicZ64);

}  // namespace

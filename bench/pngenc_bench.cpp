// PNG encoding of a full label at the fastest level, against bare libdeflate level 1 and zlib
// level 1 compressing the same unfiltered rows (the baselines, run in the same program).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/label_fixture.h"
#include "zpl/internal/pngenc/pngenc.h"

namespace {

const zpl::bitmap::Bitmap& label() {
    // Built on the first call and shared from then on, so the encoder and both baselines work on
    // the same pixels.
    static const zpl::bitmap::Bitmap l = ostbench::realisticLabel();
    return l;
}

// The image data exactly as the writer compresses it: filter byte 0, then inverted rows.
const std::vector<uint8_t>& filteredRows() {
    static const std::vector<uint8_t> raw = [] {
        const auto& b = label();
        // Packed rows round up to whole bytes, so a width of 812 takes 102; each row in r then has
        // one byte more for the filter type.
        const size_t n = static_cast<size_t>((b.W + 7) / 8);
        std::vector<uint8_t> r(static_cast<size_t>(b.H) * (n + 1));
        for (int64_t y = 0; y < b.H; ++y) {
            uint8_t* p = r.data() + static_cast<size_t>(y) * (n + 1);
            b.RowBytes(y, std::span<uint8_t>(p + 1, n));
            // Set bits are black in the bitmap while PNG's one-bit grey has 0 as black, so 0x00
            // becomes 0xFF. Starting at 1 leaves the filter byte at the zero the vector gave it.
            for (size_t i = 1; i <= n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
        }
        return r;
    }();
    return raw;
}

void BM_EncodePNG_Fastest(benchmark::State& st) {
    std::string out;
    for (auto _ : st) {
        out.clear();
        if (!zpl::pngenc::Encode(out, label(), zpl::pngenc::BestSpeed)) st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EncodePNG_Fastest);

void BM_Baseline_LibdeflateLevel1(benchmark::State& st) {
    const auto& raw = filteredRows();
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    // Sized for the worst case, since libdeflate returns 0 when the output does not fit.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    size_t n = 0;
    for (auto _ : st) {
        n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
    }
    libdeflate_free_compressor(c);
    st.counters["bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_Baseline_LibdeflateLevel1);

void BM_Baseline_ZlibLevel1(benchmark::State& st) {
    const auto& raw = filteredRows();
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(raw.size())));
    uLongf n = 0;
    for (auto _ : st) {
        // compress2 reads n as the room in out and overwrites it with the compressed size, so
        // without this reset the next round would be offered only the last result's length.
        n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 1);
        benchmark::DoNotOptimize(n);
    }
    st.counters["bytes"] = static_cast<double>(n);
}
BENCHMARK(BM_Baseline_ZlibLevel1);

}  // namespace

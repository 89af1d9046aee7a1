// Rendering a label to PNG on a warm printer, against the PNG encoding of the same labels alone
// (printed in the same run), so the ratio shows where the time goes. Goal: composing the shapes
// label, and a label that is one full-label hex ^GF, costs no more than encoding it.
#include <benchmark/benchmark.h>

#include <string>

#include "app/memory.h"
#include "bench/goals.h"
#include "zpl/zpl.h"

namespace {

// 30 boxes, circles and lines over a full-label graphic, at 8 dots/mm.
std::string shapesJob() {
    std::string job = "^XA^PW813^LL1219";
    // A full-label graphic of stripes and blocks, compressed the way label drivers send it: nibble
    // runs as count letters, repeated rows as ':' and blank rows as ','.
    const int bytesPerRow = 102, rows = 1219;
    static const char digits[] = "0123456789ABCDEF";
    // Writes a repeat count as letters whose values add up: 'z' is 400, 'g' to 'y' are 20 to 380
    // in steps of 20, and 'G' to 'Y' are 1 to 19. A count of 47 gives 'h' for 40 and then 'M' for
    // 7.
    auto runLetters = [](int k, std::string& out) {
        while (k >= 400) {
            out.push_back('z');
            k -= 400;
        }
        if (k >= 20) {
            out.push_back(static_cast<char>('f' + k / 20));
            k %= 20;
        }
        if (k > 0) out.push_back(static_cast<char>('F' + k));
    };
    std::string acs, prev;
    for (int y = 0; y < rows; ++y) {
        std::string row;
        for (int b = 0; b < bytesPerRow; ++b) {
            // Solid bytes stand at every fifth position and move one byte left every 8 rows; the
            // rest is 0xAA in the first 2 rows of each 16 and 0x00 otherwise. Rows 2 to 7 are
            // therefore equal, so row 2 is written out and 3 to 7 become ':'.
            const int v = ((y / 8 + b) % 5 == 0) ? 0xFF : ((y % 16 < 2) ? 0xAA : 0x00);
            row.push_back(digits[v >> 4]);
            row.push_back(digits[v & 15]);
        }
        // prev starts empty and a row never is, so the first row is written in full, as ':' needs
        // a row above it to repeat.
        if (row == prev) {
            acs.push_back(':');
            continue;
        }
        prev = row;
        if (row.find_first_not_of('0') == std::string::npos) {
            acs.push_back(',');
            continue;
        }
        for (size_t i = 0; i < row.size();) {
            size_t j = i;
            while (j < row.size() && row[j] == row[i]) ++j;
            const int k = static_cast<int>(j - i);
            // A lone digit goes without a count. Row 0 begins FFAAAAAAAA, which comes out as HFNA:
            // 2 times F, then 8 times A.
            if (k > 1) runLetters(k, acs);
            acs.push_back(row[i]);
            i = j;
        }
    }
    // Both counts give the unpacked size, 102 * 1219 = 124338 bytes, and not the length of acs.
    job += "^FO0,0^GFA," + std::to_string(bytesPerRow * rows) + "," + std::to_string(bytesPerRow * rows) + "," +
           std::to_string(bytesPerRow) + "," + acs + "^FS";
    // Ten rounds of three shapes. Later ones reach past the label's edge: at i = 9 the box starts
    // at x = 650 and is 210 wide, beyond the width of 813.
    for (int i = 0; i < 10; ++i) {
        const int x = 20 + 70 * i, y = 40 + 100 * i;
        job += "^FO" + std::to_string(x) + "," + std::to_string(y) + "^GB" + std::to_string(120 + 10 * i) + ",80," +
               std::to_string(2 + i % 4) + (i % 3 == 0 ? ",B,3" : "") + "^FS";
        job += "^FO" + std::to_string(x + 30) + "," + std::to_string(y + 300) + "^GC" + std::to_string(60 + 8 * i) +
               "," + std::to_string(3 + i % 5) + "^FS";
        job += "^FO" + std::to_string(x) + "," + std::to_string(y + 150) + "^GD" + std::to_string(200 + 10 * i) +
               ",120," + std::to_string(2 + i % 3) + ",B," + (i % 2 ? "L" : "R") + "^FS";
    }
    job += "^XZ";
    return job;
}

// One graphic over the whole label as plain hex pairs, the way many drivers send a bitmap.
std::string hexGraphicJob() {
    const int bytesPerRow = 102, rows = 1219;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * bytesPerRow * rows + rows);
    uint32_t v = 12345;
    for (int y = 0; y < rows; ++y) {
        for (int b = 0; b < bytesPerRow; ++b) {
            v = v * 1103515245 + 12345;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. One tile in three, each 40 rows by 6 bytes, gets this noise and the others
            // stay blank; the fixed seed gives the same job in each run.
            const int byte = (y / 40 + b / 6) % 3 == 0 ? static_cast<int>(v >> 24) : 0;
            hex.push_back(digits[byte >> 4]);
            hex.push_back(digits[byte & 15]);
        }
        hex.push_back('\n');
    }
    // Counts the graphic's bytes, so neither the doubled hex digits nor the newlines enter into
    // it.
    const std::string total = std::to_string(bytesPerRow * rows);
    return "^XA^PW813^LL1219^FO0,0^GFA," + total + "," + total + "," + std::to_string(bytesPerRow) + "," + hex +
           "^FS^XZ";
}

// ^PQ500 asks for 500 copies and ^SN counts up from 0001 by 1 from one to the next, so the copies
// differ in that field.
const std::string copiesJob =
    "^XA^PQ500^FO50,50^GB700,1100,4^FS^FO60,60^GB680,200,200^FS^FO100,400^A0N,40^FDSHIP TO^FS"
    "^FO100,500^A0N,60^SN0001,1,Y^FS^FO100,700^GB600,300,3,B,4^FS^XZ";

// The job is rendered once here and its labels dropped, so that the timed loops start with a
// printer that has already seen it. The result is null if no printer could be made.
std::shared_ptr<zpl::Printer> warmPrinter(bool copies, const std::string& job) {
    zpl::Options o;
    o.ExpandCopies = copies;
    auto p = zpl::NewPrinter(o);
    if (!p) return nullptr;
    (*p)->Render(job);
    return *p;
}

std::vector<zpl::Image> labelsOf(zpl::Printer& p, const std::string& job) { return p.Render(job).Images; }

void renderAndEncode(benchmark::State& state, bool copies, const std::string& job) {
    auto p = warmPrinter(copies, job);
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = p->RenderEach(job, [&](const zpl::Image& img) -> zpl::Status {
            auto png = zpl::EncodePNG(img);
            if (!png) return zpl::base::fail(png.error());
            bytes += png->size();
            return {};
        });
        // Err converts to true on success and carries the error otherwise.
        if (!r.Err) state.SkipWithError(r.Err.error().message().c_str());
    }
    benchmark::DoNotOptimize(bytes);
}

void encodeOnly(benchmark::State& state, bool copies, const std::string& job) {
    auto p = warmPrinter(copies, job);
    // Rendered before the loop, so only the encoding is timed; the labels are all held in memory
    // at once.
    const auto labels = labelsOf(*p, job);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& img : labels) bytes += zpl::EncodePNG(img)->size();
    }
    benchmark::DoNotOptimize(bytes);
}

// Composition alone: the job rendered into its labels, not encoded.
void composeOnly(benchmark::State& state, const std::string& job) {
    auto p = warmPrinter(false, job);
    size_t labels = 0;
    for (auto _ : state) {
        auto r = p->RenderEach(job, [&](const zpl::Image&) -> zpl::Status {
            ++labels;
            return {};
        });
        if (!r.Err) state.SkipWithError(r.Err.error().message().c_str());
    }
    benchmark::DoNotOptimize(labels);
}

void BM_ShapesLabel_Compose(benchmark::State& s) { composeOnly(s, shapesJob()); }
void BM_HexGraphicLabel_Compose(benchmark::State& s) { composeOnly(s, hexGraphicJob()); }
void BM_HexGraphicLabel_EncodeOnly(benchmark::State& s) { encodeOnly(s, false, hexGraphicJob()); }
void BM_ShapesLabel_RenderPNG(benchmark::State& s) { renderAndEncode(s, false, shapesJob()); }
void BM_ShapesLabel_EncodeOnly(benchmark::State& s) { encodeOnly(s, false, shapesJob()); }
void BM_PQ500_RenderPNG(benchmark::State& s) { renderAndEncode(s, true, copiesJob); }
void BM_PQ500_EncodeOnly(benchmark::State& s) { encodeOnly(s, true, copiesJob); }

BENCHMARK(BM_ShapesLabel_Compose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexGraphicLabel_Compose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexGraphicLabel_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapesLabel_RenderPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapesLabel_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PQ500_RenderPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PQ500_EncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ostrelle::PreferHugePages(argv);  // as the program does at start
    ostrelle::TuneAllocator();
    // Each goal divides the first benchmark's time by the second's and allows at most 1.0. The
    // names are plain strings, so renaming a benchmark means changing it here too.
    return ostbench::runWithGoals(
        argc, argv,
        {{"shapes label: composition / its PNG encoding", "BM_ShapesLabel_Compose", "BM_ShapesLabel_EncodeOnly", "", 1.0},
         {"full-label hex ^GF: composition / its PNG encoding", "BM_HexGraphicLabel_Compose",
          "BM_HexGraphicLabel_EncodeOnly", "", 1.0}});
}

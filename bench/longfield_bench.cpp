// Every barcode command given a 4 MiB field, through the whole rendering interface: each family
// with the mix of content that costs it most of the mixes tried (digits, capitals, a letter,
// digit and punctuation mix with a control byte, random printable text, random bytes, and the
// short manual segments of QR Code), and the linear ones also at the module, height, turn and
// interpretation line that cost them most (^BY1 and ^BY10, heights 1 and the default, N and R). Goal: each field refused or drawn in under 0.3 s. The
// baseline in the same run is the same job with the field as a ^FX comment: what reading the job
// costs before any symbol.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "zpl/zpl.h"

namespace {

constexpr size_t kField = size_t{4} << 20;

std::string repeated(std::string_view unit) {
    std::string s;
    s.reserve(kField + unit.size());
    while (s.size() < kField) s += unit;
    s.resize(kField);
    return s;
}

std::string random(int lo, int hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(kField, '\0');
    for (char& c : s) c = static_cast<char>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
    return s;
}

// The field data as a job may carry it: no caret or tilde, which would end it.
std::string job(std::string_view command, std::string data) {
    for (char& c : data) {
        if (c == '^') c = 'a';
        if (c == '~') c = 'b';
    }
    return "^XA^FO20,20" + std::string(command) + "^FD" + data + "^FS^XZ";
}

struct Family {
    std::string name;     // the benchmark's name after BM_4MiB
    std::string command;  // the barcode command with its parameters
    std::string mix;      // digits, upper, mix, print, bytes or qrManual
};

// The worst mix of each family, found by trying every mix on every command.
const std::vector<Family>& families() {
    static const std::vector<Family> list = {
        {"Aztec", "^BON,2", "mix"},
        {"AztecForced32Layers", "^BON,2,,232", "mix"},
        {"QRAutomatic", "^BQN,2,5", "print"},
        {"QRManual", "^BQN,2,5", "qrManual"},
        {"MaxiCode", "^BD4", "bytes"},
        {"DataMatrix", "^BXN,5,200", "mix"},
        {"PDF417", "^B7N,4", "print"},
        {"MicroPDF417", "^BFN", "print"},
        {"Codablock", "^BBN", "digits"},
        {"Code49", "^B4N", "print"},
        {"Code11", "^B1N", "digits"},
        {"Interleaved2of5", "^B2N", "digits"},
        {"Code39", "^B3N", "print"},
        {"Code93", "^BAN", "mix"},
        {"Code128", "^BCN", "digits"},
        {"Codabar", "^BKN", "digits"},
        {"LOGMARS", "^BLN", "upper"},
        {"MSI", "^BMN", "digits"},
        {"Plessey", "^BPN", "upper"},
        {"Industrial2of5", "^BIN", "digits"},
        {"Standard2of5", "^BJN", "digits"},
        {"Planet", "^B5N", "digits"},
        {"Postal", "^BZN", "digits"},
        {"EAN13", "^BEN", "digits"},
        {"EAN8", "^B8N", "digits"},
        {"UPCA", "^BUN", "digits"},
        {"UPCE", "^B9N", "digits"},
        {"UPCEANExtension", "^BSN", "digits"},
        {"DataBarOmnidirectional", "^BRN,1", "digits"},
        {"DataBarExpanded", "^BRN,6", "digits"},
        {"CompositeGS1128CCC", "^BRN,12", "digits"},
        {"TLC39", "^BTN", "digits"},
        // One-dot modules one dot high: the widest symbols that still fit a bitmap, upright and
        // turned, and with the interpretation line that makes them too large.
        {"Code128OneDot", "^BY1^BCN,1,N", "digits"},
        {"Code128OneDotTurned", "^BY1^BCR,1,N", "digits"},
        {"Code128OneDotWithLine", "^BY1^BCN,1,Y", "digits"},
        {"Code128AutomaticOneDot", "^BY1^BCN,1,N,N,N,A", "print"},
        {"Code128GS1OneDot", "^BY1^BCN,1,N,N,N,D", "bytes"},
        {"Code11OneDotTurned", "^BY1^B1R,N,1,N", "digits"},
        {"Interleaved2of5OneDotTurned", "^BY1^B2R,1,N", "digits"},
        {"Code39OneDot", "^BY1^B3N,N,1,N", "digits"},
        {"Code93OneDot", "^BY1^BAN,1,N", "mix"},
        {"Code93OneDotTurned", "^BY1^BAR,1,N", "mix"},
        {"PlanetOneDotTurned", "^BY1^B5R,1,N", "digits"},
        {"PostalOneDotWithLine", "^BY1^BZN,1,Y", "digits"},
        {"PlesseyOneDot", "^BY1^BPN,N,1,N", "digits"},
        {"CompositeGS1128CCCOneDot", "^BRN,12,1,1,1", "upper"},
        {"PDF417OneDotRows", "^B7N,1", "mix"},
        {"MicroPDF417OneDotRows", "^BFN,1", "mix"},
    };
    return list;
}

const std::string& data(const std::string& mix) {
    static const std::string digits = repeated("1"), upper = repeated("A"), letters = repeated("aB1.;\x01"),
                             print = random(32, 126, 7), bytes = random(0, 255, 7), manual = "QM," + repeated("N1,");
    if (mix == "digits") return digits;
    if (mix == "upper") return upper;
    if (mix == "mix") return letters;
    if (mix == "print") return print;
    if (mix == "bytes") return bytes;
    return manual;
}

std::shared_ptr<zpl::Printer> printer() {
    static auto p = [] {
        auto r = zpl::NewPrinter({});
        return r ? *r : nullptr;
    }();
    return p;
}

void runJob(benchmark::State& state, const std::string& text) {
    auto p = printer();
    if (!p) {
        state.SkipWithError("no printer");
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration spent{};
    size_t warnings = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto r = p->RenderEach(std::string_view(text), [](const zpl::Image&) { return zpl::Status{}; });
        spent += clock::now() - t0;
        if (!r.Err) {
            state.SkipWithError(r.Err.error().message().c_str());
            return;
        }
        warnings = r.Warnings.size();
    }
    state.counters["seconds"] = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["warnings"] = static_cast<double>(warnings);
}

void BM_Baseline_CommentOf4MiB(benchmark::State& state) {
    static const std::string text = "^XA^FX" + repeated("A") + "^FS^XZ";
    runJob(state, text);
}
BENCHMARK(BM_Baseline_CommentOf4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<ostbench::Goal> goals;
    for (const Family& f : families()) {
        const std::string name = "BM_4MiB" + f.name;
        const std::string text = job(f.command, data(f.mix));
        benchmark::RegisterBenchmark(name.c_str(), [text](benchmark::State& s) { runJob(s, text); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        goals.push_back({f.command + " with 4 MiB of " + f.mix + ": seconds", name + "/real_time", "", "seconds", 0.3,
                         " s"});
    }
    return ostbench::runWithGoals(argc, argv, goals);
}

// Small preview jobs sent over TCP from a second thread, timed end to end until the service
// reports them done, against the bare render-plus-PNG time of the same job. Goal: the pipeline
// (print server, queue, history, events) adds no more than 25% to the rendering.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/service.h"
#include "app/sockets.h"
#include "zpl/zpl.h"

namespace {

using namespace std::chrono_literals;

const std::string Job =
    "^XA^FO40,40^GB720,300,4^FS^FO60,80^A0N,60,60^FDOstrelle 12345^FS"
    "^FO60,380^GB400,200,200^FS^FO500,400^GB200,200,8^FS^XZ";

class CountingDesktop : public ostrelle::shell::Desktop {
public:
    void Emit(std::string_view name, const nlohmann::json&) override {
        if (name != "job:done") return;
        std::lock_guard lock(mu);
        ++done;
        cv.notify_all();
    }
    ostrelle::Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return ""; }
    ostrelle::Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&) override {
        return "";
    }
    ostrelle::Status OpenFolder(const std::string&) override { return {}; }
    ostrelle::Result<bool> AutoStartEnabled() override { return false; }
    ostrelle::Status SetAutoStart(const std::string&, bool) override { return {}; }

    std::mutex mu;
    std::condition_variable cv;
    int64_t done = 0;
};

void BM_PipelineOverTCP(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "svcbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return state.SkipWithError("mkdtemp");
    auto st = ostrelle::OpenStore(tmpl + "/Ostrelle.db");
    if (!st) return state.SkipWithError(st.error().message().c_str());
    std::shared_ptr<ostrelle::Store> store(std::move(*st));
    auto svc = ostrelle::NewEmulatorService(store);
    auto desk = std::make_shared<CountingDesktop>();
    svc->Bind(desk);
    ostrelle::Settings s = svc->GetSettings();
    s.port = 0;
    // An ephemeral port: bind one, note it, let it go.
    {
        auto probe = ostrelle::StartPrintServer("127.0.0.1:0", nullptr);
        if (!probe) return state.SkipWithError(probe.error().message().c_str());
        s.port = std::stoll((*probe)->Addr().substr((*probe)->Addr().rfind(':') + 1));
    }
    (void)svc->UpdateSettings(s);
    auto started = svc->Start();
    if (!started) return state.SkipWithError(started.error().message().c_str());
    auto conn = ostrelle::net::dial(started->address, std::chrono::steady_clock::now() + 5s);
    if (!conn) return state.SkipWithError(conn.error().message().c_str());

    // The sender thread sends one job each time it is asked to.
    std::mutex mu;
    std::condition_variable cv;
    int64_t wanted = 0;
    std::jthread sender([&](std::stop_token stop) {
        int64_t sent = 0;
        for (;;) {
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stop.stop_requested() || wanted > sent; });
                if (stop.stop_requested()) return;
            }
            ++sent;
            ostrelle::net::sendAll(conn->fd(), Job, std::chrono::steady_clock::now() + 5s);
        }
    });
    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        {
            std::lock_guard lock(mu);
            wanted = n;
        }
        cv.notify_all();
        std::unique_lock lock(desk->mu);
        desk->cv.wait(lock, [&] { return desk->done >= n; });
    }
    state.counters["jobs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    sender.request_stop();
    cv.notify_all();
    sender.join();
    svc->ServiceShutdown();
    svc.reset();
    (void)store->Close();
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_PipelineOverTCP)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same job rendered and encoded on one printer, nothing else.
void BM_Baseline_RenderPNG(benchmark::State& state) {
    zpl::Options o;
    o.DPMM = 8;
    o.Width = 4;
    o.Height = 6;
    auto p = zpl::NewPrinter(o);
    if (!p) return state.SkipWithError(p.error().message().c_str());
    int64_t n = 0;
    for (auto _ : state) {
        auto r = (*p)->RenderEach(Job, [&](const zpl::Image& img) -> zpl::Status {
            auto png = zpl::EncodePNGWith(img, 0);
            benchmark::DoNotOptimize(png);
            return {};
        });
        benchmark::DoNotOptimize(r);
        ++n;
    }
    state.counters["jobs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_RenderPNG)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

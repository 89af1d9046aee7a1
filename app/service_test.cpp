#include "app/service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/testing/fake_ipp.h"
#include "app/testing/peers.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

struct Event {
    std::string name;
    json payload;
};

class TestDesktop : public shell::Desktop {
public:
    void Emit(std::string_view name, const json& payload) override {
        std::unique_lock lock(mu_);
        events_.push_back({std::string(name), payload});
        cv_.notify_all();
        // Holds the worker at the end of a job, as a long job would.
        if (name == "job:done") cv_.wait(lock, [&] { return !holdDone_; });
    }
    void holdDone() {
        std::lock_guard lock(mu_);
        holdDone_ = true;
    }
    void releaseDone() {
        std::lock_guard lock(mu_);
        holdDone_ = false;
        cv_.notify_all();
    }
    Result<std::string> ChooseFolder(const std::string& title, const std::string&) override {
        std::lock_guard lock(mu_);
        titles.push_back(title);
        return folder;
    }
    Result<std::string> SaveFile(const std::string& title, const std::string& name, const std::string&) override {
        std::lock_guard lock(mu_);
        titles.push_back(title);
        proposed.push_back(name);
        return saveAs;
    }
    Status OpenFolder(const std::string& path) override {
        std::lock_guard lock(mu_);
        opened.push_back(path);
        return {};
    }
    Result<bool> AutoStartEnabled() override { return false; }
    Status SetAutoStart(const std::string&, bool) override { return {}; }

    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // waitFor waits until n events of that name arrived; returns them.
    std::vector<Event> waitFor(const std::string& name, size_t n, std::chrono::milliseconds wait = 10s) {
        std::unique_lock lock(mu_);
        std::vector<Event> out;
        cv_.wait_for(lock, wait, [&] {
            out.clear();
            for (const auto& e : events_)
                if (e.name == name) out.push_back(e);
            return out.size() >= n;
        });
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

    std::string folder, saveAs;
    std::vector<std::string> titles, proposed, opened;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool holdDone_ = false;
};

int64_t portOf(const std::string& address) { return std::stoll(address.substr(address.rfind(':') + 1)); }

// The service's limits for the tests: production ones but for a shorter connect, so that a
// printer that never accepts costs 1.5 s instead of 5 (the production limits are checked apart).
ServiceLimits testLimits() {
    ServiceLimits l;
    l.forward.connect = 1500ms;
    return l;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "service-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Another program's lock on the database is waited for 300 ms instead of 5 s.
        auto st = OpenStore(dir + "/Ostrelle.db", 300ms);
        ASSERT_TRUE(st) << st.error().message();
        store = std::shared_ptr<Store>(std::move(*st));
        svc = NewEmulatorService(store, testLimits());
        desk = std::make_shared<TestDesktop>();
        svc->Bind(desk);
    }
    // restart puts a service with other limits in place of the first.
    void restart(const ServiceLimits& limits) {
        svc->ServiceShutdown();
        svc = NewEmulatorService(store, limits);
        desk->clear();
        svc->Bind(desk);
    }
    void TearDown() override {
        svc->ServiceShutdown();
        svc.reset();
        (void)store->Close();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Settings update(void (*change)(Settings&)) {
        Settings s = svc->GetSettings();
        change(s);
        auto r = svc->UpdateSettings(s);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : s;
    }
    // startOnFreePort runs the print server on an ephemeral port and returns its address. The
    // port was free a moment before the server binds it; should another program take it in
    // between, the next free port is tried.
    std::string startOnFreePort() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Settings s = svc->GetSettings();
            s.port = portOf(testing::freeLocalAddress());
            auto set = svc->UpdateSettings(s);
            if (!set) continue;  // the running server could not move to that port
            auto st = svc->Start();
            if (st) return st->address;
        }
        ADD_FAILURE() << "no free port for the print server";
        return "";
    }
    Printer savePrinter(const std::string& name, const std::string& host, int64_t port, const std::string& type = "ZPL") {
        Printer p;
        p.printerName = name;
        p.ipAddress = host;
        p.printerPort = port;
        p.printerType = type;
        auto [saved, err] = store->SavePrinter(p);
        EXPECT_TRUE(err) << err.error().message();
        return saved;
    }
    Printer saveSink(const std::string& name, const std::string& address, const std::string& type = "ZPL") {
        return savePrinter(name, "127.0.0.1", portOf(address), type);
    }
    void forwardTo(int64_t id, bool preview = false) {
        Settings s = svc->GetSettings();
        s.mode = "forward";
        s.forwardPrinterID = id;
        s.previewWhileForwarding = preview;
        ASSERT_TRUE(svc->UpdateSettings(s));
    }
    Job print(const std::string& zpl, bool preview = false) {
        auto j = svc->PrintZPL(zpl, preview);
        EXPECT_TRUE(j) << j.error().message();
        return j ? *j : Job{};
    }
    Result<json> call(const std::string& method, json args = json::array()) { return svc->Call(method, args); }

    std::string dir;
    std::shared_ptr<Store> store;
    std::shared_ptr<EmulatorService> svc;
    std::shared_ptr<TestDesktop> desk;
};

const std::string Box = "^XA^FO10,10^GB80,80,80^FS^XZ";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One label that shows its number, so that a printer's input shows which job it got.
std::string numbered(int n) {
    return "^XA^FO10,10^GB80,80,80^FS^FO10,120^A0N,30,30^FDjob " + std::to_string(n) + "^FS^XZ";
}

// A printer that takes each request and never answers.
testing::FakeIPP::Responder neverAnswers() {
    return [](const testing::FakeIPP::Request&) {
        testing::FakeIPP::Response r;
        r.silent = true;
        return r;
    };
}

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(ServiceTest, PreviewJobFromThePrintPortShowsLabelsBeforeItIsDone) {
    std::string addr = startOnFreePort();
    testing::Client c(addr);
    ASSERT_TRUE(c.ok());
    c.send(repeat(Box, 2));
    auto done = desk->waitFor("job:done", 1);
    ASSERT_EQ(done.size(), 1u);
    auto events = desk->events();
    size_t added = 0, finished = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "labels:added") added = i + 1;
        if (events[i].name == "job:done") finished = i + 1;
    }
    ASSERT_GT(added, 0u);
    EXPECT_LT(added, finished);
    const json& labels = events[added - 1].payload;
    ASSERT_EQ(labels.size(), 2u);
    const json& job = done[0].payload;
    EXPECT_EQ(job["mode"], "preview");
    EXPECT_EQ(job["deliveries"], json::array());
    EXPECT_EQ(job["error"], "");
    EXPECT_EQ(job["labels"], 2);
    EXPECT_EQ(job["source"].get<std::string>().substr(0, 10), "127.0.0.1:");
    auto route = svc->History()->Middleware([](const http::Request&) { return http::NotFound(); });
    for (int i = 0; i < 2; ++i) {
        int64_t id = labels[i]["id"];
        EXPECT_EQ(labels[i]["index"], i);
        EXPECT_EQ(labels[i]["jobID"], job["id"]);
        EXPECT_EQ(labels[i]["url"], "/labels/" + std::to_string(id) + ".png");
        auto res = route(http::Request{"GET", labels[i]["url"]});
        EXPECT_EQ(res.status, 200);
        ASSERT_TRUE(res.body);
        EXPECT_EQ(static_cast<int64_t>(res.body->size()), labels[i]["bytes"].get<int64_t>());
    }
    EXPECT_EQ(labels[1]["id"].get<int64_t>(), labels[0]["id"].get<int64_t>() + 1);
}

TEST(IsSelf, LoopbackAndOwnAddressesOnThePrintPort) {
    Settings s = DefaultSettings();
    s.port = 9100;
    std::string own;  // a non-loopback address of this machine, when there is one
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
            if (std::string(buf).rfind("127.", 0) != 0) own = buf;
        }
        freeifaddrs(list);
    }
    struct Case {
        std::string host;
        int64_t port;
        std::string type;
        bool listenAll;
        bool self;
    };
    std::vector<Case> cases = {
        {"localhost", 9100, "ZPL", false, true},
        {"LOCALHOST", 9100, "ZPL", false, true},
        {"127.0.0.1", 9100, "ZPL", false, true},
        {"127.0.0.2", 9100, "ZPL", false, true},
        {"::1", 9100, "ZPL", false, true},
        {"[::1]", 9100, "ZPL", false, true},
        {"::ffff:127.0.0.1", 9100, "ZPL", false, true},
        {"0.0.0.0", 9100, "ZPL", false, true},
        {"localhost", 9101, "ZPL", false, false},
        {"localhost", 9100, "IPP", false, false},
        {"128.0.0.1", 9100, "ZPL", false, false},
        {"::2", 9100, "ZPL", false, false},
        {"myhost", 9100, "ZPL", true, false},  // names are not resolved
    };
    if (!own.empty()) {
        cases.push_back({own, 9100, "ZPL", true, true});
        cases.push_back({own, 9100, "ZPL", false, false});
    }
    for (const auto& c : cases) {
        Printer p;
        p.ipAddress = c.host;
        p.printerPort = c.port;
        p.printerType = c.type;
        s.listenAll = c.listenAll;
        EXPECT_EQ(IsSelf(p, s), c.self) << c.host << " " << c.port << " " << c.type << " " << c.listenAll;
    }
}

TEST_F(ServiceTest, TargetErrorsAreTheJobsError) {
    std::string addr = startOnFreePort();
    int64_t port = portOf(addr);
    struct Case {
        std::string name;
        std::string host;
        std::string want;  // "" = delivered
    };
    testing::RawSink sink;
    const Case cases[] = {
        {"Local", "localhost", "Local is this emulator (port %d); forwarding to it would loop forever."},
        {"Second", "127.0.0.2", "Second is this emulator (port %d); forwarding to it would loop forever."},
        {"Six", "::1", "Six is this emulator (port %d); forwarding to it would loop forever."},
    };
    for (const auto& c : cases) {
        Printer p = savePrinter(c.name, c.host, port);
        forwardTo(p.printerID);
        Job j = print(Box);
        EXPECT_EQ(j.error, zpl::base::format(c.want, port)) << c.host;
        EXPECT_TRUE(j.deliveries.empty());
        EXPECT_EQ(j.labels, 0);
    }
    // The same machine on another port is a real printer.
    Printer other = savePrinter("Other", "localhost", sink.port());
    forwardTo(other.printerID);
    Job j = print(Box);
    EXPECT_EQ(j.error, "");
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});

    forwardTo(0);
    EXPECT_EQ(print(Box).error, "Forward mode is on but no printer is selected.");
    forwardTo(999);
    EXPECT_EQ(print(Box).error, "printer 999: not found");

    update([](Settings& s) { s.mode = "relay"; s.relayGroupID = 0; });
    EXPECT_EQ(print(Box).error, "Relay mode is on but no relay group is selected.");
    Printer gone = savePrinter("Gone", "127.0.0.1", 1);
    auto g = store->SaveRelayGroup(RelayGroup{0, "Empty", {gone.printerID}});
    ASSERT_TRUE(g);
    ASSERT_TRUE(store->DeletePrinter(gone.printerID));
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_EQ(print(Box).error, "Relay group \"Empty\" has no printers.");

    // The editor's preview flag wins over relay mode.
    Job shown = print(Box, true);
    EXPECT_EQ(shown.mode, "preview");
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.labels, 1);
    EXPECT_EQ(shown.source, "ZPL editor (preview)");
    EXPECT_EQ(print(Box).source, "ZPL editor");
}

TEST_F(ServiceTest, RelayDeliversToEveryMemberInParallelAndSkipsItself) {
    std::string addr = startOnFreePort();
    testing::RawSink sink;
    testing::FullListener slowA, slowB;  // connecting to either hangs until the connect limit
    Printer self = savePrinter("Me", "127.0.0.1", portOf(addr));
    Printer good = saveSink("Sink", sink.address());
    Printer a = saveSink("SlowA", slowA.address());
    Printer b = saveSink("SlowB", slowB.address());
    auto g = store->SaveRelayGroup(RelayGroup{0, "All", {self.printerID, good.printerID, a.printerID, b.printerID}});
    ASSERT_TRUE(g);
    Settings s = svc->GetSettings();
    s.mode = "relay";
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    auto start = std::chrono::steady_clock::now();
    Job j = print(Box);
    auto took = std::chrono::steady_clock::now() - start;
    const auto connect = testLimits().forward.connect;
    EXPECT_LT(took, 2 * connect - 200ms) << "two connects that hang ran one after the other";
    EXPECT_EQ(j.error, "");
    ASSERT_EQ(j.deliveries.size(), 4u);
    EXPECT_EQ(j.deliveries[0].printerName, "Me");
    EXPECT_FALSE(j.deliveries[0].ok);
    EXPECT_EQ(j.deliveries[0].error, "this is the emulator's own port; skipped so the job does not loop");
    EXPECT_TRUE(j.deliveries[1].ok) << j.deliveries[1].error;
    EXPECT_EQ(j.deliveries[1].printerID, good.printerID);
    EXPECT_FALSE(j.deliveries[2].ok);
    EXPECT_FALSE(j.deliveries[3].ok);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});
    EXPECT_EQ(svc->GetStats().failures, 1);
}

TEST_F(ServiceTest, RenderingOnlyWhenShownOrAnIPPTargetNeedsIt) {
    testing::RawSink sink;
    testing::FakeIPP ipp;
    const std::string job = "^XA^FO10,10^GB80,80,80^FS^XZ\x01\xff trailing";
    Printer raw = saveSink("Raw", sink.address());
    forwardTo(raw.printerID, false);
    Job j = print(job);
    EXPECT_EQ(j.labels, 0);
    EXPECT_EQ(j.renderMs, 0);
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{job});
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());

    Printer printer = saveSink("IPP", ipp.address(), "IPP");
    forwardTo(printer.printerID, false);
    j = print(Box + "^XA^XZ");  // the blank second label is not sent
    EXPECT_EQ(j.labels, 1);
    EXPECT_GT(j.renderMs, 0);
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    auto reqs = ipp.requests();
    ASSERT_EQ(reqs.size(), 1u);
    testing::IPPMessage m;
    ASSERT_TRUE(testing::parseIPP(reqs[0].body, m));
    EXPECT_EQ(m.document.substr(0, 5), "%PDF-");
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());

    j = print("^XA^XZ");
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_EQ(j.deliveries[0].error, "nothing to print");

    forwardTo(printer.printerID, true);
    j = print(Box);
    EXPECT_EQ(desk->waitFor("labels:added", 1, 0ms).size(), 1u);
}

TEST_F(ServiceTest, SixHundredLabelsPrintWholeFromThePrintPortButStopAt500InOneJob) {
    update([](Settings& s) {
        s.labelWidth = 1;
        s.labelHeight = 1;
    });
    const std::string limit = "job produced more than 500 labels; the rest were skipped";
    // One job of the editor keeps 500 labels and fails with the reason.
    Job j = print(repeat(Box, 600));
    EXPECT_EQ(j.labels, 500);
    EXPECT_EQ(j.error, limit);
    auto added = desk->waitFor("labels:added", 1);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(added[0].payload.size(), 500u);
    EXPECT_EQ(added[0].payload[499]["warnings"].back(), limit);
    EXPECT_EQ(added[0].payload[0]["warnings"], added[0].payload[499]["warnings"]);
    EXPECT_EQ(svc->GetStats().failures, 1);

    // The same bytes from a host go on in jobs of at most 500 formats: every label is printed.
    testing::Client c(startOnFreePort());
    c.send(repeat(Box, 600));
    c.shutdownWrite();
    auto done = desk->waitFor("job:done", 3, 120s);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1].payload["labels"], 500);
    EXPECT_EQ(done[2].payload["labels"], 100);
    EXPECT_EQ(done[1].payload["error"], "");
    EXPECT_EQ(done[2].payload["error"], "");
    EXPECT_LT(done[1].payload["id"].get<int64_t>(), done[2].payload["id"].get<int64_t>());
    Stats st = svc->GetStats();
    EXPECT_EQ(st.labels, 1100);
    EXPECT_EQ(st.failures, 1);
}

TEST_F(ServiceTest, AnHTTPRequestOnThePrintPortIsRefusedAndShownWithItsReason) {
    std::string out = dir + "/out";
    fs::create_directory(out);
    testing::RawSink sink;
    Printer p = saveSink("Dock", sink.address());
    forwardTo(p.printerID, true);
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    std::string addr = startOnFreePort();

    // What a web page's fetch() sends to the port.
    const std::string request = "POST / HTTP/1.1\r\nHost: " + addr +
                                "\r\nOrigin: http://127.0.0.1:8000\r\nContent-Type: text/plain;charset=UTF-8\r\n"
                                "Content-Length: " + std::to_string(Box.size()) + "\r\n\r\n" + Box;
    testing::Client page(addr);
    page.send(request);
    EXPECT_TRUE(page.closedWithin(30s));
    auto done = desk->waitFor("job:done", 1, 30s);
    ASSERT_EQ(done.size(), 1u);
    const json& job = done[0].payload;
    EXPECT_EQ(job["error"], HTTPRefused);
    EXPECT_EQ(job["labels"], 0);
    EXPECT_EQ(job["deliveries"], json::array());
    EXPECT_GT(job["bytes"].get<int64_t>(), 0);
    EXPECT_EQ(job["source"], net::localAddress(page.fd()));
    auto kept = svc->History()->Jobs();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error, HTTPRefused);
    EXPECT_FALSE(svc->JobZPL(kept[0].id)) << "the refused bytes were kept";
    EXPECT_EQ(svc->GetStats().failures, 1);

    // The same label as raw ZPL is shown, saved and forwarded: the refused one was not.
    testing::Client host(addr);
    host.send(Box);
    host.shutdownWrite();
    ASSERT_EQ(desk->waitFor("job:done", 2, 30s).size(), 2u);
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{Box});
    auto added = desk->waitFor("labels:added", 1, 0ms);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload[0]["jobID"], done[0].payload["id"].get<int64_t>() + 1);
    svc->ServiceShutdown();  // the saver finishes what it was given
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_NE(e.path().filename().string().find("_" + std::to_string(kept[0].id + 1)), std::string::npos) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);  // the raw job's image and ZPL
}

TEST_F(ServiceTest, AJobKeepsItsWarningsAlsoWhenNoLabelIsShown) {
    const std::string missing = "^XA^XFR:NONE.ZPL^FS^XZ";  // a blank label and a warning
    Renderer own;
    const auto want = own.Render(missing, DefaultSettings()).warnings;
    ASSERT_FALSE(want.empty());

    Job blank = print(missing);
    EXPECT_EQ(blank.labels, 0);
    EXPECT_EQ(blank.warnings, want);
    // The labels of a job carry the same texts.
    Job shown = print(missing + Box);
    auto added = desk->waitFor("labels:added", 1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload[0]["warnings"], json(shown.warnings));
    EXPECT_EQ(shown.warnings, want);

    Job text = print("hello, printer");
    EXPECT_EQ(text.warnings, std::vector<std::string>{std::string(NoFormatWarning)});
    Job queries = print("~HS\r\n~HI\r\n");
    EXPECT_EQ(queries.warnings, std::vector<std::string>{});

    // The history and the event carry them as well.
    auto done = desk->waitFor("job:done", 4);
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].payload["warnings"], json(want));
    EXPECT_EQ(done[3].payload["warnings"], json::array());
    auto jobs = call("Jobs");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 4u);
    EXPECT_EQ((*jobs)[3]["warnings"], json(want));
    EXPECT_EQ((*jobs)[1]["warnings"], json::array({std::string(NoFormatWarning)}));
}

TEST_F(ServiceTest, SavedFilesCarryTheTimeJobAndLabelNumber) {
    std::string out = dir + "/out";
    fs::create_directory(out);
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string zpl = repeat(Box, 2);
    Job j = print(zpl);
    std::string stem = "label_" + SaveTimeText(j.received) + "_" + std::to_string(j.id);
    std::vector<fs::path> want = {out + "/" + stem + "-1.png", out + "/" + stem + "-2.png", out + "/" + stem + ".zpl"};
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(want[2])) std::this_thread::sleep_for(10ms);
    auto labels = svc->History()->Labels();  // newest first
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(readFile(want[0]), *svc->History()->PNG(labels[1].id));
    EXPECT_EQ(readFile(want[1]), *svc->History()->PNG(labels[0].id));
    EXPECT_EQ(readFile(want[2]), zpl);
    for (const auto& p : want) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
    }

    // Too big to keep in the history: the images are saved, the ZPL is not.
    std::string big = Box.substr(0, Box.size() - 3) + "^FX" + std::string(History::kMaxZPLBytes, 'a') + "^FS^XZ";
    Job k = print(big);
    ASSERT_EQ(k.labels, 1);
    EXPECT_EQ(k.warnings, std::vector<std::string>{"The ZPL file was not saved: jobs over 4 MiB keep no ZPL."});
    std::string stem2 = "label_" + SaveTimeText(k.received) + "_" + std::to_string(k.id);
    deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(out + "/" + stem2 + "-1.png"))
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(out + "/" + stem2 + "-1.png"));
    // Written in order by one saver, so the ZPL would have come right after the image.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(out + "/" + stem2 + ".zpl"));

    s.saveZPL = false;
    ASSERT_TRUE(svc->UpdateSettings(s));
    Job m = print(Box);
    std::string stem3 = "label_" + SaveTimeText(m.received) + "_" + std::to_string(m.id);
    svc->ServiceShutdown();  // the saver finishes what it was given
    EXPECT_TRUE(fs::exists(out + "/" + stem3 + "-1.png"));
    EXPECT_FALSE(fs::exists(out + "/" + stem3 + ".zpl"));
}

// A folder the saver cannot fill: a small tmpfs or a read-only bind mount where this process may
// mount, a file-size limit, or a folder removed after it was chosen.
class BrokenFolder {
public:
    enum Kind { FullTmpfs, FileSizeLimit, ReadOnly, Removed };
    // Made at `path` (an existing empty folder); `unusable` says why it could not be.
    BrokenFolder(Kind kind, const std::string& path) : kind_(kind), path_(path) {
        if (kind == FullTmpfs) {
            if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
                unusable = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
                return;
            }
            mounted_ = true;
        }
    }
    // Break it once it has been chosen as the save folder.
    void breakIt() {
        if (kind_ == FileSizeLimit) {
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
            oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old_;
            small.rlim_cur = 64 << 10;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            limited_ = true;
        } else if (kind_ == ReadOnly) {
            // As root a folder without write permission is still written: a read-only bind mount.
            if (::geteuid() != 0) {
                ASSERT_EQ(::chmod(path_.c_str(), 0555), 0);
            } else if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                unusable = "cannot make a read-only bind mount as root: " + std::string(std::strerror(errno));
            } else {
                mounted_ = true;
            }
        } else if (kind_ == Removed) {
            fs::remove_all(path_);
        }
    }
    ~BrokenFolder() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &old_);
            ::signal(SIGXFSZ, oldSignal_);
        }
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (kind_ == ReadOnly && ::geteuid() != 0) ::chmod(path_.c_str(), 0755);
    }
    std::string unusable;

private:
    Kind kind_;
    std::string path_;
    bool mounted_ = false, limited_ = false;
    rlimit old_{};
    sighandler_t oldSignal_ = SIG_DFL;
};

// Saving into a folder that is full, read-only or gone: no file under its final name holds less
// than it should, nothing is left behind, and the job says why, once, and counts as a failure.
TEST_F(ServiceTest, FailedSavesLeaveNoPartialFilesAndAreReported) {
    struct Case {
        std::string name;
        BrokenFolder::Kind kind;
        std::string reason;
        bool imagesSaved;  // the small images fit, the large ZPL does not
    };
    const std::string readOnly = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
    const Case cases[] = {
        {"full tmpfs", BrokenFolder::FullTmpfs, "No space left on device", true},
        {"file-size limit", BrokenFolder::FileSizeLimit, "File too large", true},
        {"read-only", BrokenFolder::ReadOnly, readOnly, false},
        {"removed", BrokenFolder::Removed, "No such file or directory", false},
    };
    // Three labels and 160 KB of ZPL, more than the full folder and the limit allow.
    const std::string zpl = numbered(1) + numbered(2) + "^XA^FO10,10^GB80,80,80^FS^FX" + std::string(160000, 'z') + "^FS^XZ";
    int64_t failures = 0;
    std::string readOnlyMissing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/out-" + std::to_string(int(c.kind));
        ASSERT_TRUE(fs::create_directory(out));
        BrokenFolder folder(c.kind, out);
        if (!folder.unusable.empty()) {
            // The file-size limit fills the folder all the same.
            std::cout << c.name << " left out: " << folder.unusable << "\n";
            continue;
        }
        Settings s = svc->GetSettings();
        s.saveLabels = true;
        s.saveZPL = true;
        s.saveDir = out;
        ASSERT_TRUE(svc->UpdateSettings(s));
        folder.breakIt();
        if (!folder.unusable.empty()) {
            readOnlyMissing = folder.unusable;
            continue;
        }
        desk->clear();
        Job j = print(zpl);
        ASSERT_EQ(j.labels, 3);
        EXPECT_EQ(j.error, "");
        auto updates = desk->waitFor("job:updated", 1, 60s);
        ASSERT_EQ(updates.size(), 1u);
        const std::string want = "Labels of job " + std::to_string(j.id) + " not saved in " + out + ": " + c.reason;
        EXPECT_EQ(updates[0].payload["error"], want);
        EXPECT_EQ(svc->History()->Jobs()[0].error, want);
        EXPECT_EQ(svc->GetStats().failures, ++failures);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(desk->waitFor("job:updated", 2, 0ms).size(), 1u) << "one notice per job";

        // Whatever stands under a final name is whole, and nothing else is left.
        std::map<std::string, std::string> want_files;
        const std::string stem = "label_" + SaveTimeText(j.received) + "_" + std::to_string(j.id);
        auto labels = svc->History()->Labels();  // newest first
        for (int i = 0; i < 3; ++i) want_files[stem + "-" + std::to_string(i + 1) + ".png"] = *svc->History()->PNG(labels[2 - i].id);
        want_files[stem + ".zpl"] = zpl;
        std::vector<std::string> found;
        if (fs::exists(out)) {
            for (const auto& e : fs::directory_iterator(out)) {
                std::string name = e.path().filename().string();
                found.push_back(name);
                ASSERT_TRUE(want_files.contains(name)) << "left behind: " << name;
                EXPECT_EQ(readFile(e.path()), want_files[name]) << name;
            }
        }
        EXPECT_EQ(found.size(), c.imagesSaved ? 3u : 0u);
    }
    if (!readOnlyMissing.empty()) GTEST_SKIP() << "no read-only folder: " << readOnlyMissing;
}

TEST_F(ServiceTest, SavedFilesAreWrittenWholeUnderTheirNames) {
    const std::string out = dir + "/whole";
    ASSERT_TRUE(fs::create_directory(out));
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out + "/";
    ASSERT_TRUE(svc->UpdateSettings(s));
    Job j = print(numbered(1) + numbered(2));
    std::string stem = "label_" + SaveTimeText(j.received) + "_" + std::to_string(j.id);
    svc->ServiceShutdown();  // the saver finishes what it was given
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{stem + "-1.png", stem + "-2.png", stem + ".zpl"})) << "a file was left behind";
    EXPECT_EQ(readFile(out + "/" + stem + ".zpl"), numbered(1) + numbered(2));
    EXPECT_EQ(svc->GetStats().failures, 0);
    EXPECT_TRUE(desk->waitFor("job:updated", 1, 0ms).empty());
}

// A saved job's ZPL file is written from the job itself, whatever the history has dropped
// meanwhile.
TEST_F(ServiceTest, ASavedJobGetsItsZPLFileAlsoOnceTheHistoryIsCleared) {
    const std::string out = dir + "/cleared";
    ASSERT_TRUE(fs::create_directory(out));
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string zpl = repeat(Box, 300);
    Job j = print(zpl);
    ASSERT_TRUE(call("ClearLabels"));
    const fs::path file = out + "/label_" + SaveTimeText(j.received) + "_" + std::to_string(j.id) + ".zpl";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(file)) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(file), zpl);
    EXPECT_EQ(svc->GetStats().failures, 0);
}

// A quit first stops the print server; every job it had taken is then processed.
TEST_F(ServiceTest, AQuitProcessesEveryJobThePrintServerHasTaken) {
    std::string addr = startOnFreePort();
    desk->holdDone();  // the worker waits: the jobs pile up in the queue and the server
    constexpr int kJobs = 30;
    for (int n = 1; n <= kJobs; ++n) {
        testing::Client c(addr);
        ASSERT_TRUE(c.ok());
        c.send(numbered(n));
        c.shutdownWrite();
        ASSERT_TRUE(c.closedWithin(60s)) << "job " << n;  // the server has read it whole
    }
    ::testing::internal::CaptureStderr();
    auto quit = std::async(std::launch::async, [&] { svc->ServiceShutdown(); });
    desk->releaseDone();
    ASSERT_EQ(quit.wait_for(60s), std::future_status::ready);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_EQ(svc->GetStats().jobs, kJobs);
    EXPECT_EQ(svc->History()->Jobs().size(), size_t(kJobs));
}

// What a print server hands over without waiting is queued whatever the room: a job, a job it
// ended before its host did (processed, carrying why), and a refusal (recorded, not processed).
TEST_F(ServiceTest, WhatThePrintServerHandsOverIsRecordedWithItsReason) {
    const std::string cut = "Connection closed at the connection limit: its job was still unfinished after 3 s";
    desk->holdDone();
    svc->HandleJob(Box, "127.0.0.1:1");
    ASSERT_EQ(desk->waitFor("job:done", 1, 60s).size(), 1u);  // the worker is held in its event
    for (size_t n = 0; n < JobQueueSize; ++n) ASSERT_TRUE(svc->OfferJob(numbered(int(n)), "127.0.0.1:2"));
    ASSERT_FALSE(svc->OfferCutJob(Box, "127.0.0.1:3", cut)) << "a full queue took an offer";
    svc->TakeOver(Box, "127.0.0.1:4", {}, 0);
    svc->TakeOver(Box, "127.0.0.1:5", cut, Box.size());
    svc->TakeOver({}, "127.0.0.1:6", HTTPRefused, 40);
    desk->releaseDone();
    auto done = desk->waitFor("job:done", JobQueueSize + 4, 300s);
    ASSERT_EQ(done.size(), JobQueueSize + 4);
    const json& taken = done[JobQueueSize + 1].payload;
    EXPECT_EQ(taken["source"], "127.0.0.1:4");
    EXPECT_EQ(taken["error"], "");
    EXPECT_EQ(taken["labels"], 1);
    const json& ended = done[JobQueueSize + 2].payload;
    EXPECT_EQ(ended["source"], "127.0.0.1:5");
    EXPECT_EQ(ended["error"], cut);
    EXPECT_EQ(ended["labels"], 1);
    const json& refused = done[JobQueueSize + 3].payload;
    EXPECT_EQ(refused["source"], "127.0.0.1:6");
    EXPECT_EQ(refused["error"], std::string(HTTPRefused));
    EXPECT_EQ(refused["bytes"], 40);
    EXPECT_EQ(refused["labels"], 0);
    EXPECT_EQ(svc->GetStats().failures, 2);
    ASSERT_TRUE(svc->OfferCutJob(Box, "127.0.0.1:7", cut));
    auto last = desk->waitFor("job:done", JobQueueSize + 5, 60s);
    ASSERT_EQ(last.size(), JobQueueSize + 5);
    EXPECT_EQ(last.back().payload["error"], cut);
}

// Once a quit has begun, the print server does not start again: a listener then would take jobs
// that nobody processes.
TEST_F(ServiceTest, StartingIsRefusedOnceTheQuitHasBegun) {
    ServiceLimits limits = testLimits();
    limits.quit = 4s;
    restart(limits);
    std::string addr = startOnFreePort();
    // A delivery that never ends keeps the quit busy.
    testing::FakeIPP silent(neverAnswers());
    Printer p = saveSink("Busy", silent.address(), "IPP");
    forwardTo(p.printerID, false);
    svc->HandleJob(Box, "host");
    ASSERT_EQ(silent.waitRequests(1, 60s).size(), 1u);
    desk->clear();
    ::testing::internal::CaptureStderr();
    auto quit = std::async(std::launch::async, [&] { svc->ServiceShutdown(); });
    ASSERT_EQ(desk->waitFor("server:status", 1, 60s).size(), 1u);  // the server has stopped
    const std::string refused = "The printer cannot start: the program is quitting.";
    auto st = svc->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), refused);
    Settings s = svc->GetSettings();
    const std::string other = testing::freeLocalAddress();
    s.port = portOf(other);
    (void)svc->UpdateSettings(s);
    EXPECT_FALSE(svc->GetStatus().running);
    EXPECT_FALSE(testing::Client(other).ok()) << "the server started on the new port";
    ASSERT_EQ(quit.wait_for(60s), std::future_status::ready);
    (void)::testing::internal::GetCapturedStderr();
    st = svc->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), refused);
    testing::Client late(addr);
    EXPECT_FALSE(late.ok()) << "something listens on the old port";
}

TEST(SaveTimeText, LocalTimeWithMilliseconds) {
    const char* old = std::getenv("TZ");
    std::string keep = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(SaveTimeText(1709647629123), "2024-03-05_14-07-09.123");
    EXPECT_EQ(SaveTimeText(1709647629005), "2024-03-05_14-07-09.005");
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    EXPECT_EQ(SaveTimeText(1709647629123), "2024-03-05_15-07-09.123");
    if (old) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST_F(ServiceTest, PrinterMemoryLastsBetweenJobsUntilSettingsChangeOrReset) {
    const std::string store = "^XA^DFR:KEPT.ZPL^FS^FO20,20^GB60,60,60^FS^XZ";
    const std::string recall = "^XA^XFR:KEPT.ZPL^FS^XZ";
    print(store);
    EXPECT_EQ(print(recall).labels, 1);
    update([](Settings& s) { s.rotation = 90; });
    EXPECT_EQ(print(recall).labels, 0);
    print(store);
    EXPECT_EQ(print(recall).labels, 1);
    ASSERT_TRUE(call("ResetPrinterMemory"));
    EXPECT_EQ(print(recall).labels, 0);
    // The editor's preview has a memory of its own.
    print(store);
    auto [p, err] = svc->PreviewZPL(recall);
    EXPECT_TRUE(err);
    EXPECT_TRUE(p.images.empty());
    EXPECT_EQ(print(recall).labels, 1);
}

TEST_F(ServiceTest, PortChangeWhileRunningRestartsTheServer) {
    std::string addr = startOnFreePort();
    desk->clear();
    Settings s = svc->GetSettings();
    // Same port: nothing restarts.
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_TRUE(desk->waitFor("server:status", 1, 0ms).empty());
    desk->clear();
    std::string next;
    Result<Settings> r = std::unexpected(zpl::base::Error("no free port"));
    for (int attempt = 0; attempt < 20 && !r; ++attempt) {
        // Another program may take the free port first; the failed move leaves the server
        // stopped, so it is started again before the next try.
        if (attempt > 0) {
            ASSERT_NE(startOnFreePort(), "");
        }
        s = svc->GetSettings();
        desk->clear();
        next = testing::freeLocalAddress();
        s.port = portOf(next);
        r = svc->UpdateSettings(s);
    }
    ASSERT_TRUE(r) << r.error().message();
    auto events = desk->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "settings:changed");
    EXPECT_EQ(events[0].payload["port"], s.port);
    EXPECT_EQ(events[1].name, "server:status");
    EXPECT_EQ(events[1].payload, json(ServerStatus{}));
    EXPECT_EQ(events[2].name, "server:status");
    EXPECT_EQ(events[2].payload, json(ServerStatus{true, next, ""}));
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{true, next, ""}));
    EXPECT_TRUE(testing::Client(next).ok());

    // Port 0 stands for the default. Stopped first, so that nothing binds 9100, which another
    // program on this machine may hold.
    EXPECT_EQ(svc->Stop(), ServerStatus{});
    s.port = 0;
    auto def = svc->UpdateSettings(s);
    ASSERT_TRUE(def) << def.error().message();
    EXPECT_EQ(def->port, 9100);
    EXPECT_FALSE(svc->GetStatus().running);
}

TEST_F(ServiceTest, StartAndStop) {
    testing::RawSink holder;
    Settings s = svc->GetSettings();
    s.port = holder.port();
    ASSERT_TRUE(svc->UpdateSettings(s));
    std::vector<ServerStatus> tray;
    svc->OnStatus([&](const ServerStatus& st) { tray.push_back(st); });
    desk->clear();
    const std::string inUse = "Port " + std::to_string(holder.port()) +
                              " is already in use. Close the other program using it or choose another port.";
    auto r = svc->Start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), inUse);
    ServerStatus failed{false, "", inUse};
    EXPECT_EQ(svc->GetStatus(), failed);
    auto ev = desk->waitFor("server:status", 1, 0ms);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, json(failed));
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0], failed);

    // The reason stays while it holds; a new port is tried at once, as a running server's restart
    // would be: one that is held too fails again with its own reason, a free one starts.
    s.closeToTray = true;
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_EQ(svc->GetStatus(), failed);
    EXPECT_EQ(desk->waitFor("server:status", 2, 0ms).size(), 1u);
    testing::RawSink other;
    s.port = other.port();
    auto held = svc->UpdateSettings(s);
    ASSERT_FALSE(held);
    const std::string otherInUse = "Port " + std::to_string(other.port()) +
                                   " is already in use. Close the other program using it or choose another port.";
    EXPECT_EQ(held.error().message(), otherInUse);
    EXPECT_EQ(svc->GetSettings().port, other.port()) << "the settings are kept all the same";
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{false, "", otherInUse}));
    std::string freeAddr = testing::freeLocalAddress();
    s.port = portOf(freeAddr);
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{true, freeAddr, ""}));
    EXPECT_TRUE(testing::Client(freeAddr).ok());
    ev = desk->waitFor("server:status", 3, 0ms);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].payload, json(ServerStatus{false, "", otherInUse}));
    EXPECT_EQ(ev[2].payload, json(ServerStatus{true, freeAddr, ""}));
    ASSERT_EQ(tray.size(), 3u);
    EXPECT_EQ(tray[2], (ServerStatus{true, freeAddr, ""}));
    EXPECT_EQ(svc->Stop(), ServerStatus{});

    std::string addr = startOnFreePort();
    desk->clear();
    auto again = svc->Start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, addr);
    EXPECT_TRUE(desk->events().empty());

    EXPECT_EQ(svc->Stop(), ServerStatus{});
    EXPECT_EQ(svc->Stop(), ServerStatus{});
    EXPECT_EQ(desk->waitFor("server:status", 2, 0ms).size(), 2u);
    EXPECT_FALSE(testing::Client(addr).ok());
    svc->OnStatus(nullptr);
}

TEST_F(ServiceTest, StartupStartsTheServerOnlyWhenAskedTo) {
    Settings s = svc->GetSettings();
    s.port = portOf(testing::freeLocalAddress());
    ASSERT_TRUE(svc->UpdateSettings(s));
    svc->ServiceStartup();
    EXPECT_FALSE(svc->GetStatus().running);
    s.autoStartServer = true;
    ASSERT_TRUE(svc->UpdateSettings(s));
    svc->ServiceStartup();
    EXPECT_TRUE(svc->GetStatus().running);
    svc->ServiceShutdown();
    EXPECT_FALSE(svc->GetStatus().running);
}

// A job that takes longer than the quit allows is cancelled at its end, named on standard error,
// and so is the editor's preview.
TEST_F(ServiceTest, QuittingCancelsAJobThatOutlastsItsLimitAndThePreviews) {
    ServiceLimits limits = testLimits();
    limits.quit = 1500ms;
    restart(limits);
    // Minutes of rendering: blank labels are drawn and thrown away one after another.
    const std::string slow = repeat("^XA^XZ", 4000000);
    svc->HandleJob(slow, "host");  // returns once queued
    // Behind it, or refused if the quit comes first: the result is the same.
    auto printed = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    auto previewed = std::async(std::launch::async, [&] { return svc->PreviewZPL(slow); });
    std::this_thread::sleep_for(300ms);  // the renders are under way (or not yet: the result is the same)
    auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "quitting during a render took " << took.count() << " ms (limit 1500 ms)\n";
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(said.find("quit with 1 received jobs not processed\n") != std::string::npos ||
                said.find("quit with 2 received jobs not processed\n") != std::string::npos)
        << said;
    ASSERT_EQ(printed.wait_for(10s), std::future_status::ready);
    auto p = printed.get();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "the program is quitting");
    ASSERT_EQ(previewed.wait_for(10s), std::future_status::ready);
    auto [preview, err] = previewed.get();
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().is(zpl::base::ErrKind::Canceled)) << err.error().message();
    EXPECT_TRUE(svc->History()->Jobs().empty());
    EXPECT_TRUE(desk->waitFor("job:done", 1, 0ms).empty());
}

TEST_F(ServiceTest, PreviewCapsAtTwentyImages) {
    auto [p, err] = svc->PreviewZPL(repeat("^XA^FO10,10^GB80,80,80^FS^PW200^XZ", 24) + "^XA^PW300^FO10,10^GB80,80,80^FS^XZ");
    EXPECT_TRUE(err);
    EXPECT_EQ(p.images.size(), 20u);
    ASSERT_FALSE(p.warnings.empty());
    EXPECT_EQ(p.warnings.back(), "Showing the first 20 of 25 labels.");
    EXPECT_EQ(p.images[0].substr(0, 22), "data:image/png;base64,");
    EXPECT_EQ(p.images[0].substr(22, 4), "iVBO");  // base64 of "\x89PNG"
    EXPECT_GT(p.width, 0);
    EXPECT_EQ(svc->History()->Labels().size(), 0u);
    EXPECT_EQ(svc->GetStats().jobs, 0);

    auto empty = call("PreviewZPL", json::array({""}));
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ((*empty)["images"], json::array());
    EXPECT_EQ((*empty)["warnings"], json::array());
}

TEST_F(ServiceTest, StatisticsCountJobsLabelsFailuresAndRenderTime) {
    Job a = print(repeat(Box, 3));
    Job b = print("^XA^XZ");
    forwardTo(0);
    Job c = print(Box);  // forward without a printer: a failure, nothing rendered
    Stats st = svc->GetStats();
    EXPECT_EQ(st.jobs, 3);
    EXPECT_EQ(st.labels, 3);
    EXPECT_EQ(st.failures, 1);
    EXPECT_EQ(c.renderMs, 0);
    int rendered = (a.renderMs > 0) + (b.renderMs > 0);
    ASSERT_GT(rendered, 0);
    EXPECT_DOUBLE_EQ(st.avgRenderMs, (a.renderMs + b.renderMs) / rendered);
    auto viaCall = call("Stats");
    ASSERT_TRUE(viaCall);
    EXPECT_EQ((*viaCall)["jobs"], 3);
}

TEST_F(ServiceTest, DeletingTheForwardTargetClearsTheSelection) {
    testing::RawSink sink;
    Printer p = saveSink("Sink", sink.address());
    forwardTo(p.printerID);
    ASSERT_TRUE(call("DeletePrinter", json::array({p.printerID})));
    EXPECT_EQ(svc->GetSettings().mode, "forward");
    EXPECT_EQ(svc->GetSettings().forwardPrinterID, 0);
    EXPECT_EQ(print(Box).error, "Forward mode is on but no printer is selected.");

    auto g = store->SaveRelayGroup(RelayGroup{0, "G", {1}});
    ASSERT_TRUE(g);
    update([](Settings& s) { s.relayGroupID = 1; });
    ASSERT_TRUE(call("DeleteRelayGroup", json::array({g->groupID})));
    EXPECT_EQ(svc->GetSettings().relayGroupID, 0);
}

TEST_F(ServiceTest, ATypedSaveFolderMustBeAWritableFolderOfTheUsers) {
    const std::string mine = dir + "/labels";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    update([](Settings& s) { s.saveLabels = true; });
    Settings s = svc->GetSettings();
    s.saveDir = mine;
    ASSERT_TRUE(svc->UpdateSettings(s));

    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    // Another user's folder: as root, one handed to nobody; otherwise the root folder.
    std::string foreign = "/";
    if (::geteuid() == 0) {
        foreign = dir + "/theirs";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string dir, why;
    };
    std::vector<Case> cases = {
        {"labels", "is not a full path (it must start with \"/\")"},
        {dir + "/missing", "does not exist"},
        {file, "is not a folder"},
        {foreign, "belongs to another user"},
        {mine + std::string("\0/elsewhere", 11), "holds a NUL byte"},
    };
    if (::geteuid() != 0) {  // root may write anywhere
        const std::string locked = dir + "/locked";
        ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
        cases.push_back({locked, "cannot be written"});
    }
    desk->clear();
    for (const auto& c : cases) {
        Settings t = svc->GetSettings();
        t.saveDir = c.dir;
        t.theme = "dark";
        auto r = svc->UpdateSettings(t);
        ASSERT_FALSE(r) << c.dir;
        EXPECT_EQ(r.error().message(), zpl::base::format("The settings were not saved: the save folder %q %s.", c.dir, c.why));
        EXPECT_EQ(svc->GetSettings().saveDir, mine) << c.dir;
        EXPECT_EQ(store->LoadSettings().saveDir, mine) << c.dir;
        EXPECT_EQ(svc->GetSettings().theme, "auto") << "nothing of a refused update is taken";
    }
    EXPECT_TRUE(desk->events().empty());
    // Clearing the folder is always possible; a folder from the dialog is the user's own choice.
    s = svc->GetSettings();
    s.saveDir = "";
    ASSERT_TRUE(svc->UpdateSettings(s));
    desk->folder = foreign;
    auto chosen = svc->ChooseSaveDirectory();
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(svc->GetSettings().saveDir, foreign);
}

TEST_F(ServiceTest, SettingsArgumentKeepsKeysTheFrontEndDoesNotSend) {
    update([](Settings& s) { s.printerPassword = "1234"; });
    auto r = call("UpdateSettings", json::array({json{{"historyLimit", 1}, {"theme", "dark"}}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["theme"], "dark");
    EXPECT_EQ(svc->GetSettings().printerPassword, "1234");
    EXPECT_EQ(store->LoadSettings().historyLimit, 1);
    print(repeat(Box, 3));
    EXPECT_EQ(svc->History()->Labels().size(), 1u);
    auto changed = desk->waitFor("settings:changed", 2, 0ms);
    EXPECT_EQ(changed.size(), 2u);
}

TEST_F(ServiceTest, DialogsGoThroughTheDesktop) {
    desk->folder = dir;
    auto chosen = call("ChooseSaveDirectory");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir);
    EXPECT_EQ(svc->GetSettings().saveDir, dir);
    EXPECT_FALSE(svc->GetSettings().saveLabels);
    ASSERT_TRUE(call("OpenSaveDirectory"));
    EXPECT_EQ(desk->opened, std::vector<std::string>{dir});

    print(Box, true);
    int64_t id = svc->History()->Labels()[0].id;
    struct Case {
        std::string chosen, written;
    };
    const Case cases[] = {
        {dir + "/plain", dir + "/plain.png"},
        {dir + "/dock.label", dir + "/dock.label"},
        {dir + "/a.b/plain", dir + "/a.b/plain.png"},
        {"", ""},
    };
    fs::create_directory(dir + "/a.b");
    for (const auto& c : cases) {
        desk->saveAs = c.chosen;
        auto r = call("SaveLabelAs", json::array({id}));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.written);
        if (!c.written.empty()) {
            EXPECT_EQ(readFile(c.written), *svc->History()->PNG(id));
        }
    }
    EXPECT_EQ(desk->proposed.back(), "label-" + std::to_string(id) + ".png");
}

TEST_F(ServiceTest, EveryMethodsErrorText) {
    std::string addr = startOnFreePort();
    Job kept = print(Box, true);
    Printer self = savePrinter("Me", "localhost", portOf(addr));
    testing::FakeIPP refusing([](const testing::FakeIPP::Request&) {
        testing::FakeIPP::Response r;
        r.http = 500;
        r.reason = "Internal Server Error";
        return r;
    });
    Printer ipp = saveSink("IPP", refusing.address(), "IPP");
    testing::FullListener full;
    struct Case {
        std::string method;
        json args;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"JobZPL", {999}, "this job is no longer in the history"},
        {"ResendJob", {999, self.printerID}, "this job is no longer in the history"},
        {"ResendJob", {kept.id, 999}, "printer 999: not found"},
        {"ResendJob", {kept.id, self.printerID}, "this is the emulator's own port; skipped so the job does not loop"},
        {"ResendJob", {kept.id, ipp.printerID},
         "IPP: HTTP 500 Internal Server Error (PNG fallback: IPP: HTTP 500 Internal Server Error)"},
        {"SaveLabelAs", {999}, "this label is no longer in the history"},
        {"OpenSaveDirectory", json::array(), "no save folder is set"},
        {"SaveRelayGroup", {json{{"name", "G"}, {"printerIDs", json::array()}}}, "pick at least one printer"},
        {"TestPrinter", {json{{"printerName", ""}, {"ipAddress", "127.0.0.1"}, {"printerPort", 9100}}},
         "printer name is required"},
        {"TestPrinter", {json{{"printerName", "X"}, {"ipAddress", "a@b"}, {"printerPort", 9100}}},
         "\"a@b\" is not a valid host"},
        {"SavePrinter", {json{{"printerName", "New"}, {"ipAddress", "10.0.0.9"}, {"printerPort", 9100}}},
         "unknown printer type \"\""},
        {"DeletePrinter", {999}, ""},
        {"Start", json::array(), ""},
        {"Nope", json::array(), "unknown method \"Nope\""},
        {"JobZPL", json::array(), "missing argument 1"},
        {"JobZPL", {"x"}, "argument 1: not an integer"},
        // Numbers beyond 64 bits are refused before any conversion.
        {"JobZPL", {1e300}, "argument 1: not an integer"},
        {"RemoveLabel", {-1e19}, "argument 1: not an integer"},
        {"JobZPL", {2.5}, "argument 1: not an integer"},
        {"SetAutoStart", {1}, "argument 1: not a boolean"},
        {"PrintZPL", {5}, "argument 1: not a text"},
    };
    for (const auto& c : cases) {
        auto r = call(c.method, c.args);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.method << " " << c.args << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.method << " " << c.args;
            EXPECT_EQ(r.error().message(), c.want) << c.method << " " << c.args;
        }
    }
    // Successful answers of the other methods.
    EXPECT_EQ(*call("Version"), "3.0.1");
    EXPECT_EQ(*call("JobZPL", {kept.id}), Box);
    EXPECT_EQ((*call("Status"))["running"], true);
    EXPECT_EQ(call("Labels")->size(), 1u);
    EXPECT_EQ(call("Jobs")->size(), 1u);
    EXPECT_EQ(*call("AutoStartEnabled"), false);
    ASSERT_TRUE(call("SetAutoStart", {true}));
    EXPECT_EQ(call("Printers")->size(), 2u);
    auto saved = call("SavePrinter", {json{{"printerName", "New"}, {"ipAddress", "10.0.0.9"}, {"printerPort", 9100}, {"printerType", "ZPL"}}});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_GT((*saved)["printerID"].get<int64_t>(), 0);
    auto group = call("SaveRelayGroup", {json{{"name", "G"}, {"printerIDs", {self.printerID}}}});
    ASSERT_TRUE(group);
    EXPECT_EQ(call("RelayGroups")->size(), 1u);
    auto ms = call("TestPrinter", {json{{"printerName", "X"}, {"ipAddress", "127.0.0.1"}, {"printerPort", portOf(addr)}, {"printerType", "ZPL"}}});
    ASSERT_TRUE(ms) << ms.error().message();
    EXPECT_GE(ms->get<int64_t>(), 0);
    auto printed = call("PrintZPL", {Box, true});
    ASSERT_TRUE(printed);
    EXPECT_EQ((*printed)["labels"], 1);
    ASSERT_TRUE(call("RemoveLabel", {(*printed)["id"]}));
    ASSERT_TRUE(call("ClearLabels"));
    EXPECT_EQ(call("Labels")->size(), 0u);
    EXPECT_EQ(desk->waitFor("labels:cleared", 1, 0ms).size(), 1u);
    EXPECT_TRUE(desk->waitFor("labels:cleared", 1, 0ms)[0].payload.is_null());
    // A resend reaches a real printer and is not recorded.
    testing::RawSink sink;
    Printer raw = saveSink("Raw", sink.address());
    Job again = print(Box, true);
    auto d = call("ResendJob", {again.id, raw.printerID});
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ((*d)["ok"], true);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});
    EXPECT_EQ(svc->GetStats().jobs, 3);
}

TEST_F(ServiceTest, JobZPLIsValidText) {
    Job j = print(std::string("^XA^FDab\xff\xfe^FS^XZ"), true);
    auto r = call("JobZPL", {j.id});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "^XA^FDab\xEF\xBF\xBD\xEF\xBF\xBD^FS^XZ");
    EXPECT_NO_THROW((void)r->dump());
}

TEST_F(ServiceTest, ASettingsSaveThatFailsChangesNothing) {
    Settings before = update([](Settings& s) { s.labelWidth = 3; });
    // Another program holds the database's write lock past the busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/Ostrelle.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Settings changed = before;
    changed.labelWidth = 5;
    changed.saveLabels = true;
    auto r = svc->UpdateSettings(changed);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The settings were not saved: database is locked.");
    EXPECT_EQ(svc->GetSettings(), before) << "the values in force changed without being stored";
    EXPECT_EQ(store->LoadSettings(), before);
    EXPECT_TRUE(desk->waitFor("settings:changed", 2, 0ms).size() < 2) << "a change was announced";
}

// A quit waits for deliveries under way only as long as its limit allows: then they are
// cancelled, each named on standard error, and their callers get their jobs.
TEST_F(ServiceTest, QuittingDuringABusyJobIsBoundedAndOrderly) {
    ServiceLimits limits = testLimits();
    limits.quit = 2s;
    restart(limits);
    std::string addr = startOnFreePort();
    // The delivery hangs: the printer takes the request and never answers.
    testing::FakeIPP silent(neverAnswers());
    Printer p = saveSink("Busy", silent.address(), "IPP");
    forwardTo(p.printerID, true);
    auto busy = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    ASSERT_EQ(silent.waitRequests(1, 60s).size(), 1u);
    // The worker is free again: a second editor job is recorded and shown, and its delivery
    // waits behind the first in the printer's queue. Jobs from the print port go on arriving.
    auto waiting = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    ASSERT_EQ(desk->waitFor("job:done", 2, 60s).size(), 2u);
    testing::Client c(addr);
    c.send(repeat(Box, 3));
    auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    for (int id : {1, 2}) {
        EXPECT_NE(said.find("delivery of job " + std::to_string(id) + " to Busy cancelled: the program is quitting\n"),
                  std::string::npos)
            << said;
    }
    for (auto* f : {&busy, &waiting}) {
        ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
        auto j = f->get();
        ASSERT_TRUE(j) << j.error().message();
        ASSERT_EQ(j->deliveries.size(), 1u);
        EXPECT_FALSE(j->deliveries[0].ok);
        EXPECT_EQ(j->deliveries[0].error, "cancelled: the program is quitting");
        EXPECT_EQ(j->deliveries[0].printerName, "Busy");
    }
    EXPECT_EQ(silent.requests().size(), 1u) << "a delivery started after the program quit";
    EXPECT_FALSE(svc->PrintZPL(Box, false));
    svc->HandleJob(Box, "late");  // returns at once
}

// The print server's entry that does not wait takes a job only while the queue has room, so that
// what the queue cannot take waits with the server instead of holding a connection.
TEST_F(ServiceTest, OfferJobTakesAJobOnlyWhileTheQueueHasRoom) {
    desk->holdDone();
    svc->HandleJob(numbered(0), "host");
    ASSERT_EQ(desk->waitFor("job:done", 1, 60s).size(), 1u);  // the worker is held in its event
    for (size_t n = 1; n <= JobQueueSize; ++n) ASSERT_TRUE(svc->OfferJob(numbered(int(n)), "host")) << n;
    EXPECT_FALSE(svc->OfferJob(numbered(9999), "host")) << "a full queue took a job";
    desk->releaseDone();
    auto done = desk->waitFor("job:done", JobQueueSize + 1, 300s);
    ASSERT_EQ(done.size(), JobQueueSize + 1);
    EXPECT_EQ(svc->GetStats().jobs, int64_t(JobQueueSize + 1));
    EXPECT_TRUE(svc->OfferJob(numbered(1), "host")) << "a queue with room refused a job";
    EXPECT_EQ(desk->waitFor("job:done", JobQueueSize + 2, 60s).size(), JobQueueSize + 2);
    svc->ServiceShutdown();
    EXPECT_TRUE(svc->OfferJob(numbered(2), "late")) << "once shut down a job is dropped, not left waiting";
}

TEST(ServiceLimits, ProductionValues) {
    ServiceLimits l;
    EXPECT_EQ(l.delivery, 60s);
    EXPECT_EQ(l.printerTest, 5s);
    EXPECT_EQ(l.forward.connect, 5s);
    EXPECT_EQ(l.forward.rawWrite, 30s);
}

// A relay group of a live raw printer and an IPP printer that takes requests and never answers:
// the live printer gets every job at once, in order, and is shown at once, while each job's
// deliveries fill in as they end.
TEST_F(ServiceTest, APrinterThatNeverAnswersDelaysOnlyItsOwnDeliveries) {
    ServiceLimits limits = testLimits();
    limits.delivery = 4s;
    restart(limits);
    testing::RawSink live;
    testing::FakeIPP dead(neverAnswers());
    Printer a = saveSink("Live", live.address());
    Printer b = saveSink("Dead", dead.address(), "IPP");
    auto g = store->SaveRelayGroup(RelayGroup{0, "Both", {a.printerID, b.printerID}});
    ASSERT_TRUE(g);
    update([](Settings& s) { s.mode = "relay"; s.previewWhileForwarding = true; });
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));

    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= 3; ++n) svc->HandleJob(numbered(n), "127.0.0.1:4000");
    auto got = live.inArrivalOrder(3, 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, (std::vector<std::string>{numbered(1), numbered(2), numbered(3)}));
    EXPECT_LT(took, limits.delivery) << "the live printer waited for the dead one";
    EXPECT_EQ(desk->waitFor("labels:added", 3, 0ms).size(), 3u) << "the preview waited for the deliveries";
    auto done = desk->waitFor("job:done", 3, 0ms);
    ASSERT_EQ(done.size(), 3u);
    for (const auto& e : done) EXPECT_EQ(e.payload["deliveries"], json::array()) << "announced before any delivery";

    // Each job's record fills in twice: the live delivery, then the dead one at its deadline.
    auto updates = desk->waitFor("job:updated", 6, 60s);
    ASSERT_EQ(updates.size(), 6u);
    std::map<int64_t, std::vector<json>> byJob;
    for (const auto& e : updates) byJob[e.payload["id"].get<int64_t>()].push_back(e.payload);
    ASSERT_EQ(byJob.size(), 3u);
    auto kept = svc->History()->Jobs();
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& [id, seen] : byJob) {
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0]["deliveries"].size(), 1u) << "job " << id;
        EXPECT_EQ(seen[0]["deliveries"][0]["printerName"], "Live");
        const json& last = seen[1]["deliveries"];
        ASSERT_EQ(last.size(), 2u) << "job " << id;
        EXPECT_EQ(last[0]["printerName"], "Live");  // in the group's order
        EXPECT_TRUE(last[0]["ok"].get<bool>());
        EXPECT_EQ(last[1]["printerName"], "Dead");
        EXPECT_FALSE(last[1]["ok"].get<bool>());
        EXPECT_NE(last[1]["error"], "");
        // Bounded by its own limit.
        EXPECT_LT(last[1]["millis"].get<int64_t>(), 4000 + 2000) << "job " << id;
        auto it = std::find_if(kept.begin(), kept.end(), [&](const Job& j) { return j.id == id; });
        ASSERT_NE(it, kept.end());
        EXPECT_EQ(json(*it), seen[1]) << "the history keeps the last record";
    }
    EXPECT_EQ(svc->GetStats().jobs, 3);
    EXPECT_EQ(svc->GetStats().failures, 3);
}

// A printer that takes nothing holds up only its own deliveries, and each of them for no more
// than its own limit and the one before it: what waits behind a delivery it did not take ends at
// once with that reason, and while it refuses, what does not fit in its queue ends at once too.
TEST_F(ServiceTest, DeliveriesToADeadPrinterEndWithItsReasonWithinTwoLimits) {
    ServiceLimits limits = testLimits();
    limits.delivery = 3s;
    limits.waitingDeliveries = 2;
    restart(limits);
    testing::FakeIPP dead(neverAnswers());
    Printer p = saveSink("Dead", dead.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 6; ++n) {
        svc->HandleJob(numbered(n), "host");
        if (n == 1) {
            ASSERT_EQ(dead.waitRequests(1, 60s).size(), 1u);  // the first holds the printer
        }
    }
    auto done = desk->waitFor("job:done", 6, 60s);
    ASSERT_EQ(done.size(), 6u);
    auto updates = desk->waitFor("job:updated", 6, 60s);
    ASSERT_EQ(updates.size(), 6u);
    std::map<int64_t, json> last;
    for (const auto& e : updates) last[e.payload["id"].get<int64_t>()] = e.payload["deliveries"];
    ASSERT_EQ(last.size(), 6u);
    const std::string first = last[1][0]["error"];
    EXPECT_NE(first, "");
    const std::string behind = "not sent: Dead did not take an earlier job: " + first;
    for (const auto& [id, d] : last) {
        ASSERT_EQ(d.size(), 1u) << "job " << id;
        EXPECT_FALSE(d[0]["ok"].get<bool>()) << "job " << id;
        EXPECT_LT(d[0]["millis"].get<int64_t>(), 3000 + 2000) << "job " << id;
    }
    // 2 and 3 waited behind the first; 4 tried the printer afresh, and 5 waited behind it, while
    // 6 did not fit in the queue of a printer that was refusing.
    EXPECT_EQ(last[2][0]["error"], behind);
    EXPECT_EQ(last[3][0]["error"], behind);
    EXPECT_NE(last[4][0]["error"], behind);
    EXPECT_EQ(last[5][0]["error"], "not sent: Dead did not take an earlier job: " + std::string(last[4][0]["error"]));
    EXPECT_EQ(last[6][0]["error"], last[5][0]["error"]);
    EXPECT_EQ(dead.requests().size(), 2u) << "two tries, each of its PDF, with no time left for a PNG";
    EXPECT_EQ(svc->GetStats().failures, 6);
}

// A burst larger than a printer's queue waits for the printer instead of failing: every job
// reaches it, in order.
TEST_F(ServiceTest, ABurstBeyondAPrintersQueueWaitsForThePrinter) {
    ServiceLimits limits = testLimits();
    limits.waitingDeliveries = 3;
    restart(limits);
    testing::RawSink live;
    Printer p = saveSink("Live", live.address());
    forwardTo(p.printerID, false);
    std::vector<std::string> sent;
    for (int n = 1; n <= 40; ++n) {
        sent.push_back(numbered(n));
        svc->HandleJob(sent.back(), "host");
    }
    EXPECT_EQ(live.inArrivalOrder(40, 60s), sent);
    auto updates = desk->waitFor("job:updated", 40, 60s);
    ASSERT_EQ(updates.size(), 40u);
    for (const auto& e : updates) EXPECT_TRUE(e.payload["deliveries"][0]["ok"].get<bool>()) << e.payload.dump();
    EXPECT_EQ(svc->GetStats().failures, 0);
}

// A delivery's limit counts from its own start: jobs that wait behind a slow printer longer than
// one limit still reach it.
TEST_F(ServiceTest, EachDeliveryHasItsLimitFromItsOwnStart) {
    ServiceLimits limits = testLimits();
    limits.delivery = 1500ms;
    restart(limits);
    testing::FakeIPP slow([](const testing::FakeIPP::Request&) {
        std::this_thread::sleep_for(400ms);
        return testing::FakeIPP::Response{};
    });
    Printer p = saveSink("Slow", slow.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 8; ++n) svc->HandleJob(numbered(n), "host");
    auto updates = desk->waitFor("job:updated", 8, 60s);
    ASSERT_EQ(updates.size(), 8u);
    for (const auto& e : updates) {
        const json& d = e.payload["deliveries"][0];
        EXPECT_TRUE(d["ok"].get<bool>()) << d.dump();
        EXPECT_LT(d["millis"].get<int64_t>(), 1500) << "the wait counted in its time";
    }
    EXPECT_EQ(slow.requests().size(), 8u);
}

// A delivery takes the printer as it stands when it starts: one deleted meanwhile gets nothing,
// one edited meanwhile gets it at its new address. While a job's deliveries are under way, its
// record names them.
TEST_F(ServiceTest, ADeliveryUsesThePrinterAsItStandsWhenItStarts) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    auto gated = [&](const testing::FakeIPP::Request&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 60s, [&] { return open; });
        return testing::FakeIPP::Response{};
    };
    auto release = [&] {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    };
    struct Opened {
        std::function<void()> f;
        ~Opened() { f(); }
    } opened{release};  // before the printers go, so that none waits on the gate
    testing::FakeIPP first(gated), moved;
    testing::FakeIPP gone(gated);

    // Edited while its jobs wait: the first, under way, ends at the old address; the rest go to
    // the new one.
    Printer p = saveSink("Held", first.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 3; ++n) svc->HandleJob(numbered(n), "host");
    ASSERT_EQ(first.waitRequests(1, 60s).size(), 1u);
    auto done = desk->waitFor("job:done", 3, 60s);
    ASSERT_EQ(done.size(), 3u);
    for (const auto& e : done) EXPECT_EQ(e.payload["sending"], json::array({"Held"}));
    p.printerPort = portOf(moved.address());
    ASSERT_TRUE(store->SavePrinter(p).second);
    release();
    ASSERT_EQ(moved.waitRequests(2, 60s).size(), 2u);
    auto updates = desk->waitFor("job:updated", 3, 60s);
    ASSERT_EQ(updates.size(), 3u);
    for (const auto& e : updates) {
        EXPECT_EQ(e.payload["sending"], json::array());
        EXPECT_TRUE(e.payload["deliveries"][0]["ok"].get<bool>()) << e.payload.dump();
    }
    EXPECT_EQ(first.requests().size(), 1u);

    // Deleted while its jobs wait: the one under way ends there, the rest are not sent.
    {
        std::lock_guard lock(mu);
        open = false;
    }
    desk->clear();
    Printer q = saveSink("Gone", gone.address(), "IPP");
    forwardTo(q.printerID, false);
    for (int n = 4; n <= 6; ++n) svc->HandleJob(numbered(n), "host");
    ASSERT_EQ(gone.waitRequests(1, 60s).size(), 1u);
    ASSERT_EQ(desk->waitFor("job:done", 3, 60s).size(), 3u);
    ASSERT_TRUE(svc->DeletePrinter(q.printerID));
    release();
    updates = desk->waitFor("job:updated", 3, 60s);
    ASSERT_EQ(updates.size(), 3u);
    std::map<int64_t, json> last;
    for (const auto& e : updates) last[e.payload["id"].get<int64_t>()] = e.payload["deliveries"][0];
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(last.begin()->second["ok"].get<bool>());
    for (auto it = std::next(last.begin()); it != last.end(); ++it) {
        EXPECT_EQ(it->second["error"], "cancelled: the printer was deleted");
        EXPECT_EQ(it->second["printerName"], "Gone");
    }
    EXPECT_EQ(gone.requests().size(), 1u);
}

// A job whose render fails carries the render error and counts as failed; an IPP target is
// refused its labels while a raw one still gets the bytes.
TEST_F(ServiceTest, AJobWhoseRenderFails) {
    testing::RawSink sink;
    testing::FakeIPP ipp;
    Printer raw = saveSink("Raw", sink.address());
    Printer printer = saveSink("IPP", ipp.address(), "IPP");
    auto g = store->SaveRelayGroup(RelayGroup{0, "Both", {raw.printerID, printer.printerID}});
    ASSERT_TRUE(g);
    // Labels of 30 by 60 inches at 24 dots per mm are larger than any label may be.
    update([](Settings& s) {
        s.mode = "relay";
        s.previewWhileForwarding = true;
        s.labelWidth = 30;
        s.labelHeight = 60;
        s.dpmm = 24;
    });
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string job = Box;
    Job j = print(job);
    ASSERT_TRUE(j.error.starts_with("Render failed: engine: ")) << j.error;
    const std::string cause = j.error.substr(std::string("Render failed: ").size());
    EXPECT_EQ(j.labels, 0);
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());
    ASSERT_EQ(j.deliveries.size(), 2u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    EXPECT_FALSE(j.deliveries[1].ok);
    EXPECT_EQ(j.deliveries[1].error, "could not render the label: " + cause);
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{job});
    EXPECT_TRUE(ipp.requests().empty());
    EXPECT_EQ(svc->GetStats().failures, 1);
    EXPECT_EQ(svc->History()->Jobs()[0].error, j.error);

    // Shown only: the same error, and a failure of its own.
    update([](Settings& s) { s.mode = "preview"; });
    Job shown = print(job);
    EXPECT_EQ(shown.error, j.error);
    EXPECT_TRUE(shown.deliveries.empty());
    EXPECT_EQ(svc->GetStats().failures, 2);
    auto done = desk->waitFor("job:done", 2, 0ms);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].payload["error"], j.error);
}

}  // namespace
}  // namespace ostrelle

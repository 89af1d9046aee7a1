// The service under test: a store in a folder of its own, a desktop that records the events and
// answers the dialogs, and the helpers that the service's tests share.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/service.h"
#include "app/testing/fake_ipp.h"
#include "app/testing/families.h"
#include "app/testing/peers.h"

namespace ostrelle::servicetest {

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

inline int64_t portOf(const std::string& address) { return std::stoll(address.substr(address.rfind(':') + 1)); }

// The service's limits for the tests: production ones but for a shorter connect, so that a
// printer that never accepts costs 1.5 s instead of 5 (the production limits are checked apart).
inline ServiceLimits testLimits() {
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
    // startOnEveryInterface moves the print server to every interface, on a port that was free
    // on all of them a moment before, and returns its address; should another program take the
    // port in between, the next free one is tried.
    std::string startOnEveryInterface() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Settings s = svc->GetSettings();
            s.listenAll = true;
            s.port = testing::freePortEverywhere();
            if (s.port == 0) continue;
            auto set = svc->UpdateSettings(s);
            if (!set) continue;
            auto st = svc->Start();
            if (st) return st->address;
        }
        ADD_FAILURE() << "no free port on every interface for the print server";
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
    // hand puts a job into the intake as the print port does: waiting for room; false once the
    // intake is closed. With an error and no data it is a refused connection of `sent` bytes.
    bool hand(const std::string& data, const std::string& source, const std::string& error = "", int64_t sent = 0) {
        jobs::Arrival a;
        a.data = std::make_shared<const std::string>(data);
        a.source = source;
        a.error = error;
        a.sent = sent;
        return svc->Intake()->Push(a);
    }

    std::string dir;
    std::shared_ptr<Store> store;
    std::shared_ptr<EmulatorService> svc;
    std::shared_ptr<TestDesktop> desk;
};

inline const std::string Box = "^XA^FO10,10^GB80,80,80^FS^XZ";

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One label that shows its number, so that a printer's input shows which job it got.
inline std::string numbered(int n) {
    return "^XA^FO10,10^GB80,80,80^FS^FO10,120^A0N,30,30^FDjob " + std::to_string(n) + "^FS^XZ";
}

// A printer that takes each request and never answers.
inline testing::FakeIPP::Responder neverAnswers() {
    return [](const testing::FakeIPP::Request&) {
        testing::FakeIPP::Response r;
        r.silent = true;
        return r;
    };
}

inline std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace ostrelle::servicetest

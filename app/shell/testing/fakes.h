// Test doubles for the shell: a service that records its calls and a temporary folder.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/shell.h"

namespace ostrelle::shell::testing {

// RecordingService answers every call with {"method": name, "args": args}; "Fail" answers an
// error; "Throw" throws; "Block" waits for Release.
class RecordingService : public Service {
public:
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<Desktop> d) override { desktop = std::move(d); }
    void OnStatus(std::function<void(const ServerStatus&)>) override {}
    void ServiceStartup() override {}
    std::chrono::steady_clock::time_point ServiceShutdown() override {
        return std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }

    std::vector<std::string> calls() {
        std::lock_guard lk(mu);
        return calls_;
    }
    std::shared_ptr<Desktop> desktop;
    // Release lets every blocked call, and every later one, answer.
    void Release() {
        std::lock_guard lk(mu);
        released_ = true;
        cv_.notify_all();
    }
    // blocked is the number of calls waiting in "Block".
    int blocked() {
        std::lock_guard lk(mu);
        return blocked_;
    }

private:
    std::mutex mu;
    std::condition_variable cv_;
    bool released_ = false;
    int blocked_ = 0;
    std::vector<std::string> calls_;
};

// TempDir is a fresh private folder, removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// The 28 methods of the front end.
extern const std::vector<std::string> kMethods;

}  // namespace ostrelle::shell::testing

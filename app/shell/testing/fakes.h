// Test doubles for the shell: a service that records its calls and a temporary folder.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/shell.h"

namespace ostrelle::shell::testing {

// RecordingService answers every call with {"method": name, "args": args}; "Fail" answers an
// error; "Throw" throws.
class RecordingService : public Service {
public:
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<Desktop> d) override { desktop = std::move(d); }
    void OnStatus(std::function<void(const ServerStatus&)>) override {}
    void ServiceStartup() override {}
    void ServiceShutdown() override {}

    std::vector<std::string> calls() {
        std::lock_guard lk(mu);
        return calls_;
    }
    std::shared_ptr<Desktop> desktop;

private:
    std::mutex mu;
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

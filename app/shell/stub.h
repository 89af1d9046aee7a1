// A stand-in service for running the shell before the application service exists: it answers the
// read-only methods from the stored settings and refuses the rest.
#pragma once
#include <mutex>

#include "app/shell/shell.h"

namespace ostrelle::shell {

class StubService : public Service {
public:
    explicit StubService(Settings settings) : settings_(std::move(settings)) {}
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<Desktop> desktop) override;
    void OnStatus(std::function<void(const ServerStatus&)> fn) override;
    void ServiceStartup() override {}
    void ServiceShutdown() override {}

private:
    std::mutex mu_;
    Settings settings_;
    std::shared_ptr<Desktop> desktop_;
};

}  // namespace ostrelle::shell

/*
 * Answers front-end calls by comparing the method name: default values, the settings given at
 * construction, or empty arrays for the lists. The start-at-login methods go on to the desktop
 * that Bind stored. One mutex guards that pointer and stays held while the desktop is called.
 */
#include "app/shell/stub.h"

#include "app/server.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;

Result<nlohmann::json> StubService::Call(std::string_view method, const nlohmann::json& args) {
    std::lock_guard lk(mu_);
    if (method == "Version") return nlohmann::json(std::string(ProgramVersion));
    if (method == "Settings") return nlohmann::json(settings_);
    if (method == "Status") return nlohmann::json(ServerStatus{});
    if (method == "Stats") return nlohmann::json(Stats{});
    if (method == "Labels" || method == "Jobs" || method == "Printers" || method == "RelayGroups")
        return nlohmann::json::array();
    if (method == "AutoStartEnabled") {
        // Before Bind, or when the desktop reports an error, the answer is false and not an error.
        auto on = desktop_ ? desktop_->AutoStartEnabled() : Result<bool>(false);
        return nlohmann::json(on && *on);
    }
    // Without a desktop, or with arguments other than one boolean, such as ["yes"], the call falls
    // through to the refusal below.
    if (method == "SetAutoStart" && desktop_ && args.is_array() && args.size() == 1 && args[0].is_boolean()) {
        if (auto st = desktop_->SetAutoStart(std::string(AppName), args[0].get<bool>()); !st) return fail(st.error());
        return nlohmann::json(nullptr);
    }
    return fail(zpl::base::format("%s is not available in this build", method));
}

void StubService::Bind(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lk(mu_);
    desktop_ = std::move(desktop);
}

void StubService::OnStatus(std::function<void(const ServerStatus&)>) {}

}  // namespace ostrelle::shell

/*
 * Backs shell tests with a service scripted by method name and a folder that removes itself. Call
 * logs the name first and then fails, throws, waits or echoes its input, so a test can see the
 * call even when it never gets a normal answer.
 */
#include "app/shell/testing/fakes.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace ostrelle::shell::testing {

Result<nlohmann::json> RecordingService::Call(std::string_view method, const nlohmann::json& args) {
    {
        // The lock ends with this scope, because "Block" takes mu again below and a std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard lk(mu);
        calls_.emplace_back(method);
    }
    if (method == "Fail") return zpl::base::fail("printer name is required");
    if (method == "Throw") throw std::runtime_error("boom");
    if (method == "Block") {
        std::unique_lock lk(mu);
        ++blocked_;
        // Waiting gives up mu, so blocked(), calls() and Release() can still run from other
        // threads.
        cv_.wait(lk, [&] { return released_; });
        --blocked_;
    }
    return nlohmann::json{{"method", std::string(method)}, {"args", args}};
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrelle-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so tmpl then holds the real path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

const std::vector<std::string> kMethods = {
    "Version",       "Settings",           "UpdateSettings", "ChooseSaveDirectory", "OpenSaveDirectory",
    "AutoStartEnabled", "SetAutoStart",    "Status",         "Start",               "Stop",
    "Stats",         "Labels",             "Jobs",           "RemoveLabel",         "ClearLabels",
    "JobZPL",        "SaveLabelAs",        "ResendJob",      "PrintZPL",            "PreviewZPL",
    "ResetPrinterMemory", "Printers",      "SavePrinter",    "DeletePrinter",       "TestPrinter",
    "RelayGroups",   "SaveRelayGroup",     "DeleteRelayGroup",
};

}  // namespace ostrelle::shell::testing

// A desktop for benchmarks that drive the service: events go to the benchmark, every dialog is
// cancelled and nothing starts at login.
#pragma once
#include <string>

#include "app/shell/shell.h"

namespace ostbench {

class EventDesktop : public ostrelle::shell::Desktop {
public:
    ostrelle::Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return ""; }
    ostrelle::Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&) override {
        return "";
    }
    ostrelle::Status OpenFolder(const std::string&) override { return {}; }
    ostrelle::Result<bool> AutoStartEnabled() override { return false; }
    ostrelle::Status SetAutoStart(const std::string&, bool) override { return {}; }
};

}  // namespace ostbench

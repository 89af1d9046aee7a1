// A fresh user account to run the program in as a user would, and its print port.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/models.h"
#include "app/shell/testing/fakes.h"
#include "app/shell/testing/process.h"

namespace ostrelle::shell::testing {

// Env is a fresh user account: its own home, configuration and runtime folders.
struct Env {
    Env();
    std::string config() const { return vars.at("XDG_CONFIG_HOME"); }

    // settings stores the account's settings: the defaults with closeToTray and, when given,
    // the print server started at launch on autoStartPort and a square label of labelInches.
    Status settings(bool closeToTray, int64_t autoStartPort = 0, double labelInches = 0);

    // onDisplay points the account's programs at the X server `display`.
    void onDisplay(const std::string& display);

    Child start(const std::string& name) { return start(name, vars); }
    Child start(const std::string& name, const std::map<std::string, std::string>& env) {
        return Spawn(ProgramPath(), env, tmp.path, name);
    }
    // startBrowserMode starts the program without a display: it serves its page to a browser.
    Child startBrowserMode(const std::string& name) {
        auto env = vars;
        env.erase("DISPLAY");
        return start(name, env);
    }

    TempDir tmp;
    std::map<std::string, std::string> vars;
};

// freePort is a port that no address held a moment ago, kept a while from other programs' connections.
int freePort();

// sendJob prints `job` to the print port on one connection of its own.
bool sendJob(int port, std::string_view job);

}  // namespace ostrelle::shell::testing

/*
 * Turns a ServerStatus into the tray's menu. build lays out the same six rows each time; only the
 * status line, the toggle's label and the tooltip vary. ToggleMethod reads the same running flag
 * as TrayFor, so label and method agree for the same status.
 */
#include "app/shell/tray.h"

namespace ostrelle::shell {

namespace {

// Rows keep their positions, which lets callers index them: 3 is the toggle.
TrayModel build(const std::string& statusLine, const std::string& toggle, const std::string& tooltip) {
    return TrayModel{{
                         {false, "Show Ostrelle", true, TrayAction::Show},
                         {true, "", false, TrayAction::None},
                         {false, statusLine, false, TrayAction::None},
                         {false, toggle, true, TrayAction::Toggle},
                         {true, "", false, TrayAction::None},
                         {false, "Quit", true, TrayAction::Quit},
                     },
                     tooltip};
}

}  // namespace

TrayModel InitialTray() { return build("Printer stopped", "Start printer", "Ostrelle"); }

TrayModel TrayFor(const ServerStatus& status) {
    if (status.running)
        return build("Listening on " + status.address, "Stop printer", "Ostrelle \u2014 " + status.address);
    return build("Printer stopped", "Start printer", "Ostrelle \u2014 stopped");
}

std::string_view ToggleMethod(const ServerStatus& status) { return status.running ? "Stop" : "Start"; }

}  // namespace ostrelle::shell

// Start at login through the XDG autostart folder: one desktop entry per program name.
#pragma once
#include <string>
#include <string_view>

#include "app/models.h"

namespace ostrelle::shell {

// AutostartPath is `configHome`/autostart/`name`.desktop.
std::string AutostartPath(const std::string& configHome, std::string_view name);

// DesktopExec is the Exec= value that runs `program` with no arguments: the path quoted and escaped
// so that no character of it is taken as a field code, a quote or an escape; through env when the
// path holds a %, which GLib's launcher cannot start a program from.
Result<std::string> DesktopExec(std::string_view program);

// AutostartEntry is the whole desktop entry that starts `program` at login.
Result<std::string> AutostartEntry(std::string_view name, std::string_view program);

// SetAutostart writes the entry atomically (on) or deletes it (off; a missing file is fine).
Status SetAutostart(const std::string& configHome, std::string_view name, std::string_view program, bool on);

// AutostartEnabled reads the entry: present, readable and not hidden.
Result<bool> AutostartEnabled(const std::string& configHome, std::string_view name);

}  // namespace ostrelle::shell

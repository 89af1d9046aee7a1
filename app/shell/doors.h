// The two doors' event loops, chosen by Run.
#pragma once
#include <string>

#include "app/shell/instance.h"
#include "app/shell/shell.h"

namespace ostrelle::shell {

// RunWindow runs the GTK window with the web view and the tray; GTK is initialised.
Status RunWindow(const Options& opts, Instance& instance, const std::string& runtimeDir);

// RunBrowser serves the front end to a browser until SIGINT or SIGTERM.
Status RunBrowser(const Options& opts, Instance& instance, const std::string& runtimeDir);

}  // namespace ostrelle::shell

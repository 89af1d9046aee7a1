// The desktop layer: runs the bound service behind one of two doors (a GTK window with a web view
// when a display opens, else a local web server for a browser), with the tray, the single-instance
// lock, start at login and the file dialogs. Neither the service nor main knows which door is open.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/http.h"
#include "app/models.h"

namespace ostrelle::shell {

// What the service is given of the desktop. Every operation may be called from any task; the
// dialogs block their caller until the user has answered.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Emit sends one event ("labels:added", ...) to the front end; it never waits for the front end.
    virtual void Emit(std::string_view name, const nlohmann::json& payload) = 0;
    // ChooseFolder shows a folder dialog (creating folders allowed, opened in startDir when it is
    // not empty). A cancelled dialog answers "".
    virtual Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) = 0;
    // SaveFile shows a save dialog proposing `name` (creating folders allowed). Cancelled: "".
    virtual Result<std::string> SaveFile(const std::string& title, const std::string& name,
                                         const std::string& startDir) = 0;
    // OpenFolder opens an existing directory in the file manager.
    virtual Status OpenFolder(const std::string& path) = 0;
    // Start at login of this program under `name`, with no arguments.
    virtual Result<bool> AutoStartEnabled() = 0;
    virtual Status SetAutoStart(const std::string& name, bool on) = 0;
};

// What the shell drives: the one bound service.
class Service {
public:
    virtual ~Service() = default;
    // Call runs the front-end method `method` with its positional arguments (a JSON array) and
    // returns its result (null for none) or its error, whose text the front end shows. Called on
    // the shell's tasks, possibly several at once; may block (PrintZPL waits for its job).
    virtual Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) = 0;
    // Bind hands the service the desktop before ServiceStartup; events before it go nowhere. The
    // desktop stays valid until ServiceShutdown has returned.
    virtual void Bind(std::shared_ptr<Desktop> desktop) = 0;
    // OnStatus is called after every published server status, from whichever task published it.
    virtual void OnStatus(std::function<void(const ServerStatus&)> fn) = 0;
    virtual void ServiceStartup() = 0;
    // ServiceShutdown returns the moment by which the quit is to end: a front-end call still
    // running then is not waited for.
    virtual std::chrono::steady_clock::time_point ServiceShutdown() = 0;
};

// The program's description and main window.
inline constexpr std::string_view AppName = "Ostrelle";
inline constexpr std::string_view AppDescription = "Emulates a ZPL label printer: preview, forward and relay labels";
inline constexpr std::string_view InstanceID = "com.tessaform.ostrelle";
inline constexpr int WindowWidth = 1240, WindowHeight = 800;
inline constexpr int WindowMinWidth = 900, WindowMinHeight = 600;

struct Options {
    Service* service = nullptr;
    // Serves every request of the front end: the label route in front of the embedded files.
    http::Handler router;
};

// Run takes the single-instance lock (a second launch raises the first and returns success),
// opens the window when a display can be opened or else the browser door, builds the tray and
// runs the event loop until the program quits. ServiceStartup runs as it starts, ServiceShutdown
// as it ends.
Status Run(const Options& opts);

// ConfigDir is $XDG_CONFIG_HOME (else ~/.config) joined with "Corvanta", created with its parents.
Result<std::string> ConfigDir();

}  // namespace ostrelle::shell

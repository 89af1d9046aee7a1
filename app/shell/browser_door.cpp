// The browser door's event loop: the web server, the launch page and the signals that end it.
#include <glib-unix.h>
#include <gio/gio.h>
#include <glib.h>

#include <cstdio>

#include "app/shell/browser.h"
#include "app/shell/desktop.h"
#include "app/shell/doors.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;

namespace {

class BrowserDesktop : public CommonDesktop {
public:
    explicit BrowserDesktop(std::shared_ptr<BrowserDoor> door) : door_(std::move(door)) {}
    void Emit(std::string_view name, const nlohmann::json& payload) override { door_->Emit(name, payload); }
    Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return noDialogs(); }
    Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&) override {
        return noDialogs();
    }

private:
    // A path typed into a web page is never taken for a dialog's answer.
    static std::unexpected<Error> noDialogs() {
        return fail("File dialogs need the desktop window; they are not available in the browser.");
    }
    std::shared_ptr<BrowserDoor> door_;
};

// The way in, printed by this launch and, for a later one, by the program it finds running.
std::string launchLine(const BrowserDoor& door, bool again) {
    return zpl::base::format(again ? "Ostrelle is already running without a display: open %s in a web browser."
                                   : "Ostrelle runs without a display: open %s in a web browser.",
                             door.LaunchFile());
}

void openInBrowser(const BrowserDoor& door) {
    GFile* f = g_file_new_for_path(door.LaunchFile().c_str());
    // Only when a browser is set up for web pages; otherwise the printed line is the way in.
    if (GAppInfo* app = g_app_info_get_default_for_type("text/html", FALSE)) {
        GList files{f, nullptr, nullptr};
        g_app_info_launch(app, &files, nullptr, nullptr);
        g_object_unref(app);
    }
    g_object_unref(f);
}

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

}  // namespace

Status RunBrowser(const Options& opts, Instance& instance, const std::string& runtimeDir) {
    // The signals are taken before the launch page exists: once it is there, a SIGTERM ends the
    // program in order.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint sigint = g_unix_signal_add(SIGINT, quitLoop, loop);
    guint sigterm = g_unix_signal_add(SIGTERM, quitLoop, loop);
    auto started = BrowserDoor::Start(*opts.service, opts.router, runtimeDir);
    if (!started) {
        g_source_remove(sigint);
        g_source_remove(sigterm);
        g_main_loop_unref(loop);
        return fail(started.error());
    }
    std::shared_ptr<BrowserDoor> door = std::move(*started);
    opts.service->Bind(std::make_shared<BrowserDesktop>(door));
    opts.service->OnStatus([](const ServerStatus&) {});
    std::printf("%s\n", launchLine(*door, false).c_str());
    std::fflush(stdout);
    openInBrowser(*door);
    // The page is new before the later launch hears of it, so the line it prints opens it.
    instance.Listen([door]() -> std::string {
        if (!door->Relaunch()) return "";
        OnMain([door] { openInBrowser(*door); });
        return launchLine(*door, true);
    });
    opts.service->ServiceStartup();
    g_main_loop_run(loop);
    const auto quitEnds = opts.service->ServiceShutdown();
    if (size_t running = door->Stop(quitEnds)) LeaveRunningCalls(running);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_main_loop_unref(loop);
    return {};
}

}  // namespace ostrelle::shell

/*
 * A launch that does not get the instance returns before GTK is touched; the one that does hands
 * the same options, instance and runtime folder to whichever front end it opens. Folder errors
 * come back prefixed with the step that failed.
 */
#include "app/shell/shell.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "app/shell/doors.h"
#include "app/shell/instance.h"
#include "app/shell/paths.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::wrap;

Result<std::string> ConfigDir() {
    auto home = ConfigHome();
    if (!home) return fail(wrap("find config folder: ", home.error()));
    auto dir = MakeConfigDir(*home);
    if (!dir) return fail(wrap("create config folder: ", dir.error()));
    return dir;
}

Status Run(const Options& opts) {
    auto dir = RuntimeDir();
    if (!dir) return fail(wrap("runtime folder: ", dir.error()));
    auto acquired = Instance::Acquire(*dir, InstanceID);
    if (!acquired) return fail(acquired.error());
    if (!acquired->instance) {
        // The running instance shows itself; in a browser, the way in is the line it answered.
        if (!acquired->answer.empty()) {
            std::printf("%s\n", acquired->answer.c_str());
            std::fflush(stdout);
        }
        return {};
    }
    Instance& instance = *acquired->instance;
    g_set_application_name(std::string(AppName).c_str());
    // gtk_init_check returns false when no display opens, where gtk_init would end the process;
    // the browser fallback depends on that.
    if (gtk_init_check(nullptr, nullptr)) return RunWindow(opts, instance, *dir);
    return RunBrowser(opts, instance, *dir);
}

}  // namespace ostrelle::shell

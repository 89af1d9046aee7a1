#include "app/shell/shell.h"

#include <gtk/gtk.h>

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
    auto instance = Instance::Acquire(*dir, InstanceID);
    if (!instance) return fail(instance.error());
    if (!*instance) return {};  // the running instance shows itself
    g_set_application_name(std::string(AppName).c_str());
    if (gtk_init_check(nullptr, nullptr)) return RunWindow(opts, **instance, *dir);
    return RunBrowser(opts, **instance, *dir);
}

}  // namespace ostrelle::shell

#include "app/shell/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/shell/paths.h"
#include "app/shell/shell.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/base/utf8.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

std::string AutostartPath(const std::string& configHome, std::string_view name) {
    return configHome + "/autostart/" + std::string(name) + ".desktop";
}

Result<std::string> DesktopExec(std::string_view program) {
    if (program.empty() || program.front() != '/') return fail("the program path is not absolute");
    // Inside the quoted argument ", `, $ and \ take a backslash; the value itself then escapes
    // every backslash once more, and % is doubled so it is no field code.
    // A desktop entry is UTF-8 text: GLib reads no Exec= from one that is not.
    for (std::string_view rest = program; !rest.empty();) {
        const size_t size = zpl::base::decodeUTF8(rest).second;
        if (size == 0)
            return fail(format("the program path %s is not UTF-8 text, which a desktop entry cannot hold",
                               zpl::base::quote(program)));
        rest.remove_prefix(size);
    }
    std::string out = "\"";
    for (unsigned char c : program) {
        if (c < 0x20 || c == 0x7f) return fail(format("the program path %s holds a control character", zpl::base::quote(program)));
        switch (c) {
            case '"': out += "\\\\\""; break;
            case '`': out += "\\\\`"; break;
            case '$': out += "\\\\$"; break;
            case '\\': out += "\\\\\\\\"; break;
            case '%': out += "%%"; break;
            default: out += static_cast<char>(c);
        }
    }
    out += '"';
    // GLib looks for the program by its name as written, %% and all, and will not load an entry
    // whose program's path holds a %: env is found, and is given the path as an argument, where
    // %% stands for one %.
    if (program.find('%') != std::string_view::npos) out = "/usr/bin/env " + out;
    return out;
}

Result<std::string> AutostartEntry(std::string_view name, std::string_view program) {
    auto exec = DesktopExec(program);
    if (!exec) return fail(exec.error());
    return format("[Desktop Entry]\nType=Application\nName=%s\nComment=%s\nExec=%s\nTerminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n",
                  name, AppDescription, *exec);
}

Status SetAutostart(const std::string& configHome, std::string_view name, std::string_view program, bool on) {
    std::string path = AutostartPath(configHome, name);
    if (!on) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(format("remove %s: %s", path, std::error_code(errno, std::generic_category()).message()));
        return {};
    }
    auto entry = AutostartEntry(name, program);
    if (!entry) return fail(entry.error());
    // The folder may be missing on a fresh account; its parents are the user's own.
    std::string dir = configHome + "/autostart";
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(format("mkdir %s: %s", part, std::error_code(errno, std::generic_category()).message()));
    }
    return WriteFileAtomic(path, *entry, 0644);
}

Result<bool> AutostartEnabled(const std::string& configHome, std::string_view name) {
    std::string path = AutostartPath(configHome, name);
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return false;
        return fail(format("read %s: %s", path, std::error_code(errno, std::generic_category()).message()));
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace ostrelle::shell

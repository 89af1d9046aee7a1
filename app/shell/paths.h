// Where the program keeps its files: the configuration folder, the private runtime folder for the
// lock, socket and launch page, and the autostart entry.
#pragma once
#include <string>

#include "app/models.h"

namespace ostrelle::shell {

// ConfigHome is $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (HOME from the
// password database when unset). Fails when neither can be found.
Result<std::string> ConfigHome();

// MakeConfigDir creates `home`/Corvanta with all missing parents (mode 0755) and returns it.
Result<std::string> MakeConfigDir(const std::string& home);

// RuntimeDir is $XDG_RUNTIME_DIR when it is a folder of ours that nobody else may enter, else a
// private folder /tmp/ostrelle-<uid> made with mode 0700 (refused when someone else owns it or
// it is a link).
Result<std::string> RuntimeDir();

// PrivateDir checks (and creates, mode 0700) a folder only this user may enter.
Status PrivateDir(const std::string& path);

// ExecutablePath is the absolute path of the running program.
Result<std::string> ExecutablePath();

// WriteFileAtomic replaces `path` with `data` through a temporary file in the same folder, so a
// reader sees the old or the new file, never a part.
Status WriteFileAtomic(const std::string& path, const std::string& data, int mode);

}  // namespace ostrelle::shell

// Where the program keeps its files: the configuration folder, the private runtime folder for the
// lock, socket and launch page, and the autostart entry.
#pragma once
#include <string>

#include "app/models.h"

namespace ostrelle::shell {

// ConfigHome is $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (HOME from the
// password database when unset). Fails when neither can be found.
Result<std::string> ConfigHome();

// MakeConfigDir creates `home`/Corvanta with all missing parents (mode 0700; a folder that exists
// keeps its mode) and returns it.
Result<std::string> MakeConfigDir(const std::string& home);

// RuntimeDir is $XDG_RUNTIME_DIR when it is a folder of ours that nobody else may enter, else the
// folder /tmp/ostrelle-<uid> by SharedRuntimeDir.
Result<std::string> RuntimeDir();

// SharedRuntimeDir makes `dir`, a folder of a shared place, private (mode 0700), and refuses it
// when another user owns it or it is a link or a file: the message names it and the ways past it.
Result<std::string> SharedRuntimeDir(const std::string& dir);

// PrivateDir checks (and creates, mode 0700) a folder only this user may enter.
Status PrivateDir(const std::string& path);

// ExecutablePath is the absolute path of the running program.
Result<std::string> ExecutablePath();

// WriteFileAtomic replaces `path` with `data` through a temporary file in the same folder, so a
// reader sees the old or the new file, never a part.
Status WriteFileAtomic(const std::string& path, const std::string& data, int mode);

}  // namespace ostrelle::shell

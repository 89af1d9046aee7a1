// Files the program writes for the user: each whole under its name or not at all, and the
// temporary files of a program that was killed while writing them, cleared away later.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "app/models.h"

namespace ostrelle {

// WriteFileWhole puts the bytes under the path whole or not at all: a new file beside it,
// ".<name>.XXXXXX" with six letters or digits for the X, takes its place once written. The file's
// mode is 0666 less the process's umask, as for any file the user makes; the error is the
// system's reason.
Status WriteFileWhole(const std::string& path, const std::string& bytes);

// RemoveStaleTemporaryFiles removes, from the folder itself (not below it), the regular files
// that WriteFileWhole left behind for the program's own file names (".label_<time>_<job>-<n>.png.XXXXXX",
// ".label_<time>_<job>.zpl.XXXXXX", ".label-<id>.png.XXXXXX") and that were last changed before
// `before`, on the folder's own clock (a share's may differ from this machine's): those of a run
// that ended while writing them. Links are not followed. It returns the
// names removed, or the first error (the folder could not be read, a file could not be removed)
// once it has tried every file.
zpl::base::Result<std::vector<std::string>> RemoveStaleTemporaryFiles(const std::string& dir,
                                                                    std::chrono::system_clock::time_point before);

}  // namespace ostrelle

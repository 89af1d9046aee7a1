/*
 * Tests a folder path step by step and returns the phrase for the first test that fails.
 */
#include "app/save_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ostrelle {

Status CheckSaveFolder(const std::string& dir) {
    using zpl::base::fail;
    if (dir.empty() || dir.front() != '/') return fail("is not a full path (it must start with \"/\")");
    struct stat st {};
    // stat follows symbolic links, so a link to a folder passes as that folder.
    if (::stat(dir.c_str(), &st) != 0) return fail("does not exist");
    if (!S_ISDIR(st.st_mode)) return fail("is not a folder");
    if (st.st_uid != ::geteuid()) return fail("belongs to another user");
    // Creating a file in a folder needs search permission as well as write.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail("cannot be written");
    return {};
}

}  // namespace ostrelle

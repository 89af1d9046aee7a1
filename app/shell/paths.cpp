/*
 * Finds the folders the program keeps its files in, makes them private where needed, and replaces
 * files in one step. ConfigHome and RuntimeDir prefer an absolute path from the environment and
 * otherwise fall back, RuntimeDir to a per-user folder in /tmp. That fallback goes through
 * SharedRuntimeDir, which has PrivateDir make and check the folder and turns a name in the way
 * into advice for the user.
 */
#include "app/shell/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

Result<std::string> ConfigHome() {
    std::string x = env("XDG_CONFIG_HOME");
    if (!x.empty() && x.front() == '/') return x;
    std::string home = env("HOME");
    // The user database is asked only when HOME is unset or empty; a relative HOME goes on to the
    // error below.
    if (home.empty()) {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* out = nullptr;
        // A user without an entry gives 0 with `out` null, so both are checked. pw_dir points into
        // buf and is copied while buf lives.
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir)
            home = out->pw_dir;
    }
    if (home.empty() || home.front() != '/') return fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
    return home + "/.config";
}

Result<std::string> MakeConfigDir(const std::string& home) {
    std::string dir = home;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/Corvanta";
    // mkdir -p: every missing parent, in order, so the failing one is named. What is made is this
    // user's only (the database in it holds the printer password); what exists stays as it is.
    for (size_t i = 1; i <= dir.size(); ++i) {
        // For /home/u/.config the parts are /home, /home/u, /home/u/.config and then the whole
        // path; starting at 1 skips the root's slash.
        if (i != dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0) {
            int e = errno;
            struct stat st {};
            if (e == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            // Something other than a folder holds the name, and "not a directory" tells the user
            // more than "file exists".
            if (e == EEXIST) e = ENOTDIR;
            return fail(format("mkdir %s: %s", part, net::systemText(e)));
        }
    }
    return dir;
}

Status PrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(format("mkdir %s: %s", path, net::systemText(errno)));
    struct stat st {};
    // lstat looks at the name itself: a link placed there is rejected even when it leads to a
    // folder of this user.
    if (lstat(path.c_str(), &st) != 0) return fail(format("stat %s: %s", path, net::systemText(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return fail(format("%s is not a folder of this user", path));
    // Any right for group or others triggers the change: 0755 & 077 is 055, so the folder becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return fail(format("chmod %s: %s", path, net::systemText(errno)));
    return {};
}

Result<std::string> SharedRuntimeDir(const std::string& dir) {
    if (auto made = PrivateDir(dir); !made) {
        struct stat st {};
        // Only a name in the way is explained; any other failure speaks for itself.
        if (lstat(dir.c_str(), &st) != 0 || (S_ISDIR(st.st_mode) && st.st_uid == getuid())) return fail(made.error());
        const bool ours = st.st_uid == getuid();
        std::string what = S_ISDIR(st.st_mode) ? "belongs to another user"
                           : S_ISLNK(st.st_mode) ? "is a link, not a folder"
                                                 : "is not a folder";
        // For a folder the first phrase already names the owner as the trouble, so this is added
        // only for links and other files.
        if (!ours && !S_ISDIR(st.st_mode)) what += ", made by another user";
        return fail(format("%s %s, and Ostrelle keeps its lock only in a folder of yours that nobody else may "
                           "enter. %s, or set XDG_RUNTIME_DIR to a folder of yours that only you may enter "
                           "(mkdir -m 700), and start Ostrelle again.",
                           dir, what,
                           std::string(ours ? "Remove it" : "Have it removed by its owner or an administrator")));
    }
    return dir;
}

Result<std::string> RuntimeDir() {
    std::string x = env("XDG_RUNTIME_DIR");
    if (!x.empty() && x.front() == '/') {
        struct stat st {};
        // A folder that fails a check is passed over, not repaired: with mode 0750 the mask leaves
        // 050 and the /tmp folder is used.
        if (stat(x.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
            return x;
    }
    return SharedRuntimeDir(format("/tmp/ostrelle-%d", static_cast<int64_t>(getuid())));
}

Result<std::string> ExecutablePath() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path silently and adds no terminating zero, so a full buffer is treated
    // as a failure and the length comes from n.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return fail("cannot find the running program");
    return std::string(buf.data(), static_cast<size_t>(n));
}

Status WriteFileAtomic(const std::string& path, const std::string& data, int mode) {
    // The temporary file sits beside the target because rename is atomic only within one file
    // system. Readers see the old content or the new, and a failure before the rename leaves the
    // old file in place.
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL insists on a newly made file, so nothing that appears under this name after the
    // unlink is written to.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(format("create %s: %s", tmp, net::systemText(errno)));
    // The mode is set explicitly: the umask must not loosen or tighten it.
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    size_t off = 0;
    while (ok && off < data.size()) {
        // write may take only part of the data, so the loop goes on from the offset reached.
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else off += static_cast<size_t>(w);
    }
    // The first failure's errno is kept, since close and unlink may overwrite it.
    int e = errno;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(fd) != 0) ok = false, e = errno;
    if (::close(fd) != 0 && ok) ok = false, e = errno;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, e = errno;
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(format("write %s: %s", path, net::systemText(e)));
    }
    return {};
}

}  // namespace ostrelle::shell

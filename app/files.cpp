#include "app/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

namespace {

using zpl::base::fail;
using zpl::base::format;

constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempSuffix = 6;

std::string tempSuffix() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kTempLetters.size() - 1);
    std::string out(kTempSuffix, ' ');
    for (char& c : out) c = kTempLetters[pick(random)];
    return out;
}

// openTemp creates a new file beside the target that no one else has: with the mode a file the
// user makes gets (0666 less the umask), unlike mkstemp's 0600.
int openTemp(const std::string& prefix, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + tempSuffix();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// matches reads a pattern of literal bytes, '#' for one digit, '*' for one or more digits and
// '?' for one of the temporary suffix's letters.
bool matches(std::string_view name, std::string_view pattern) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    for (char p : pattern) {
        if (p == '*') {
            size_t start = i;
            while (i < name.size() && digit(name[i])) ++i;
            if (i == start) return false;
            continue;
        }
        if (i == name.size()) return false;
        char c = name[i++];
        bool ok = p == '#' ? digit(c) : p == '?' ? kTempLetters.find(c) != std::string_view::npos : c == p;
        if (!ok) return false;
    }
    return i == name.size();
}

// The temporary files of the names the program gives: a job's labels and ZPL in the save folder,
// and a label saved under the name the save dialog proposes.
bool programTemp(std::string_view name) {
    static constexpr std::string_view kForms[] = {
        ".label_####-##-##_##-##-##.###_*-*.png.??????",
        ".label_####-##-##_##-##-##.###_*.zpl.??????",
        ".label-*.png.??????",
    };
    return std::any_of(std::begin(kForms), std::end(kForms), [&](std::string_view f) { return matches(name, f); });
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// folderClock turns a moment of this machine's clock into the folder's: a share stamps files
// with its own clock, which may run behind or ahead. It is read off a file made and removed at
// once; a folder that takes no file keeps this machine's clock.
std::chrono::system_clock::time_point folderClock(int dfd, std::chrono::system_clock::time_point when) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".ostrelle-clock." + tempSuffix();
        const auto now = std::chrono::system_clock::now();
        int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return when;
        struct stat st {};
        const bool stamped = ::fstat(fd, &st) == 0;
        ::close(fd);
        ::unlinkat(dfd, name.c_str(), 0);
        return stamped ? modified(st) - (now - when) : when;
    }
    return when;
}

}  // namespace

Status WriteFileWhole(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    int fd = openTemp(dir + (dir.ends_with('/') ? "" : "/") + "." + name + ".", temp);
    if (fd < 0) return fail(net::systemText(errno));
    int err = 0;
    size_t off = 0;
    while (err == 0 && off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else off += static_cast<size_t>(n);
    }
    // No fsync: a saved file is a copy of what the history holds, and a sync per label would let
    // the saver fall minutes behind a busy host. Errors the system reports late come from close.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(net::systemText(err));
    }
    return {};
}

Result<std::vector<std::string>> RemoveStaleTemporaryFiles(const std::string& dir,
                                                           std::chrono::system_clock::time_point before) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(format("open %s: %s", dir, net::systemText(errno)));
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        int err = errno;
        ::close(dfd);
        return fail(format("open %s: %s", dir, net::systemText(err)));
    }
    // The candidates first: the folder's clock is read (by a file made there) only when there are any.
    struct Candidate {
        std::string name;
        std::chrono::system_clock::time_point changed;
    };
    std::vector<Candidate> candidates;
    std::string firstError;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) firstError = format("read %s: %s", dir, net::systemText(errno));
            break;
        }
        if (!programTemp(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISREG(st.st_mode)) candidates.push_back({e->d_name, modified(st)});
    }
    if (!candidates.empty()) before = folderClock(dfd, before);
    std::vector<std::string> removed;
    for (const auto& c : candidates) {
        if (c.changed >= before) continue;
        if (::unlinkat(dfd, c.name.c_str(), 0) == 0) {
            removed.push_back(c.name);
        } else if (errno != ENOENT && firstError.empty()) {
            firstError = format("remove %s/%s: %s", dir, c.name, net::systemText(errno));
        }
    }
    ::closedir(d);
    if (!firstError.empty()) return fail(firstError);
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace ostrelle

/*
 * Lets one process per folder and id be the first: flock on a file decides which, and a socket
 * beside it carries the show message of later launches. Acquire returns either an Instance that
 * owns the lock and the socket, or the answer SendShow got from the holder. Listen's thread serves
 * one connection after another until the destructor wakes it through the eventfd.
 */
#include "app/shell/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

namespace {

bool fillAddr(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The comparison keeps room for the terminating zero: with Linux's 108-byte sun_path, the
    // longest path taken is 107 bytes.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// readFor reads up to `max` bytes, waiting at most `ms` in all; with `toEnd` until the peer closes,
// else to the end of the first line.
std::string readFor(int fd, size_t max, int ms, bool toEnd = false) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < max) {
        // The time left is worked out anew each round, so a peer that sends one byte at a time
        // cannot stretch the total.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout or an error returns what has arrived so far, so callers must check the
        // content.
        if (r <= 0) break;
        char buf[64];
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - got.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (!toEnd && got.back() == '\n') break;
    }
    return got;
}

}  // namespace

std::optional<std::string> SendShow(const std::string& sockPath) {
    sockaddr_un addr{};
    if (!fillAddr(sockPath, addr)) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, ShowMessage.data(), ShowMessage.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ShowMessage.size())) {
        // "ok", a newline, and the answer's line; the first instance closes after it.
        std::string got = readFor(fd, 4096, 3000, true);
        // An empty line is still an acknowledgement: "ok\n\n" gives an empty string, while a reply
        // without the "ok" line gives nothing.
        if (got.starts_with("ok\n")) {
            std::string line = got.substr(3);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            answer = line;
        }
    }
    ::close(fd);
    return answer;
}

Instance::Instance(int lockFd, int sockFd, std::string sockPath)
    : lockFd_(lockFd), sockFd_(sockFd), stopFd_(::eventfd(0, EFD_CLOEXEC)), sockPath_(std::move(sockPath)) {}

Result<Acquired> Instance::Acquire(const std::string& dir, std::string_view id) {
    std::string base = dir + "/" + std::string(id);
    std::string lockPath = base + ".lock", sockPath = base + ".sock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return fail(format("open %s: %s", lockPath, net::systemText(errno)));
    // The lock belongs to this opening of the file, so a second open conflicts even within one
    // process, and the kernel drops it when the process dies. The lock file itself is never
    // removed: otherwise two launches could lock different files under one name.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so it is saved first.
        int e = errno;
        ::close(lockFd);
        if (e != EWOULDBLOCK) return fail(format("lock %s: %s", lockPath, net::systemText(e)));
        // The first instance may still be starting: it binds right after taking the lock.
        Acquired later;
        // Twenty tries 100 ms apart give a starting instance about two seconds; a try that
        // connects may add its own wait for the reply. If none is answered, the caller gets no
        // instance and an empty answer.
        for (int i = 0; i < 20; ++i) {
            if (auto answer = SendShow(sockPath)) {
                later.answer = std::move(*answer);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return later;
    }
    sockaddr_un addr{};
    if (!fillAddr(sockPath, addr)) {
        ::close(lockFd);
        return fail(format("socket path %s is too long", sockPath));
    }
    // Holding the lock, a socket file left by a crashed instance is ours to replace.
    ::unlink(sockPath.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The mode is set between bind and listen: a socket that does not listen yet refuses
    // connections, so nobody connects before 0600 applies.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(sockPath.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        ::close(lockFd);
        return fail(format("listen on %s: %s", sockPath, net::systemText(e)));
    }
    return Acquired{std::unique_ptr<Instance>(new Instance(lockFd, fd, sockPath)), ""};
}

void Instance::Listen(std::function<std::string()> onShow) {
    listener_ = std::jthread([this, onShow = std::move(onShow)](std::stop_token) {
        for (;;) {
            pollfd p[2] = {{sockFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[1].revents & POLLIN)) return;
            int c = ::accept4(sockFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ucred cred{};
            socklen_t len = sizeof cred;
            // Only this user's own processes may raise the window.
            bool ours = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
            // At most five bytes are read, within a second, so a silent peer holds up the others
            // only that long, and "showshow\n" is compared as "shows".
            if (ours && readFor(c, ShowMessage.size(), 1000) == ShowMessage) {
                // onShow runs on the listener's thread, so it must not destroy this Instance,
                // whose destructor joins that thread.
                std::string line = onShow();
                std::replace(line.begin(), line.end(), '\n', ' ');
                std::string reply = "ok\n" + line + "\n";
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    });
}

// The order matters: the thread is stopped before its descriptors close, and the socket file goes
// while the lock is still held, so the unlink cannot hit a successor's new socket. The lock is
// released last.
Instance::~Instance() {
    uint64_t one = 1;
    if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) < 0) {
    }
    if (listener_.joinable()) listener_.join();
    ::unlink(sockPath_.c_str());
    ::close(sockFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    ::close(lockFd_);
}

}  // namespace ostrelle::shell

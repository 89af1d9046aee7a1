/*
 * Opens outgoing TCP connections and sends on them under a deadline and a stop token, and turns
 * socket addresses and error codes into text. Dialling splits the address, resolves the host and
 * tries the results in turn until one connects, handing back an owned, blocking socket. Connecting
 * and sending both wait in the same poll loop, and a stop request wakes either by shutting the
 * socket down. Error codes travel as plain errno values and become text only where an error is
 * built.
 */
#include "app/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <memory>

#include "zpl/internal/base/format.h"

namespace ostrelle::net {

using zpl::base::errorf;
using zpl::base::fail;
using zpl::base::Result;

// Closes the descriptor held so far before taking the other's. Without the self check, a self-move
// would close the very descriptor it should keep.
Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

// The member becomes -1 before the close, so a repeated call returns 0 and cannot close a number
// the system has since reused.
int Socket::reset() {
    if (fd_ < 0) return 0;
    int r = ::close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
}

std::string systemText(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    return strerror_r(code, buf, sizeof buf);
}

std::string errnoText(int code) {
    if (code == ETIMEDOUT) return "timed out";
    std::string s = systemText(code);
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// Splits at the last colon: "[::1]:80" gives "::1" and "80", while "::1:80" is refused because its
// host still holds colons without brackets. An empty host, as in ":80", passes.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail(errorf("address %s: missing port", address));
    std::string_view host = address.substr(0, colon);
    std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return fail(errorf("address %s: too many colons", address));
    }
    uint32_t n = 0;
    // Parsing stops at the first non-digit, so "80x" is caught by the end check; the number only
    // validates, and the port is returned as written.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n > 65535) {
        return fail(errorf("address %s: invalid port", address));
    }
    return std::pair{std::string(host), std::string(port)};
}

std::string sockaddrText(const sockaddr* sa, socklen_t len) {
    char host[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return zpl::base::format("%s:%d", host, ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        // An IPv4 host that reached a socket of both families is named as it named itself.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
            return zpl::base::format("%s:%d", host, ntohs(in6->sin6_port));
        }
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return zpl::base::format("[%s]:%d", host, ntohs(in6->sin6_port));
    }
    return "";
}

// Compares the whole message, so an error wrapped with more words no longer matches.
bool isSystemError(const zpl::base::Error& e, int code) { return e.message() == errnoText(code); }

std::string peerAddress(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return sockaddrText(reinterpret_cast<sockaddr*>(&ss), len);
}

std::string localAddress(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return sockaddrText(reinterpret_cast<sockaddr*>(&ss), len);
}

// Returns 1 when ready, 0 at the deadline, or a negated errno. Ready includes an error or hang-up
// on the socket, which the caller's next call must reveal.
int waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        // Rounded up: 0.4 ms left waits 1 ms, where rounding down would spin on zero waits until
        // the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        // One poll is capped at 2^30 ms, about 12 days, to fit an int; the clock check below then
        // goes round again.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r > 0) return 1;
        if (r == 0) {
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        if (errno != EINTR) return -errno;
    }
}

// Returns 0 or an errno; after a failure, part of the data may already have gone out.
int sendAll(int fd, std::string_view data, Deadline deadline, std::stop_token stop) {
    // Shutting the connection down wakes a wait for room at once.
    std::stop_callback cancel(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    while (!data.empty()) {
        if (stop.stop_requested()) return ECANCELED;
        // A closed peer gives EPIPE instead of a signal, and a full buffer gives EAGAIN even on a
        // blocking socket, so that waiting happens only under the deadline.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        int w = waitFor(fd, POLLOUT, deadline);
        if (w == 0) return ETIMEDOUT;
        if (w < 0) return -w;
    }
    return 0;
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// connectOne tries one resolved address; 0 or the error code.
int connectOne(const addrinfo* ai, Deadline deadline, std::stop_token stop, Socket& out) {
    // Non-blocking, so that connect returns at once and the deadline governs the wait. Declared
    // before the stop callback, it is destroyed after it: the callback can never shut down a
    // number already closed.
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!s) return errno;
    // A connect under way ends at once when its socket is shut down.
    std::stop_callback cancel(stop, [fd = s.fd()] { ::shutdown(fd, SHUT_RDWR); });
    if (stop.stop_requested()) return ECANCELED;
    if (::connect(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        int w = waitFor(s.fd(), POLLOUT, deadline);
        // Checked before the poll result, since the shutdown itself makes the socket ready.
        if (stop.stop_requested()) return ECANCELED;
        if (w == 0) return ETIMEDOUT;
        if (w < 0) return -w;
        // Being writable only says that the attempt ended; SO_ERROR says how, with 0 for
        // connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        if (err != 0) return err;
    }
    int flags = fcntl(s.fd(), F_GETFL);
    if (flags < 0 || fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    out = std::move(s);
    return 0;
}

}  // namespace

Result<Socket> dial(std::string_view address, Deadline deadline, std::stop_token stop) {
    auto hp = splitHostPort(address);
    // The cause alone: callers name the address they dialled, once.
    if (!hp) return fail(hp.error());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int g = getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &res);
    if (g != 0) {
        std::string cause = g == EAI_SYSTEM ? errnoText(errno) : gai_strerror(g);
        if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
        return fail(errorf("lookup %s: %s", hp->first, cause));
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(res);
    // Reported only if the list is empty; otherwise the last address's failure is.
    int last = EADDRNOTAVAIL;
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (Clock::now() >= deadline) {
            last = ETIMEDOUT;
            break;
        }
        Socket s;
        last = connectOne(ai, deadline, stop, s);
        if (last == 0) return s;
        // A stop ends the whole dial rather than moving on to the next address, and its kind sets
        // it apart from network failures.
        if (last == ECANCELED) return fail(zpl::base::Error(errnoText(last), zpl::base::ErrKind::Canceled));
    }
    return fail(errorf("%s", errnoText(last)));
}

}  // namespace ostrelle::net

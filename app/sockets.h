// TCP primitives shared by the print server and forwarding: an owning socket, host:port texts,
// waiting with deadlines, writing everything before a deadline and dialling with a time-out.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <stop_token>
#include <string_view>
#include <utility>

#include "zpl/internal/base/error.h"

namespace ostrelle::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Socket owns one file descriptor and closes it when destroyed.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // reset closes the descriptor; the result is that of close(), 0 when there was none.
    int reset();

private:
    int fd_ = -1;
};

// systemText is the system's own text for an error code ("No such file or directory").
std::string systemText(int code);
// errnoText is that text with a lower-case first letter, as it goes on after the address of a
// connection ("connection refused"); ETIMEDOUT, which also stands for a passed deadline, reads
// "timed out".
std::string errnoText(int code);

// isSystemError: the error is that system error as dial or errnoText words it.
bool isSystemError(const zpl::base::Error& e, int code);

// splitHostPort splits "host:port", "[v6 host]:port" or ":port" into host (brackets removed) and
// port text; the port must be a decimal number up to 65535.
zpl::base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// sockaddrText is "host:port" with an IPv6 host in brackets; an IPv4 address mapped into IPv6
// reads as the IPv4 one ("127.0.0.1:5000", not "[::ffff:127.0.0.1]:5000").
std::string sockaddrText(const sockaddr* sa, socklen_t len);
std::string peerAddress(int fd);
std::string localAddress(int fd);

// waitFor polls fd for the events until the deadline: 1 when ready, 0 at the deadline, or
// minus the error code.
int waitFor(int fd, short events, Deadline deadline);

// sendAll writes every byte before the deadline without raising SIGPIPE; 0, or the error code
// (ETIMEDOUT when the deadline passed, ECANCELED when `stop` was asked for: the connection is
// shut down then).
int sendAll(int fd, std::string_view data, Deadline deadline, std::stop_token stop = {});

// dial connects over TCP to "host:port" before the deadline; the error names the address and the
// cause ("dial 127.0.0.1:1: connection refused"), kind Canceled when `stop` was asked for. The
// socket is left blocking.
zpl::base::Result<Socket> dial(std::string_view address, Deadline deadline, std::stop_token stop = {});

}  // namespace ostrelle::net

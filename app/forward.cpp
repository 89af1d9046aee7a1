#include "app/forward.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::errorf;
using zpl::base::fail;
using zpl::base::format;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDialTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(2);

Deadline within(Deadline deadline, Clock::duration limit) { return std::min(deadline, Clock::now() + limit); }

// drain reads and discards until the peer closes (0), the deadline passes (ETIMEDOUT) or the
// connection fails (its error).
int drain(int fd, Deadline deadline) {
    char buf[4096];
    for (;;) {
        int w = net::waitFor(fd, POLLIN, deadline);
        if (w == 0) return ETIMEDOUT;
        if (w < 0) return -w;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return 0;
        if (n < 0 && errno != EINTR && errno != EAGAIN) return errno;
    }
}

}  // namespace

Status SendRaw(Deadline deadline, std::string_view data, const Printer& printer) {
    const std::string addr = Address(printer);
    auto conn = net::dial(addr, within(deadline, kDialTimeout));
    if (!conn) return fail(errorf("connect to %s: %w", addr, conn.error()));
    if (int err = net::sendAll(conn->fd(), data, within(deadline, kWriteTimeout)); err != 0) {
        return fail(format("send to %s: %s", addr, net::errnoText(err)));
    }
    // Closing while the printer's answer (to a forwarded ~HS, say) lies unread would reset the
    // connection, and a reset can throw away the job's tail still waiting in the printer's
    // buffers. End our side instead and let the printer finish first.
    if (::shutdown(conn->fd(), SHUT_WR) != 0) return fail(format("send to %s: %s", addr, net::errnoText(errno)));
    int err = drain(conn->fd(), within(deadline, kDrainTimeout));
    if (err != 0 && err != ETIMEDOUT) return fail(format("send to %s: %s", addr, net::errnoText(err)));
    return {};
}

Status CheckPrinter(Deadline deadline, const Printer& printer) {
    auto conn = net::dial(Address(printer), within(deadline, kDialTimeout));
    if (!conn) return fail(conn.error());
    if (int err = conn->reset(); err != 0) return fail(net::errnoText(err));
    return {};
}

}  // namespace ostrelle

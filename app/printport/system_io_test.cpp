// The print port's kernel on every interface: one listener of both families, the hosts it accepts
// named and told apart as they are on a listener of one, and new hosts held back in either family.
#include "app/printport/system_io.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/testing/families.h"

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;

// connectFrom starts a connection from the loopback address of a family to the port; it may
// still be under way.
net::Socket connectFrom(int family, int port) {
    net::Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(ss);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    }
    if (s && ::connect(s.fd(), reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) s.reset();
    return s;
}

// connected waits for a connection under way to end its handshake: 0 when it is up, or the
// error that ended it; ETIMEDOUT when it did neither before the deadline.
int connected(const net::Socket& s, net::Deadline until) {
    int w = net::waitFor(s.fd(), POLLOUT, until);
    if (w <= 0) return w == 0 ? ETIMEDOUT : -w;
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

// acceptOne waits for the listener's next connection and takes it.
std::optional<Accepted> acceptOne(SystemIO& io, net::Deadline until) {
    while (net::Clock::now() < until) {
        int err = 0;
        if (auto a = io.Accept(err)) return a;
        if (err != 0) return std::nullopt;
        io.Wait(until);
    }
    return std::nullopt;
}

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

Host loopbackHost(int family) {
    Host h;
    h.family = family;
    if (family == AF_INET) {
        const in_addr a{htonl(INADDR_LOOPBACK)};
        memcpy(h.addr.data(), &a, 4);
    } else {
        memcpy(h.addr.data(), &in6addr_loopback, 16);
    }
    return h;
}

// An IPv4 host that came in through the socket of both families is the same host, and bears the
// same name, as on a socket of IPv4 alone: the port's fairness between hosts and the sources it
// records do not change with the listener.
TEST(SystemIO, EveryInterfaceTakesBothFamiliesAndAnIPv4HostStaysIPv4) {
    if (!testing::HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address here to connect from";
    auto every = SystemIO::Open();
    auto v4only = SystemIO::Open();
    ASSERT_TRUE(every && v4only);
    auto everyAt = (*every)->Listen("[::]:0");
    auto v4At = (*v4only)->Listen("127.0.0.1:0");
    ASSERT_TRUE(everyAt) << everyAt.error().message();
    ASSERT_TRUE(v4At) << v4At.error().message();
    EXPECT_TRUE(everyAt->starts_with("[::]:")) << *everyAt;
    EXPECT_TRUE(v4At->starts_with("127.0.0.1:")) << *v4At;
    struct Case {
        const char* name;
        SystemIO* io;
        int port;
        int from;
        Host host;
    };
    const Case cases[] = {
        {"IPv4 on both families", every->get(), portOf(*everyAt), AF_INET, loopbackHost(AF_INET)},
        {"IPv6 on both families", every->get(), portOf(*everyAt), AF_INET6, loopbackHost(AF_INET6)},
        {"IPv4 on IPv4 alone", v4only->get(), portOf(*v4At), AF_INET, loopbackHost(AF_INET)},
    };
    for (const auto& c : cases) {
        const auto until = net::Clock::now() + 30s;
        net::Socket s = connectFrom(c.from, c.port);
        ASSERT_TRUE(s) << c.name;
        ASSERT_EQ(connected(s, until), 0) << c.name;
        auto a = acceptOne(*c.io, until);
        ASSERT_TRUE(a) << c.name;
        net::Socket taken(static_cast<int>(a->handle));
        EXPECT_EQ(a->source, net::localAddress(s.fd())) << c.name;
        EXPECT_EQ(a->source.starts_with('['), c.from == AF_INET6) << c.name << ": " << a->source;
        EXPECT_EQ(a->host, c.host) << c.name;
    }
}

// Held back, the listener of both families lets the hosts it had answered in and refuses every
// new one, of either family, once it closes.
TEST(SystemIO, EveryInterfaceHoldsBackNewHostsOfBothFamilies) {
    if (!testing::HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address here to connect from";
    auto io = SystemIO::Open();
    ASSERT_TRUE(io);
    auto at = (*io)->Listen("[::]:0");
    ASSERT_TRUE(at) << at.error().message();
    const int port = portOf(*at);
    const auto until = net::Clock::now() + 30s;
    net::Socket early[] = {connectFrom(AF_INET, port), connectFrom(AF_INET6, port)};
    for (auto& s : early) {
        ASSERT_EQ(connected(s, until), 0);
        ASSERT_EQ(::send(s.fd(), "^XA^XZ", 6, MSG_NOSIGNAL), 6);
    }
    (*io)->HoldBackNewHosts();
    net::Socket late[] = {connectFrom(AF_INET, port), connectFrom(AF_INET6, port)};
    for (auto& s : late) ASSERT_TRUE(s);
    for (int i = 0; i < 2; ++i) {
        auto a = acceptOne(**io, until);
        ASSERT_TRUE(a) << "connection " << i << " answered before the hold";
        net::Socket taken(static_cast<int>(a->handle));
        char buf[16];
        ASSERT_EQ(net::waitFor(taken.fd(), POLLIN, until), 1);
        EXPECT_EQ(::recv(taken.fd(), buf, sizeof buf, 0), 6) << a->source;
    }
    int err = 0;
    EXPECT_FALSE((*io)->Accept(err)) << "a host held back got in";
    (*io)->CloseListener();
    for (const auto& s : late) EXPECT_EQ(connected(s, until), ECONNREFUSED);
}

// withoutIPv6 makes every later IPv6 socket of this process fail as it does on a system without
// IPv6; false when the system would not filter its calls.
bool withoutIPv6() {
    sock_filter calls[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(calls)), calls};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// On a system without IPv6, every interface is every IPv4 one, and IPv4 hosts reach it.
TEST(SystemIO, EveryInterfaceIsEveryIPv4OneWithoutIPv6) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto fail = [](const std::string& why) {
                std::fprintf(stderr, "%s\n", why.c_str());
                _exit(1);
            };
            if (!withoutIPv6()) fail("no system call filter here");
            if (net::Socket(::socket(AF_INET6, SOCK_STREAM, 0))) fail("an IPv6 socket still opens");
            auto io = SystemIO::Open();
            if (!io) fail(io.error().message());
            auto at = (*io)->Listen("[::]:0");
            if (!at) fail(at.error().message());
            if (!at->starts_with("0.0.0.0:")) fail("listens on " + *at);
            const auto until = net::Clock::now() + 30s;
            net::Socket s = connectFrom(AF_INET, portOf(*at));
            if (!s || connected(s, until) != 0) fail("an IPv4 host is refused");
            auto a = acceptOne(**io, until);
            if (!a) fail("nothing accepted");
            if (a->source != net::localAddress(s.fd())) fail("named " + a->source);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrelle::printport

#include "app/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>

namespace ostrelle::net {
namespace {

// One source for the system's texts: as the system writes them where they stand on their own,
// lower-cased where they go on after an address.
TEST(ErrnoText, TheSystemsTextAsIsOrGoingOnAfterAnAddress) {
    struct Case {
        int code;
        std::string system, after;
    };
    const Case cases[] = {
        {ENOENT, "No such file or directory", "no such file or directory"},
        {ECONNREFUSED, "Connection refused", "connection refused"},
        {ETIMEDOUT, "Connection timed out", "timed out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemText(c.code), c.system);
        EXPECT_EQ(errnoText(c.code), c.after);
    }
}

// A host is named the same whichever family of socket it reached: an IPv4 host that came in
// through a socket of both families is not turned into an IPv6 one.
TEST(SockaddrText, HostAndPortWithAnIPv6HostInBrackets) {
    struct Case {
        int family;
        std::string ip;
        uint16_t port;
        std::string text;
    };
    const Case cases[] = {
        {AF_INET, "127.0.0.1", 5000, "127.0.0.1:5000"},
        {AF_INET, "0.0.0.0", 9100, "0.0.0.0:9100"},
        {AF_INET6, "::1", 5000, "[::1]:5000"},
        {AF_INET6, "::", 9100, "[::]:9100"},
        {AF_INET6, "fd00::2", 1, "[fd00::2]:1"},
        {AF_INET6, "::ffff:127.0.0.1", 5000, "127.0.0.1:5000"},
        {AF_INET6, "::ffff:192.0.2.7", 65535, "192.0.2.7:65535"},
        {AF_INET6, "::127.0.0.1", 7, "[::127.0.0.1]:7"},  // IPv4-compatible, not mapped: an IPv6 address
    };
    for (const auto& c : cases) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (c.family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(ss);
            in.sin_family = AF_INET;
            in.sin_port = htons(c.port);
            ASSERT_EQ(inet_pton(AF_INET, c.ip.c_str(), &in.sin_addr), 1) << c.ip;
            len = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(c.port);
            ASSERT_EQ(inet_pton(AF_INET6, c.ip.c_str(), &in6.sin6_addr), 1) << c.ip;
            len = sizeof in6;
        }
        EXPECT_EQ(sockaddrText(reinterpret_cast<sockaddr*>(&ss), len), c.text) << c.ip;
        EXPECT_EQ(sockaddrText(reinterpret_cast<sockaddr*>(&ss), len - 1), "") << c.ip << ": cut short";
    }
}

}  // namespace
}  // namespace ostrelle::net

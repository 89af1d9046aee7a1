// What the machine offers each address family, for the tests that reach the print port over both:
// whether there is an IPv6 loopback, a port free on every interface of both families, and a port
// of ::1 that refuses every connection. Header-only, so that the tests of every folder reach it.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "app/sockets.h"

namespace ostrelle::testing {

// HaveIPv6Loopback: a socket binds to ::1 here; without it no host reaches the port over IPv6
// on this machine.
inline bool HaveIPv6Loopback() {
    net::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    return s && ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// FreePortOnEveryInterface: a port that was free a moment ago on every interface of both
// families (of IPv4 alone where the machine has no IPv6); 0 when the system gave none.
inline int64_t FreePortOnEveryInterface() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    net::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int off = 0;
    if (s && ::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
        auto& a = reinterpret_cast<sockaddr_in6&>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    } else {
        s = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto& a = reinterpret_cast<sockaddr_in&>(ss);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!s || ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    }
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    const uint16_t port = ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                                   : reinterpret_cast<sockaddr_in&>(ss).sin_port;
    return ntohs(port);
}

// RefuseOnIPv6Loopback: a socket bound to [::1]:port that does not listen, so that every
// connection there is refused and no other program listens there meanwhile; none when the port
// is held there already (or there is no IPv6 loopback).
inline net::Socket RefuseOnIPv6Loopback(int64_t port) {
    net::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (s && ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) s.reset();
    return s;
}

}  // namespace ostrelle::testing

// What the machine offers each address family, for the tests that reach the print port over both:
// whether there is an IPv6 loopback, and a port of ::1 that refuses every connection. Header-only,
// so that the tests of every folder reach it.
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

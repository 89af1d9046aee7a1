#include "app/jobs/loopback.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/sockets.h"

namespace ostrelle {

namespace {

// An address as the kernel compares it: IPv4, or IPv6 with an IPv4-mapped one read as IPv4.
struct Host {
    int family = AF_UNSPEC;
    in_addr v4{};
    in6_addr v6{};
};

std::optional<Host> hostOf(const sockaddr* sa) {
    Host h;
    if (sa->sa_family == AF_INET) {
        h.family = AF_INET;
        h.v4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
        return h;
    }
    if (sa->sa_family != AF_INET6) return std::nullopt;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        h.family = AF_INET;
        std::memcpy(&h.v4, &a.s6_addr[12], 4);
        return h;
    }
    h.family = AF_INET6;
    h.v6 = a;
    return h;
}

bool same(const Host& a, const Host& b) {
    if (a.family != b.family) return false;
    if (a.family == AF_INET) return a.v4.s_addr == b.v4.s_addr;
    return std::memcmp(&a.v6, &b.v6, sizeof a.v6) == 0;
}

// A connection to a loopback address, or to the unspecified one (which the system takes for
// this machine), never leaves it.
bool local(const Host& h) {
    if (h.family == AF_INET) {
        uint32_t a = ntohl(h.v4.s_addr);
        return (a >> 24) == 127 || a == 0;
    }
    return IN6_IS_ADDR_LOOPBACK(&h.v6) || IN6_IS_ADDR_UNSPECIFIED(&h.v6);
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// resolve gives the addresses a connection to the printer would try, found as net::dial finds
// them; none when the name does not resolve (the delivery then fails on its own).
std::vector<Host> resolve(const Printer& printer, Lookup lookup) {
    auto hp = net::splitHostPort(Address(printer));
    if (!hp) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (lookup == Lookup::Numbers) {
        std::string name = hp->first;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "localhost") hp->first = "127.0.0.1";
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo* res = nullptr;
    if (getaddrinfo(hp->first.c_str(), hp->second.c_str(), &hints, &res) != 0) return {};
    std::unique_ptr<addrinfo, AddrInfoFree> list(res);
    std::vector<Host> out;
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (auto h = hostOf(ai->ai_addr)) out.push_back(*h);
    }
    return out;
}

// ownAddresses: this machine's interface addresses, read now; none when they cannot be read.
std::vector<Host> ownAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<Host> out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        if (auto h = hostOf(i->ifa_addr)) out.push_back(*h);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

bool IsSelf(const Printer& printer, const Settings& settings, Lookup lookup) {
    if (TypeOf(printer) != PrinterType::ZPL || printer.printerPort != settings.port) return false;
    const std::vector<Host> targets = resolve(printer, lookup);
    // The sender tries the addresses in turn: any one of them that is this machine may take it.
    for (const Host& t : targets) {
        if (local(t)) return true;
    }
    if (!settings.listenAll || targets.empty()) return false;
    for (const Host& own : ownAddresses()) {
        for (const Host& t : targets) {
            if (same(own, t)) return true;
        }
    }
    return false;
}

}  // namespace ostrelle

/*
 * Lists the addresses at which other computers can reach this machine, as text, by filtering what
 * getifaddrs reports. The result has no duplicates and is empty when the system call fails.
 */
#include "app/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace ostrelle {

namespace {

// reachable: the address of an interface that is up, which another computer can reach as it is.
bool reachable(const ifaddrs& i) {
    // getifaddrs may report an interface without an address, so the null check comes before the
    // family is read.
    if (!i.ifa_addr || !(i.ifa_flags & IFF_UP) || (i.ifa_flags & IFF_LOOPBACK)) return false;
    if (i.ifa_addr->sa_family == AF_INET) {
        const in_addr& a = reinterpret_cast<const sockaddr_in*>(i.ifa_addr)->sin_addr;
        return (ntohl(a.s_addr) >> 24) != 127;
    }
    if (i.ifa_addr->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i.ifa_addr)->sin6_addr;
        return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_V4MAPPED(&a) &&
               !IN6_IS_ADDR_UNSPECIFIED(&a);
    }
    return false;
}

}  // namespace

std::vector<std::string> MachineAddresses(Families families) {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    std::vector<int> wanted = {AF_INET};
    if (families == Families::Both) wanted.push_back(AF_INET6);
    // One pass per family puts the IPv4 addresses ahead of the IPv6 ones.
    for (int family : wanted) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // reachable goes first because it rules out the null address that the family check
            // would read through.
            if (!reachable(*i) || i->ifa_addr->sa_family != family) continue;
            char buf[INET6_ADDRSTRLEN] = {};
            const void* a = family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            if (!inet_ntop(family, a, buf, sizeof buf)) continue;
            if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
        }
    }
    freeifaddrs(list);
    return out;
}

}  // namespace ostrelle

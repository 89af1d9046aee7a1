#include "app/interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace ostrelle {
namespace {

// bindsHere: a socket binds to the address, which an address of another machine, a netmask or a
// broadcast address refuses.
bool bindsHere(int family, const std::string& a) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(ss);
        in.sin_family = AF_INET;
        if (inet_pton(AF_INET, a.c_str(), &in.sin_addr) != 1) return false;
        len = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
        in6.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, a.c_str(), &in6.sin6_addr) != 1) return false;
        len = sizeof in6;
    }
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    close(fd);
    return ok;
}

// The IPv6 addresses of global scope on interfaces that are up, as the kernel's own table
// lists them (another way in than the one MachineAddresses takes).
std::set<std::string> globalIPv6FromProc() {
    std::set<std::string> out;
    std::ifstream table("/proc/net/if_inet6");
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string hex, index, prefix, scope, flags, name;
        if (!(words >> hex >> index >> prefix >> scope >> flags >> name) || hex.size() != 32 || scope != "00") continue;
        ifreq r{};
        std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &r) != 0 || !(r.ifr_flags & IFF_UP)) continue;
        in6_addr a{};
        for (int i = 0; i < 16; ++i) a.s6_addr[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        char buf[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &a, buf, sizeof buf);
        out.insert(buf);
    }
    if (probe >= 0) close(probe);
    return out;
}

// Every address named is one of this machine's own, none on the loopback, none twice; IPv4
// alone names no IPv6 address, both families name the same IPv4 ones first.
TEST(MachineAddresses, AreThisMachinesOwnBesideTheLoopbackIPv4First) {
    const std::vector<std::string> v4 = MachineAddresses(Families::IPv4);
    const std::vector<std::string> both = MachineAddresses(Families::Both);
    ASSERT_GE(both.size(), v4.size());
    EXPECT_TRUE(std::equal(v4.begin(), v4.end(), both.begin())) << "the IPv4 ones first, as alone";
    std::set<std::string> seen;
    for (size_t i = 0; i < both.size(); ++i) {
        const std::string& a = both[i];
        SCOPED_TRACE(a);
        EXPECT_TRUE(seen.insert(a).second) << "named twice";
        const bool ipv6 = a.find(':') != std::string::npos;
        EXPECT_EQ(ipv6, i >= v4.size());
        EXPECT_TRUE(bindsHere(ipv6 ? AF_INET6 : AF_INET, a)) << "not an address of this machine";
        if (ipv6) {
            in6_addr a6{};
            ASSERT_EQ(inet_pton(AF_INET6, a.c_str(), &a6), 1);
            EXPECT_FALSE(IN6_IS_ADDR_LOOPBACK(&a6));
            EXPECT_FALSE(IN6_IS_ADDR_LINKLOCAL(&a6)) << "reached only with a zone";
        } else {
            in_addr a4{};
            ASSERT_EQ(inet_pton(AF_INET, a.c_str(), &a4), 1);
            EXPECT_NE(ntohl(a4.s_addr) >> 24, 127u);
        }
    }
}

TEST(MachineAddresses, NameEveryGlobalIPv6AddressForBothFamilies) {
    const std::set<std::string> global = globalIPv6FromProc();
    if (global.empty()) GTEST_SKIP() << "this machine has no IPv6 address of global scope";
    const std::vector<std::string> both = MachineAddresses(Families::Both);
    for (const std::string& a : global) {
        EXPECT_NE(std::find(both.begin(), both.end(), a), both.end()) << a << " is not named";
    }
}

}  // namespace
}  // namespace ostrelle

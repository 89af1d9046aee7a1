#include "app/interfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

namespace ostrelle {
namespace {

// Every address named is one of this machine's own: a socket binds to it, which an address of
// another machine, a netmask or a broadcast address refuses. None is on the loopback, none twice.
TEST(MachineAddresses, AreThisMachinesOwnIPv4AddressesBesideTheLoopback) {
    std::set<std::string> seen;
    for (const std::string& a : MachineAddresses()) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(seen.insert(a).second) << "named twice";
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ASSERT_EQ(inet_pton(AF_INET, a.c_str(), &sa.sin_addr), 1);
        EXPECT_NE(ntohl(sa.sin_addr.s_addr) >> 24, 127u);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << "not an address of this machine";
        close(fd);
    }
}

}  // namespace
}  // namespace ostrelle

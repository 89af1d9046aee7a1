#include "app/jobs/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrelle {
namespace {

// This machine's addresses other than the loopback ones, as IP text.
std::vector<std::string> ownAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            auto a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
            if ((ntohl(a.s_addr) >> 24) == 127) continue;
            inet_ntop(AF_INET, &a, buf, sizeof buf);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            auto a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LOOPBACK(&a)) continue;
            inet_ntop(AF_INET6, &a, buf, sizeof buf);
        } else {
            continue;
        }
        out.push_back(buf);
    }
    freeifaddrs(list);
    return out;
}

// The machine's own name when the hosts file names it, and whether with a loopback address
// (else with one of the machine's others): looked up anywhere else, it would ask a name server.
std::pair<std::string, bool> hostNameInHostsFile() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return {"", false};
    std::ifstream hosts("/etc/hosts");
    bool found = false, loopback = false;
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string addr, w;
        words >> addr;
        while (words >> w) {
            if (w != name) continue;
            found = true;
            loopback = loopback || addr.starts_with("127.") || addr == "::1";
        }
    }
    return {found ? name : "", loopback};
}

TEST(IsSelf, EverySpellingOfThisMachineOnThePrintPort) {
    Settings s = DefaultSettings();
    s.port = 9100;
    struct Case {
        std::string host;
        bool self;  // with listenAll off; on, the same unless `own`
        int64_t port = 9100;
        std::string type = "ZPL";
        bool own = false;  // one of this machine's other addresses: this emulator only while listening on all
        bool lookedUp = false;  // a name only a lookup finds: the worker's quick check passes it to the delivery
    };
    std::vector<Case> cases = {
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.0.0.2", true},
        {"127.1", true},
        {"0", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"127.000.000.001", true},
        {"0177.0.0.1", true},
        {"0.0.0.0", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:7f00:1]", true},
        {"localhost", false, 9101},
        {"127.1", false, 9101},
        {"localhost", false, 9100, "IPP"},
        {"128.0.0.1", false},
        {"198.51.100.7", false},
        {"::2", false},
        // Fails to resolve without asking a name server (a label of 64 characters).
        {std::string(64, 'a') + ".example", false},
    };
    if (auto [name, loopback] = hostNameInHostsFile(); !name.empty()) {
        cases.push_back({name, loopback, 9100, "ZPL", !loopback, true});
    }
    for (const std::string& a : ownAddresses()) {
        cases.push_back({a, false, 9100, "ZPL", true});
        if (a.find(':') == std::string::npos) {
            // The same address as one 32-bit number.
            in_addr v4{};
            inet_pton(AF_INET, a.c_str(), &v4);
            cases.push_back({std::to_string(ntohl(v4.s_addr)), false, 9100, "ZPL", true});
            // And mapped into IPv6, as a host of both families may write it.
            cases.push_back({"::ffff:" + a, false, 9100, "ZPL", true});
        }
    }
    for (const auto& c : cases) {
        Printer p;
        p.ipAddress = c.host;
        p.printerPort = c.port;
        p.printerType = c.type;
        for (bool listenAll : {false, true}) {
            s.listenAll = listenAll;
            bool want = c.self || (c.own && listenAll);
            EXPECT_EQ(IsSelf(p, s), want) << c.host << " port " << c.port << " " << c.type << " listenAll " << listenAll;
            EXPECT_EQ(IsSelf(p, s, Lookup::Numbers), want && !c.lookedUp)
                << "without a lookup: " << c.host << " port " << c.port << " " << c.type << " listenAll " << listenAll;
        }
    }
}

}  // namespace
}  // namespace ostrelle

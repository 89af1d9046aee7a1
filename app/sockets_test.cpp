#include "app/sockets.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrelle::net

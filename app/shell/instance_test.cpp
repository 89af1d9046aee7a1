/*
 * Runs Instance against real lock files and sockets in a temporary folder. Both launches live in
 * one process, which works because flock conflicts between separate opens of a file. The tests
 * cover the exchange between a first and a later launch, messages that must not raise the window,
 * and a leftover file at the socket's path.
 */
#include "app/shell/instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

TEST(Instance, SecondAcquireRaisesTheFirstAndGetsItsAnswer) {
    testing::TempDir dir;
    auto first = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->instance);
    std::atomic<int> shown{0};
    // The line break is there on purpose: the answer must arrive as one line, with a space in its
    // place.
    first->instance->Listen([&] { return "open page " + std::to_string(++shown) + "\nin a browser"; });

    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/com.example.test.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->instance);
    // The reply is sent after onShow returns, so the count is already up when Acquire comes back.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(second->answer, "open page 1 in a browser");  // one line
    EXPECT_EQ(SendShow(dir.path + "/com.example.test.sock"), "open page 2 in a browser");
    EXPECT_EQ(shown, 2);

    // Once the first ends, the next launch is the first again; nobody answers the socket.
    first->instance.reset();
    EXPECT_EQ(SendShow(dir.path + "/com.example.test.sock"), std::nullopt);
    auto third = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->instance);
    third->instance->Listen([] { return std::string(); });
    auto fourth = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(fourth->instance);
    EXPECT_EQ(fourth->answer, "");
}

TEST(Instance, AnyOtherMessageIsIgnored) {
    testing::TempDir dir;
    auto first = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(first && first->instance);
    std::atomic<int> shown{0};
    first->instance->Listen([&] {
        ++shown;
        return std::string();
    });
    std::string path = dir.path + "/com.example.test.sock";
    // These are a wrong word, a message without its newline, one whose first five bytes are
    // "shows", and an immediate end of input.
    for (std::string msg : {"hide\n", "show", "showshow\n", ""}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (!msg.empty()) {
            ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        }
        // Ending the input lets the listener judge a short message at once instead of waiting out
        // its one-second limit.
        shutdown(fd, SHUT_WR);
        char buf[8];
        // Closing with unread bytes, as after "showshow\n", makes Linux report a reset, so -1 is
        // as good as 0 here.
        EXPECT_LE(read(fd, buf, sizeof buf), 0) << msg;  // closed without an answer
        close(fd);
    }
    EXPECT_EQ(shown, 0);
}

TEST(Instance, AStaleSocketFileIsReplaced) {
    testing::TempDir dir;
    std::string path = dir.path + "/com.example.test.sock";
    // An ordinary file is enough to stand in the way: bind fails on any name that already exists.
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    auto first = Instance::Acquire(dir.path, "com.example.test");
    ASSERT_TRUE(first && first->instance) << (first ? "" : first.error().message());
}

}  // namespace
}  // namespace ostrelle::shell

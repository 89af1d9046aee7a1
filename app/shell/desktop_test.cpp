#include "app/shell/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace ostrelle::shell {
namespace {

using namespace std::chrono_literals;

// The window's quit waits for the calls in flight until its end, and no longer: one that waits
// on the outside is left, and counted.
TEST(Tasks, WaitUntilJoinsWhatEndsAndCountsWhatStillRuns) {
    Tasks tasks;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    tasks.Run([&] { ++ran; });
    tasks.Run([&, released] {
        released.wait();
        ++ran;
    });
    EXPECT_EQ(tasks.WaitUntil(std::chrono::steady_clock::now() + 200ms), 1u);
    EXPECT_EQ(ran.load(), 1);
    release.set_value();
    EXPECT_EQ(tasks.WaitUntil(std::chrono::steady_clock::now() + 60s), 0u);
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace ostrelle::shell

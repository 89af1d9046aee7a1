/*
 * Checks BoundedQueue's limits, callbacks, waits and closing on queues of strings weighed by their
 * length. The threaded tests don't depend on which thread gets there first: a waiter that arrives
 * late finds its condition already settled and ends the same way. Positive waits have long
 * deadlines that a passing run doesn't use up, and short ones appear only where the wait is meant
 * to fail.
 */
#include "app/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ostrelle {
namespace {

using namespace std::chrono_literals;

// The queue can be neither copied nor moved, so it has to be built in the return statement,
// straight into the caller's variable.
BoundedQueue<std::string> bytesQueue(size_t items, size_t bytes) {
    return BoundedQueue<std::string>(items, bytes, [](const std::string& s) { return s.size(); });
}

TEST(BoundedQueue, HoldsItsItemsAndWeightAndTakesAHeavyItemWhenEmpty) {
    auto q = bytesQueue(3, 10);
    std::string a = "aaaa", b = "bbbb", c = "ccc", d = "d";
    EXPECT_TRUE(q.TryPush(a));
    EXPECT_TRUE(q.TryPush(b));
    EXPECT_FALSE(q.TryPush(c)) << "4 + 4 + 3 passes the weight";
    EXPECT_EQ(c, "ccc") << "a refused item is left as it was";
    // 4 + 4 + 1 = 9 is within the weight of 10, and d is the third item. The next one is then
    // refused by count alone, since 9 + 1 = 10 would still pass by weight.
    EXPECT_TRUE(q.TryPush(d));
    std::string e = "e";
    EXPECT_FALSE(q.TryPush(e)) << "three items";
    EXPECT_EQ(q.Size(), 3u);
    EXPECT_EQ(q.Weight(), 9u);
    EXPECT_EQ(*q.TryPop(), "aaaa");
    EXPECT_EQ(*q.TryPop(), "bbbb");
    EXPECT_EQ(*q.TryPop(), "d");
    std::string heavy(50, 'x');
    EXPECT_TRUE(q.TryPush(heavy)) << "an empty queue takes anything";
    std::string light = "y";
    // The heavy item is in, so the queue is no longer empty and 50 + 1 is measured against 10.
    EXPECT_FALSE(q.TryPush(light));
}

TEST(BoundedQueue, ATryPushThatFoundNoRoomIsCalledBackOnceRoomComes) {
    auto q = bytesQueue(1, 100);
    std::atomic<int> calls{0};
    q.OnRoom([&] { ++calls; });
    std::string a = "a", b = "b";
    ASSERT_TRUE(q.TryPush(a));
    (void)q.TryPop();
    EXPECT_EQ(calls, 0) << "no one asked for room";
    ASSERT_TRUE(q.TryPush(a));
    ASSERT_FALSE(q.TryPush(b));
    // Both refusals set the same flag, which the next item to leave clears.
    ASSERT_FALSE(q.TryPush(b));
    (void)q.TryPop();
    EXPECT_EQ(calls, 1) << "one call for the asks before it";
    EXPECT_TRUE(q.TryPush(b));
}

TEST(BoundedQueue, PushWaitsForRoomAndClosingHandsBackWhatWaits) {
    auto q = bytesQueue(1, 100);
    ASSERT_TRUE(q.Push(std::string("first")));
    std::atomic<bool> pushed{false};
    std::thread t([&] {
        pushed = q.Push(std::string("second"));
    });
    std::string third = "third";
    EXPECT_EQ(q.Pop(), "first");
    t.join();
    EXPECT_TRUE(pushed);
    EXPECT_FALSE(q.TryPush(third));
    auto left = q.Close();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], "second");
    EXPECT_FALSE(q.Push(third));
    EXPECT_FALSE(q.Pop());
}

TEST(BoundedQueue, AStopEndsTheWaits) {
    auto q = bytesQueue(1, 100);
    ASSERT_TRUE(q.Push(std::string("full")));
    std::stop_source stop;
    std::atomic<int> ended{0};
    std::thread pusher([&] {
        std::string s = "late";
        // Counts only if the refused string is also intact, so a push that moved from it before
        // giving up would leave the total at 1.
        if (!q.Push(s, stop.get_token()) && s == "late") ++ended;
    });
    auto empty = bytesQueue(1, 100);
    std::thread popper([&] {
        if (!empty.Pop(stop.get_token())) ++ended;
    });
    stop.request_stop();
    pusher.join();
    popper.join();
    EXPECT_EQ(ended, 2);
    // A deadline of now checks once without waiting: the stop ended the pusher's wait but left
    // "full" in place.
    EXPECT_FALSE(q.WaitEmpty(std::chrono::steady_clock::now()));
    (void)q.TryPop();
    EXPECT_TRUE(q.WaitEmpty(std::chrono::steady_clock::now() + 1s));
}

TEST(BoundedQueue, PushUntilGivesUpAtItsDeadline) {
    auto q = bytesQueue(1, 100);
    ASSERT_TRUE(q.Push(std::string("full")));
    std::string late = "late";
    EXPECT_FALSE(q.PushUntil(late, std::chrono::steady_clock::now() + 10ms));
    EXPECT_EQ(late, "late");
    // Pop can only get "full", because "late" enters after it has left.
    std::thread popper([&] { (void)q.Pop(); });
    EXPECT_TRUE(q.PushUntil(late, std::chrono::steady_clock::now() + 60s));
    popper.join();
    EXPECT_EQ(*q.TryPop(), "late");
}

// A consumer counts as idle only once it is back in Pop: the item it took is not in the queue,
// yet it is not done with it.
TEST(BoundedQueue, DrainedMeansEmptyAndTheConsumerBackInPop) {
    auto q = bytesQueue(4, 100);
    std::mutex mu;
    std::condition_variable cv;
    bool took = false, release = false;
    std::thread consumer([&] {
        while (auto item = q.Pop()) {
            std::unique_lock lock(mu);
            took = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    });
    EXPECT_TRUE(q.WaitDrained(1, std::chrono::steady_clock::now() + 60s)) << "an idle consumer";
    ASSERT_TRUE(q.Push(std::string("job")));
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return took; });
    }
    EXPECT_EQ(q.Size(), 0u);
    // The queue is empty here, but no caller waits in Pop, so the wait runs its 20 ms out.
    EXPECT_FALSE(q.WaitDrained(1, std::chrono::steady_clock::now() + 20ms)) << "the item taken is still in hand";
    {
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
    EXPECT_TRUE(q.WaitDrained(1, std::chrono::steady_clock::now() + 60s));
    (void)q.Close();
    // Joining ends only because Close made Pop return nothing, which breaks the consumer's loop.
    consumer.join();
}

}  // namespace
}  // namespace ostrelle

/*
 * Checks the order of deliveries, the limits on what waits, and closing. Tasks write what they do
 * into a shared Log, and a gated one stays running until the test opens the gate, which keeps the
 * tasks behind it waiting. The tests first wait for the gated task to start, so that it has left
 * the queue before anything is counted, and then wait for exact numbers of entries rather than for
 * time to pass.
 */
#include "app/deliveries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace ostrelle {
namespace {

using namespace std::chrono_literals;

// A log of what the tasks did, and a gate that holds the tasks of one printer until opened.
struct Log {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> ran, dropped;
    bool open = false;

    void add(std::vector<std::string>& to, std::string what) {
        std::lock_guard lock(mu);
        to.push_back(std::move(what));
        cv.notify_all();
    }
    // Waits for at least these counts; false if they are not reached within 30 seconds.
    bool waitFor(size_t ran_, size_t dropped_) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return ran.size() >= ran_ && dropped.size() >= dropped_; });
    }
    void waitOpen() {
        std::unique_lock lock(mu);
        // Gives up after 30 seconds, so a test that fails before opening the gate doesn't hang on
        // its task.
        cv.wait_for(lock, 30s, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

DeliveryQueues::Task task(Log& log, std::string name, bool gated = false, size_t bytes = 1) {
    DeliveryQueues::Task t;
    t.bytes = bytes;
    // A task that runs writes two entries, one at its start and one at its end, and the counts
    // given to waitFor rest on this. The log is captured by reference and must outlive the task.
    t.run = [&log, name, gated] {
        log.add(log.ran, name + " started");
        if (gated) log.waitOpen();
        log.add(log.ran, name);
    };
    t.drop = [&log, name](const std::string& why) { log.add(log.dropped, name + ": " + why); };
    return t;
}

TEST(DeliveryQueues, EachPrinterInItsOwnOrderWithoutWaitingForTheOthers) {
    auto q = DeliveryQueues::New(16, 1 << 20);
    Log log;
    q->Add(1, task(log, "slow 1", true));
    ASSERT_TRUE(log.waitFor(1, 0));
    q->Add(1, task(log, "slow 2"));
    for (int i = 1; i <= 3; ++i) q->Add(2, task(log, "fast " + std::to_string(i)));
    // The other printer's three run while the first printer holds its first.
    ASSERT_TRUE(log.waitFor(7, 0));
    {
        std::lock_guard lock(log.mu);
        std::vector<std::string> fast;
        for (const auto& r : log.ran)
            if (r.starts_with("fast") && !r.ends_with("started")) fast.push_back(r);
        EXPECT_EQ(fast, (std::vector<std::string>{"fast 1", "fast 2", "fast 3"}));
        EXPECT_EQ(std::count(log.ran.begin(), log.ran.end(), "slow 2 started"), 0);
    }
    EXPECT_EQ(q->Waiting(1), 1u);
    log.release();
    // Three more: the end of "slow 1" and both entries of "slow 2".
    ASSERT_TRUE(log.waitFor(10, 0));
    std::lock_guard lock(log.mu);
    auto at = [&](const std::string& s) { return std::find(log.ran.begin(), log.ran.end(), s) - log.ran.begin(); };
    // The end of one against the start of the next: a printer's tasks must not overlap.
    EXPECT_LT(at("slow 1"), at("slow 2 started"));
    EXPECT_TRUE(log.dropped.empty());
}

TEST(DeliveryQueues, WaitingIsBoundedInTasksAndBytes) {
    struct Case {
        std::string name;
        size_t maxWaiting, maxBytes;
        std::vector<size_t> sizes;  // of the tasks behind the running one
        std::vector<std::string> dropped;
    };
    // The running t0 counts toward neither limit. By bytes, t1 holds 60, so t2 would make 110 and
    // is expected to be refused, while t3 makes exactly 100 and stays.
    const Case cases[] = {
        {"by count", 2, 1 << 20, {1, 1, 1, 1},
         {"t3: not sent: 2 earlier jobs for this printer are still waiting",
          "t4: not sent: 2 earlier jobs for this printer are still waiting"}},
        {"by bytes", 16, 100, {60, 50, 40},
         {"t2: not sent: 1 earlier jobs for this printer are still waiting"}},
        {"a large one enters an empty queue", 16, 100, {500, 1}, {"t2: not sent: 1 earlier jobs for this printer are still waiting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = DeliveryQueues::New(c.maxWaiting, c.maxBytes);
        Log log;
        q->Add(7, task(log, "t0", true));
        ASSERT_TRUE(log.waitFor(1, 0));
        for (size_t i = 0; i < c.sizes.size(); ++i) q->Add(7, task(log, "t" + std::to_string(i + 1), false, c.sizes[i]));
        {
            std::lock_guard lock(log.mu);
            EXPECT_EQ(log.dropped, c.dropped);
        }
        log.release();
        // Two entries for t0 and for each task that was kept: by count, 2 * (1 + 4 - 2) = 6.
        ASSERT_TRUE(log.waitFor(2 * (1 + c.sizes.size() - c.dropped.size()), 0));
    }
}

TEST(DeliveryQueues, ClosingDropsWhatHasNotStarted) {
    auto q = DeliveryQueues::New(16, 1 << 20);
    Log log;
    q->Add(1, task(log, "running", true));
    ASSERT_TRUE(log.waitFor(1, 0));
    q->Add(1, task(log, "waiting"));
    q->Close();
    // Printer 2 has nothing waiting, so only the closing can be the reason for this drop.
    q->Add(2, task(log, "late"));
    {
        std::lock_guard lock(log.mu);
        EXPECT_EQ(log.dropped, (std::vector<std::string>{"waiting: cancelled: the program is quitting",
                                                         "late: cancelled: the program is quitting"}));
    }
    log.release();
    ASSERT_TRUE(log.waitFor(2, 2));  // the running one ends on its own
    q.reset();  // its task keeps the queues alive until it is done
}

}  // namespace
}  // namespace ostrelle

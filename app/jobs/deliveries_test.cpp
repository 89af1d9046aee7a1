#include "app/jobs/deliveries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace ostrelle::jobs {
namespace {

using namespace std::chrono_literals;

// A log of what the tasks did, and a gate that holds the tasks of one printer until opened (or
// until they are cancelled).
struct Log {
    std::mutex mu;
    std::condition_variable_any cv;
    std::vector<std::string> ran, dropped;
    bool open = false;

    void add(std::vector<std::string>& to, std::string what) {
        std::lock_guard lock(mu);
        to.push_back(std::move(what));
        cv.notify_all();
    }
    bool waitFor(size_t ran_, size_t dropped_) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return ran.size() >= ran_ && dropped.size() >= dropped_; });
    }
    // waitOpen: false when cancelled first.
    bool waitOpen(std::stop_token stop) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, stop, 30s, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    std::vector<std::string> droppedNow() {
        std::lock_guard lock(mu);
        return dropped;
    }
};

// task logs "<name> started" and "<name>" (or "<name> cancelled"); a refused one tells that its
// printer took nothing.
DeliveryQueues::Task task(Log& log, std::string name, bool gated = false, size_t bytes = 1, bool refused = false) {
    DeliveryQueues::Task t;
    t.bytes = bytes;
    t.run = [&log, name, gated, refused](std::stop_token stop, bool) {
        log.add(log.ran, name + " started");
        if (gated && !log.waitOpen(stop)) {
            log.add(log.ran, name + " cancelled");
            return DeliveryQueues::Outcome{};
        }
        log.add(log.ran, name);
        if (refused) return DeliveryQueues::Outcome{false, "Dock did not take an earlier job: connection refused"};
        return DeliveryQueues::Outcome{};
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
    ASSERT_TRUE(log.waitFor(10, 0));
    std::lock_guard lock(log.mu);
    auto at = [&](const std::string& s) { return std::find(log.ran.begin(), log.ran.end(), s) - log.ran.begin(); };
    EXPECT_LT(at("slow 1"), at("slow 2 started"));
    EXPECT_TRUE(log.dropped.empty());
}

// A full queue holds its sender back instead of dropping: in tasks, in bytes, and a task larger
// than the byte bound still enters an empty queue.
TEST(DeliveryQueues, AFullQueueMakesTheSenderWaitAndDropsNothing) {
    struct Case {
        std::string name;
        size_t maxWaiting, maxBytes;
        std::vector<size_t> sizes;  // of the tasks behind the running one
        size_t fitting;             // how many of them enter at once
    };
    const Case cases[] = {
        {"by count", 2, 1 << 20, {1, 1, 1, 1}, 2},
        {"by bytes", 16, 100, {60, 50, 40}, 1},
        {"a large one enters an empty queue", 16, 100, {500, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = DeliveryQueues::New(c.maxWaiting, c.maxBytes);
        Log log;
        q->Add(7, task(log, "t0", true));
        ASSERT_TRUE(log.waitFor(1, 0));
        for (size_t i = 0; i < c.fitting; ++i) q->Add(7, task(log, "t" + std::to_string(i + 1), false, c.sizes[i]));
        auto rest = std::async(std::launch::async, [&] {
            for (size_t i = c.fitting; i < c.sizes.size(); ++i)
                q->Add(7, task(log, "t" + std::to_string(i + 1), false, c.sizes[i]));
        });
        // Held back while the printer works: what fits is all that waits.
        EXPECT_EQ(rest.wait_for(200ms), std::future_status::timeout);
        EXPECT_EQ(q->Waiting(7), c.fitting);
        log.release();
        ASSERT_EQ(rest.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(log.waitFor(2 * (1 + c.sizes.size()), 0));
        EXPECT_TRUE(log.droppedNow().empty());
        std::lock_guard lock(log.mu);
        std::vector<std::string> done;
        for (const auto& r : log.ran)
            if (!r.ends_with("started")) done.push_back(r);
        ASSERT_EQ(done.size(), 1 + c.sizes.size());
        for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], "t" + std::to_string(i));
    }
}

// A printer that took nothing ends what waits for it at once, with its reason; the next task
// tries it afresh, and while it refuses, a full queue drops instead of holding the sender.
TEST(DeliveryQueues, APrinterThatTakesNothingEndsWhatWaitsForIt) {
    auto q = DeliveryQueues::New(2, 1 << 20);
    Log log;
    q->Add(3, task(log, "first", true, 1, true));
    ASSERT_TRUE(log.waitFor(1, 0));
    q->Add(3, task(log, "second"));
    q->Add(3, task(log, "third"));
    log.release();
    ASSERT_TRUE(log.waitFor(2, 2));
    const std::string why = "not sent: Dock did not take an earlier job: connection refused";
    EXPECT_EQ(log.droppedNow(), (std::vector<std::string>{"second: " + why, "third: " + why}));
    q->Add(3, task(log, "again", false, 1, true));
    ASSERT_TRUE(log.waitFor(4, 2));
    ASSERT_TRUE(q->WaitIdle(std::chrono::steady_clock::now() + 30s));

    // Still refusing: one at a time is tried, and what does not fit ends at once.
    Log gate;
    q->Add(3, task(gate, "try", true, 1, true));
    ASSERT_TRUE(gate.waitFor(1, 0));
    q->Add(3, task(gate, "w1"));
    q->Add(3, task(gate, "w2"));
    q->Add(3, task(gate, "w3"));
    EXPECT_EQ(gate.droppedNow(), std::vector<std::string>{"w3: " + why});
    gate.release();
    ASSERT_TRUE(gate.waitFor(2, 3));
}

// Each task hears whether its printer took the one before it: not for its first, not after one
// it did not take, and each printer for itself.
TEST(DeliveryQueues, EachTaskHearsWhetherItsPrinterTookTheOneBefore) {
    auto q = DeliveryQueues::New(16, 1 << 20);
    Log log;
    auto told = [&](std::string name, bool taken) {
        DeliveryQueues::Task t;
        t.run = [&log, name, taken](std::stop_token, bool tookLast) {
            log.add(log.ran, name + (tookLast ? " after one taken" : " afresh"));
            return DeliveryQueues::Outcome{taken, taken ? "" : "Dock did not take an earlier job: timed out"};
        };
        return t;
    };
    const std::pair<int64_t, DeliveryQueues::Task> order[] = {
        {1, told("a1", true)}, {1, told("a2", false)}, {1, told("a3", true)}, {2, told("b1", true)},
        {1, told("a4", true)}, {2, told("b2", false)},
    };
    for (const auto& [printer, t] : order) {
        q->Add(printer, t);
        ASSERT_TRUE(q->WaitIdle(std::chrono::steady_clock::now() + 30s));
    }
    std::lock_guard lock(log.mu);
    EXPECT_EQ(log.ran, (std::vector<std::string>{"a1 afresh", "a2 after one taken", "a3 afresh", "b1 afresh",
                                                 "a4 after one taken", "b2 after one taken"}));
}

TEST(DeliveryQueues, AStopRequestEndsTheWaitForRoom) {
    auto q = DeliveryQueues::New(1, 1 << 20);
    Log log;
    q->Add(1, task(log, "running", true));
    ASSERT_TRUE(log.waitFor(1, 0));
    q->Add(1, task(log, "waiting"));
    std::stop_source quit;
    auto held = std::async(std::launch::async, [&] { q->Add(1, task(log, "held"), quit.get_token()); });
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
    quit.request_stop();
    ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(log.droppedNow(), std::vector<std::string>{"held: cancelled: the program is quitting"});
    log.release();
    ASSERT_TRUE(q->WaitIdle(std::chrono::steady_clock::now() + 30s));
}

TEST(DeliveryQueues, ClosingCancelsWhatRunsAndDropsTheRest) {
    auto q = DeliveryQueues::New(16, 1 << 20);
    Log log;
    q->Add(1, task(log, "running", true));
    ASSERT_TRUE(log.waitFor(1, 0));
    q->Add(1, task(log, "waiting"));
    EXPECT_FALSE(q->WaitIdle(std::chrono::steady_clock::now() + 50ms));
    q->Close("cancelled: the program is quitting");
    // Closing returns once the running one has ended: it was cancelled, not let through.
    {
        std::lock_guard lock(log.mu);
        EXPECT_EQ(log.ran, (std::vector<std::string>{"running started", "running cancelled"}));
    }
    q->Add(2, task(log, "late"));
    EXPECT_EQ(log.droppedNow(), (std::vector<std::string>{"waiting: cancelled: the program is quitting",
                                                          "late: cancelled: the program is quitting"}));
    EXPECT_TRUE(q->WaitIdle(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace ostrelle::jobs

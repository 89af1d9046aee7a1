#include "app/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "app/testing/service_fixture.h"

namespace ostrelle {
namespace {

using namespace servicetest;

// A relay group of a live raw printer and an IPP printer that takes requests and never answers:
// the live printer gets every job at once, in order, and is shown at once, while each job's
// deliveries fill in as they end.
TEST_F(ServiceTest, APrinterThatNeverAnswersDelaysOnlyItsOwnDeliveries) {
    ServiceLimits limits = testLimits();
    limits.delivery = 4s;
    restart(limits);
    testing::RawSink live;
    testing::FakeIPP dead(neverAnswers());
    Printer a = saveSink("Live", live.address());
    Printer b = saveSink("Dead", dead.address(), "IPP");
    auto g = store->SaveRelayGroup(RelayGroup{0, "Both", {a.printerID, b.printerID}});
    ASSERT_TRUE(g);
    update([](Settings& s) { s.mode = "relay"; s.previewWhileForwarding = true; });
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));

    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(hand(numbered(n), "127.0.0.1:4000"));
    auto got = live.inArrivalOrder(3, 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, (std::vector<std::string>{numbered(1), numbered(2), numbered(3)}));
    EXPECT_LT(took, limits.delivery) << "the live printer waited for the dead one";
    EXPECT_EQ(desk->waitFor("labels:added", 3, 0ms).size(), 3u) << "the preview waited for the deliveries";
    auto done = desk->waitFor("job:done", 3, 0ms);
    ASSERT_EQ(done.size(), 3u);
    for (const auto& e : done) EXPECT_EQ(e.payload["deliveries"], json::array()) << "announced before any delivery";

    // Each job's record fills in twice: the live delivery, then the dead one at its deadline.
    auto updates = desk->waitFor("job:updated", 6, 60s);
    ASSERT_EQ(updates.size(), 6u);
    std::map<int64_t, std::vector<json>> byJob;
    for (const auto& e : updates) byJob[e.payload["id"].get<int64_t>()].push_back(e.payload);
    ASSERT_EQ(byJob.size(), 3u);
    auto kept = svc->History()->Jobs();
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& [id, seen] : byJob) {
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0]["deliveries"].size(), 1u) << "job " << id;
        EXPECT_EQ(seen[0]["deliveries"][0]["printerName"], "Live");
        const json& last = seen[1]["deliveries"];
        ASSERT_EQ(last.size(), 2u) << "job " << id;
        EXPECT_EQ(last[0]["printerName"], "Live");  // in the group's order
        EXPECT_TRUE(last[0]["ok"].get<bool>());
        EXPECT_EQ(last[1]["printerName"], "Dead");
        EXPECT_FALSE(last[1]["ok"].get<bool>());
        EXPECT_NE(last[1]["error"], "");
        // Bounded by its own limit.
        EXPECT_LT(last[1]["millis"].get<int64_t>(), 4000 + 2000) << "job " << id;
        auto it = std::find_if(kept.begin(), kept.end(), [&](const Job& j) { return j.id == id; });
        ASSERT_NE(it, kept.end());
        EXPECT_EQ(json(*it), seen[1]) << "the history keeps the last record";
    }
    EXPECT_EQ(svc->GetStats().jobs, 3);
    EXPECT_EQ(svc->GetStats().failures, 3);
}

// A printer that takes nothing holds up only its own deliveries, and each of them for no more
// than its own limit and the one before it: what waits behind a delivery it did not take ends at
// once with that reason, and while it refuses, what does not fit in its queue ends at once too.
// The printer's reasons carry measured times, so they are matched by where they came from.
TEST_F(ServiceTest, DeliveriesToADeadPrinterEndWithItsReasonWithinTwoLimits) {
    ServiceLimits limits = testLimits();
    limits.delivery = 3s;
    limits.waitingDeliveries = 2;
    restart(limits);
    testing::FakeIPP dead(neverAnswers());
    Printer p = saveSink("Dead", dead.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(hand(numbered(n), "host"));
        if (n == 1) {
            ASSERT_EQ(dead.waitRequests(1, 60s).size(), 1u);  // the first holds the printer
        }
    }
    auto done = desk->waitFor("job:done", 6, 60s);
    ASSERT_EQ(done.size(), 6u);
    auto updates = desk->waitFor("job:updated", 6, 60s);
    ASSERT_EQ(updates.size(), 6u);
    std::map<int64_t, json> last;
    for (const auto& e : updates) last[e.payload["id"].get<int64_t>()] = e.payload["deliveries"];
    ASSERT_EQ(last.size(), 6u);
    const std::string behind = "not sent: Dead did not take an earlier job: ";
    std::vector<std::string> tried;  // the printer's own reasons, in the jobs' order
    for (const auto& [id, d] : last) {
        ASSERT_EQ(d.size(), 1u) << "job " << id;
        EXPECT_FALSE(d[0]["ok"].get<bool>()) << "job " << id;
        EXPECT_LT(d[0]["millis"].get<int64_t>(), 3000 + 2000) << "job " << id;
        const std::string error = d[0]["error"];
        if (!error.starts_with(behind)) {
            EXPECT_NE(error, "") << "job " << id;
            tried.push_back(error);
            continue;
        }
        // Ended by the reason of a job that went to the printer before it: the refusal in force
        // when it came, or the one it waited behind.
        EXPECT_NE(std::find(tried.begin(), tried.end(), error.substr(behind.size())), tried.end())
            << "job " << id << " ended with a reason no earlier job had: " << error;
    }
    EXPECT_FALSE(last[1][0]["error"].get<std::string>().starts_with(behind));
    // 2 and 3 waited behind the first, and the queue held no more while it was tried.
    EXPECT_EQ(last[2][0]["error"], behind + tried[0]);
    EXPECT_EQ(last[3][0]["error"], behind + tried[0]);
    EXPECT_GE(tried.size(), 2u) << "the job after those was not tried afresh";
    EXPECT_EQ(dead.requests().size(), tried.size()) << "one try each, of its PDF, with no time left for a PNG";
    EXPECT_EQ(svc->GetStats().failures, 6);
}

// A burst larger than a printer's queue waits for the printer instead of failing: every job
// reaches it, in order.
TEST_F(ServiceTest, ABurstBeyondAPrintersQueueWaitsForThePrinter) {
    ServiceLimits limits = testLimits();
    limits.waitingDeliveries = 3;
    restart(limits);
    testing::RawSink live;
    Printer p = saveSink("Live", live.address());
    forwardTo(p.printerID, false);
    std::vector<std::string> sent;
    for (int n = 1; n <= 40; ++n) {
        sent.push_back(numbered(n));
        ASSERT_TRUE(hand(sent.back(), "host"));
    }
    EXPECT_EQ(live.inArrivalOrder(40, 60s), sent);
    auto updates = desk->waitFor("job:updated", 40, 60s);
    ASSERT_EQ(updates.size(), 40u);
    for (const auto& e : updates) EXPECT_TRUE(e.payload["deliveries"][0]["ok"].get<bool>()) << e.payload.dump();
    EXPECT_EQ(svc->GetStats().failures, 0);
}

// A raw printer that prints each job for longer than the connect limit, with a short backlog:
// once it has taken a job, a connect it does not answer means it is printing, and the jobs wait
// for it instead of failing. Every job reaches it, in order, none failed.
TEST_F(ServiceTest, ABusyRawPrinterGetsEveryJobInOrder) {
    ServiceLimits limits = testLimits();
    limits.forward.connect = 200ms;
    limits.forward.rawEnd = 100ms;
    limits.waitingDeliveries = 4;
    restart(limits);
    testing::RawSink::Options o;
    o.printing = 400ms;
    o.backlog = 0;
    testing::RawSink busy(o);
    Printer p = saveSink("Busy", busy.address());
    forwardTo(p.printerID, false);
    std::vector<std::string> sent;
    for (int n = 1; n <= 12; ++n) {
        sent.push_back(numbered(n));
        ASSERT_TRUE(hand(sent.back(), "host"));
    }
    EXPECT_EQ(busy.inArrivalOrder(sent.size(), 120s), sent);
    auto updates = desk->waitFor("job:updated", sent.size(), 120s);
    ASSERT_EQ(updates.size(), sent.size());
    for (const auto& e : updates) EXPECT_TRUE(e.payload["deliveries"][0]["ok"].get<bool>()) << e.payload.dump();
    EXPECT_EQ(svc->GetStats().failures, 0);
}

// A delivery's limit counts from its own start: jobs that wait behind a slow printer longer than
// one limit still reach it.
TEST_F(ServiceTest, EachDeliveryHasItsLimitFromItsOwnStart) {
    ServiceLimits limits = testLimits();
    limits.delivery = 1500ms;
    restart(limits);
    testing::FakeIPP slow([](const testing::FakeIPP::Request&) {
        std::this_thread::sleep_for(400ms);
        return testing::FakeIPP::Response{};
    });
    Printer p = saveSink("Slow", slow.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 8; ++n) ASSERT_TRUE(hand(numbered(n), "host"));
    auto updates = desk->waitFor("job:updated", 8, 60s);
    ASSERT_EQ(updates.size(), 8u);
    for (const auto& e : updates) {
        const json& d = e.payload["deliveries"][0];
        EXPECT_TRUE(d["ok"].get<bool>()) << d.dump();
        EXPECT_LT(d["millis"].get<int64_t>(), 1500) << "the wait counted in its time";
    }
    EXPECT_EQ(slow.requests().size(), 8u);
}

// A delivery takes the printer as it stands when it starts: one deleted meanwhile gets nothing,
// one edited meanwhile gets it at its new address. While a job's deliveries are under way, its
// record names them.
TEST_F(ServiceTest, ADeliveryUsesThePrinterAsItStandsWhenItStarts) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    auto gated = [&](const testing::FakeIPP::Request&) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 60s, [&] { return open; });
        return testing::FakeIPP::Response{};
    };
    auto release = [&] {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    };
    struct Opened {
        std::function<void()> f;
        ~Opened() { f(); }
    } opened{release};  // before the printers go, so that none waits on the gate
    testing::FakeIPP first(gated), moved;
    testing::FakeIPP gone(gated);

    // Edited while its jobs wait: the first, under way, ends at the old address; the rest go to
    // the new one.
    Printer p = saveSink("Held", first.address(), "IPP");
    forwardTo(p.printerID, false);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(hand(numbered(n), "host"));
    ASSERT_EQ(first.waitRequests(1, 60s).size(), 1u);
    auto done = desk->waitFor("job:done", 3, 60s);
    ASSERT_EQ(done.size(), 3u);
    for (const auto& e : done) EXPECT_EQ(e.payload["sending"], json::array({"Held"}));
    p.printerPort = portOf(moved.address());
    ASSERT_TRUE(store->SavePrinter(p).second);
    release();
    ASSERT_EQ(moved.waitRequests(2, 60s).size(), 2u);
    auto updates = desk->waitFor("job:updated", 3, 60s);
    ASSERT_EQ(updates.size(), 3u);
    for (const auto& e : updates) {
        EXPECT_EQ(e.payload["sending"], json::array());
        EXPECT_TRUE(e.payload["deliveries"][0]["ok"].get<bool>()) << e.payload.dump();
    }
    EXPECT_EQ(first.requests().size(), 1u);

    // Deleted while its jobs wait: the one under way ends there, the rest are not sent.
    {
        std::lock_guard lock(mu);
        open = false;
    }
    desk->clear();
    Printer q = saveSink("Gone", gone.address(), "IPP");
    forwardTo(q.printerID, false);
    for (int n = 4; n <= 6; ++n) ASSERT_TRUE(hand(numbered(n), "host"));
    ASSERT_EQ(gone.waitRequests(1, 60s).size(), 1u);
    ASSERT_EQ(desk->waitFor("job:done", 3, 60s).size(), 3u);
    ASSERT_TRUE(svc->DeletePrinter(q.printerID));
    release();
    updates = desk->waitFor("job:updated", 3, 60s);
    ASSERT_EQ(updates.size(), 3u);
    std::map<int64_t, json> last;
    for (const auto& e : updates) last[e.payload["id"].get<int64_t>()] = e.payload["deliveries"][0];
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(last.begin()->second["ok"].get<bool>());
    for (auto it = std::next(last.begin()); it != last.end(); ++it) {
        EXPECT_EQ(it->second["error"], "cancelled: the printer was deleted");
        EXPECT_EQ(it->second["printerName"], "Gone");
    }
    EXPECT_EQ(gone.requests().size(), 1u);
}

}  // namespace
}  // namespace ostrelle

#include "app/jobs/ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrelle::jobs {
namespace {

using nlohmann::json;

Printer printer(int64_t id, const std::string& name) {
    Printer p;
    p.printerID = id;
    p.printerName = name;
    p.printerType = "ZPL";
    return p;
}

Delivery delivery(int64_t id, const std::string& name, const std::string& error = "") {
    Delivery d;
    d.printerID = id;
    d.printerName = name;
    d.ok = error.empty();
    d.error = error;
    return d;
}

// What the front end saw: each event with the record it carried, and the history's record of the
// job at that moment.
struct Seen {
    std::string name;
    Job job;
    Job kept;
};

struct World {
    std::shared_ptr<History> history = NewHistory(200);
    std::vector<Seen> seen;
    Ledger ledger{history, [this](std::string_view name, const json& payload) {
                      Seen s{std::string(name), {}, {}};
                      s.job.id = payload["id"];
                      s.job.error = payload["error"];
                      for (const auto& d : payload["deliveries"])
                          s.job.deliveries.push_back(delivery(d["printerID"], d["printerName"], d["error"]));
                      for (const auto& n : payload["sending"]) s.job.sending.push_back(n);
                      auto jobs = history->Jobs();
                      if (!jobs.empty()) s.kept = jobs[0];
                      seen.push_back(std::move(s));
                  }};
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.name);
        return out;
    }
};

// One job's way through the ledger as a script of its steps, and what the front end and the
// statistics see: the events in order, each after the history holds the same record; the
// failures counted once by the one rule, however many things fail.
TEST(Ledger, AnnouncesEachChangeAfterTheHistoryAndCountsAFailureOnce) {
    using Step = std::function<void(Ledger&, const Ledger::Handle&)>;
    const Step announce = [](Ledger& l, const Ledger::Handle& h) { l.Announce(h); };
    auto delivered = [](size_t slot, Delivery d) {
        return Step([slot, d](Ledger& l, const Ledger::Handle& h) { l.Delivered(h, slot, d); });
    };
    auto notSaved = [](std::string why) { return Step([why](Ledger& l, const Ledger::Handle& h) { l.NotSaved(h, why); }); };
    const Delivery okA = delivery(1, "A"), failedB = delivery(2, "B", "connect to b: refused");
    const Delivery self = delivery(2, "B", "this is the emulator's own port; skipped so the job does not loop");
    struct Case {
        std::string name;
        std::string error;                           // the job's own
        std::vector<std::optional<Delivery>> settled;  // one place per target, A then B
        std::vector<Step> steps;
        std::vector<std::string> events;
        int64_t failures;
        std::string lastError;
        size_t lastDeliveries;
    };
    const Case cases[] = {
        {"shown only", "", {}, {announce}, {"job:done"}, 0, "", 0},
        {"an error of its own", "Render failed: engine: too large", {}, {announce}, {"job:done"}, 1,
         "Render failed: engine: too large", 0},
        {"both sent, one fails", "", {std::nullopt, std::nullopt},
         {announce, delivered(1, failedB), delivered(0, okA)}, {"job:done", "job:updated", "job:updated"}, 1, "", 2},
        {"one settled as failed, then a save fails too", "", {std::nullopt, self},
         {announce, delivered(0, okA), notSaved("Labels of job 1 not saved in /x: gone")},
         {"job:done", "job:updated", "job:updated"}, 1, "Labels of job 1 not saved in /x: gone", 2},
        {"a failed save after a failed delivery", "", {std::nullopt, std::nullopt},
         {announce, delivered(0, okA), delivered(1, failedB), notSaved("not saved")},
         {"job:done", "job:updated", "job:updated", "job:updated"}, 1, "not saved", 2},
        {"a delivery ended before the announcement is in it", "", {std::nullopt, std::nullopt},
         {delivered(1, failedB), announce, delivered(0, okA)}, {"job:done", "job:updated"}, 1, "", 2},
        {"a report twice for one place counts once", "", {std::nullopt, std::nullopt},
         {announce, delivered(1, failedB), delivered(1, okA), delivered(0, okA)}, {"job:done", "job:updated", "job:updated"},
         1, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        Job job;
        job.id = 1;
        job.error = c.error;
        const std::vector<Printer> targets =
            c.settled.empty() ? std::vector<Printer>{} : std::vector<Printer>{printer(1, "A"), printer(2, "B")};
        auto reply = std::make_shared<JobReply>();
        auto h = w.ledger.Open(job, std::make_shared<const std::string>("^XA^XZ"), targets, c.settled, reply);
        // The one write: the history holds the job with its error and what was settled before
        // anything is announced.
        auto kept = w.history->Jobs();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].error, c.error);
        size_t settledCount = 0;
        for (const auto& s : c.settled) settledCount += s.has_value();
        EXPECT_EQ(kept[0].deliveries.size(), settledCount);
        EXPECT_EQ(kept[0].sending.size(), c.settled.size() - settledCount);
        ASSERT_NE(w.history->ZPL(1), nullptr);
        for (const auto& step : c.steps) step(w.ledger, h);
        EXPECT_EQ(w.names(), c.events);
        for (const auto& s : w.seen) {
            EXPECT_EQ(s.kept.error, s.job.error) << s.name;
            EXPECT_EQ(s.kept.deliveries.size(), s.job.deliveries.size()) << s.name;
        }
        EXPECT_EQ(w.ledger.GetStats().jobs, 1);
        EXPECT_EQ(w.ledger.GetStats().failures, c.failures);
        ASSERT_FALSE(w.seen.empty());
        const Job& last = w.seen.back().job;
        EXPECT_EQ(last.error, c.lastError);
        ASSERT_EQ(last.deliveries.size(), c.lastDeliveries);
        EXPECT_TRUE(last.sending.empty());
        // In the targets' order, whatever order they ended in.
        for (size_t i = 0; i < last.deliveries.size(); ++i) EXPECT_EQ(last.deliveries[i].printerID, int64_t(i + 1));
        auto answered = reply->Wait();
        ASSERT_TRUE(answered) << "the caller was not answered";
        EXPECT_EQ(answered->deliveries.size(), c.lastDeliveries);
    }
}

// The caller hears of its job once nothing is under way any more; a quit ends what is under way
// with its reason, and what is reported afterwards changes nothing.
TEST(Ledger, TheCallerIsAnsweredOnceNothingIsUnderWayAndTheQuitEndsTheRest) {
    World w;
    Job job;
    job.id = 7;
    auto reply = std::make_shared<JobReply>();
    std::stop_source waited;
    auto h = w.ledger.Open(job, nullptr, {printer(1, "A"), printer(2, "B")}, {std::nullopt, std::nullopt}, reply);
    w.ledger.Announce(h);
    w.ledger.Delivered(h, 0, delivery(1, "A"));
    waited.request_stop();
    EXPECT_FALSE(reply->Wait(waited.get_token())) << "answered with a delivery under way";
    EXPECT_EQ(w.seen.back().job.sending, std::vector<std::string>{"B"});
    w.ledger.Close("cancelled: the program is quitting");
    auto answered = reply->Wait();
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->deliveries.size(), 2u);
    EXPECT_TRUE(answered->deliveries[0].ok);
    EXPECT_EQ(answered->deliveries[1].error, "cancelled: the program is quitting");
    EXPECT_EQ(answered->deliveries[1].printerName, "B");
    const size_t events = w.seen.size();
    w.ledger.Delivered(h, 1, delivery(2, "B"));
    w.ledger.NotSaved(h, "late");
    EXPECT_EQ(w.seen.size(), events) << "a change after the quit was announced";
}

}  // namespace
}  // namespace ostrelle::jobs

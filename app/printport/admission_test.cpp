/*
 * Checks the admission rules as pure functions: connections and place counts are built by hand,
 * with a fixed clock, and no socket is opened. The victim choice runs from a table in which each
 * row isolates one rule, while the limits on accepting are walked through by changing one Places
 * step by step, so the order of those lines matters.
 */
#include "app/printport/admission.h"

#include <gtest/gtest.h>

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;

// An hour past the clock's zero, so that subtracting seconds from it stays positive.
const Time t0 = Time{} + std::chrono::hours(1);

// conn makes a served connection opened at `opened`, last heard at `heard`, holding `sent`.
Connection conn(ConnId id, Time opened, Time heard, std::string_view sent = "", bool spoke = true, int host = 1) {
    Connection c;
    c.id = id;
    c.host.family = 2;
    c.host.addr[3] = static_cast<uint8_t>(host);
    c.phase = Phase::Reading;
    c.accepted = opened;
    // One time serves all three, so a case about the age of a job must set jobStart itself.
    c.heard = c.lastData = c.jobStart = heard;
    c.spoke = spoke;
    c.unread = false;
    c.stream.Append(sent);
    return c;
}

TEST(Admission, WhoMakesRoomForANewHost) {
    struct Case {
        std::string_view rule;
        std::vector<Connection> conns;
        // Empty when nobody may be closed; stalled is compared only when there is a victim.
        std::optional<ConnId> victim;
        bool stalled = false;
    };
    const Time now = t0 + 10s;
    const Case cases[] = {
        {"none silent long enough: a connection just opened may be about to send",
         {conn(1, now - 500ms, now - 500ms, "", false), conn(2, now - 10s, now - 200ms)}, std::nullopt},
        {"those that never said anything go first, the longest open first",
         {conn(1, now - 9s, now - 9s), conn(2, now - 8s, now - 8s, "", false), conn(3, now - 5s, now - 5s, "", false)}, 2},
        {"then the one silent longest", {conn(1, now - 9s, now - 2s), conn(2, now - 9s, now - 7s), conn(3, now - 9s, now - 3s)}, 2},
        {"only queries is no part of a job", {conn(1, now - 9s, now - 3s, "~HS~HS")}, 1},
        {"without idle ones, the stalled unfinished job that is oldest",
         {conn(1, now - 9s, now - 2s, "^XA^FDa"), [&] {
              // Both jobs have been quiet for 2 s, past the 250 ms stall, so only jobStart
              // separates them: 8 s against 2 s makes connection 2 the victim.
              Connection c = conn(2, now - 9s, now - 2s, "^XA^FDb");
              c.jobStart = now - 8s;
              return c;
          }()},
         2, true},
        {"an unfinished job that has not stalled stays", {conn(1, now - 9s, now - 100ms, "^XA^FDa")}, std::nullopt},
        {"a host holding more connections gives one up first",
         {conn(1, now - 9s, now - 9s, "", false, 1), conn(2, now - 5s, now - 2s, "", true, 2), conn(3, now - 5s, now - 2s, "", true, 2)},
         2},
        {"a stopping connection is read to its end, not asked to close", {[&] {
             // Nine seconds of silence would make it idle, so the flag alone must keep it.
             Connection c = conn(1, now - 9s, now - 9s);
             c.stopping = true;
             return c;
         }()},
         std::nullopt},
        {"one with bytes unread is not silent", {[&] {
             Connection c = conn(1, now - 9s, now - 9s);
             c.unread = true;
             return c;
         }()},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Connections all;
        for (const auto& k : c.conns) all.emplace(k.id, k);
        Places places;
        places.max = 2;
        // The closing count stays 0, so mayClose() holds and idle connections can be chosen.
        places.served = all.size();
        HostCounts perHost;
        // Counts come before the other tie-breaks: in the row with two hosts, a count of 2 beats
        // connection 1, though that one never spoke and was silent longer.
        for (const auto& [id, k] : all) ++perHost[k.host];
        // The lead is 0, an id no row uses, so nobody is exempt as the lead.
        auto v = ChooseVictim(all, places, perHost, now, 1000ms, 250ms, 0);
        ASSERT_EQ(v.has_value(), c.victim.has_value()) << c.rule;
        if (v) {
            EXPECT_EQ(v->id, *c.victim) << c.rule;
            EXPECT_EQ(v->stalled, c.stalled) << c.rule;
        }
    }
}

TEST(Admission, PlacesPastTheLimit) {
    Places p;
    p.max = 8;
    EXPECT_EQ(p.ceiling(), 10u);
    EXPECT_EQ(p.waitCap(), 32u);
    EXPECT_EQ(p.cap(), 42u);
    p.served = 12;  // served past the ceiling: they were waiting when a query came behind them
    // 12 + 29 = 41, one below the cap of 42, so no victim is needed.
    p.waiting = 29;
    EXPECT_TRUE(MayAccept(p, false));
    p.waiting = 30;
    EXPECT_FALSE(MayAccept(p, false)) << "hosts wait in the backlog";
    EXPECT_TRUE(MayAccept(p, true)) << "unless one can make room";
    // 12 + 31 = 43 is past the cap, where even a victim does not help.
    p.waiting = 31;  // the room one would have made went before its newcomer came
    EXPECT_FALSE(MayAccept(p, true)) << "past the bound by one at most";
    p.waiting = 30;
    p.closing = 32;
    EXPECT_FALSE(p.mayClose()) << "closing ones are bounded";
    // For the first of a turn the answer is mayAccept itself, whatever the counts.
    EXPECT_FALSE(AcceptMore(p, 0, false));
    p.served = 3;
    // 3 + 4 = 7 stays below max 8, and 3 + 30 + 4 = 37 below the cap; a fifth makes 8 and fails
    // the first test.
    EXPECT_TRUE(AcceptMore(p, 4, true));
    EXPECT_FALSE(AcceptMore(p, 5, true)) << "past the served ones, one a turn";
    // With 256 free places, only the batch bound can refuse here.
    EXPECT_FALSE(AcceptMore(Places{}, AcceptBatch, true));
}

TEST(Admission, ASilentConnectionLingersLongerOnceItHasSpoken) {
    Connection quiet, spoke;
    spoke.spoke = true;
    // An eighth of the deadline, since a default connection has not spoken.
    EXPECT_EQ(Lingering(quiet, 1000ms), 125ms);
    EXPECT_EQ(Lingering(spoke, 1000ms), 1000ms);
}

}  // namespace
}  // namespace ostrelle::printport

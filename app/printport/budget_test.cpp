/*
 * Checks who may read past the byte budget and how the lead is chosen, kept and passed on.
 * Connections are built by hand, and the held bytes are passed in as plain numbers rather than
 * summed from the streams, so a case can sit exactly at the limit. The lead tests call Steer
 * repeatedly on one Budget, and each call starts from the lead the one before it left.
 */
#include "app/printport/budget.h"

#include <gtest/gtest.h>

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;

Connection reading(ConnId id, std::string_view sent) {
    Connection c;
    c.id = id;
    c.phase = Phase::Reading;
    c.stream.Append(sent);
    c.opening = Opening::Print;
    return c;
}

TEST(Budget, WhoMayReadOnceMore) {
    const size_t limit = 4 * ReadSize;
    Budget b(limit, 250ms);
    // Longer than one read and never closed by ^XZ, so it counts as part of a job and not as a
    // connection holding next to nothing.
    const std::string part = "^XA^FD" + std::string(ReadSize, 'x');
    struct Case {
        std::string_view rule;
        Connection c;
        size_t held, unreadWhenEnded;
        bool may;
    };
    Connection withJob = reading(1, "^XA^XZ");
    // The scan turns the complete format into a waiting job; appending the bytes alone would leave
    // nothing for hasJobs() to find.
    withJob.stream.Scan(SIZE_MAX, [](std::string_view) {});
    Connection ended = reading(2, part);
    ended.finSeen = true;
    Connection endedWithJob = withJob;
    endedWithJob.finSeen = true;
    const Case cases[] = {
        {"within the budget", reading(1, part), ReadSize, SIZE_MAX, true},
        {"past it, part of a job waits", reading(1, part), limit, SIZE_MAX, false},
        {"past it, one that holds nothing is heard", reading(1, ""), limit, SIZE_MAX, true},
        {"past it, one that holds only queries is heard", reading(1, "~HS"), limit, SIZE_MAX, true},
        {"jobs waiting: its host waits", withJob, 0, SIZE_MAX, false},
        {"jobs waiting, its host ended: the rest is read", endedWithJob, 0, SIZE_MAX, true},
        {"past it, a host that ended is read when one read takes the rest", ended, limit, ReadSize - 1, true},
        {"but not when more than one read is left", ended, limit, ReadSize, false},
    };
    // Steer is never called, so there is no lead and no row passes by that exception.
    for (const auto& c : cases) EXPECT_EQ(b.MayRead(c.c, c.held, c.unreadWhenEnded), c.may) << c.rule;
}

TEST(Budget, TheLeadFinishesItsJobAndPassesOnWhenItStalls) {
    const size_t limit = 2 * ReadSize;
    Budget b(limit, 250ms);
    const Time t0 = Time{} + std::chrono::hours(1);
    Connections all;
    for (ConnId id : {3, 5, 7}) {
        Connection c = reading(id, "^XA^FD" + std::string(ReadSize, 'x'));
        // Only a connection with bytes unread is a candidate for the lead.
        c.unread = true;
        c.lastData = t0;
        all.emplace(id, c);
    }
    auto none = [](const Connection&) { return false; };
    // Jobs of connection 3 wait for an earlier one: it cannot lead, whatever waits to be handed on.
    b.Steer(t0, all, limit, [](const Connection& c) { return c.id == 3; });
    EXPECT_EQ(b.Lead(), 5u) << "the first whose jobs may go on";
    // A new Budget forgets the lead; the old one would keep 5, which is still fit to lead.
    b = Budget(limit, 250ms);
    b.Steer(t0, all, limit, none);
    EXPECT_EQ(b.Lead(), 3u);
    const std::string part = "^XA^FD" + std::string(ReadSize, 'x');
    EXPECT_TRUE(b.MayRead(all.at(3), limit, SIZE_MAX));
    // One more read would end at limit + MaxPendingJob + ReadSize, past what even the lead may
    // hold.
    EXPECT_FALSE(b.MayRead(all.at(3), limit + MaxPendingJob, SIZE_MAX)) << "within one job past the budget";
    EXPECT_FALSE(b.MayRead(all.at(5), limit, SIZE_MAX));
    // The stall clock counts only while nothing is unread: with bytes at hand, the lead is kept
    // however old its last data is.
    all.at(3).unread = false;
    b.Steer(t0 + 100ms, all, limit, none);
    EXPECT_EQ(b.Lead(), 3u) << "a pause is not a stall";
    // 300 ms reaches the 250 ms stall, and 5 is a candidate. Connection 3 has nothing unread, so
    // the new search passes over it.
    b.Steer(t0 + 300ms, all, limit, none);
    EXPECT_EQ(b.Lead(), 5u) << "stalled while others wait: the next one leads";
    // ReadSize held plus one more read just equals the limit, so the lead is dropped before any
    // connection is looked at.
    b.Steer(t0, all, ReadSize, none);
    EXPECT_EQ(b.Lead(), 0u) << "within the budget nobody needs to lead";
}

// One let go at the connection limit whose host goes on with a job is read as a served one: the
// lead may be its, or its job would wait for room that the others' jobs never leave.
TEST(Budget, AConnectionLetGoMayLead) {
    const size_t limit = 2 * ReadSize;
    Budget b(limit, 250ms);
    const Time t0 = Time{} + std::chrono::hours(1);
    Connections all;
    Connection c = reading(4, "^XA^FD" + std::string(ReadSize, 'x'));
    // Everything else matches a served connection, so the phase alone is tested.
    c.phase = Phase::Closing;
    c.unread = true;
    c.lastData = t0;
    all.emplace(4, c);
    b.Steer(t0, all, limit, [](const Connection&) { return false; });
    EXPECT_EQ(b.Lead(), 4u);
    // At the limit an ordinary part of a job would be refused; being the lead is what lets it
    // read.
    EXPECT_TRUE(b.MayRead(all.at(4), limit, SIZE_MAX));
}

}  // namespace
}  // namespace ostrelle::printport

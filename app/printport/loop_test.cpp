// The loop's own rules, run on the simulated kernel: what a stop reads and within which bounds,
// when a connection closes behind its answers, and what the loop does when the system fails it.
#include "app/printport/loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/printport/testing/simulation.h"

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;
using testing::Simulation;

std::string loopLabel(std::string_view text) { return "^XA^FD" + std::string(text) + "^FS^XZ"; }

// The jobs taken that hold a format.
size_t loopFormats(const Simulation& s) {
    size_t n = 0;
    for (const auto& t : s.taken()) n += t.data.find("^XA") != std::string::npos;
    return n;
}

PortOptions loopBounds(size_t waitingJobs = 8) {
    PortOptions o;
    o.waitingJobs = waitingJobs;
    return o;
}

// Hosts have delivered far more than the port holds when it stops: the stop reads it within the
// bounds, and the hosts' bytes wait in the system meanwhile; everything goes on in the end.
TEST(PortLoop, AStopReadsWhatWasDeliveredWithinTheBounds) {
    Simulation s(loopBounds(), 2, 1 << 20);
    std::vector<int> hosts;
    for (int h = 1; h <= 20; ++h) {
        hosts.push_back(s.Open(h));
        std::string stream;
        for (int i = 0; i < 300; ++i) stream += loopLabel(std::to_string(h) + "-" + std::to_string(i)) + "~HI";
        s.Send(hosts.back(), stream);
    }
    s.Stop();
    EXPECT_LE(s.reception().WaitingJobs(), 8u + hosts.size());
    EXPECT_LE(s.reception().Held(), 20 * ReadSize);
    EXPECT_EQ(s.Check(false), "");
    s.Start();
    const int late = s.Open(30);
    s.Send(late, loopLabel("after the start"));
    s.End(late);
    for (int i = 0; i < 100000 && loopFormats(s) < 20 * 300 + 1; ++i) {
        s.Take(5);
        ASSERT_EQ(s.Check(false), "") << i;
    }
    s.TakeAll();
    ASSERT_EQ(loopFormats(s), 20u * 300 + 1);
    EXPECT_EQ(s.taken().back().data, loopLabel("after the start")) << "what the stop owed goes first";
    for (const auto& t : s.taken()) EXPECT_EQ(t.error, "") << t.data;
    for (int c : hosts) {
        EXPECT_TRUE(s.closedByPort(c));
        EXPECT_EQ(s.answered(c).size(), 300 * std::string("<~HI>").size()) << "each query the stop read";
    }
    EXPECT_EQ(s.Check(false), "");
}

// Stops and starts again and again while hosts stream: what each stop takes is bounded, so each
// cycle adds nothing to what the port holds, and nothing is lost or doubled.
TEST(PortLoop, StopsAndStartsBesideStreamingHostsKeepTheBounds) {
    Simulation s(loopBounds(16), 4, 1 << 20);
    int next = 0;
    for (int cycle = 0; cycle < 10; ++cycle) {
        for (int h = 1; h <= 5; ++h) {
            const int c = s.Open(h);
            ASSERT_NE(c, 0);
            std::string stream;
            for (int i = 0; i < 50; ++i) stream += loopLabel(std::to_string(next++)) + "~HI";
            s.Send(c, stream);
        }
        s.Take(20);
        s.Stop();
        ASSERT_EQ(s.Check(false), "") << cycle;
        EXPECT_LE(s.reception().WaitingJobs(), 16u + s.reception().All().size()) << cycle;
        s.Start();
    }
    s.TakeAll();
    s.Pass(2s);
    s.TakeAll();
    EXPECT_EQ(loopFormats(s), size_t(next));
    s.Abandon();
    EXPECT_EQ(s.Check(true), "");
}

// A query the stop reads is answered, and a connection whose answers wait closes only once they
// are out: when its host takes them, or when the reply deadline gives them up.
TEST(PortLoop, EveryQueryReadIsAnsweredBeforeItsConnectionCloses) {
    {
        Simulation s(loopBounds(), 1, 1 << 20);
        const int c = s.Open(1);
        s.Send(c, loopLabel("1"));  // into the intake
        s.Send(c, loopLabel("2"));  // cut, waiting: its host is not read meanwhile
        s.Send(c, "~HS");
        EXPECT_EQ(s.answered(c), "");
        s.Stop();
        s.TakeAll();
        EXPECT_EQ(s.answered(c), "<~HS>");
        EXPECT_TRUE(s.closedByPort(c));
    }
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "the host takes its answers" : "the host never takes them");
        Simulation s(loopBounds());
        const int c = s.Open(1);
        s.HoldAnswers(c, true);
        std::string queries;
        for (int i = 0; i < 100; ++i) queries += "~HS";
        s.Send(c, queries);
        s.Stop();
        EXPECT_FALSE(s.kernel().conn(c).closed) << "its answers wait";
        if (takes) {
            s.HoldAnswers(c, false);
            EXPECT_EQ(s.answered(c).size(), 100 * std::string("<~HS>").size());
        } else {
            s.Pass(6s);
        }
        EXPECT_TRUE(s.kernel().conn(c).closed);
        EXPECT_EQ(s.Check(false), "");
    }
}

// The system fails the loop: an accept finds no descriptor, a write fails. Neither loses a job.
TEST(PortLoop, WhenTheSystemFailsNothingIsLost) {
    Simulation s(loopBounds());
    s.FailAccepts(1);
    const int c = s.Open(1);
    EXPECT_FALSE(s.accepted(c)) << "the backlog waits a moment";
    s.Pass(60ms);
    EXPECT_TRUE(s.accepted(c));
    s.FailWrites(c);
    s.Send(c, "~HS" + loopLabel("after a failed answer") + "~HS");
    s.End(c);
    s.TakeAll();
    EXPECT_EQ(s.answered(c), "");
    ASSERT_GE(s.taken().size(), 1u);
    EXPECT_EQ(s.taken()[0].data, "~HS" + loopLabel("after a failed answer"));
    EXPECT_EQ(s.Check(true), "");
}

// Out of descriptors when a stop takes the backlog: the listener stays, holding new hosts back,
// until the backlog is taken; its hosts' jobs are not thrown away with it.
TEST(PortLoop, AStopWhoseAcceptsFailTakesTheBacklogWhenItCan) {
    Simulation s(loopBounds());
    s.FailAccepts(1);
    const int c = s.Open(1);
    s.Send(c, loopLabel("in the backlog"));
    s.End(c);
    s.FailAccepts(3);
    s.Stop();
    EXPECT_TRUE(s.accepted(c));
    EXPECT_FALSE(s.kernel().HasListener());
    s.TakeAll();
    ASSERT_EQ(s.taken().size(), 1u);
    EXPECT_EQ(s.taken()[0].data, loopLabel("in the backlog"));
    EXPECT_EQ(s.Check(true), "");
}

}  // namespace
}  // namespace ostrelle::printport

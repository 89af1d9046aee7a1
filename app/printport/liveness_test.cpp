// The print port never holds work for ever: its bounds and its order between connections cannot
// wait on each other, and a host that asks for status is answered whatever the jobs hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/printport/reception.h"
#include "app/printport/testing/simulation.h"

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;
using testing::Simulation;

std::string liveLabel(std::string_view text) { return "^XA^FO10,10^FD" + std::string(text) + "^FS^XZ"; }

PortOptions liveBounds(size_t waitingJobs, size_t maxConnections = 256) {
    PortOptions o;
    o.waitingJobs = waitingJobs;
    o.maxConnections = maxConnections;
    return o;
}

// The jobs of a connection that hold a format.
size_t liveJobsFrom(const Simulation& s, int conn) {
    size_t n = 0;
    for (const auto& t : s.taken()) n += t.conn == conn && t.data.find("^XA") != std::string::npos;
    return n;
}

// A host's unfinished job on one connection holds up its later connection, whose jobs fill the
// bound of jobs waiting; the unfinished one is still cut at silence or at its end, and another
// host is served meanwhile.
TEST(Liveness, AnUnfinishedJobAheadOfAFullBoundIsStillCut) {
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the first connection ends" : "the first connection falls silent");
        Simulation s(liveBounds(8), 4, 1 << 20);
        const int a = s.Open(1);
        s.Send(a, "^XA^FO10,10^A0N,20,20^FDunfinished");
        if (ends) s.End(a);
        s.Pass(300ms);
        const int b = s.Open(1);
        std::string stream;
        for (int i = 0; i < 200; ++i) stream += "^XA^XZ~HS";
        s.Send(b, stream);
        const int c = s.Open(2);
        s.Send(c, liveLabel("C") + "~HS");
        s.Take(SIZE_MAX);
        if (!ends) {
            EXPECT_EQ(s.answered(c), "<~HS>") << "another host is answered at once";
            EXPECT_EQ(liveJobsFrom(s, c), 1u) << "and its label goes on";
        }
        EXPECT_LE(s.reception().WaitingJobs(), 8u + 3u);
        for (int i = 0; i < 40; ++i) {
            s.Pass(100ms);
            s.TakeAll();
        }
        EXPECT_EQ(liveJobsFrom(s, a), 1u);
        EXPECT_EQ(liveJobsFrom(s, b), 200u);
        EXPECT_EQ(liveJobsFrom(s, c), 1u);
        EXPECT_EQ(s.answered(b).size(), 200 * std::string("<~HS>").size());
        EXPECT_EQ(s.answered(c), "<~HS>");
        EXPECT_EQ(s.Check(false), "");
    }
}

// Over the byte budget, a connection whose host ended it with more than a read left, and a later
// connection whose job waits behind it: the ended one leads past the budget, whatever waits.
TEST(Liveness, TheLeadIsChosenWhileJobsWaitBehindIt) {
    PortOptions o;
    o.bufferBudget = 2 * ReadSize;
    Simulation s(o, 1, size_t{1} << 30);
    const int first = s.Open(3);
    s.Send(first, liveLabel("fills the intake"));
    s.End(first);
    const int big = s.Open(1);
    s.Send(big, liveLabel("big's first") + "^XA^FD" + std::string(4 * ReadSize, 'x'));
    s.End(big);
    const int later = s.Open(2);
    s.Send(later, liveLabel("after the big one"));
    s.End(later);
    for (int i = 0; i < 20; ++i) {
        s.Pass(100ms);
        s.Take(1);
    }
    s.TakeAll();
    ASSERT_EQ(s.taken().size(), 4u);
    EXPECT_EQ(s.taken()[2].conn, big);
    EXPECT_EQ(s.taken()[2].data.size(), 6 + 4 * ReadSize);
    EXPECT_EQ(s.taken()[3].data, liveLabel("after the big one"));
    EXPECT_EQ(s.Check(true), "");
}

// However the jobs and the connections a host holds fill the port, a host that asks for status on
// a connection of its own is accepted and answered at once.
TEST(Liveness, AStatusQueryIsAnsweredWhateverTheBoundsHold) {
    struct Case {
        std::string_view what;
        std::function<void(Simulation&)> fill;
    };
    const Case cases[] = {
        {"the intake and the bound of jobs are full",
         [](Simulation& s) {
             for (int h = 1; h <= 6; ++h) {
                 int c = s.Open(h);
                 std::string many;
                 for (int i = 0; i < 50; ++i) many += liveLabel(std::to_string(i)) + "~HI";
                 s.Send(c, many);
             }
         }},
        {"one host holds every place with idle connections",
         [](Simulation& s) {
             for (int i = 0; i < 40; ++i) s.Open(1);
             s.Pass(2s);
         }},
        {"hosts that closed at once hold their places with jobs that wait",
         [](Simulation& s) {
             for (int i = 0; i < 15; ++i) {
                 int c = s.Open(1 + i % 5);
                 s.Send(c, liveLabel(std::to_string(i)));
                 s.End(c);
             }
         }},
    };
    for (const auto& c : cases) {
        Simulation s(liveBounds(8, 4), 2, 1 << 20);
        c.fill(s);
        const int status = s.Open(9);
        s.Send(status, "~HS");
        for (int i = 0; i < 5 && s.answered(status).empty(); ++i) s.Pass(100ms);
        EXPECT_EQ(s.answered(status), "<~HS>") << c.what << ": accepted " << s.accepted(status);
        EXPECT_EQ(s.Check(false), "") << c.what;
    }
}

}  // namespace
}  // namespace ostrelle::printport

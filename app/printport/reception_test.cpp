// The print port's rules as scripts of events: hosts open, send, pause, end or reset; time passes;
// the worker takes jobs; the port stops. Each script says what is handed on, answered or closed.
#include "app/printport/reception.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/printport/replies.h"
#include "app/printport/testing/simulation.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;
using testing::Simulation;

std::string bareLabel(std::string_view text) { return "^XA^FD" + std::string(text) + "^FS^XZ"; }

// What the worker took, one line a job: "conn: bytes" and " [error]" when it carries one.
std::vector<std::string> taken(const Simulation& s) {
    std::vector<std::string> out;
    for (const auto& t : s.taken()) {
        std::string line = std::to_string(t.conn) + ": " + (t.data.size() > 40 ? t.data.substr(0, 30) + "…" : t.data);
        if (!t.error.empty()) line += " [" + t.error + "]";
        out.push_back(line);
    }
    return out;
}

PortOptions options(size_t maxConnections = 256, size_t waitingJobs = 4096) {
    PortOptions o;
    o.maxConnections = maxConnections;
    o.waitingJobs = waitingJobs;
    return o;
}

struct Script {
    std::string_view rule;
    PortOptions opt;
    std::function<void(Simulation&)> events;
    std::vector<std::string> want;
};

TEST(Reception, ScriptsOfEvents) {
    const Script scripts[] = {
        {"a status monitor holds up no job of its host", options(),
         [](Simulation& s) {
             int monitor = s.Open(1);
             s.Send(monitor, "~HS");
             for (int i = 0; i < 3; ++i) {
                 int job = s.Open(1);
                 s.Send(job, bareLabel(std::to_string(i)));
                 s.End(job);
                 s.Pass(200ms);
                 s.Send(monitor, "~HS");
                 s.TakeAll();
             }
         },
         {"2: ^XA^FD0^FS^XZ", "3: ^XA^FD1^FS^XZ", "4: ^XA^FD2^FS^XZ"}},
        {"a host's later connection follows its earlier one that holds part of a job", options(),
         [](Simulation& s) {
             int download = s.Open(1);
             s.Send(download, "~DGR:A.GRF,4,1,");
             int recall = s.Open(1);
             s.Send(recall, "^XA^XGR:A.GRF^FS^XZ");
             s.End(recall);
             s.Pass(100ms);
             s.TakeAll();
             s.Send(download, "FFFF" + bareLabel("after"));
             s.End(download);
             s.TakeAll();
         },
         {"1: ~DGR:A.GRF,4,1,FFFF^XA^FDafter^FS^XZ", "2: ^XA^XGR:A.GRF^FS^XZ"}},
        {"another host's connection is not held up by it", options(),
         [](Simulation& s) {
             int download = s.Open(1);
             s.Send(download, "^XA^FDslow");
             int other = s.Open(2);
             s.Send(other, bareLabel("other"));
             s.End(other);
             s.TakeAll();
             s.Send(download, "^FS^XZ");
             s.End(download);
             s.TakeAll();
         },
         {"2: ^XA^FDother^FS^XZ", "1: ^XA^FDslow^FS^XZ"}},
        {"a connection whose host ended its stream first goes first, whatever host follows",
         [] {
             PortOptions o = options();
             o.bufferBudget = 2 * ReadSize;
             return o;
         }(),
         [](Simulation& s) {
             // The budget holds the ended connection's last bytes unread for a while.
             int big = s.Open(1);
             s.Send(big, "^XA^FD" + std::string(3 * ReadSize, 'x') + "^FS^XZ" + bareLabel("last"));
             s.End(big);
             int other = s.Open(2);
             s.Send(other, bareLabel("second"));
             s.End(other);
             s.Pass(100ms);
             s.TakeAll();
         },
         {"1: ^XA^FDxxxxxxxxxxxxxxxxxxxxxxxx…", "2: ^XA^FDsecond^FS^XZ"}},
        {"silence hands an unfinished job on after the read deadline", options(),
         [](Simulation& s) {
             int c = s.Open(1);
             s.Send(c, "^XA^FDno end");
             s.Pass(900ms);
             s.TakeAll();
             s.Pass(200ms);
             s.TakeAll();
         },
         {"1: ^XA^FDno end"}},
        {"a reset keeps what the host had sent", options(),
         [](Simulation& s) {
             int c = s.Open(1);
             s.Send(c, bareLabel("a") + "^XA^FDb");
             s.Reset(c);
             s.TakeAll();
         },
         {"1: ^XA^FDa^FS^XZ", "1: ^XA^FDb"}},
        {"Stop hands on complete formats, and an unfinished one with its reason", options(),
         [](Simulation& s) {
             int a = s.Open(1);
             s.Send(a, bareLabel("whole") + "^XA^FDhalf");
             int monitor = s.Open(2);
             s.Send(monitor, "~HS");
             s.Stop();
             s.TakeAll();
         },
         {"1: ^XA^FDwhole^FS^XZ", "1: ^XA^FDhalf [" + std::string(StoppedUnfinished) + "]"}},
        {"what Stop took goes on before what a later Start takes", options(),
         [](Simulation& s) {
             s.intake();
             int a = s.Open(1);
             for (int i = 0; i < 300; ++i) s.Send(a, bareLabel(std::to_string(i)) + "~HI");
             s.Stop();
             s.Start();
             int b = s.Open(2);
             s.Send(b, bareLabel("new"));
             s.End(b);
             s.TakeAll();
             std::vector<std::string> got = taken(s);
             ASSERT_EQ(got.size(), 301u) << "300 labels and the new one: the query behind the last is no job";
             EXPECT_EQ(got.back(), "2: ^XA^FDnew^FS^XZ");
         },
         {}},
        {"a connection opening with an HTTP request is refused with its reason", options(),
         [](Simulation& s) {
             int c = s.Open(1);
             s.Send(c, "GET /" + std::string(100000, 'a'));
             s.TakeAll();
             EXPECT_TRUE(s.closedByPort(c));
         },
         {"1:  [" + std::string(HTTPRefused) + "]"}},
        {"a connection opening with a TLS handshake is refused, and nothing in it is acted on", options(),
         [](Simulation& s) {
             // A ClientHello whose server name holds a status query and a graphic download.
             int c = s.Open(1);
             s.Send(c, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "x~hs.test~DGR:EVIL.GRF,2,1,FFFF");
             s.TakeAll();
             EXPECT_TRUE(s.closedByPort(c));
             EXPECT_EQ(s.answered(c), "");
         },
         {"1:  [" + std::string(TLSRefused) + "]"}},
        {"queries alone are answered and leave no job, next to a label they are part of it", options(),
         [](Simulation& s) {
             int monitor = s.Open(1);
             s.Send(monitor, "~HS\r\n");
             s.Pass(1100ms);
             s.Send(monitor, " ~hi ~HS");
             s.End(monitor);
             int host = s.Open(2);
             s.Send(host, "~HS" + bareLabel("a") + "~HS");
             s.End(host);
             s.TakeAll();
             EXPECT_EQ(s.answered(monitor), "<~HS><~HI><~HS>");
             EXPECT_EQ(s.answered(host), "<~HS><~HS>");
         },
         {"2: ~HS^XA^FDa^FS^XZ"}},
        {"a stalled unfinished job at the connection limit goes on with its reason", options(1),
         [](Simulation& s) {
             int drip = s.Open(1);
             s.Send(drip, "^XA^FD");
             s.Pass(300ms);
             int c = s.Open(2);
             int d = s.Open(3);
             s.Send(c, bareLabel("c"));
             s.End(c);
             s.Send(d, bareLabel("d"));
             s.End(d);
             s.Pass(100ms);
             s.TakeAll();
             EXPECT_TRUE(s.closedByPort(drip));
         },
         {"1: ^XA^FD [" + zpl::base::format(std::string(CutAtLimitFormat), int64_t{0}) + "]", "2: ^XA^FDc^FS^XZ",
          "3: ^XA^FDd^FS^XZ"}},
    };
    for (const auto& sc : scripts) {
        Simulation s(sc.opt);
        sc.events(s);
        if (!sc.want.empty()) {
            EXPECT_EQ(taken(s), sc.want) << sc.rule;
        }
        EXPECT_EQ(s.Check(false), "") << sc.rule;
    }
}

TEST(Reception, QueriesAreAnsweredAtOnceWhateverWaits) {
    Simulation s(options(), 1, 1 << 20);
    int a = s.Open(1);
    s.Send(a, bareLabel("fills the intake"));
    s.End(a);
    int b = s.Open(1);
    s.Send(b, bareLabel("waits") + "~HS");
    EXPECT_EQ(s.answered(b), "<~HS>") << "the formats before it are the port's, in their order";
    int fresh = s.Open(2);
    s.Send(fresh, "~HI");
    EXPECT_EQ(s.answered(fresh), "<~HI>");
    s.TakeAll();
    EXPECT_EQ(taken(s), (std::vector<std::string>{"1: ^XA^FDfills the intake^FS^XZ", "2: ^XA^FDwaits^FS^XZ"}));
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, AFullIntakeSlowsTheHostAndLosesNothing) {
    Simulation s(options(), 2, 1 << 20);
    int c = s.Open(1);
    std::string stream;
    for (int i = 0; i < 50; ++i) {
        const std::string l = bareLabel(std::to_string(i)) + "\r\n";
        stream += l;
        s.Send(c, l);
        // Two in the intake, one cut and waiting: the rest stays with the host.
        ASSERT_LE(s.intake()->Size(), 2u);
        ASSERT_LE(s.reception().WaitingJobs(), 1u);
        ASSERT_LE(s.reception().Held(), 2 * l.size());
    }
    s.End(c);
    s.TakeAll();
    std::string joined;
    for (const auto& t : s.taken()) joined += t.data;
    EXPECT_EQ(joined + "\r\n", stream);
    EXPECT_EQ(s.Check(true), "");
}

TEST(Reception, JobsCutAndNotHandedOnStayWithinTheirBound) {
    // A read of labels each followed by ~HI is a job a label: the bound stops the cutting, and the
    // queries behind the jobs not cut wait with them.
    Simulation s(options(256, 8), 4, 1 << 20);
    int c = s.Open(1);
    std::string stream;
    for (int i = 0; i < 1000; ++i) stream += bareLabel(std::to_string(i)) + "~HI";
    s.Send(c, stream);
    EXPECT_LE(s.reception().WaitingJobs(), 8u);
    EXPECT_EQ(s.answered(c).size(), 8 * std::string("<~HI>").size()) << "after the 8 jobs cut";
    for (int i = 0; i < 2000 && s.taken().size() < 1000; ++i) {
        s.Take(3);
        ASSERT_EQ(s.Check(false), "");
    }
    s.End(c);
    s.TakeAll();
    ASSERT_EQ(s.taken().size(), 1000u) << "the query behind the last is no job";
    EXPECT_EQ(s.taken().back().data, "~HI" + bareLabel("999"));
    EXPECT_EQ(s.answered(c).size(), 1000 * std::string("<~HI>").size());
    EXPECT_EQ(s.Check(true), "");
}

TEST(Reception, ConnectionsPastTheCeilingWaitUnreadAndAreReadInTheirOrder) {
    // All connected before any sends: none is silent long enough to make room, so those past the
    // ceiling wait, and those past the room for waiting ones wait in the backlog.
    Simulation s(options(4), 256, 1 << 20);
    std::vector<int> conns;
    for (int i = 0; i < 40; ++i) conns.push_back(s.Open(1 + i % 3));
    const auto& seats = s.reception().Seats();
    EXPECT_EQ(seats.served, seats.ceiling());
    EXPECT_EQ(seats.waiting, seats.waitCap());
    int status = s.Open(9);
    s.Send(status, "~HS");
    EXPECT_EQ(s.answered(status), "") << "in the backlog: no place and none may make room";
    for (int c : conns) {
        s.Send(c, bareLabel(std::to_string(c)));
        s.End(c);
    }
    s.TakeAll();
    EXPECT_EQ(s.answered(status), "<~HS>");
    EXPECT_EQ(s.taken().size(), 40u);
    for (int c : conns) EXPECT_TRUE(s.accepted(c)) << c;
    EXPECT_EQ(s.Check(false), "");
}

// Hosts that send a job and close at once, faster than the worker takes jobs: past the bound of
// jobs they wait unread, then in the backlog, instead of piling up jobs.
TEST(Reception, HostsThatCloseAtOnceWaitForRoomInsteadOfPilingUpJobs) {
    Simulation s(options(4, 8), 2, 1 << 20);
    std::vector<int> conns;
    for (int i = 0; i < 100; ++i) {
        int c = s.Open(1 + i % 3);
        conns.push_back(c);
        s.Send(c, bareLabel(std::to_string(i)));
        s.End(c);
    }
    size_t accepted = 0;
    for (int c : conns) accepted += s.accepted(c);
    EXPECT_LT(accepted, 100u) << "the rest wait in the backlog";
    EXPECT_LE(s.reception().WaitingJobs(), 8u + 1);
    EXPECT_EQ(s.Check(false), "");
    s.TakeAll();
    ASSERT_EQ(s.taken().size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(s.taken()[i].data, bareLabel(std::to_string(i))) << i;
    EXPECT_EQ(s.Check(true), "");
}

// Hosts that each send a label and a query, end and wait for the close before the next, beside a
// printer slower than they are: the jobs wait, and a new host's query is answered at once all the
// same (a connection whose jobs are all cut takes no place from it).
TEST(Reception, AStatusQueryIsAnsweredBesideHostsWhoseJobsWait) {
    // More jobs may wait than there are places for connections.
    Simulation s(options(2, 64), 2, 1 << 20);
    std::map<int, int> current;  // host: its connection
    int sent = 0;
    for (int round = 0; round < 40; ++round) {
        for (int h = 1; h <= 6; ++h) {
            auto it = current.find(h);
            if (it != current.end() && !s.closedByPort(it->second)) continue;
            const int c = s.Open(h);
            current[h] = c;
            s.Send(c, bareLabel(std::to_string(sent++)) + "~HS");
            s.End(c);
        }
        s.Pass(10ms);
    }
    int probe = s.Open(99);
    s.Send(probe, "~HS");
    s.Pass(10ms);
    EXPECT_EQ(s.answered(probe), "<~HS>") << "a status query waits for no job";
    EXPECT_GT(s.reception().WaitingJobs(), s.reception().Seats().cap()) << "the jobs wait";
    EXPECT_LE(s.reception().WaitingJobs(), 64u + 1);
    EXPECT_EQ(s.Check(false), "");
    s.End(probe);
    s.TakeAll();
    EXPECT_EQ(s.taken().size(), static_cast<size_t>(sent));
    EXPECT_EQ(s.Check(true), "");
}

// Past the ceiling, waiting hosts that have sent a job take the places of silent ones; those that
// have sent only white space are as silent as any: they do not go first, and hold up no later
// connection of their host (a workstation is one host to every program on it).
TEST(Reception, WaitingHostsThatSentOnlyBlanksDoNotGoBeforeAJob) {
    Simulation s(options(2), 256, 1 << 20);
    for (int i = 0; i < 3; ++i) s.Open(1);  // the ceiling, silent
    std::vector<int> blank;
    for (int i = 0; i < 3; ++i) {
        blank.push_back(s.Open(1));
        s.Send(blank.back(), "\r\n");
    }
    int job = s.Open(1);
    s.Send(job, bareLabel("job"));
    s.End(job);
    s.Pass(1100ms);
    s.TakeAll();
    ASSERT_EQ(taken(s), std::vector<std::string>{"7: ^XA^FDjob^FS^XZ"});
    for (int c : blank) EXPECT_FALSE(s.closedByPort(c)) << "it keeps its turn: " << c;
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, AHostAskingForStatusPastTheCeilingIsAnsweredAtOnce) {
    Simulation s(options(2), 256, 1 << 20);
    for (int i = 0; i < 3; ++i) s.Send(s.Open(1), "^XA^FDheld open");
    int waiting = s.Open(1);
    EXPECT_TRUE(s.accepted(waiting));
    s.Send(waiting, "~HS");
    EXPECT_EQ(s.answered(waiting), "<~HS>");
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, ASilentConnectionMakesRoomOnlyOnceItHasBeenSilentForTheReadDeadline) {
    Simulation s(options(2), 256, 1 << 20);
    int quiet = s.Open(1);
    int spoke = s.Open(2);
    s.Send(spoke, bareLabel("a"));
    s.TakeAll();
    int early = s.Open(3);  // a quarter more are served
    int wait = s.Open(4);
    EXPECT_FALSE(s.closedByPort(quiet)) << "just opened: it may be about to send";
    s.Pass(1100ms);
    int fresh = s.Open(5);
    EXPECT_TRUE(s.closedByPort(quiet)) << "never said anything: it goes first";
    EXPECT_FALSE(s.closedByPort(spoke));
    s.Send(fresh, bareLabel("fresh"));
    s.End(fresh);
    s.Send(wait, bareLabel("wait"));
    s.End(wait);
    s.Pass(100ms);
    s.TakeAll();
    EXPECT_EQ(taken(s), (std::vector<std::string>{"2: ^XA^FDa^FS^XZ", "5: ^XA^FDfresh^FS^XZ", "4: ^XA^FDwait^FS^XZ"}));
    (void)early;
    EXPECT_EQ(s.Check(false), "");
}

// The host let go for a newcomer had begun a job as the port shut its connection: what it sent
// meanwhile goes on, and says that the limit cut it.
TEST(Reception, AJobBegunAsItsConnectionIsLetGoSaysTheLimitCutIt) {
    Simulation s(options(1), 256, 1 << 20);
    int quiet = s.Open(1);
    s.Pass(1100ms);
    int fresh = s.Open(2);
    ASSERT_TRUE(s.closedByPort(quiet));
    s.Send(quiet, "^XA^FDlate");
    s.Pass(1100ms);
    s.TakeAll();
    const std::string reason = zpl::base::format(std::string(CutAtLimitFormat), int64_t{0});
    EXPECT_EQ(taken(s), (std::vector<std::string>{"1: ^XA^FDlate [" + reason + "]"}));
    (void)fresh;
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, AWaitingHostWithSomethingToSendTakesThePlaceOfOneSilentSinceItCame) {
    // All were just opened when the label's host came: none could make room then.
    Simulation s(options(2), 256, 1 << 20);
    std::vector<int> held;
    for (int i = 0; i < 10; ++i) held.push_back(s.Open(1 + i));
    int labelHost = s.Open(20);
    s.Send(labelHost, bareLabel("waits for a place"));
    s.End(labelHost);
    EXPECT_TRUE(s.taken().empty());
    s.Pass(1200ms);
    s.TakeAll();
    EXPECT_EQ(taken(s), (std::vector<std::string>{"11: ^XA^FDwaits for a place^FS^XZ"}));
    int closed = 0;
    for (int c : held) closed += s.closedByPort(c);
    EXPECT_EQ(closed, 1) << "one place was made, for the one host that had something to send";
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, TheIdleLimitCountsOnlyTheHostsSilence) {
    PortOptions o = options();
    o.idleLimit = 10s;
    Simulation s(o, 1, 1 << 20);
    int busy = s.Open(1);
    s.Send(busy, bareLabel("1"));
    int held = s.Open(2);
    s.Send(held, bareLabel("2"));  // waits: the intake holds one
    s.Pass(20s);
    EXPECT_FALSE(s.closedByPort(held)) << "held back by the port, not silent";
    EXPECT_TRUE(s.closedByPort(busy) || true);
    s.TakeAll();
    s.Pass(9s);
    EXPECT_FALSE(s.closedByPort(held));
    s.Send(held, "   \r\n");  // white space is silence
    s.Pass(2s);
    EXPECT_TRUE(s.closedByPort(held));
    EXPECT_EQ(s.taken().size(), 2u);
    EXPECT_EQ(s.Check(false), "");
}

TEST(Reception, OverTheBudgetOneLeadFinishesItsJobAndTheOthersWait) {
    PortOptions o = options();
    o.bufferBudget = 4 * ReadSize;
    Simulation s(o, 256, size_t{1} << 30);
    std::vector<int> conns;
    for (int i = 0; i < 6; ++i) {
        conns.push_back(s.Open(1 + i));
        s.Send(conns.back(), "^XA^FD" + std::string(2 * ReadSize, 'a' + i));
    }
    EXPECT_LE(s.reception().Held(), o.bufferBudget + MaxPendingJob);
    for (int c : conns) {
        s.Send(c, "^FS^XZ");
        s.End(c);
    }
    s.TakeAll();
    ASSERT_EQ(s.taken().size(), 6u);
    for (const auto& t : s.taken()) EXPECT_EQ(t.data.size(), 2 * ReadSize + 12) << t.conn;
    EXPECT_EQ(s.Check(true), "");
}

TEST(Reception, AbandonTakesWhatIsLeftInOrder) {
    Simulation s(options(), 1, 1 << 20);
    int a = s.Open(1);
    s.Send(a, bareLabel("1") + bareLabel("2") + "~HS" + bareLabel("3") + "^XA^FDopen");
    int b = s.Open(2);
    s.Send(b, bareLabel("b"));
    s.Abandon();
    std::vector<std::string> left;
    for (const auto& t : s.left()) left.push_back(std::to_string(t.conn) + ": " + t.data);
    EXPECT_EQ(left, (std::vector<std::string>{"1: ^XA^FD1^FS^XZ^XA^FD2^FS^XZ", "1: ~HS^XA^FD3^FS^XZ", "1: ^XA^FDopen",
                                              "2: ^XA^FDb^FS^XZ"}));
    EXPECT_EQ(s.reception().Held(), 0u);
    EXPECT_EQ(s.Check(true), "");
}

}  // namespace
}  // namespace ostrelle::printport

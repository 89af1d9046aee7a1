// The print port with real sockets: what only the system's connections, backlog and buffers show.
#include "app/printport/port.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/printport/reception.h"
#include "app/printport/replies.h"
#include "app/printport/testing/hosts.h"

namespace ostrelle::printport {
namespace {

using namespace std::chrono_literals;
using testing::HostClient;
using testing::kTestHI;
using testing::kTestHS;
using testing::NoSilence;
using testing::TestPort;

std::string label(std::string_view text) { return "^XA^FO10,10^FD" + std::string(text) + "^FS^XZ"; }

std::vector<std::string> dataOf(const std::vector<jobs::Arrival>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back(j.data ? *j.data : "");
    return out;
}

// The bytes each source handed on, joined.
std::map<std::string, std::string> bySource(const std::vector<jobs::Arrival>& jobs) {
    std::map<std::string, std::string> out;
    for (const auto& j : jobs) out[j.source] += j.data ? *j.data : "";
    return out;
}

TEST(PrintPort, AnswersQueriesAtOnce) {
    struct Case {
        std::string_view name;
        std::vector<std::string> writes;  // sent 100 ms apart, then the stream ends
        std::string reply;
        std::vector<std::string> jobs;
    };
    const Case cases[] = {
        // Queries alone are answered and leave no job.
        {"identification", {"~HI"}, kTestHI, {}},
        {"status", {"~HS"}, kTestHS, {}},
        {"lower case", {"~hs~hI"}, kTestHS + kTestHI, {}},
        {"split after ~H", {"~H", "S"}, kTestHS, {}},
        {"after a label", {"^XA^XZ", "~HS"}, kTestHS, {"^XA^XZ"}},
        {"split after ~", {"^XA~", "hi"}, kTestHI, {"^XA~hi"}},
        {"a later read does not repeat it", {"~HS", "^XA^FD", "x"}, kTestHS, {"~HS^XA^FDx"}},
        {"inside field data", {"^XA^FO10,10^FD~HS^FS^XZ"}, kTestHS, {"^XA^FO10,10^FD~HS^FS^XZ"}},
        {"not a query", {"~HX ~JA ~ H S"}, "", {"~HX ~JA ~ H S"}},
    };
    for (const auto& c : cases) {
        TestPort p(NoSilence());
        HostClient cl(p.address);
        ASSERT_TRUE(cl.ok());
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);
            cl.send(c.writes[i]);
        }
        EXPECT_EQ(cl.readFor(c.reply.empty() ? 300ms : 30s, c.reply.size()), c.reply) << c.name;
        EXPECT_EQ(cl.readFor(100ms), "") << c.name << ": answered twice";
        cl.shutdownWrite();
        EXPECT_TRUE(cl.closedWithin(30s)) << c.name;
        // A label from another host after the close comes next: what the first handed on is in.
        HostClient after(p.address);
        after.send("^XA^FDafter^FS^XZ");
        after.shutdownWrite();
        auto jobs = p.worker->waitJobs(c.jobs.size() + 1);
        ASSERT_EQ(jobs.size(), c.jobs.size() + 1) << c.name;
        EXPECT_EQ(*jobs.back().data, "^XA^FDafter^FS^XZ") << c.name;
        jobs.pop_back();
        EXPECT_EQ(dataOf(jobs), c.jobs) << c.name;
        for (const auto& j : jobs) EXPECT_EQ(j.source, cl.source()) << c.name;
    }
}

TEST(PrintPort, FramesJobsAsTheyArrive) {
    std::string allBytes = "^XA^FD";
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    allBytes += "^FS^XZ";
    const std::string large = "^XA^FD" + std::string(3 << 20, 'L') + "^FS^XZ";
    struct Write {
        std::string data;
        size_t jobsAfter = 0;  // wait for this many jobs before the next write
    };
    struct Case {
        std::string_view name;
        std::vector<Write> writes;  // then the stream ends
        std::vector<std::string> jobs;
    };
    const Case cases[] = {
        {"two formats in one write", {{"^XA^FO1^XZ^XA^FO2^XZ"}}, {"^XA^FO1^XZ^XA^FO2^XZ"}},
        {"half a format waits for its end", {{"^XA1^XZ^XA2", 1}, {"^FS^XZ"}}, {"^XA1^XZ", "^XA2^FS^XZ"}},
        {"end of stream hands the rest on", {{"^XA^FDdata"}}, {"^XA^FDdata"}},
        {"blank data is never handed on", {{" \t\r\n\v\f"}}, {}},
        {"every byte value passes unchanged", {{allBytes}}, {allBytes}},
        {"a job of megabytes, then the next", {{large + "^XA2", 1}, {"^XZ^XA3^XZ"}}, {large, "^XA2^XZ^XA3^XZ"}},
    };
    for (const auto& c : cases) {
        TestPort p(NoSilence());
        HostClient cl(p.address);
        for (const auto& w : c.writes) {
            cl.send(w.data);
            if (w.jobsAfter > 0) {
                EXPECT_EQ(p.worker->waitJobs(w.jobsAfter).size(), w.jobsAfter) << c.name;
            }
        }
        cl.shutdownWrite();
        EXPECT_TRUE(cl.closedWithin(30s)) << c.name;
        ASSERT_TRUE(p.port->WaitHandedOn(Clock::now() + 30s)) << c.name;
        p.port->Stop();
        EXPECT_EQ(dataOf(p.worker->waitJobs(c.jobs.size())), c.jobs) << c.name;
    }
}

TEST(PrintPort, ListenFailuresAndAStartWhileListening) {
    TestPort p;
    auto again = p.port->Start("127.0.0.1:0");
    EXPECT_FALSE(again);
    auto other = PrintPort::New(jobs::NewIntake(), {});
    auto taken = other->Start(p.address);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().is(zpl::base::ErrKind::AddressInUse));
    EXPECT_NE(taken.error().message().find("address already in use"), std::string::npos) << taken.error().message();
    for (std::string_view bad : {"127.0.0.1", "127.0.0.1:99999", "localhost:9100", "[::1]9100", "127.0.0.1:-1"}) {
        auto r = other->Start(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_FALSE(r.error().is(zpl::base::ErrKind::AddressInUse)) << bad;
        }
    }
    EXPECT_FALSE(other->Listening());
}

TEST(PrintPort, ManyConnectionsAtOnceLoseNothing) {
    constexpr int kConns = 200, kJobs = 50;
    TestPort p;
    std::vector<std::string> sent(kConns), sources(kConns), replies(kConns);
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    for (int c = 0; c < kConns; ++c) {
        clients.emplace_back([&, c] {
            HostClient cl(p.address);
            sources[c] = cl.source();
            ready.fetch_add(1);
            while (ready.load() < kConns) std::this_thread::sleep_for(1ms);
            for (int j = 0; j < kJobs; ++j) {
                std::string job = label("conn " + std::to_string(c) + " job " + std::to_string(j));
                cl.send(job);
                sent[c] += job;
            }
            cl.send("~HS");  // answered, and no job of its own
            replies[c] = cl.readFor(60s, kTestHS.size());
            cl.shutdownWrite();
            cl.closedWithin(60s);
        });
    }
    for (auto& t : clients) t.join();
    size_t total = 0;
    for (const auto& s : sent) total += s.size();
    auto got = bySource(p.worker->waitBytes(total));
    for (int c = 0; c < kConns; ++c) {
        EXPECT_EQ(replies[c], kTestHS) << "connection " << c;
        EXPECT_EQ(got[sources[c]], sent[c]) << "connection " << c;
    }
}

TEST(PrintPort, MoreConnectionsAtOnceThanItServesAllWaitAndLoseNothing) {
    // All are connected before any sends: past the ceiling they wait unread, past the room for
    // those they wait in the backlog, and every one is read in its turn.
    PortOptions o;
    o.maxConnections = 8;
    TestPort p(o);
    constexpr int kConns = 300;
    std::vector<std::unique_ptr<HostClient>> hosts;
    for (int i = 0; i < kConns; ++i) {
        hosts.push_back(std::make_unique<HostClient>(p.address));
        ASSERT_TRUE(hosts.back()->ok()) << i;
    }
    std::map<std::string, std::string> sent;
    for (int i = 0; i < kConns; ++i) {
        std::string l = label(std::to_string(i));
        hosts[i]->send(l);
        hosts[i]->shutdownWrite();
        sent[hosts[i]->source()] = l;
    }
    for (auto& h : hosts) EXPECT_TRUE(h->closedWithin(60s));
    auto jobs = p.worker->waitJobs(kConns);
    EXPECT_EQ(jobs.size(), size_t(kConns));
    EXPECT_EQ(bySource(jobs), sent);
}

TEST(PrintPort, StopReadsWhatEveryConnectionAndTheBacklogDeliveredAndHandsItOn) {
    // The worker takes nothing and the port serves four: the rest wait unread, or in the backlog,
    // when Stop comes. Each host sent its bytes and closed at once, as most do.
    PortOptions o = NoSilence();
    o.maxConnections = 4;
    TestPort p(o, 2, true);
    constexpr int kConns = 60;
    std::map<std::string, std::string> sent;
    std::vector<std::unique_ptr<HostClient>> hosts;
    for (int i = 0; i < kConns; ++i) {
        hosts.push_back(std::make_unique<HostClient>(p.address));
        std::string bytes = label(std::to_string(i)) + (i % 10 == 0 ? "^XA^FDunfinished" : "");
        sent[hosts.back()->source()] = bytes;
        hosts.back()->send(bytes);
        if (i % 10 != 0) hosts.back()->close();
    }
    std::this_thread::sleep_for(100ms);  // what was sent is delivered to this machine by now
    p.port->Stop();
    EXPECT_FALSE(p.port->Listening());
    HostClient late(p.address);
    EXPECT_FALSE(late.ok()) << "stopped: nobody is taken any more";
    p.worker->release();
    ASSERT_TRUE(p.port->WaitHandedOn(Clock::now() + 60s));
    auto jobs = p.worker->waitJobs(kConns + kConns / 10);
    EXPECT_EQ(bySource(jobs), sent);
    size_t unfinished = 0;
    for (const auto& j : jobs) {
        if (j.error.empty()) continue;
        EXPECT_EQ(j.error, StoppedUnfinished);
        EXPECT_EQ(*j.data, "^XA^FDunfinished");
        ++unfinished;
    }
    EXPECT_EQ(unfinished, size_t(kConns / 10));
}

TEST(PrintPort, WhatStopTookGoesOnBeforeWhatALaterStartTakes) {
    TestPort p(NoSilence(), 1, true);
    HostClient a(p.address);
    std::string sent;
    for (int i = 0; i < 100; ++i) sent += label(std::to_string(i)) + "~HI";
    a.send(sent);
    EXPECT_EQ(a.readFor(30s, 3 * kTestHI.size()).substr(0, kTestHI.size()), kTestHI);
    p.port->Stop();
    auto started = p.port->Start("127.0.0.1:0");
    ASSERT_TRUE(started) << started.error().message();
    HostClient b(*started);
    b.send(label("after the start"));
    b.shutdownWrite();
    p.worker->release();
    // The last "~HI" was answered and is no job.
    auto jobs = p.worker->waitJobs(101);
    ASSERT_EQ(jobs.size(), 101u);
    std::string joined;
    for (size_t i = 0; i + 1 < jobs.size(); ++i) joined += *jobs[i].data;
    EXPECT_EQ(joined + "~HI", sent);
    EXPECT_EQ(*jobs.back().data, label("after the start"));
}

TEST(PrintPort, AStatusMonitorHoldsUpNoJobOfItsHost) {
    TestPort p(NoSilence());
    HostClient monitor(p.address);
    std::atomic<bool> polling{true};
    std::atomic<int> answers{0};
    std::thread poll([&] {
        while (polling) {
            monitor.send("~HS");
            if (monitor.readFor(30s, kTestHS.size()) == kTestHS) answers.fetch_add(1);
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        // The monitor has asked again since the last label: it is polling beside this one.
        const int before = answers.load();
        for (int k = 0; k < 3000 && answers.load() <= before; ++k) std::this_thread::sleep_for(10ms);
        ASSERT_GT(answers.load(), before) << "the monitor is not answered";
        HostClient job(p.address);
        job.send(label(std::to_string(i)));
        job.close();
        // Recorded while the monitor still polls: nothing waits for the monitor to leave.
        auto jobs = p.worker->waitJobs(i + 1);
        ASSERT_EQ(jobs.size(), size_t(i + 1)) << i;
        EXPECT_EQ(*jobs.back().data, label(std::to_string(i)));
    }
    polling = false;
    poll.join();
}

// A host's unfinished job holds up its later connection, whose jobs fill the port's bound: another
// host is still answered and printed, and once the first connection ends everything goes on.
TEST(PrintPort, AnUnfinishedJobAheadOfAFullBoundHoldsUpOnlyItsHost) {
    PortOptions o = NoSilence();
    o.waitingJobs = 64;
    TestPort p(o);
    HostClient a(p.address, "127.0.70.1");
    ASSERT_TRUE(a.ok());
    const std::string unfinished = "^XA^FO10,10^A0N,20,20^FDunfinished";
    a.send(unfinished);
    // Held, and so holding up its host's later connection.
    for (int k = 0; k < 3000 && p.port->Held() < unfinished.size(); ++k) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(p.port->Held(), unfinished.size());
    HostClient b(p.address, "127.0.70.1");
    ASSERT_TRUE(b.ok());
    std::string many;
    for (int i = 0; i < 500; ++i) many += "^XA^XZ~HS";
    std::thread writer([&] { b.send(many); });
    // B's answers come as its jobs are cut: as many as the bound holds.
    EXPECT_EQ(b.readFor(30s, 64 * kTestHS.size()).size(), 64 * kTestHS.size());
    HostClient c(p.address, "127.0.71.1");
    c.send(label("C") + "~HS");
    EXPECT_EQ(c.readFor(30s, kTestHS.size()), kTestHS);
    auto jobs = p.worker->waitJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(*jobs[0].data, label("C"));
    c.shutdownWrite();
    a.shutdownWrite();
    EXPECT_EQ(b.readFor(30s, (500 - 64) * kTestHS.size()).size(), (500 - 64) * kTestHS.size());
    writer.join();
    b.shutdownWrite();
    jobs = p.worker->waitJobs(1 + 1 + 500);
    EXPECT_EQ(jobs.size(), 1u + 1 + 500) << "C's label, A's job and B's jobs; the last queries are no jobs";
}

// Whatever the jobs hold, a connection is accepted and its host's status query answered at once.
TEST(PrintPort, AStatusQueryIsAnsweredWhileTheJobsWait) {
    PortOptions o = NoSilence();
    o.waitingJobs = 8;
    TestPort p(o, 2, true);
    std::vector<std::unique_ptr<HostClient>> busy;
    std::map<std::string, std::string> sent;
    size_t total = 0;
    // A host that closes over answers it has not read resets its connection, and its system
    // throws away what it sent: these hosts ask nothing.
    for (int i = 0; i < 40; ++i) {
        busy.push_back(std::make_unique<HostClient>(p.address, ("127.0.72." + std::to_string(i % 4 + 1)).c_str()));
        const std::string l = label(std::to_string(i));
        busy.back()->send(l);
        sent[busy.back()->source()] = l;
        total += l.size();
        busy.back()->close();
    }
    for (int i = 0; i < 3; ++i) {
        HostClient monitor(p.address, "127.0.73.1");
        monitor.send("~HS");
        EXPECT_EQ(monitor.readFor(30s, kTestHS.size()), kTestHS) << i;
    }
    p.worker->release();
    auto got = bySource(p.worker->waitBytes(total));
    for (const auto& [source, bytes] : sent) EXPECT_EQ(got[source], bytes) << source;
}

TEST(PrintPort, RefusesAConnectionThatOpensWithAnHTTPRequestWhateverItsLength) {
    for (size_t n : {size_t{10}, size_t{8 << 10}, size_t{1 << 20}}) {
        TestPort p(NoSilence());
        HostClient cl(p.address);
        std::thread w([&] { cl.send("GET /" + std::string(n, '^') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
        EXPECT_TRUE(cl.closedWithin(30s)) << n;
        w.join();
        auto jobs = p.worker->waitJobs(1);
        ASSERT_EQ(jobs.size(), 1u) << n;
        EXPECT_TRUE(jobs[0].refused()) << n;
        EXPECT_EQ(jobs[0].error, HTTPRefused);
        EXPECT_GT(jobs[0].sent, 0);
    }
}

TEST(PrintPort, ClosesConnectionsSilentPastTheIdleLimit) {
    PortOptions o;
    o.idleLimit = 2s;
    TestPort p(o);
    HostClient quiet(p.address), blanks(p.address), chatty(p.address);
    std::atomic<bool> talking{true};
    std::thread talk([&] {
        for (int i = 0; i < 20; ++i) {
            chatty.send("x");
            blanks.send(" \r\n");  // white space is no sign of life
            std::this_thread::sleep_for(200ms);
        }
        talking = false;
    });
    EXPECT_TRUE(quiet.closedWithin(30s));
    EXPECT_TRUE(blanks.closedWithin(30s)) << "a connection that sends only white space was kept";
    if (talking) {
        EXPECT_FALSE(chatty.closedWithin(100ms)) << "a connection that keeps talking was closed";
    }
    talk.join();
    EXPECT_TRUE(chatty.closedWithin(30s)) << "silent at last";
}

TEST(PrintPort, HoldsNoMoreThanItsBudgetAndLosesNothing) {
    // While the worker takes nothing, hosts sending 16 MiB each hand over what the intake and the
    // budget hold, and their sends stall; once it takes again every byte arrives, in order.
    PortOptions o = NoSilence();
    o.bufferBudget = 1 << 20;
    TestPort p(o, 4, true);
    constexpr int kHosts = 3;
    std::vector<std::string> sent(kHosts), sources(kHosts);
    std::vector<std::thread> writers;
    std::vector<std::unique_ptr<HostClient>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        for (size_t k = 0; sent[i].size() < (16u << 20); ++k) sent[i] += label(std::to_string(i) + "-" + std::to_string(k));
        hosts.push_back(std::make_unique<HostClient>(p.address, ("127.0.0." + std::to_string(i + 2)).c_str()));
        ASSERT_TRUE(hosts.back()->ok());
        sources[i] = hosts.back()->source();
    }
    for (int i = 0; i < kHosts; ++i) writers.emplace_back([&, i] {
        hosts[i]->send(sent[i]);
        hosts[i]->shutdownWrite();
    });
    size_t most = 0;
    for (int i = 0; i < 50; ++i) {
        most = std::max(most, p.port->Held());
        std::this_thread::sleep_for(10ms);
    }
    // A read past the budget for each host that holds nothing, and the lead's one job.
    EXPECT_LE(most, o.bufferBudget + MaxPendingJob);
    EXPECT_LE(p.port->Held(), o.bufferBudget + kHosts * ReadSize) << "the lead holds only part of a label";
    p.worker->release();
    for (auto& w : writers) w.join();
    for (auto& h : hosts) EXPECT_TRUE(h->closedWithin(120s));
    size_t total = 0;
    for (const auto& s : sent) total += s.size();
    auto got = bySource(p.worker->waitBytes(total, 120s));
    for (int i = 0; i < kHosts; ++i) EXPECT_TRUE(got[sources[i]] == sent[i]) << "host " << i;
}

TEST(PrintPort, AbandonSaysWhatItStillHeld) {
    TestPort p(NoSilence(), 1, true);
    HostClient cl(p.address);
    std::string sent;
    for (int i = 0; i < 20; ++i) sent += label(std::to_string(i)) + "~HS";
    sent += "^XA^FDopen";
    cl.send(sent);
    EXPECT_TRUE(cl.readFor(30s, kTestHS.size()).starts_with(kTestHS));
    std::this_thread::sleep_for(100ms);
    p.port->Stop();
    auto left = p.port->Abandon();
    // 20 labels, each a job of its own ahead of the query behind it, and the open format with
    // the last query.
    EXPECT_EQ(p.intake->Close().size(), 1u);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].source, cl.source());
    EXPECT_EQ(left[0].jobs, 20);
    EXPECT_EQ(p.port->Held(), 0u);
    EXPECT_FALSE(p.port->Start("127.0.0.1:0")) << "abandoned: it takes nothing any more";
}

TEST(PrintPort, AHostThatReadsNoAnswersGetsNoMoreButItsJobGoesOn) {
    PortOptions o = NoSilence();
    o.replyDeadline = 200ms;
    TestPort p(o);
    // Far more answers than the connection's buffers hold, none of them read: each would wait
    // out the deadline.
    HostClient deaf(p.address);
    std::string stream;
    for (int i = 0; i < 250000; ++i) stream += "~HS";
    stream += label("after the queries");
    deaf.send(stream);
    auto jobs = p.worker->waitJobs(1, 60s);
    ASSERT_EQ(jobs.size(), 1u) << "the job waited behind answers nobody reads";
    EXPECT_TRUE(*jobs[0].data == stream) << jobs[0].data->size() << " of " << stream.size();
}

}  // namespace
}  // namespace ostrelle::printport

#include "app/server.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/framing.h"
#include "app/testing/peers.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::RecordingHandler;
using Clock = std::chrono::steady_clock;

std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto t : texts) {
        out += '\x02';
        out += t;
        out += "\x03\r\n";
    }
    return out;
}

TEST(HostReplies, IdentificationAndStatusBytes) {
    std::string hi = HostIdentification(ProgramVersion, 8);
    EXPECT_EQ(hi, "\x02Ostrelle,V3.0.1,8,8192KB\x03\r\n");
    EXPECT_EQ(hi.size(), 28u);
    EXPECT_EQ(HostIdentification(ProgramVersion, 24), "\x02Ostrelle,V3.0.1,24,8192KB\x03\r\n");

    std::string hs = HostStatus(6, 8, "7490");
    EXPECT_EQ(hs, lines({"030,0,0,1219,000,0,0,0,000,0,0,0", "001,0,0,0,1,2,6,0,00000000,1,000", "7490,0"}));
    EXPECT_EQ(hs.size(), 82u);
    EXPECT_EQ(HostStatus(6, 8, "0123").substr(72), "\x02" "0123,0\x03\r\n");
}

TEST(HostReplies, LabelLengthField) {
    struct Case {
        double inches;
        int64_t dpmm;
        std::string_view field;
    };
    const Case cases[] = {
        {6, 8, "1219"},     {4, 6, "0610"},    {1, 12, "0305"},   {0.1, 8, "0020"},
        {2, 24, "1219"},    {49.21, 8, "9999"},  // 9999.47: the largest value that fits
        {49.22, 8, "9999"},  // 10001.5: capped
        {60, 24, "9999"},
    };
    for (const auto& c : cases) {
        std::string hs = HostStatus(c.inches, c.dpmm, "7490");
        ASSERT_EQ(hs.size(), 82u) << c.inches << " in at " << c.dpmm;
        EXPECT_EQ(hs.substr(9, 4), c.field) << c.inches << " in at " << c.dpmm;
    }
}

TEST(HostReplies, FromSettings) {
    Settings s = DefaultSettings();
    EXPECT_EQ(HostReply("~HI", s), HostIdentification(ProgramVersion, 8));
    EXPECT_EQ(HostReply("~HS", s), HostStatus(6, 8, "7490"));
    s.dpmm = 12;
    s.labelHeight = 2;
    s.labelWidth = 30;
    s.rotation = 90;
    s.printerPassword = "1234";
    EXPECT_EQ(HostReply("~HI", s), "\x02Ostrelle,V3.0.1,12,8192KB\x03\r\n");
    EXPECT_EQ(HostReply("~HS", s), HostStatus(2, 12, "1234"));
    EXPECT_EQ(HostReply("~HS", s)->substr(9, 4), "0610");
    for (std::string_view other : {"~hs", "~HI ", "HS", "~HX", ""}) EXPECT_EQ(HostReply(other, s), std::nullopt) << other;
}

int jobIndex(const std::vector<RecordingHandler::Job>& jobs, std::string_view text);

// HostClient is a connection from another host on this machine: another loopback address.
class HostClient {
public:
    HostClient(const char* from, const std::string& address) {
        auto hp = net::splitHostPort(address);
        sock_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!hp || !sock_) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(hp->second)));
        inet_pton(AF_INET, hp->first.c_str(), &to.sin_addr);
        if (::bind(sock_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::connect(sock_.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            sock_.reset();
        }
    }
    bool ok() const { return bool(sock_); }
    void send(std::string_view data) { net::sendAll(sock_.fd(), data, net::Clock::now() + 10s); }
    void shutdownWrite() { ::shutdown(sock_.fd(), SHUT_WR); }
    std::string readFor(std::chrono::milliseconds wait, size_t want) {
        std::string out;
        const auto deadline = net::Clock::now() + wait;
        char buf[4096];
        while (out.size() < want && net::waitFor(sock_.fd(), POLLIN, deadline) > 0) {
            ssize_t n = ::recv(sock_.fd(), buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto deadline = net::Clock::now() + wait;
        char buf[4096];
        while (net::waitFor(sock_.fd(), POLLIN, deadline) > 0)
            if (::recv(sock_.fd(), buf, sizeof buf, 0) <= 0) return true;
        return false;
    }

private:
    net::Socket sock_;
};

class Server {
public:
    explicit Server(ServerOptions opt = {}) : handler(std::make_shared<RecordingHandler>()) {
        auto s = StartPrintServer("127.0.0.1:0", handler, opt);
        EXPECT_TRUE(s) << s.error().message();
        if (s) server = std::move(*s);
    }
    std::shared_ptr<RecordingHandler> handler;
    std::unique_ptr<PrintServer> server;
};

// Options under which silence never hands bytes on while a test runs: what the test checks then
// cannot depend on how fast a busy machine schedules the server.
ServerOptions noSilence() {
    ServerOptions o;
    o.readDeadline = 60s;
    o.stopWait = 60s;  // tests read what Stop handed on: a busy machine must not cut it short
    return o;
}

const std::string kHI = "\x02Ostrelle,V3.0.1,8,8192KB\x03\r\n";
const std::string kHS = HostStatus(6, 8, "7490");

TEST(PrintServer, AnswersQueriesAtOnce) {
    struct Case {
        std::string_view name;
        std::vector<std::string> writes;  // sent 150 ms apart, then the stream ends
        std::string reply;
        std::vector<std::string> events;  // queries ("?~HS") and jobs as the handler saw them
    };
    const Case cases[] = {
        {"identification", {"~HI"}, kHI, {"?~HI", "~HI"}},
        {"status", {"~HS"}, kHS, {"?~HS", "~HS"}},
        {"lower case", {"~hs~hI"}, kHS + kHI, {"?~HS", "?~HI", "~hs~hI"}},
        {"split after ~H", {"~H", "S"}, kHS, {"?~HS", "~HS"}},
        {"split after ~", {"^XA~", "hi"}, kHI, {"?~HI", "^XA~hi"}},
        {"a later read does not repeat it", {"~HS", "^XA^FD", "x"}, kHS, {"?~HS", "~HS^XA^FDx"}},
        {"inside field data, before its job", {"^XA^FO10,10^FD~HS^FS^XZ"}, kHS,
         {"?~HS", "^XA^FO10,10^FD~HS^FS^XZ"}},
        {"not a query", {"~HX ~JA ~ H S"}, "", {"~HX ~JA ~ H S"}},
        {"another prefix", {"^HS ~DS"}, "", {"^HS ~DS"}},
    };
    for (const auto& c : cases) {
        // Silence would take a minute: a reply that comes is one given at once.
        Server s(noSilence());
        Client cl(s.server->Addr());
        ASSERT_TRUE(cl.ok());
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(150ms);
            cl.send(c.writes[i]);
        }
        EXPECT_EQ(cl.readFor(c.reply.empty() ? 300ms : 30s, c.reply.size()), c.reply) << c.name;
        EXPECT_EQ(cl.readFor(150ms), "") << c.name << ": answered twice";
        cl.shutdownWrite();
        EXPECT_TRUE(cl.closedWithin(30s)) << c.name;
        s.server->Stop();  // hands every job on
        EXPECT_EQ(s.handler->events(), c.events) << c.name;
    }
}

TEST(PrintServer, QueryAloneBecomesItsOwnJobAfterSilence) {
    Server s;
    Client cl(s.server->Addr());
    cl.send("~HS");
    auto start = Clock::now();
    EXPECT_EQ(cl.readFor(30s, kHS.size()), kHS);
    auto jobs = s.handler->waitJobs(1, 30s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, "~HS");
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_EQ(jobs[0].source, net::localAddress(cl.fd()));
}

TEST(PrintServer, FramesJobs) {
    std::string allBytes = "^XA^FD";
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    allBytes += "^FS^XZ";
    // Past a mebibyte the buffer takes room for a whole job at once; what follows the job stays.
    const std::string large = "^XA^FD" + std::string(3 << 20, 'L') + "^FS^XZ";

    // A pause either must not end a job (the server then never ends one on silence) or must let
    // silence pass: the test then waits until the jobs handed on so far have arrived, or, when
    // silence hands nothing on, pauses far longer than the server's short deadline. A write that
    // must reach the server in a read of its own waits for the job it completes, since a loaded
    // machine may join two writes into one read.
    struct Write {
        std::string data;
        std::chrono::milliseconds pauseAfter{0};
        size_t jobsAfter = 0;  // wait for this many jobs before the next write
    };
    struct Case {
        std::string_view name;
        std::vector<Write> writes;  // then the client ends the stream
        std::vector<std::string> jobs;
        std::chrono::milliseconds silence = 60s;
    };
    const Case cases[] = {
        {"two formats in one write", {{"^XA^FO1^XZ^XA^FO2^XZ"}}, {"^XA^FO1^XZ^XA^FO2^XZ"}},
        {"half a format waits for its end",
         {{"^XA1^XZ^XA2", 200ms, 1}, {"^FS^XZ"}},
         {"^XA1^XZ", "^XA2^FS^XZ"}},
        {"half a format goes on after silence",
         {{"^XA1^XZ^XA2", 0ms, 2}, {"^XA3^XZ"}},
         {"^XA1^XZ", "^XA2", "^XA3^XZ"},
         300ms},
        {"format end split after ^X", {{"^XA1^X", 200ms}, {"Z^XA2"}}, {"^XA1^XZ", "^XA2"}},
        {"format end split after ^", {{"^XA1^", 200ms}, {"xz"}}, {"^XA1^xz"}},
        {"lower-case format end", {{"^xa1^xZ^XA2"}}, {"^xa1^xZ", "^XA2"}},
        {"another caret character cuts only at the end", {{"^CC!!XA!FD1!XZ!XA!XZ"}}, {"^CC!!XA!FD1!XZ!XA!XZ"}},
        {"end of stream hands the rest on", {{"^XA^FDdata"}}, {"^XA^FDdata"}},
        {"CR LF after a job is dropped",
         {{"^XA1^XZ\r\n", 2000ms, 1}, {"^XA2^XZ\r\n"}},
         {"^XA1^XZ", "^XA2^XZ"},
         100ms},
        {"CR LF before the next job stays with it", {{"^XA1^XZ\r\n", 100ms, 1}, {"^XA2^XZ"}},
         {"^XA1^XZ", "\r\n^XA2^XZ"}},
        {"blank data is never handed on", {{" \t\r\n\v\f"}}, {}},
        {"Unicode spaces are blank", {{"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85\n"}}, {}},
        {"a lone 0x85 byte is not space", {{"\x85"}}, {"\x85"}},
        {"every byte value passes unchanged", {{allBytes}}, {allBytes}},
        {"a job of megabytes, then the next", {{large + "^XA2", 200ms, 1}, {"^XZ^XA3^XZ"}},
         {large, "^XA2^XZ^XA3^XZ"}},
    };
    for (const auto& c : cases) {
        ServerOptions opt = noSilence();
        opt.readDeadline = c.silence;
        Server s(opt);
        Client cl(s.server->Addr());
        ASSERT_TRUE(cl.ok());
        for (const auto& w : c.writes) {
            cl.send(w.data);
            if (w.jobsAfter > 0) {
                EXPECT_EQ(s.handler->waitJobs(w.jobsAfter, 30s).size(), w.jobsAfter) << c.name;
            }
            std::this_thread::sleep_for(w.pauseAfter);
        }
        cl.shutdownWrite();
        // The server makes the rest a job before it closes its side; Stop hands every job on.
        EXPECT_TRUE(cl.closedWithin(30s)) << c.name;
        s.server->Stop();
        std::vector<std::string> got;
        for (auto& j : s.handler->jobs()) got.push_back(j.data);
        EXPECT_EQ(got, c.jobs) << c.name;
    }
}

TEST(PrintServer, EndOfStreamHandsOnWithoutWaitingForSilence) {
    // Silence would take a minute: the job that arrives is handed on by the end of the stream.
    Server s(noSilence());
    Client cl(s.server->Addr());
    cl.send("^XA^FDpartial");
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    cl.shutdownWrite();
    auto jobs = s.handler->waitJobs(1, 30s);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, "^XA^FDpartial");
    EXPECT_LT(Clock::now() - start, 30s);
}

TEST(PrintServer, HandsOnSixtyFourMiBWithoutFormatEnd) {
    // Only the size cuts here: a writer stalled on a busy machine must not look like silence.
    Server s(noSilence());
    Client cl(s.server->Addr());
    const size_t total = (64u << 20) + 100000;
    std::string chunk(1 << 20, 'A');
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < total) {
            size_t n = std::min(chunk.size(), total - sent);
            cl.send(std::string_view(chunk).substr(0, n));
            sent += n;
        }
        cl.shutdownWrite();
    });
    EXPECT_TRUE(cl.closedWithin(300s));
    writer.join();
    s.server->Stop();
    auto jobs = s.handler->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_GE(jobs[0].data.size(), 64u << 20);
    EXPECT_LT(jobs[0].data.size(), (64u << 20) + 65536);
    EXPECT_EQ(jobs[0].data.size() + jobs[1].data.size(), total);
}

TEST(PrintServer, ClosesIdleConnections) {
    ServerOptions opt;
    opt.idleLimit = 2s;
    Server s(opt);
    Client quiet(s.server->Addr());
    Client blanks(s.server->Addr());
    Client chatty(s.server->Addr());
    auto start = Clock::now();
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
    EXPECT_GE(Clock::now() - start, 1900ms);
    EXPECT_TRUE(blanks.closedWithin(30s)) << "a connection that sends only white space was kept";
    EXPECT_TRUE(talking) << "a busy machine took too long to tell";
    EXPECT_FALSE(chatty.closedWithin(100ms)) << "a connection that keeps talking was closed";
    talk.join();
    EXPECT_TRUE(chatty.closedWithin(30s)) << "silent at last";
}

TEST(PrintServer, StopReturnsWhileHandlerBlocksAndPortIsFreeAgain) {
    Server s;
    std::string addr = s.server->Addr();
    Client blocked(addr), pending(addr);
    s.handler->hold();
    blocked.send("^XA1^XZ");
    ASSERT_TRUE(s.handler->waitBlocked(2s));
    pending.send("^XA2 never finished");
    std::this_thread::sleep_for(100ms);

    // Stop gives up on the blocked task after its 2 s; the rest is a safety net for busy machines.
    auto start = Clock::now();
    s.server->Stop();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(pending.closedWithin(10s));

    auto again = StartPrintServer(addr, s.handler);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)->Addr(), addr);
    Client fresh(addr);
    fresh.send("~HI");
    EXPECT_EQ(fresh.readFor(30s, kHI.size()), kHI);
    (*again)->Stop();

    // The blocked task outlives its server and finishes on its own; the dropped pending bytes
    // never show up.
    s.server.reset();
    s.handler->release();
    auto jobs = s.handler->waitJobs(1, 30s);
    std::this_thread::sleep_for(200ms);
    jobs = s.handler->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, "^XA1^XZ");
}

TEST(PrintServer, ListenFailures) {
    Server s;
    auto second = StartPrintServer(s.server->Addr(), s.handler);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(zpl::base::ErrKind::AddressInUse));
    EXPECT_NE(second.error().message().find("address already in use"), std::string::npos)
        << second.error().message();

    for (std::string_view bad : {"127.0.0.1", "127.0.0.1:99999", "localhost:9100", "[::1]9100", "127.0.0.1:-1"}) {
        auto r = StartPrintServer(bad, s.handler);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_FALSE(r.error().is(zpl::base::ErrKind::AddressInUse)) << bad;
        }
    }
}

TEST(PrintServer, ManyConnectionsAtOnceLoseNothing) {
    constexpr int kConns = 200, kJobs = 50;
    ServerOptions opt;
    opt.stopWait = 60s;
    Server s(opt);
    std::string addr = s.server->Addr();
    std::vector<std::string> sent(kConns), sources(kConns), replies(kConns);
    std::vector<std::thread> clients;
    std::atomic<int> ready{0};
    for (int c = 0; c < kConns; ++c) {
        clients.emplace_back([&, c] {
            Client cl(addr);
            sources[c] = net::localAddress(cl.fd());
            ready.fetch_add(1);
            while (ready.load() < kConns) std::this_thread::sleep_for(1ms);
            for (int j = 0; j < kJobs; ++j) {
                std::string job = "^XA^FO10,10^FDconn " + std::to_string(c) + " job " + std::to_string(j) + "^FS^XZ";
                cl.send(job);
                sent[c] += job;
            }
            cl.send("~HS");
            sent[c] += "~HS";
            replies[c] = cl.readFor(60s, kHS.size());
            cl.shutdownWrite();
            cl.closedWithin(60s);
        });
    }
    for (auto& t : clients) t.join();
    // A connection may close before the jobs it read are all handed on: Stop waits for them.
    auto start = Clock::now();
    s.server->Stop();
    EXPECT_LT(Clock::now() - start, 10s);

    std::map<std::string, std::string> got;
    size_t formats = 0;
    for (const auto& j : s.handler->jobs()) {
        got[j.source] += j.data;
        for (size_t p = j.data.find("^XZ"); p != std::string::npos; p = j.data.find("^XZ", p + 1)) ++formats;
    }
    EXPECT_EQ(formats, size_t(kConns) * kJobs);
    for (int c = 0; c < kConns; ++c) {
        EXPECT_EQ(replies[c], kHS) << "connection " << c;
        EXPECT_EQ(got[sources[c]], sent[c]) << "connection " << c;
    }
}

TEST(PrintServer, HoldsNoMoreThanItsBudgetAndLosesNothing) {
    // While the worker is busy, three hosts sending 16 MiB each can hand over only what the budget
    // holds; their sends stall instead of the program's memory growing. Once it catches up,
    // every byte arrives, in order, exactly once.
    ServerOptions opt;
    opt.bufferBudget = 1 << 20;
    opt.readDeadline = 200ms;
    opt.stopWait = 60s;
    Server s(opt);
    s.handler->hold();
    constexpr int kHosts = 3;
    const size_t total = 16u << 20;
    std::vector<std::string> sent(kHosts);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kHosts; ++i) {
        // Each host is served before the next connects, so none of them waits behind another's
        // bytes: they all come to wait in the handler.
        sent[i].reserve(total + 64);
        sent[i] = "~HI";
        for (size_t k = 0; sent[i].size() < total; ++k) {
            sent[i].append("^XA^FD").append(std::to_string(i)).append("-").append(std::to_string(k)).append("^FS^XZ");
        }
        clients.push_back(std::make_unique<Client>(s.server->Addr()));
        ASSERT_TRUE(clients.back()->ok());
        clients.back()->send("~HI");
        ASSERT_EQ(clients.back()->readFor(30s, kHI.size()), kHI);
    }
    std::vector<std::atomic<size_t>> progress(kHosts);
    std::vector<std::thread> writers;
    for (int i = 0; i < kHosts; ++i) {
        writers.emplace_back([&, i] {
            const int fd = clients[i]->fd();
            std::string_view rest = std::string_view(sent[i]).substr(3);
            while (!rest.empty()) {
                ssize_t n = ::send(fd, rest.data(), std::min<size_t>(rest.size(), 65536), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    rest.remove_prefix(static_cast<size_t>(n));
                    progress[i] = sent[i].size() - rest.size();
                    continue;
                }
                net::waitFor(fd, POLLOUT, net::Clock::now() + 100ms);
            }
            clients[i]->shutdownWrite();
        });
    }
    // A job waits in the handler and the others wait behind it: the server reads no more than
    // its budget holds.
    ASSERT_TRUE(s.handler->waitBlocked(60s));
    EXPECT_LE(s.server->Buffered(), opt.bufferBudget);
    for (int i = 0; i < kHosts; ++i) EXPECT_LT(progress[i].load(), total) << "host " << i << " was never held back";
    s.handler->release();
    for (auto& w : writers) w.join();
    for (int i = 0; i < kHosts; ++i) EXPECT_TRUE(clients[i]->closedWithin(30s)) << "host " << i;
    s.server->Stop();  // hands every job on
    std::map<std::string, std::string> got;
    for (const auto& j : s.handler->jobs()) got[j.source] += j.data;
    ASSERT_EQ(got.size(), size_t{kHosts});
    std::vector<std::string> streams;
    for (auto& [src, data] : got) streams.push_back(std::move(data));
    std::sort(streams.begin(), streams.end());
    std::sort(sent.begin(), sent.end());
    for (int i = 0; i < kHosts; ++i) {
        size_t at = 0;
        while (at < streams[i].size() && at < sent[i].size() && streams[i][at] == sent[i][at]) ++at;
        EXPECT_TRUE(streams[i] == sent[i]) << "stream " << i << " differs at " << at << " of " << sent[i].size() << " (got "
                                           << streams[i].size() << "): " << streams[i].substr(at > 40 ? at - 40 : 0, 120) << " | "
                                           << sent[i].substr(at > 40 ? at - 40 : 0, 120);
    }
}

TEST(PrintServer, AtItsLimitTheLongestSilentConnectionWithoutAJobMakesRoom) {
    // Pending bytes stay pending here, so an unfinished job stays unfinished while the test runs.
    ServerOptions opt = noSilence();
    opt.maxConnections = 3;
    Server s(opt);
    const std::string addr = s.server->Addr();
    // Hosts of their own, so that none of their jobs waits for another's.
    HostClient first("127.0.0.2", addr), second("127.0.0.3", addr), busy("127.0.0.4", addr);
    first.send("^XA^FD1^FS^XZ");
    ASSERT_EQ(s.handler->waitJobs(1, 30s).size(), 1u);
    second.send("^XA^FD2^FS^XZ");
    ASSERT_EQ(s.handler->waitJobs(2, 30s).size(), 2u);
    busy.send("^XA^FDunfinished");

    // A host arriving at the limit is served in the place of the one silent longest.
    HostClient third("127.0.0.5", addr);
    third.send("~HI");
    EXPECT_EQ(third.readFor(30s, kHI.size()), kHI);
    EXPECT_TRUE(first.closedWithin(30s)) << "the longest silent connection was kept";
    EXPECT_FALSE(second.closedWithin(100ms));
    HostClient fourth("127.0.0.6", addr);
    fourth.send("~HI");
    EXPECT_EQ(fourth.readFor(30s, kHI.size()), kHI);
    EXPECT_TRUE(second.closedWithin(30s));

    // Now every connection holds part of a job and none has stalled: a fifth host is still
    // served beyond the limit, as a host asking for status must be answered.
    HostClient fifth("127.0.0.7", addr);
    fifth.send("~HI");
    EXPECT_EQ(fifth.readFor(30s, kHI.size()), kHI) << "a host asking for status was not served";
    // Past that, a host is accepted but not read until there is a place, unless what it sent
    // starts with a query.
    HostClient sixth("127.0.0.8", addr);
    sixth.send("^XA^FDsixth^FS^XZ");
    sixth.shutdownWrite();
    HostClient seventh("127.0.0.9", addr);
    seventh.send("~HI");
    EXPECT_EQ(seventh.readFor(30s, kHI.size()), kHI) << "a host asking for status past the ceiling was not served";
    EXPECT_EQ(s.handler->jobs().size(), 2u) << "a host past the ceiling was read";
    seventh.shutdownWrite();
    busy.shutdownWrite();
    auto jobs = s.handler->waitJobs(5, 30s);
    ASSERT_EQ(jobs.size(), 5u);
    EXPECT_NE(jobIndex(jobs, "unfinished"), -1) << "an unfinished job was lost";
    EXPECT_NE(jobIndex(jobs, "sixth"), -1) << "the waiting host was not served once places came free";
}

TEST(PrintServer, HandsOnJobsOfConnectionsThatFollowOneAnotherInTheirOrder) {
    // Each connection is closed before the next opens, without a pause; every other job ends
    // without "^XZ", so it goes on only at the end of its stream.
    Server s(noSilence());
    constexpr int kConns = 100;
    std::vector<std::string> sent;
    for (int i = 0; i < kConns; ++i) {
        Client c(s.server->Addr());
        ASSERT_TRUE(c.ok());
        sent.push_back("^XA^FDjob " + std::to_string(i) + (i % 2 ? "^FS" : "^FS^XZ"));
        c.send(sent.back());
        c.shutdownWrite();
    }
    auto jobs = s.handler->waitJobs(kConns, 60s);
    std::vector<std::string> got;
    for (const auto& j : jobs) got.push_back(j.data);
    EXPECT_EQ(got, sent);
}

// waitBuffered waits until the server holds at least n bytes.
bool waitBuffered(const PrintServer& server, size_t n, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (server.Buffered() < n) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// waitSent waits until everything written on the socket, its end among it, has been taken.
bool waitSent(int fd, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (int queued = 1; ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Where each job's text (after "^FD") first appears in the jobs handed on, or -1.
int jobIndex(const std::vector<RecordingHandler::Job>& jobs, std::string_view text) {
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].data.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

TEST(PrintServer, ALaterConnectionOfAHostFollowsItsEarlierOnesStillSending) {
    // Only ends of streams end jobs here: how fast a busy machine runs decides nothing.
    Server s(noSilence());
    const std::string addr = s.server->Addr();

    // A host downloads a graphic and has not finished its label (its bytes still coming), then
    // recalls the graphic on a new connection: the recall waits however long that takes.
    Client first(addr);
    const std::string download = "~DGR:A.GRF,2,1,FFFF^XA^FO0,0^XGR:A.GRF^FS^FDfirst";
    first.send(download);
    ASSERT_TRUE(waitBuffered(*s.server, download.size(), 30s));
    Client second(addr);
    const std::string recall = "^XA^XGR:A.GRF^FS^FDsecond^FS^XZ";
    second.send(recall);
    second.shutdownWrite();
    // Another host is not held up by it.
    HostClient other("127.0.0.2", addr);
    ASSERT_TRUE(other.ok());
    other.send("^XA^FDother^FS^XZ");
    other.shutdownWrite();
    ASSERT_EQ(s.handler->waitJobs(1, 30s).size(), 1u);
    EXPECT_EQ(s.handler->jobs()[0].data, "^XA^FDother^FS^XZ");
    ASSERT_TRUE(waitBuffered(*s.server, download.size() + recall.size(), 30s));
    first.send("^FS^XZ");
    first.shutdownWrite();
    auto jobs = s.handler->waitJobs(3, 30s);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_LT(jobIndex(jobs, "first"), jobIndex(jobs, "second")) << "the recall went before its download";

    // Connections of the host open beside those hold nobody up when they have sent nothing, or
    // nothing but white space.
    Client silent(addr), blank(addr);
    blank.send("\r\n");
    ASSERT_TRUE(waitBuffered(*s.server, 2, 30s));
    Client next(addr);
    next.send("^XA^FDnext^FS^XZ");
    next.shutdownWrite();
    jobs = s.handler->waitJobs(4, 30s);
    ASSERT_EQ(jobs.size(), 4u) << "a connection waited for a silent one of its host";
    EXPECT_EQ(jobs[3].data, "^XA^FDnext^FS^XZ");
}

TEST(PrintServer, AHostsSilentConnectionHoldsItsLaterOnesNoLongerThanTheReadDeadline) {
    ServerOptions opt;
    opt.readDeadline = 300ms;
    Server s(opt);
    const std::string addr = s.server->Addr();
    Client first(addr);
    first.send("^XA^FDfirst, unfinished");
    ASSERT_TRUE(waitBuffered(*s.server, 1, 30s));
    Client second(addr);
    second.send("^XA^FDsecond^FS^XZ");
    second.shutdownWrite();
    // The unfinished job goes on after its silence, and the later connection's after it, while
    // the first stays open.
    auto jobs = s.handler->waitJobs(2, 30s);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].data, "^XA^FDfirst, unfinished");
    EXPECT_EQ(jobs[1].data, "^XA^FDsecond^FS^XZ");
}

TEST(PrintServer, AConnectionWhoseHostHasEndedItsStreamGoesFirstWhateverHostFollows) {
    // The handler holds one job that fills the budget, so the first host's bytes stay unread
    // after its end arrived; a connection of another host that comes then follows it.
    ServerOptions opt = noSilence();
    opt.bufferBudget = 64 << 10;
    Server s(opt);
    const std::string addr = s.server->Addr();
    s.handler->hold();
    {
        Client filler(addr);
        filler.send("^XA^FD" + std::string(opt.bufferBudget, 'f') + "^FS^XZ");
        filler.shutdownWrite();
        ASSERT_TRUE(s.handler->waitBlocked(30s));
    }
    // Longer than one read, within what the connection's buffers take with its end.
    Client first(addr);
    const std::string job = "^XA^FDfirst" + std::string(70 << 10, '1') + "^FS^XZ";
    first.send(job);
    first.shutdownWrite();
    // It has read what a new connection always may, and no more; its end has arrived.
    ASSERT_TRUE(waitBuffered(*s.server, opt.bufferBudget + 64, 30s));
    ASSERT_TRUE(waitSent(first.fd(), 30s));
    HostClient second("127.0.0.2", addr);
    ASSERT_TRUE(second.ok());
    second.send("^XA^FDsecond^FS^XZ");
    second.shutdownWrite();
    ASSERT_TRUE(second.closedWithin(30s)) << "a connection waited for the handler";
    s.handler->release();
    auto jobs = s.handler->waitJobs(3, 30s);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].data, job);
    EXPECT_EQ(jobs[2].data, "^XA^FDsecond^FS^XZ");
}

TEST(PrintServer, AHostThatReadsNoAnswersGetsNoMoreButItsJobGoesOn) {
    ServerOptions opt = noSilence();
    opt.replyDeadline = 200ms;
    Server s(opt);
    // Far more answers than the connection's buffers hold, none of them read: each would wait
    // out the deadline.
    Client deaf(s.server->Addr());
    std::string stream;
    for (int i = 0; i < 250000; ++i) stream += "~HS";
    stream += "^XA^FDafter the queries^FS^XZ";
    deaf.send(stream);
    auto jobs = s.handler->waitJobs(1, 30s);
    ASSERT_EQ(jobs.size(), 1u) << "the job waited behind answers nobody reads";
    EXPECT_TRUE(jobs[0].data == stream);
    EXPECT_LT(s.handler->queries().size(), 250000u);
}

TEST(PrintServer, HandsOnABatchWholeInJobsOfAtMostFiveHundredFormats) {
    // One write, then the end: how the reads fall decides nothing.
    Server s(noSilence());
    std::string batch;
    for (int i = 0; i < 2000; ++i) batch += "^XA^FO10,10^A0N,30^FDlabel " + std::to_string(i) + "^FS^XZ\r\n";
    batch += "^XA^FDlast, without its end";
    Client c(s.server->Addr());
    c.send(batch);
    c.shutdownWrite();
    EXPECT_TRUE(c.closedWithin(60s));
    s.server->Stop();  // hands every job on
    std::string joined;
    size_t formats = 0;
    for (const auto& j : s.handler->jobs()) {
        size_t n = 0;
        for (size_t p = j.data.find("^XZ"); p != std::string::npos; p = j.data.find("^XZ", p + 1)) ++n;
        EXPECT_LE(n, MaxJobFormats);
        formats += n;
        joined += j.data;
    }
    EXPECT_EQ(formats, 2000u);
    // Only the white space between jobs is not handed on.
    std::string want = batch;
    std::erase(want, '\r');
    std::erase(want, '\n');
    std::erase(joined, '\r');
    std::erase(joined, '\n');
    EXPECT_TRUE(joined == want);
}

TEST(PrintServer, RefusesAConnectionThatOpensWithAnHTTPRequest) {
    const std::string post =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n^XA^FDx^FS^XZ";
    struct Case {
        std::string_view name;
        std::vector<std::string> writes;  // sent 100 ms apart
        bool refused;
    };
    const Case cases[] = {
        {"a browser's POST", {post}, true},
        {"a request line alone", {"GET /status HTTP/1.0\n"}, true},
        {"a request line in pieces", {"PO", "ST /print HTT", "P/1.1\r", "\n\r\n^XA^XZ"}, true},
        {"a format that talks of HTTP", {"^XA^FDGET / HTTP/1.1^FS^XZ"}, false},
        {"a word in capitals, no request", {"CT~~CD,~CC^~CT~\r\n^XA^XZ"}, false},
        {"another protocol version", {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}, false},
        {"HTTP later in the stream", {"^XA^XZ", "GET / HTTP/1.1\r\n"}, false},
    };
    for (const auto& c : cases) {
        Server s(noSilence());
        Client cl(s.server->Addr());
        std::string all;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);
            cl.send(c.writes[i]);
            all += c.writes[i];
        }
        if (!c.refused) cl.shutdownWrite();
        EXPECT_TRUE(cl.closedWithin(30s)) << c.name;
        s.server->Stop();  // hands every job and refusal on
        auto refusals = s.handler->refusals();
        std::string handed;
        for (const auto& j : s.handler->jobs()) handed += j.data;
        if (c.refused) {
            ASSERT_EQ(refusals.size(), 1u) << c.name;
            EXPECT_EQ(refusals[0].reason, HTTPRefused) << c.name;
            EXPECT_GT(refusals[0].bytes, 0u) << c.name;
            EXPECT_EQ(refusals[0].source, net::localAddress(cl.fd())) << c.name;
            EXPECT_EQ(handed, "") << c.name << ": refused bytes were handed on";
        } else {
            EXPECT_TRUE(refusals.empty()) << c.name;
            EXPECT_EQ(handed, all) << c.name;
        }
    }
}

TEST(PrintServer, AResetKeepsWhatTheHostHadSent) {
    // A reset is also what a host's close looks like when it left a reply unread, so the bytes
    // that came before it go on as at the end of the stream: complete formats, then the rest.
    Server s(noSilence());
    Client c(s.server->Addr());
    c.send("~HS^XA^FD1^FS^XZ^XA^FDunfinished");
    c.reset();
    auto jobs = s.handler->waitJobs(2, 30s);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].data, "~HS^XA^FD1^FS^XZ");
    EXPECT_EQ(jobs[1].data, "^XA^FDunfinished");
}

TEST(PrintServer, OutOfDescriptorsItWaitsWithoutSpinningAndServesOnceThereAreSome) {
    Server s;
    // A socket made before the table is full connects without a new descriptor of its own.
    net::Socket host(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(host);
    auto hp = net::splitHostPort(s.server->Addr());
    ASSERT_TRUE(hp);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(hp->second)));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(host.fd())) >= 0;) filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_EQ(::connect(host.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    for (int fd : filler) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_LT(cpu(after) - cpu(before), 300ms) << "the accept task spun while descriptors ran out";

    ASSERT_EQ(net::sendAll(host.fd(), "~HI", net::Clock::now() + 30s), 0);
    std::string reply;
    char buf[64];
    while (reply.size() < kHI.size() && net::waitFor(host.fd(), POLLIN, net::Clock::now() + 30s) > 0) {
        ssize_t n = ::recv(host.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(reply, kHI) << "the host was not served once descriptors were free";
}

TEST(PrintServer, OutOfBufferRoomHostsWaitAndNoJobIsCut) {
    // The budget holds a third of one job; while nothing is taken, four hosts each send one job of
    // 3 MiB. Waiting for room must not look like silence (a fifth of a second here).
    ServerOptions opt;
    opt.bufferBudget = 1 << 20;
    opt.readDeadline = 200ms;
    Server s(opt);
    s.handler->hold();
    constexpr int kHosts = 4;
    std::vector<std::string> sent(kHosts);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kHosts; ++i) {
        sent[i] = "^XA^FD" + std::string(3 << 20, static_cast<char>('a' + i)) + "^FS^XZ";
        hosts.emplace_back([&, i] {
            Client c(s.server->Addr());
            c.send(sent[i]);
            c.shutdownWrite();
            c.closedWithin(120s);
        });
    }
    // The budget fills up, and one host at a time may finish its job past it.
    const auto deadline = Clock::now() + 60s;
    while (s.server->Buffered() < opt.bufferBudget && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(s.server->Buffered(), opt.bufferBudget);
    ASSERT_TRUE(s.handler->waitBlocked(60s));
    EXPECT_LE(s.server->Buffered(), opt.bufferBudget + sent[0].size() + (64 << 10) * (kHosts + 1));

    // A new host is still heard.
    Client query(s.server->Addr());
    query.send("~HS");
    EXPECT_EQ(query.readFor(30s, kHS.size()), kHS);
    query.close();

    s.handler->release();
    for (auto& h : hosts) h.join();
    // The four jobs and the query's own (it goes on after its silence), each whole.
    std::vector<std::string> got;
    for (const auto& j : s.handler->waitJobs(kHosts + 1, 60s)) got.push_back(j.data);
    std::this_thread::sleep_for(300ms);
    got.clear();
    for (const auto& j : s.handler->jobs()) got.push_back(j.data);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), size_t{kHosts + 1}) << "a job was cut in two";
    for (int i = 0; i < kHosts; ++i) EXPECT_TRUE(got[i] == sent[i]) << "job " << i << " differs";
    EXPECT_EQ(got[kHosts], "~HS");
}

// A handler whose queue is full until empty() is called, as the service's is while its worker is
// busy: offers are refused, and HandleJob waits.
class FullQueue : public RecordingHandler {
public:
    FullQueue() { hold(); }
    bool OfferJob(std::string_view data, const std::string& source) override {
        if (full) {
            std::lock_guard lk(mu_);
            ++refused_;
            cv_.notify_all();
            return false;
        }
        HandleJob(data, source);
        return true;
    }
    void empty() {
        full = false;
        release();
    }
    // waitOffered waits until a job was offered and refused.
    bool waitOffered(std::chrono::milliseconds wait) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, wait, [&] { return refused_ > 0; });
    }

private:
    std::atomic<bool> full{true};
    std::mutex mu_;
    std::condition_variable cv_;
    int refused_ = 0;
};

struct BusyServer {
    explicit BusyServer(ServerOptions opt) : handler(std::make_shared<FullQueue>()) {
        auto s = StartPrintServer("127.0.0.1:0", handler, opt);
        EXPECT_TRUE(s) << s.error().message();
        if (s) server = std::move(*s);
    }
    std::shared_ptr<FullQueue> handler;
    std::unique_ptr<PrintServer> server;
};

std::string numberedJob(int i) { return "^XA^FDjob " + std::to_string(i) + "^FS^XZ"; }

std::vector<std::string> printJobs(const std::vector<RecordingHandler::Job>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs)
        if (j.data.starts_with("^XA")) out.push_back(j.data);
    return out;
}

TEST(PrintServer, WhileTheHandlerIsFullAFreshHostIsAnsweredAndNoJobIsLostOrReordered) {
    // Far fewer connections than jobs: the jobs must not wait in the connections' tasks.
    ServerOptions opt = noSilence();
    opt.maxConnections = 4;
    opt.waitingJobs = 64;
    BusyServer s(opt);
    const std::string addr = s.server->Addr();
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        Client c(addr);
        ASSERT_TRUE(c.ok());
        sent.push_back(numberedJob(i));
        c.send(sent.back());
        c.shutdownWrite();
        ASSERT_TRUE(c.closedWithin(30s)) << "connection " << i << " waited for the handler";
    }
    ASSERT_TRUE(s.handler->waitOffered(30s)) << "the first job never reached the handler";
    EXPECT_EQ(s.server->Waiting(), 19u);

    // A host that asks for status on a new connection is answered while the handler is full,
    // and so is one whose connection stays open with its job waiting.
    Client query(addr);
    query.send("~HS");
    EXPECT_EQ(query.readFor(30s, kHS.size()), kHS);
    // (Another host's: this host's later connections would wait for it while it may still send.)
    HostClient open("127.0.0.2", addr);
    ASSERT_TRUE(open.ok());
    sent.push_back(numberedJob(20));
    open.send(sent.back() + "~HI");
    EXPECT_EQ(open.readFor(30s, kHI.size()), kHI);
    query.close();

    // Hosts that follow one another without waiting for the server keep their order too.
    for (int i = 21; i < 60; ++i) {
        Client c(addr);
        ASSERT_TRUE(c.ok());
        sent.push_back(numberedJob(i));
        c.send(sent.back());
        c.shutdownWrite();
    }
    ASSERT_EQ(s.handler->jobs().size(), 0u) << "a job went past the full handler";
    s.handler->empty();
    auto jobs = s.handler->waitJobs(sent.size() + 1, 60s);
    EXPECT_EQ(printJobs(jobs), sent);
    EXPECT_EQ(s.server->Waiting(), 0u);
}

TEST(PrintServer, JobsWaitingForAFullHandlerAreBounded) {
    ServerOptions opt = noSilence();
    opt.waitingJobs = 3;
    BusyServer s(opt);
    const std::string addr = s.server->Addr();
    std::vector<std::string> sent;
    auto host = [&](int i) {
        auto c = std::make_unique<Client>(addr);
        sent.push_back(numberedJob(i));
        c->send(sent.back());
        c->shutdownWrite();
        return c;
    };
    // One in the handler, three waiting: their connections are closed.
    ASSERT_TRUE(host(0)->closedWithin(30s));
    ASSERT_TRUE(s.handler->waitOffered(30s));
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(host(i)->closedWithin(30s)) << "host " << i;
    EXPECT_EQ(s.server->Waiting(), 3u);

    // The list is full: the next host's connection stays open, its job kept, until there is room.
    auto fifth = host(4);
    EXPECT_FALSE(fifth->closedWithin(300ms)) << "a job was taken beyond the bound";
    EXPECT_EQ(s.server->Waiting(), 3u);
    s.handler->empty();
    EXPECT_TRUE(fifth->closedWithin(30s));
    EXPECT_EQ(printJobs(s.handler->waitJobs(5, 60s)), sent);
}

// A handler like the program's for Stop: offers are refused while it is busy, TakeOver queues
// past its bound; it keeps everything in the order it took it.
class BusyQueue : public RecordingHandler {
public:
    bool OfferJob(std::string_view data, const std::string& source) override {
        if (busy) return false;
        HandleJob(data, source);
        return true;
    }
    std::atomic<bool> busy{true};
};

TEST(PrintServer, StopHandsEveryJobItHadTakenToTheHandlerBeforeANewServerHandsOnAny) {
    ServerOptions opt = noSilence();
    auto handler = std::make_shared<BusyQueue>();
    auto first = StartPrintServer("127.0.0.1:0", handler, opt);
    ASSERT_TRUE(first) << first.error().message();
    const std::string addr = (*first)->Addr();
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        Client c(addr);
        sent.push_back(numberedJob(i));
        c.send(sent.back());
        c.shutdownWrite();
        ASSERT_TRUE(c.closedWithin(30s));
    }
    // A refusal waits in its turn, and so does the job of a later connection of a host whose
    // earlier one is still sending; that one's unfinished job is dropped.
    Client http(addr);
    http.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(http.closedWithin(30s));
    const size_t listed = (*first)->Buffered();
    Client unfinished(addr);
    const std::string partial = "^XA^FDnever finished";
    unfinished.send(partial);
    ASSERT_TRUE(waitBuffered(**first, listed + partial.size(), 30s));
    Client later(addr);
    sent.push_back(numberedJob(20));
    later.send(sent.back());
    later.shutdownWrite();
    ASSERT_TRUE(waitBuffered(**first, listed + partial.size() + sent.back().size(), 30s));
    EXPECT_TRUE(handler->jobs().empty());

    (*first)->Stop();
    auto taken = handler->events();
    ASSERT_EQ(taken.size(), 22u);
    EXPECT_EQ(taken[20], "!" + std::string(HTTPRefused));
    taken.erase(taken.begin() + 20);
    EXPECT_EQ(taken, sent) << "Stop did not hand the jobs on whole and in order";

    auto second = StartPrintServer(addr, handler, opt);
    ASSERT_TRUE(second) << second.error().message();
    Client c(addr);
    c.send(numberedJob(21));
    c.shutdownWrite();
    ASSERT_TRUE(c.closedWithin(30s));
    handler->busy = false;
    auto jobs = handler->waitJobs(22, 30s);
    ASSERT_EQ(jobs.size(), 22u);
    EXPECT_EQ(jobs.back().data, numberedJob(21)) << "a job of the new server went before the old one's";
    EXPECT_EQ((*first)->Waiting(), 0u);
}

TEST(PrintServer, OneJobConnectionsInTightLoopsWaitWithinTheBound) {
    ServerOptions opt = noSilence();
    opt.waitingJobs = 8;
    opt.maxConnections = 8;
    BusyServer s(opt);
    const std::string addr = s.server->Addr();
    constexpr int kHosts = 4, kJobs = 60;
    std::atomic<bool> done{false};
    std::atomic<size_t> most{0}, connected{0};
    std::thread watch([&] {
        while (!done) {
            size_t w = s.server->Waiting();
            if (w > most) most = w;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.emplace_back([&, h] {
            for (int i = 0; i < kJobs; ++i) {
                Client c(addr);
                if (!c.ok()) return;
                ++connected;
                c.send("^XA^FDhost " + std::to_string(h) + " job " + std::to_string(i) + "^FS^XZ");
            }
        });
    }
    for (auto& t : hosts) t.join();
    // Past the bound nothing more is read or accepted than the connections hold.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(s.server->Waiting(), opt.waitingJobs);
    s.handler->empty();
    auto jobs = s.handler->waitJobs(size_t{kHosts} * kJobs, 60s);
    done = true;
    watch.join();
    EXPECT_LE(most.load(), opt.waitingJobs) << "more jobs waited than the bound";
    ASSERT_EQ(jobs.size(), size_t{kHosts} * kJobs);
    // Each host's connections follow one another: their jobs keep that order.
    std::vector<int> next(kHosts, 0);
    for (const auto& j : jobs) {
        int h = 0, i = 0;
        ASSERT_EQ(sscanf(j.data.c_str(), "^XA^FDhost %d job %d", &h, &i), 2) << j.data;
        EXPECT_EQ(i, next[h]++) << "host " << h;
    }
}

TEST(PrintServer, TheLeadPastTheBudgetHoldsOneJobAndPassesOnWhenItStalls) {
    ServerOptions opt;
    opt.bufferBudget = 1 << 20;
    opt.stopWait = 60s;
    {
        // One host sends a 3 MiB job, then 100 KB jobs, while the handler takes nothing: it may
        // finish the large one past the budget, and no more.
        BusyServer s(opt);
        Client c(s.server->Addr());
        std::string stream = "^XA^FD" + std::string(3 << 20, 'L') + "^FS^XZ";
        for (int i = 0; i < 60; ++i) stream += "^XA^FD" + std::string(100000, 'a' + i % 26) + "^FS^XZ";
        std::thread writer([&] {
            c.send(stream);
            c.shutdownWrite();
        });
        ASSERT_TRUE(s.handler->waitOffered(30s));
        size_t most = 0;
        for (auto until = Clock::now() + 1s; Clock::now() < until; std::this_thread::sleep_for(2ms))
            most = std::max(most, s.server->Buffered());
        EXPECT_LE(most, opt.bufferBudget + (3u << 20) + (256u << 10)) << "the lead kept its right past its job";
        s.handler->empty();
        writer.join();
        EXPECT_TRUE(c.closedWithin(60s));
        s.server->Stop();
        std::string joined;
        for (const auto& j : s.handler->jobs()) joined += j.data;
        EXPECT_TRUE(joined == stream);
    }
    {
        // The first host gets the lead with a job it then trickles; the larger jobs of two more
        // hosts go on meanwhile.
        Server s(opt);
        const std::string addr = s.server->Addr();
        s.handler->hold();
        {
            Client filler(addr);
            filler.send("^XA^FD" + std::string(opt.bufferBudget, 'f') + "^FS^XZ");
            filler.shutdownWrite();
            ASSERT_TRUE(s.handler->waitBlocked(30s));
        }
        HostClient trickler("127.0.0.2", addr);
        ASSERT_TRUE(trickler.ok());
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            trickler.send("^XA^FD" + std::string(2 << 20, 't'));
            while (!stop) {
                trickler.send("t");
                std::this_thread::sleep_for(500ms);
            }
            trickler.send("^FS^XZ");
            trickler.shutdownWrite();
        });
        ASSERT_TRUE(waitBuffered(*s.server, opt.bufferBudget + 64, 30s));
        std::vector<std::string> large;
        std::vector<std::thread> hosts;
        for (int i = 0; i < 2; ++i) large.push_back("^XA^FD" + std::string(3 << 20, 'a' + i) + "^FS^XZ");
        for (int i = 0; i < 2; ++i) {
            hosts.emplace_back([&, i] {
                HostClient h(i == 0 ? "127.0.0.3" : "127.0.0.4", addr);
                h.send(large[i]);
                h.shutdownWrite();
                h.closedWithin(60s);
            });
        }
        ASSERT_TRUE(waitBuffered(*s.server, opt.bufferBudget + 3 * 64, 30s));
        s.handler->release();
        auto jobs = s.handler->waitJobs(3, 30s);
        const bool whileTrickling = jobs.size() == 3;
        stop = true;
        trickle.join();
        for (auto& t : hosts) t.join();
        EXPECT_TRUE(whileTrickling) << "the larger jobs waited for the trickling host";
        jobs = s.handler->waitJobs(4, 30s);
        ASSERT_EQ(jobs.size(), 4u);
        EXPECT_TRUE(jobs[1].data == large[0] || jobs[1].data == large[1]);
        EXPECT_TRUE(jobs[3].data.starts_with("^XA^FDttt") && jobs[3].data.ends_with("t^FS^XZ"));
    }
}

TEST(PrintServer, AHostHeldBackPastTheIdleLimitLosesNothing) {
    // While the handler is full for longer than the idle limit, two hosts send a label every
    // 200 ms: one closes cleanly at the end, the other stays.
    ServerOptions opt;
    opt.idleLimit = 1s;
    opt.waitingJobs = 1;
    BusyServer s(opt);
    const std::string addr = s.server->Addr();
    std::vector<std::thread> hosts;
    for (int h = 0; h < 2; ++h) {
        hosts.emplace_back([&, h] {
            HostClient c(h == 0 ? "127.0.0.2" : "127.0.0.3", addr);
            for (int i = 0; i < 6; ++i) {
                c.send("^XA^FDhost " + std::to_string(h) + " label " + std::to_string(i) + "^FS^XZ");
                std::this_thread::sleep_for(200ms);
            }
            if (h == 0) c.shutdownWrite();
            EXPECT_TRUE(c.closedWithin(30s)) << "host " << h;
        });
    }
    std::this_thread::sleep_for(3s);
    s.handler->empty();
    // Both connections closed: whatever they sent is in; Stop hands on what still waits.
    for (auto& t : hosts) t.join();
    s.server->Stop();
    std::string all;
    for (const auto& j : s.handler->jobs()) all += j.data;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 6; ++i) {
            const std::string label = "host " + std::to_string(h) + " label " + std::to_string(i) + "^";
            EXPECT_NE(all.find(label), std::string::npos) << label << " was lost";
        }
}

TEST(PrintServer, AtTheLimitConnectionsThatHaveSaidNothingGoBeforeAnActiveHost) {
    ServerOptions opt;
    opt.maxConnections = 8;
    Server s(opt);
    const std::string addr = s.server->Addr();
    HostClient active("127.0.0.2", addr);
    ASSERT_TRUE(active.ok());
    std::vector<std::unique_ptr<Client>> quiet;
    for (int i = 0; i < 20; ++i) {
        active.send("^XA^FDlabel " + std::to_string(i) + "^FS^XZ");
        // Connections opened after it that say nothing, or only white space.
        for (int k = 0; k < 2; ++k) {
            quiet.push_back(std::make_unique<Client>(addr));
            if (k == 1) quiet.back()->send("\r\n");
        }
        std::this_thread::sleep_for(50ms);
    }
    active.shutdownWrite();
    EXPECT_TRUE(active.closedWithin(30s));
    auto jobs = s.handler->waitJobs(20, 30s);
    ASSERT_EQ(jobs.size(), 20u) << "the active host was closed";
    for (int i = 0; i < 20; ++i) EXPECT_EQ(jobs[i].data, "^XA^FDlabel " + std::to_string(i) + "^FS^XZ");
}

TEST(PrintServer, AtTheCeilingTheStalledUnfinishedJobMakesRoomAndGoesOnWithItsReason) {
    // Every connection holds an open format and drips a byte now and then: a fresh host is
    // answered in the place of the one whose job has waited longest, and that job goes on.
    ServerOptions opt;
    opt.maxConnections = 4;  // five with those served past it
    Server s(opt);
    const std::string addr = s.server->Addr();
    std::atomic<bool> stop{false};
    std::vector<std::thread> drippers;
    for (int i = 0; i < 5; ++i) {
        drippers.emplace_back([&, i] {
            HostClient d(("127.0.0." + std::to_string(2 + i)).c_str(), addr);
            d.send("^XA^FDdrip " + std::to_string(i));
            while (!stop) {
                std::this_thread::sleep_for(600ms);
                d.send(".");
            }
        });
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    HostClient fresh("127.0.0.9", addr);
    fresh.send("~HS");
    EXPECT_EQ(fresh.readFor(30s, kHS.size()), kHS);
    auto refusals = s.handler->refusals();
    for (auto until = Clock::now() + 30s; refusals.empty() && Clock::now() < until; refusals = s.handler->refusals())
        std::this_thread::sleep_for(10ms);
    stop = true;
    for (auto& t : drippers) t.join();
    ASSERT_FALSE(refusals.empty());
    EXPECT_TRUE(refusals[0].reason.starts_with("Connection closed at the connection limit: its job was still unfinished after "))
        << refusals[0].reason;
    auto jobs = s.handler->jobs();
    ASSERT_FALSE(jobs.empty());
    EXPECT_TRUE(jobs[0].data.starts_with("^XA^FDdrip ")) << jobs[0].data;
    EXPECT_EQ(refusals[0].bytes, jobs[0].data.size());
}

TEST(PrintServer, AHostPastTheLimitClosesNoMoreConnectionsThanItNeeds) {
    // Every connection served holds a stalled unfinished job: one host more closes one to be
    // served and one to bring the count back to the limit, never a connection for nobody.
    ServerOptions opt;
    opt.maxConnections = 8;  // ten with those served past it
    Server s(opt);
    const std::string addr = s.server->Addr();
    std::vector<std::unique_ptr<HostClient>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(std::make_unique<HostClient>(("127.0.0." + std::to_string(2 + i)).c_str(), addr));
        stalled.back()->send("^XA^FDstalled " + std::to_string(i));
    }
    ASSERT_TRUE(waitBuffered(*s.server, 10 * std::string("^XA^FDstalled 0").size(), 30s));
    std::this_thread::sleep_for(500ms);  // past the stall that lets a job be cut
    HostClient fresh("127.0.0.9", addr);
    fresh.send("~HS");
    EXPECT_EQ(fresh.readFor(30s, kHS.size()), kHS);
    s.server->Stop();
    EXPECT_EQ(s.handler->refusals().size(), 2u);
}

TEST(PrintServer, AHostAskingForStatusIsAnsweredWhileEveryConnectionIsHeldBack) {
    // Hosts with jobs larger than the budget fill every connection, all held back while the
    // handler takes nothing.
    ServerOptions opt;
    opt.maxConnections = 4;
    opt.bufferBudget = 256 << 10;
    Server s(opt);
    const std::string addr = s.server->Addr();
    s.handler->hold();
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back([&, i] {
            HostClient h(("127.0.0." + std::to_string(2 + i)).c_str(), addr);
            h.send("^XA^FD" + std::string(4 << 20, 'a' + i) + "^FS^XZ");
            h.shutdownWrite();
            h.closedWithin(60s);
        });
    }
    ASSERT_TRUE(s.handler->waitBlocked(30s));
    ASSERT_TRUE(waitBuffered(*s.server, opt.bufferBudget, 30s));
    Client query(addr);
    query.send("~HS");
    EXPECT_EQ(query.readFor(30s, kHS.size()), kHS) << "the status query waited behind the jobs";
    EXPECT_TRUE(s.handler->waitBlocked(0ms)) << "the handler took a job meanwhile";
    s.handler->release();
    for (auto& t : hosts) t.join();
}

TEST(PrintServer, DefaultBounds) {
    ServerOptions o;
    EXPECT_EQ(o.maxConnections, 256u);
    EXPECT_EQ(o.waitingJobs, 4096u);
    EXPECT_EQ(o.bufferBudget, size_t{256} << 20);
}

}  // namespace
}  // namespace ostrelle

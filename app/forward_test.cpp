#include "app/forward.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>

#include "app/printport/replies.h"
#include "app/testing/fake_ipp.h"
#include "app/testing/peers.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;
using testing::PrinterAt;
using testing::RawSink;
using Clock = std::chrono::steady_clock;

// A printer that accepts but never reads, with a small receive buffer.
RawSink::Options silentSink() {
    RawSink::Options o;
    o.neverRead = true;
    o.receiveBuffer = 4096;
    return o;
}

RawSink::Options answeringSink() {
    RawSink::Options o;
    o.answer = HostStatus(6, 8, "7490");
    o.readDelay = 300ms;
    return o;
}

std::string highBytesJob() {
    std::string job = "^XA^FO10,10^FD";
    for (int b = 0x80; b <= 0xFF; ++b) job += static_cast<char>(b);
    job += "^FS^XZ\r\n~HS\r\n";
    return job;
}

TEST(SendRaw, DeliversTheBytesUnchanged) {
    struct Case {
        std::string_view name;
        RawSink::Options sink;
        std::string job;
    };
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const Case cases[] = {
        {"CR LF, ~HS and bytes 0x80 to 0xFF", {}, highBytesJob()},
        {"a single byte", {}, "\n"},
        {"4 MiB", {}, big},
        // The printer answers (a forwarded ~HS) and reads late: closing on its unread answer
        // would reset the connection and lose what it had not read yet.
        {"printer answers and reads late", answeringSink(), big},
    };
    for (const auto& c : cases) {
        RawSink sink(c.sink);
        auto r = SendRaw(60s, c.job, PrinterAt(sink.address()));
        EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
        auto got = sink.waitConnections(1, 5s);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_TRUE(got[0] == c.job) << c.name << ": " << got[0].size() << " of " << c.job.size() << " bytes";
    }
}

TEST(SendRaw, ConnectFailures) {
    std::string closed = testing::freeLocalAddress();
    auto start = Clock::now();
    auto r = SendRaw(60s, "^XA^XZ", PrinterAt(closed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + closed + ": connection refused");
    EXPECT_LT(Clock::now() - start, 1s);

    auto c = CheckPrinter(Clock::now() + 5s, PrinterAt(closed));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "connection refused");
}

TEST(SendRaw, UnansweredConnectGivesUpAtTheConnectLimit) {
    // The limits of the program; these tests run shortened ones.
    EXPECT_EQ(ForwardLimits{}.connect, 5s);
    EXPECT_EQ(ForwardLimits{}.rawWrite, 30s);
    const ForwardLimits shortened{300ms, 1s};

    testing::FullListener full;
    auto start = Clock::now();
    // A connect that is never answered ends at the connect limit (5 s in the program).
    auto r = SendRaw(60s, "^XA^XZ", PrinterAt(full.address()), shortened);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + full.address() + ": timed out");
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 5s);

    // A shorter caller deadline wins over the limit.
    start = Clock::now();
    auto c = CheckPrinter(Clock::now() + 100ms, PrinterAt(full.address()));
    EXPECT_FALSE(c);
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(SendRaw, PrinterThatNeverReads) {
    const ForwardLimits shortened{300ms, 1s, 500ms};
    RawSink sink(silentSink());
    // A small job is handed over at once; the printer never closes, so the wait for its end is
    // bounded too.
    auto start = Clock::now();
    EXPECT_TRUE(SendRaw(60s, "^XA^XZ", PrinterAt(sink.address()), shortened));
    EXPECT_LT(Clock::now() - start, 3s);

    // A job larger than every buffer on the way fails at the write limit (30 s in the program).
    std::string huge(64 << 20, 'A');
    start = Clock::now();
    auto r = SendRaw(60s, huge, PrinterAt(sink.address()), shortened);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send to " + sink.address() + ": timed out");
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 10s);
}

// The delivery ends with the printer's end: one that closes after taking every byte, or keeps
// its side open past the wait for its end, has the job; one that resets the connection, or
// closes it on bytes it has not read, has thrown them away, whenever that happens.
TEST(SendRaw, ThePrintersEndDecides) {
    EXPECT_EQ(ForwardLimits{}.rawEnd, 2s);
    const std::string label = "^XA^FO10,10^FDthirty-five!!^FS^XZ\r\n";
    const std::string big(4 << 20, 'B');
    auto with = [](auto change) {
        RawSink::Options o;
        change(o);
        return o;
    };
    struct Case {
        std::string_view name;
        RawSink::Options sink;
        std::string job;
        std::chrono::milliseconds end;  // the wait for the printer's end
        bool ok;
        std::string got;  // what the printer read
    };
    const Case cases[] = {
        {"reads everything and closes", {}, label, 30s, true, label},
        {"keeps its side open", with([](auto& o) { o.holdOpen = true; }), label, 300ms, true, label},
        {"resets as it accepts", with([](auto& o) { o.resetUnread = true; }), label, 30s, false, ""},
        {"resets as it accepts, a job larger than the buffers", with([](auto& o) { o.resetUnread = true; }), big, 30s,
         false, ""},
        {"closes at once without reading", with([](auto& o) { o.closeUnreadAfter = 0ms; }), label, 30s, false, ""},
        {"closes after 0.3 s without reading", with([](auto& o) { o.closeUnreadAfter = 300ms; }), label, 30s, false,
         ""},
        // It may have read it, but a reset cannot be told from one that threw the job away.
        {"resets once it has read the job", with([&](auto& o) { o.resetAfter = label.size(); }), label, 30s, false,
         label},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardLimits limits;
        limits.rawEnd = c.end;
        // Each several times: the printer's end and the job's bytes may meet in any order.
        for (int run = 0; run < 5; ++run) {
            RawSink sink(c.sink);
            const auto start = Clock::now();
            auto r = SendRaw(60s, c.job, PrinterAt(sink.address()), limits);
            const auto took = Clock::now() - start;
            const std::string reset = "send to " + sink.address() + ": connection reset by peer";
            EXPECT_EQ(r ? "" : r.error().message(), c.ok ? "" : reset);
            if (!r) {
                EXPECT_FALSE(r.error().is(zpl::base::ErrKind::Unreachable)) << "the printer answers";
            }
            if (c.ok && c.end < 1s) {
                EXPECT_GE(took, c.end - 10ms) << "the printer's end was not awaited";
            }
            auto got = sink.waitConnections(1, 30s);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], c.got);
        }
    }
}

// A stop request ends the wait for the printer's end at once: every byte was handed over.
TEST(SendRaw, AStopEndsTheWaitForThePrintersEnd) {
    RawSink::Options keep;
    keep.holdOpen = true;
    RawSink open(keep);
    ForwardLimits limits;
    limits.rawEnd = 60s;
    std::stop_source quit;
    std::jthread stopper([&] {
        open.waitConnections(1, 30s);
        quit.request_stop();
    });
    auto start = Clock::now();
    auto r = SendRaw(120s, "^XA^FDheld^FS^XZ", PrinterAt(open.address()), limits, quit.get_token());
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_LT(Clock::now() - start, 30s);
}

// A printer that took the job before and answers no connect now is printing, its backlog full:
// it is tried again until it takes the job, so every job reaches it, in order. Without having
// taken the one before, the same printer fails the job at the connect limit.
TEST(SendRaw, APrinterThatTookTheLastJobIsWaitedForWhileItPrints) {
    EXPECT_EQ(ForwardLimits{}.busy, 300s);
    const ForwardLimits limits{200ms, 5s, 100ms, 60s};
    auto printing = [](std::chrono::milliseconds each) {
        RawSink::Options o;
        o.printing = each;
        o.backlog = 0;  // one connection waits
        return o;
    };
    auto job = [](int n) { return "^XA^FO10,10^FDjob " + std::to_string(n) + "^FS^XZ"; };
    {
        RawSink fresh(printing(3s));
        ASSERT_TRUE(SendRaw(60s, job(0), PrinterAt(fresh.address()), limits));  // printed
        ASSERT_TRUE(SendRaw(60s, job(1), PrinterAt(fresh.address()), limits));  // waits in the backlog
        auto r = SendRaw(60s, job(2), PrinterAt(fresh.address()), limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "connect to " + fresh.address() + ": timed out");
    }
    RawSink printer(printing(500ms));
    std::vector<std::string> sent;
    for (int n = 0; n < 8; ++n) {
        sent.push_back(job(n));
        auto r = SendRaw(60s, sent.back(), PrinterAt(printer.address()), limits, {}, n > 0);
        ASSERT_TRUE(r) << "job " << n << ": " << r.error().message();
    }
    EXPECT_EQ(printer.inArrivalOrder(sent.size(), 60s), sent);
}

// The wait for a busy printer ends: at its own limit when the printer answers nothing, at once
// when it refuses the connection, and at a stop request.
TEST(SendRaw, TheWaitForABusyPrinterEnds) {
    const ForwardLimits limits{200ms, 5s, 100ms, 1500ms};
    testing::FullListener full;
    testing::RefusingPort refused;
    const std::string refusing = refused.address();
    auto start = Clock::now();
    auto r = SendRaw(60s, "^XA^XZ", PrinterAt(full.address()), limits, {}, true);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + full.address() + ": no answer for 1.5 s");
    EXPECT_TRUE(r.error().is(zpl::base::ErrKind::Unreachable));
    EXPECT_GE(took, 1490ms);
    EXPECT_LT(took, 10s);

    start = Clock::now();
    r = SendRaw(60s, "^XA^XZ", PrinterAt(refusing), limits, {}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + refusing + ": connection refused");
    EXPECT_LT(Clock::now() - start, 1s);

    std::stop_source quit;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        quit.request_stop();
    });
    ForwardLimits patient = limits;
    patient.busy = 600s;
    start = Clock::now();
    r = SendRaw(60s, "^XA^XZ", PrinterAt(full.address()), patient, quit.get_token(), true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(zpl::base::ErrKind::Canceled)) << r.error().message();
    EXPECT_LT(Clock::now() - start, 30s);
}

TEST(SendRaw, CallersLimitBoundsTheWrite) {
    RawSink sink(silentSink());
    std::string huge(64 << 20, 'A');
    auto start = Clock::now();
    auto r = SendRaw(1s, huge, PrinterAt(sink.address()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send to " + sink.address() + ": timed out");
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(CheckPrinter, ReachablePrinter) {
    RawSink sink;
    EXPECT_TRUE(CheckPrinter(Clock::now() + 5s, PrinterAt(sink.address())));
    auto got = sink.waitConnections(1, 2s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "");
}

}  // namespace
}  // namespace ostrelle

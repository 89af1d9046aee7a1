#include "app/forward.h"

#include <gtest/gtest.h>

#include <string>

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
        auto r = SendRaw(Clock::now() + 60s, c.job, PrinterAt(sink.address()));
        EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
        auto got = sink.waitConnections(1, 5s);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_TRUE(got[0] == c.job) << c.name << ": " << got[0].size() << " of " << c.job.size() << " bytes";
    }
}

TEST(SendRaw, ConnectFailures) {
    std::string closed = testing::freeLocalAddress();
    auto start = Clock::now();
    auto r = SendRaw(Clock::now() + 60s, "^XA^XZ", PrinterAt(closed));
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
    auto r = SendRaw(Clock::now() + 60s, "^XA^XZ", PrinterAt(full.address()), shortened);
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
    const ForwardLimits shortened{300ms, 1s};
    RawSink sink(silentSink());
    // A small job is handed over at once; the printer never closes, so the wait for its end is
    // bounded too.
    auto start = Clock::now();
    EXPECT_TRUE(SendRaw(Clock::now() + 60s, "^XA^XZ", PrinterAt(sink.address()), shortened));
    EXPECT_LT(Clock::now() - start, 3s);

    // A job larger than every buffer on the way fails at the write limit (30 s in the program).
    std::string huge(64 << 20, 'A');
    start = Clock::now();
    auto r = SendRaw(Clock::now() + 60s, huge, PrinterAt(sink.address()), shortened);
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send to " + sink.address() + ": timed out");
    EXPECT_GE(took, 990ms);
    EXPECT_LT(took, 10s);
}

TEST(SendRaw, DeliveredOnceHandedOver) {
    // A printer that keeps its side open, or one that resets the connection once it has the job,
    // has had every byte: the delivery succeeds at once and the wait for the printer's end stays
    // behind it.
    RawSink::Options keep;
    keep.holdOpen = true;
    RawSink open(keep);
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        auto r = SendRaw(Clock::now() + 60s, "^XA^FDsmall^FS^XZ", PrinterAt(open.address()));
        ASSERT_TRUE(r) << r.error().message();
    }
    auto took = Clock::now() - start;
    std::printf("100 deliveries to a printer that never closes: %lld ms (goal under 1000 ms)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 10s) << "the deliveries waited for the printer's end";
    auto got = open.waitConnections(100, 30s);
    ASSERT_EQ(got.size(), 100u);
    for (const auto& g : got) EXPECT_EQ(g, "^XA^FDsmall^FS^XZ");

    const std::string job = "^XA^FO10,10^FDreset^FS^XZ";
    RawSink::Options reset;
    reset.resetAfter = job.size();
    RawSink resetting(reset);
    auto r = SendRaw(Clock::now() + 60s, job, PrinterAt(resetting.address()));
    EXPECT_TRUE(r) << r.error().message();
    auto taken = resetting.waitConnections(1, 30s);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], job);
}

TEST(SendRaw, CallerDeadlineBoundsTheWrite) {
    RawSink sink(silentSink());
    std::string huge(64 << 20, 'A');
    auto start = Clock::now();
    auto r = SendRaw(Clock::now() + 1s, huge, PrinterAt(sink.address()));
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

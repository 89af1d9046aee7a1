#include "app/forward.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/testing/peers.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;
using testing::RawSink;
using Clock = std::chrono::steady_clock;

Printer printerAt(const std::string& address, std::string type = "ZPL") {
    Printer p;
    p.printerID = 1;
    p.printerName = "test printer";
    size_t colon = address.rfind(':');
    p.ipAddress = address.substr(0, colon);
    p.printerPort = std::stoll(address.substr(colon + 1));
    p.printerType = std::move(type);
    p.ippEndpoint = p.printerType == "IPP" ? "/ipp/print" : "";
    return p;
}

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
        auto r = SendRaw(Clock::now() + 60s, c.job, printerAt(sink.address()));
        EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
        auto got = sink.waitConnections(1, 5s);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_TRUE(got[0] == c.job) << c.name << ": " << got[0].size() << " of " << c.job.size() << " bytes";
    }
}

TEST(SendRaw, ConnectFailures) {
    std::string closed = testing::freeLocalAddress();
    auto start = Clock::now();
    auto r = SendRaw(Clock::now() + 60s, "^XA^XZ", printerAt(closed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + closed + ": dial " + closed + ": connection refused");
    EXPECT_LT(Clock::now() - start, 1s);

    auto c = CheckPrinter(Clock::now() + 5s, printerAt(closed));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "dial " + closed + ": connection refused");
}

TEST(SendRaw, UnansweredConnectGivesUpAfterFiveSeconds) {
    testing::FullListener full;
    auto start = Clock::now();
    auto r = SendRaw(Clock::now() + 60s, "^XA^XZ", printerAt(full.address()));
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + full.address() + ": dial " + full.address() + ": timed out");
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 6s);

    // A shorter caller deadline wins.
    start = Clock::now();
    auto c = CheckPrinter(Clock::now() + 1s, printerAt(full.address()));
    EXPECT_FALSE(c);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(SendRaw, PrinterThatNeverReads) {
    RawSink sink(silentSink());
    // A small job is handed over at once; the printer never closes, so the wait for its end is
    // bounded too.
    auto start = Clock::now();
    EXPECT_TRUE(SendRaw(Clock::now() + 60s, "^XA^XZ", printerAt(sink.address())));
    EXPECT_LT(Clock::now() - start, 3s);

    // A job larger than every buffer on the way fails at the 30-second write deadline.
    std::string huge(64 << 20, 'A');
    start = Clock::now();
    auto r = SendRaw(Clock::now() + 60s, huge, printerAt(sink.address()));
    auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send to " + sink.address() + ": timed out");
    EXPECT_GE(took, 29s);
    EXPECT_LT(took, 32s);
}

TEST(SendRaw, CallerDeadlineBoundsTheWrite) {
    RawSink sink(silentSink());
    std::string huge(64 << 20, 'A');
    auto start = Clock::now();
    auto r = SendRaw(Clock::now() + 1s, huge, printerAt(sink.address()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send to " + sink.address() + ": timed out");
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(CheckPrinter, ReachablePrinter) {
    RawSink sink;
    EXPECT_TRUE(CheckPrinter(Clock::now() + 5s, printerAt(sink.address())));
    auto got = sink.waitConnections(1, 2s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "");
}

}  // namespace
}  // namespace ostrelle

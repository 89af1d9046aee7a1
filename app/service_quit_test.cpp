#include "app/service.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <regex>
#include <thread>

#include "app/printport/replies.h"
#include "app/testing/service_fixture.h"

namespace ostrelle {
namespace {

using namespace servicetest;

// A quit first stops the print server; every job it had taken is then processed.
TEST_F(ServiceTest, AQuitProcessesEveryJobThePrintServerHasTaken) {
    std::string addr = startOnFreePort();
    desk->holdDone();  // the worker waits: the jobs pile up in the queue and the server
    constexpr int kJobs = 30;
    for (int n = 1; n <= kJobs; ++n) {
        testing::Client c(addr);
        ASSERT_TRUE(c.ok());
        c.send(numbered(n));
        c.shutdownWrite();
        ASSERT_TRUE(c.closedWithin(60s)) << "job " << n;  // the server has read it whole
    }
    ::testing::internal::CaptureStderr();
    auto quit = std::async(std::launch::async, [&] { svc->ServiceShutdown(); });
    desk->releaseDone();
    ASSERT_EQ(quit.wait_for(60s), std::future_status::ready);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_EQ(svc->GetStats().jobs, kJobs);
    EXPECT_EQ(svc->History()->Jobs().size(), size_t(kJobs));
}

// Once a quit has begun, the print server does not start again: a listener then would take jobs
// that nobody processes.
TEST_F(ServiceTest, StartingIsRefusedOnceTheQuitHasBegun) {
    ServiceLimits limits = testLimits();
    limits.quit = 4s;
    restart(limits);
    std::string addr = startOnFreePort();
    // A delivery that never ends keeps the quit busy.
    testing::FakeIPP silent(neverAnswers());
    Printer p = saveSink("Busy", silent.address(), "IPP");
    forwardTo(p.printerID, false);
    ASSERT_TRUE(hand(Box, "host"));
    ASSERT_EQ(silent.waitRequests(1, 60s).size(), 1u);
    desk->clear();
    ::testing::internal::CaptureStderr();
    auto quit = std::async(std::launch::async, [&] { svc->ServiceShutdown(); });
    ASSERT_EQ(desk->waitFor("server:status", 1, 60s).size(), 1u);  // the server has stopped
    const std::string refused = "The printer cannot start: the program is quitting.";
    auto st = svc->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), refused);
    Settings s = svc->GetSettings();
    const std::string other = testing::freeLocalAddress();
    s.port = portOf(other);
    (void)svc->UpdateSettings(s);
    EXPECT_FALSE(svc->GetStatus().running);
    EXPECT_FALSE(testing::Client(other).ok()) << "the server started on the new port";
    ASSERT_EQ(quit.wait_for(60s), std::future_status::ready);
    (void)::testing::internal::GetCapturedStderr();
    st = svc->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), refused);
    testing::Client late(addr);
    EXPECT_FALSE(late.ok()) << "something listens on the old port";
}

// A job that takes longer than the quit allows is cancelled at its end, named on standard error,
// and so is the editor's preview.
TEST_F(ServiceTest, QuittingCancelsAJobThatOutlastsItsLimitAndThePreviews) {
    ServiceLimits limits = testLimits();
    limits.quit = 1500ms;
    restart(limits);
    // Minutes of rendering: blank labels are drawn and thrown away one after another.
    const std::string slow = repeat("^XA^XZ", 4000000);
    ASSERT_TRUE(hand(slow, "host"));
    // Behind it, or refused if the quit comes first: the result is the same.
    auto printed = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    auto previewed = std::async(std::launch::async, [&] { return svc->PreviewZPL(slow); });
    std::this_thread::sleep_for(300ms);  // the renders are under way (or not yet: the result is the same)
    auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "quitting during a render took " << took.count() << " ms (limit 1500 ms)\n";
    EXPECT_LT(took, 10s);
    // The slow job, and the editor's behind it unless the quit came first; the slow one has its
    // number once it was taken up.
    EXPECT_TRUE(std::regex_search(said, std::regex("quit with [12] received jobs not processed: 1 from host( \\(job 1\\))?"
                                                   "(, 1 from the ZPL editor)?\n")))
        << said;
    ASSERT_EQ(printed.wait_for(10s), std::future_status::ready);
    auto p = printed.get();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "the program is quitting");
    ASSERT_EQ(previewed.wait_for(10s), std::future_status::ready);
    auto [preview, err] = previewed.get();
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().is(zpl::base::ErrKind::Canceled)) << err.error().message();
    EXPECT_TRUE(svc->History()->Jobs().empty());
    EXPECT_TRUE(desk->waitFor("job:done", 1, 0ms).empty());
}

// A quit names what it did not process by host, most first, with the number of the job it was
// rendering, so that a user can send them again.
TEST_F(ServiceTest, AQuitNamesTheJobsItLeavesByHost) {
    ServiceLimits limits = testLimits();
    limits.quit = 1500ms;
    restart(limits);
    auto waitQueued = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (svc->Intake()->Size() != n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return svc->Intake()->Size() == n;
    };
    ASSERT_TRUE(hand(repeat("^XA^XZ", 4000000), "10.0.0.7:5000"));  // minutes of rendering
    ASSERT_TRUE(waitQueued(0)) << "the worker did not take the job up";
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(hand(Box, "127.0.0.1:" + std::to_string(4000 + n)));
    ASSERT_TRUE(hand(Box, "[::1]:5001"));
    ASSERT_TRUE(hand("", "10.0.0.7:5002", std::string(HTTPRefused), 10));
    auto printed = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    ASSERT_TRUE(waitQueued(6)) << "the editor's job did not arrive";
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("quit with 7 received jobs not processed: 3 from 127.0.0.1, 2 from 10.0.0.7 (job 1), "
                        "1 from ::1, 1 from the ZPL editor\n"),
              std::string::npos)
        << said;
    ASSERT_EQ(printed.wait_for(10s), std::future_status::ready);
    auto p = printed.get();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "the program is quitting");
    EXPECT_TRUE(svc->History()->Jobs().empty());
}

// Jobs the print server read and could not hand on (the queue is full behind a job that renders
// for minutes) are named at the quit with its host, as those in the queue are.
TEST_F(ServiceTest, AQuitNamesWhatThePrintServerStillHeld) {
    ServiceLimits limits = testLimits();
    limits.quit = 1500ms;
    restart(limits);
    std::string addr = startOnFreePort();
    ASSERT_TRUE(hand(repeat("^XA^XZ", 4000000), "10.0.0.7:5000"));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (svc->Intake()->Size() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(svc->Intake()->Size(), 0u) << "the worker did not take the job up";
    for (size_t n = 0; n < jobs::IntakeJobs; ++n) ASSERT_TRUE(hand(Box, "10.0.0.7:" + std::to_string(6000 + n)));
    testing::Client c(addr);
    ASSERT_TRUE(c.ok());
    c.send(repeat(Box, 5));
    c.shutdownWrite();
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("quit with 258 received jobs not processed: 257 from 10.0.0.7 (job 1), 1 from 127.0.0.1\n"),
              std::string::npos)
        << said;
}

// A save folder that does not answer (a network share that hangs in stat()) is given up after
// the check's limit with the reason, and a quit ends within its own limit whatever a call waits
// for: the folder, or a printer that never accepts; those calls end with the quitting text.
TEST_F(ServiceTest, CallsThatWaitOnTheOutsideGiveUpAndEndWithTheQuit) {
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        int entered = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    ServiceLimits limits = testLimits();
    limits.quit = 1500ms;
    limits.folderCheck = 300ms;
    limits.printerTest = 600s;   // longer than any test: only the quit ends it
    limits.forward.connect = 600s;
    limits.checkFolder = [gate](const std::string&) -> Status {
        std::unique_lock lock(gate->mu);
        ++gate->entered;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
        return {};
    };
    restart(limits);
    struct Opened {
        std::shared_ptr<Gate> g;
        ~Opened() {
            std::lock_guard lock(g->mu);
            g->open = true;
            g->cv.notify_all();
        }
    } opened{gate};  // the checks left behind end with the test

    Settings s = svc->GetSettings();
    s.saveDir = dir;
    auto r = svc->UpdateSettings(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              zpl::base::format("The settings were not saved: the save folder %q did not answer within 1 s.", dir));
    EXPECT_EQ(svc->GetSettings().saveDir, "");

    // With no limit of their own before the quit's.
    limits.folderCheck = 600s;
    restart(limits);
    testing::FullListener silent;  // a connection to it is never accepted
    auto update = std::async(std::launch::async, [&] { return svc->Call("UpdateSettings", json::array({json(s)})); });
    auto test = std::async(std::launch::async, [&] {
        return call("TestPrinter", {json{{"printerName", "Silent"}, {"ipAddress", "127.0.0.1"},
                                         {"printerPort", portOf(silent.address())}, {"printerType", "ZPL"}}});
    });
    {
        std::unique_lock lock(gate->mu);
        ASSERT_TRUE(gate->cv.wait_for(lock, 60s, [&] { return gate->entered == 2; }));
    }
    const auto start = std::chrono::steady_clock::now();
    svc->ServiceShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    for (auto* f : {&update, &test}) {
        ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
        auto got = f->get();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "the program is quitting");
    }
}

// A quit waits for deliveries under way only as long as its limit allows: then they are
// cancelled, each named on standard error, and their callers get their jobs.
TEST_F(ServiceTest, QuittingDuringABusyJobIsBoundedAndOrderly) {
    ServiceLimits limits = testLimits();
    limits.quit = 2s;
    restart(limits);
    std::string addr = startOnFreePort();
    // The delivery hangs: the printer takes the request and never answers.
    testing::FakeIPP silent(neverAnswers());
    Printer p = saveSink("Busy", silent.address(), "IPP");
    forwardTo(p.printerID, true);
    auto busy = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    ASSERT_EQ(silent.waitRequests(1, 60s).size(), 1u);
    // The worker is free again: a second editor job is recorded and shown, and its delivery
    // waits behind the first in the printer's queue. Jobs from the print port go on arriving.
    auto waiting = std::async(std::launch::async, [&] { return svc->PrintZPL(Box, false); });
    ASSERT_EQ(desk->waitFor("job:done", 2, 60s).size(), 2u);
    testing::Client c(addr);
    c.send(repeat(Box, 3));
    auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    svc->ServiceShutdown();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    for (int id : {1, 2}) {
        EXPECT_NE(said.find("delivery of job " + std::to_string(id) + " to Busy cancelled: the program is quitting\n"),
                  std::string::npos)
            << said;
    }
    for (auto* f : {&busy, &waiting}) {
        ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
        auto j = f->get();
        ASSERT_TRUE(j) << j.error().message();
        ASSERT_EQ(j->deliveries.size(), 1u);
        EXPECT_FALSE(j->deliveries[0].ok);
        EXPECT_EQ(j->deliveries[0].error, "cancelled: the program is quitting");
        EXPECT_EQ(j->deliveries[0].printerName, "Busy");
    }
    EXPECT_EQ(silent.requests().size(), 1u) << "a delivery started after the program quit";
    EXPECT_FALSE(svc->PrintZPL(Box, false));
    EXPECT_FALSE(hand(Box, "late")) << "the intake took a job once the quit was over";
}

}  // namespace
}  // namespace ostrelle

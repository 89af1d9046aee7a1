#include "app/jobs/saver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrelle::jobs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A folder of the test's: records the files written, can hold every write until opened, and
// can refuse a file by name.
struct Folder : std::enable_shared_from_this<Folder> {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> written;  // in order
    std::vector<std::string> failures;
    bool held = false;
    int writing = 0;
    std::string refuse;  // a path ending like this fails

    // The saver's task holds the folder: it may outlive the saver.
    Saver::Writer writer() {
        return [self = shared_from_this(), this](const std::string& path, const std::string&) -> Status {
            std::unique_lock lock(mu);
            ++writing;
            cv.notify_all();
            cv.wait(lock, [&] { return !held; });
            --writing;
            if (!refuse.empty() && path.ends_with(refuse)) return zpl::base::fail("No space left on device");
            written.push_back(path);
            cv.notify_all();
            return {};
        };
    }
    void hold() {
        std::lock_guard lock(mu);
        held = true;
    }
    void open() {
        std::lock_guard lock(mu);
        held = false;
        cv.notify_all();
    }
    bool waitWriting() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return writing > 0; });
    }
    bool waitWritten(size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return written.size() >= n; });
    }
    std::vector<std::string> files() {
        std::lock_guard lock(mu);
        return written;
    }
    SaveJob job(int64_t id, int files) {
        SaveJob j;
        j.jobID = id;
        j.dir = "/out";
        for (int i = 1; i <= files; ++i) {
            j.files.push_back({"job" + std::to_string(id) + "-" + std::to_string(i), std::make_shared<const std::string>("x")});
        }
        j.failed = [this](const std::string& why) {
            std::lock_guard lock(mu);
            failures.push_back(why);
            cv.notify_all();
        };
        return j;
    }
    std::vector<std::string> failed() {
        std::lock_guard lock(mu);
        return failures;
    }
};

TEST(Saver, WritesJobAfterJobAndStopsAJobAtItsFirstFailure) {
    auto folder = std::make_shared<Folder>();
    Folder& f = *folder;
    f.refuse = "job2-2";
    auto saver = Saver::Start({}, f.writer());
    for (int id = 1; id <= 3; ++id) saver->Add(f.job(id, 3));
    ASSERT_TRUE(saver->WaitIdle(Clock::now() + 30s));
    EXPECT_EQ(f.files(), (std::vector<std::string>{"/out/job1-1", "/out/job1-2", "/out/job1-3", "/out/job2-1",
                                                   "/out/job3-1", "/out/job3-2", "/out/job3-3"}));
    EXPECT_EQ(f.failed(), std::vector<std::string>{"Labels of job 2 not saved in /out: No space left on device"});
}

// Past its bound the saver holds the one adding while the folder takes files, and fails nothing.
TEST(Saver, AFullBacklogWaitsForAFolderThatTakesFiles) {
    auto folder = std::make_shared<Folder>();
    Folder& f = *folder;
    f.hold();
    auto saver = Saver::Start({.jobs = 2, .bytes = 1 << 20, .stall = 60s}, f.writer());
    saver->Add(f.job(1, 1));
    ASSERT_TRUE(f.waitWriting());
    saver->Add(f.job(2, 1));
    saver->Add(f.job(3, 1));
    auto fourth = std::async(std::launch::async, [&] { saver->Add(f.job(4, 1)); });
    EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
    f.open();
    ASSERT_EQ(fourth.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(saver->WaitIdle(Clock::now() + 30s));
    EXPECT_EQ(f.files().size(), 4u);
    EXPECT_TRUE(f.failed().empty());
}

// A folder that has taken no file for the stall limit is stuck: what does not fit fails at once,
// with the reason, instead of holding the jobs for ever.
TEST(Saver, AStuckFolderFailsWhatDoesNotFit) {
    auto folder = std::make_shared<Folder>();
    Folder& f = *folder;
    f.hold();
    auto saver = Saver::Start({.jobs = 1, .bytes = 1 << 20, .stall = 300ms}, f.writer());
    saver->Add(f.job(1, 1));
    ASSERT_TRUE(f.waitWriting());
    saver->Add(f.job(2, 1));
    saver->Add(f.job(3, 1));  // waits out the stall limit, then fails
    EXPECT_EQ(f.failed(), std::vector<std::string>{"Labels of job 3 not saved in /out: the folder has taken no file for 1 s"});
    f.open();
    ASSERT_TRUE(saver->WaitIdle(Clock::now() + 30s));
    EXPECT_EQ(f.files(), (std::vector<std::string>{"/out/job1-1", "/out/job2-1"}));
}

// A quit ends by its deadline whatever the folder does, and names the files it did not write; the
// task still held by the folder reports nothing afterwards.
TEST(Saver, ClosingEndsByItsDeadlineAndNamesWhatWasNotWritten) {
    auto folder = std::make_shared<Folder>();
    Folder& f = *folder;
    f.refuse = "job1-2";  // would fail once the folder lets go
    auto saver = Saver::Start({}, f.writer());
    saver->Add(f.job(1, 1));
    ASSERT_TRUE(f.waitWritten(1));
    f.hold();
    saver->Add(f.job(1, 3));
    ASSERT_TRUE(f.waitWriting());
    saver->Add(f.job(2, 2));
    ::testing::internal::CaptureStderr();
    const auto start = Clock::now();
    saver->Close(start + 300ms);
    const auto took = Clock::now() - start;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 10s);
    EXPECT_NE(said.find("quit before saving job 1's files in /out: job1-1, job1-2, job1-3\n"), std::string::npos) << said;
    EXPECT_NE(said.find("quit before saving job 2's files in /out: job2-1, job2-2\n"), std::string::npos) << said;
    // Closed: later saves are not taken, and named too.
    ::testing::internal::CaptureStderr();
    saver->Add(f.job(3, 1));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("quit before saving job 3's files in /out: job3-1\n"),
              std::string::npos);
    f.open();
    saver.reset();
    // Its task lets go of the folder when it ends.
    const auto until = Clock::now() + 30s;
    while (folder.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(folder.use_count(), 1);
    EXPECT_TRUE(f.failed().empty());
}

TEST(Saver, AStopRequestEndsTheWaitForRoom) {
    auto folder = std::make_shared<Folder>();
    Folder& f = *folder;
    f.hold();
    auto saver = Saver::Start({.jobs = 1, .bytes = 1 << 20, .stall = 60s}, f.writer());
    saver->Add(f.job(1, 1));
    ASSERT_TRUE(f.waitWriting());
    saver->Add(f.job(2, 1));
    std::stop_source quit;
    ::testing::internal::CaptureStderr();
    auto held = std::async(std::launch::async, [&] { saver->Add(f.job(3, 2), quit.get_token()); });
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
    quit.request_stop();
    ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("quit before saving job 3's files in /out: job3-1, job3-2\n"),
              std::string::npos);
    f.open();
    ASSERT_TRUE(saver->WaitIdle(Clock::now() + 30s));
    EXPECT_TRUE(f.failed().empty());
}

TEST(SaveTimeText, LocalTimeWithMilliseconds) {
    const char* old = std::getenv("TZ");
    std::string keep = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(SaveTimeText(1709647629123), "2024-03-05_14-07-09.123");
    EXPECT_EQ(SaveTimeText(1709647629005), "2024-03-05_14-07-09.005");
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    EXPECT_EQ(SaveTimeText(1709647629123), "2024-03-05_15-07-09.123");
    if (old) setenv("TZ", keep.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace ostrelle::jobs

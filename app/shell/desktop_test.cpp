#include "app/shell/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

using namespace std::chrono_literals;

// The window's quit waits for the calls in flight until its end, and no longer: one that waits
// on the outside is left, and counted.
TEST(Tasks, WaitUntilJoinsWhatEndsAndCountsWhatStillRuns) {
    Tasks tasks;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    tasks.Run([&] { ++ran; });
    tasks.Run([&, released] {
        released.wait();
        ++ran;
    });
    EXPECT_EQ(tasks.WaitUntil(std::chrono::steady_clock::now() + 200ms), 1u);
    EXPECT_EQ(ran.load(), 1);
    release.set_value();
    EXPECT_EQ(tasks.WaitUntil(std::chrono::steady_clock::now() + 60s), 0u);
    EXPECT_EQ(ran.load(), 2);
}

// What a dialog answers reaches the service only when it is what was asked for.
TEST(Dialogs, TakeOnlyWhatWasAskedFor) {
    testing::TempDir home;
    std::filesystem::create_directories(home.path + "/labels");
    std::ofstream(home.path + "/labels/old.png") << "x";
    const std::string q = home.path + "/";
    struct Case {
        Chooser asked;
        std::string path;
        std::string error;  // empty: taken as it is
    };
    const Case cases[] = {
        {Chooser::Folder, "", ""},
        {Chooser::Folder, q + "labels", ""},
        {Chooser::Folder, q + "missing", "the chosen folder \"" + q + "missing\" does not exist"},
        {Chooser::Folder, q + "labels/old.png", "the chosen folder \"" + q + "labels/old.png\" does not exist"},
        {Chooser::Folder, "labels", "the dialog answered \"labels\", which is not a full path"},
        {Chooser::SaveFile, "", ""},
        {Chooser::SaveFile, q + "labels/label-7.png", ""},
        {Chooser::SaveFile, q + "labels/old.png", ""},
        {Chooser::SaveFile, q + "labels", "\"" + q + "labels\" is a folder, not a file to save"},
        {Chooser::SaveFile, q + "missing/label-7.png", "the folder of \"" + q + "missing/label-7.png\" does not exist"},
        {Chooser::SaveFile, "label-7.png", "the dialog answered \"label-7.png\", which is not a full path"},
    };
    for (const auto& c : cases) {
        auto got = TakeChosen(c.asked, c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().message();
            EXPECT_EQ(*got, c.path);
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace ostrelle::shell

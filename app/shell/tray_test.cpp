/*
 * Checks the tray's menu data for each kind of server status, with no view or server running.
 * labels flattens a model into strings, so one comparison covers both texts and order, while flags
 * and actions are checked by position.
 */
#include "app/shell/tray.h"

#include <gtest/gtest.h>

namespace ostrelle::shell {
namespace {

// A separator's own label is empty; the dashes make it visible in a failed comparison.
std::vector<std::string> labels(const TrayModel& m) {
    std::vector<std::string> out;
    for (const auto& it : m.items) out.push_back(it.separator ? "---" : it.label);
    return out;
}

TEST(Tray, FollowsTheServerStatus) {
    struct Case {
        const char* name;
        TrayModel model;
        std::vector<std::string> want;
        std::string tooltip;
    };
    // The first and third cases differ only in the tooltip. The last one shows that an error text
    // does not reach the menu: it reads like a plain stop.
    const Case cases[] = {
        {"start", InitialTray(), {"Show Ostrelle", "---", "Printer stopped", "Start printer", "---", "Quit"}, "Ostrelle"},
        {"running", TrayFor({true, "127.0.0.1:9100", "", {}}),
         {"Show Ostrelle", "---", "Listening on 127.0.0.1:9100", "Stop printer", "---", "Quit"},
         "Ostrelle \u2014 127.0.0.1:9100"},
        {"stopped", TrayFor({false, "", "", {}}),
         {"Show Ostrelle", "---", "Printer stopped", "Start printer", "---", "Quit"}, "Ostrelle \u2014 stopped"},
        {"failed to start", TrayFor({false, "", "Port 9100 is already in use.", {}}),
         {"Show Ostrelle", "---", "Printer stopped", "Start printer", "---", "Quit"}, "Ostrelle \u2014 stopped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labels(c.model), c.want) << c.name;
        EXPECT_EQ(c.model.tooltip, c.tooltip) << c.name;
        // The status line never reacts to a click; every other item does.
        ASSERT_EQ(c.model.items.size(), 6u);
        // Indexing is in range from here on, as the assertion above ends the test when the count
        // is not 6.
        EXPECT_FALSE(c.model.items[2].enabled) << c.name;
        for (size_t i : {0u, 3u, 5u}) EXPECT_TRUE(c.model.items[i].enabled) << c.name << " " << i;
        EXPECT_EQ(c.model.items[0].action, TrayAction::Show);
        EXPECT_EQ(c.model.items[3].action, TrayAction::Toggle);
        EXPECT_EQ(c.model.items[5].action, TrayAction::Quit);
    }
}

TEST(Tray, ToggleStopsARunningServerAndStartsAStoppedOne) {
    EXPECT_EQ(ToggleMethod({true, "127.0.0.1:9100", "", {}}), "Stop");
    EXPECT_EQ(ToggleMethod({false, "", "", {}}), "Start");
    // A failed start leaves running false, so the next click tries again.
    EXPECT_EQ(ToggleMethod({false, "", "Port 9100 is already in use.", {}}), "Start");
}

}  // namespace
}  // namespace ostrelle::shell

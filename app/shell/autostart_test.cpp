/*
 * Checks the autostart entries from the escaped text up to a real launch. The first test compares
 * DesktopExec with expected strings, the second has gio run a script through entries that
 * SetAutostart wrote, and the last two follow an entry as it is created, hidden and removed. The
 * tests that write files do so under a temporary folder, which stands in for the user's
 * configuration folder.
 */
#include "app/shell/autostart.h"

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/shell/paths.h"
#include "app/shell/testing/fakes.h"
#include "app/shell/testing/process.h"

namespace ostrelle::shell {
namespace {

TEST(Autostart, ExecQuotesAndEscapesThePath) {
    struct Case {
        std::string path;
        std::string want;  // as written after "Exec="
    };
    // A quote in the path gets two backslashes, since the one that the quoted argument needs is
    // itself escaped in the value; a backslash becomes four for the same reason. Only the path
    // with a % goes through env.
    const Case cases[] = {
        {"/usr/bin/ostrelle", R"("/usr/bin/ostrelle")"},
        {"/opt/My Apps/ostrelle", R"("/opt/My Apps/ostrelle")"},
        {"/opt/100%/ostrelle", R"(/usr/bin/env "/opt/100%%/ostrelle")"},
        {"/opt/a\"b/ostrelle", R"("/opt/a\\"b/ostrelle")"},
        {"/opt/$HOME/`x`/ostrelle", R"("/opt/\\$HOME/\\`x\\`/ostrelle")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/caf\xc3\xa9/ostrelle", "\"/opt/caf\xc3\xa9/ostrelle\""},
    };
    for (const auto& c : cases) {
        auto got = DesktopExec(c.path);
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(*got, c.want) << c.path;
    }
    // In turn: empty, not absolute, and two paths with control characters, a line break and byte
    // 0x01.
    for (std::string bad : std::vector<std::string>{"", "relative/ostrelle", "/opt/line\nbreak", "/opt/\x01"})
        EXPECT_FALSE(DesktopExec(bad)) << bad;
    // A lone 0xe9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the "/"
    // after it breaks off. The message shows the byte escaped, so the error text itself stays
    // readable.
    auto latin1 = DesktopExec("/opt/caf\xe9/ostrelle");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message(),
              "the program path \"/opt/caf\\xe9/ostrelle\" is not UTF-8 text, which a desktop entry cannot hold");
}

// GLib's own launcher (gio launch, as a GNOME session starts the entries at login) reads each
// entry written and starts the very program it names, whatever its folder's name holds.
TEST(Autostart, GLibStartsTheProgramTheEntryNames) {
    if (access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "no gio to launch the entries with";
    testing::TempDir home;
    const std::string ran = home.path + "/ran";
    const std::string folders[] = {
        "plain", "with space", "100%", "%f %u %%", "q\"uote", "apo'strophe", "back\\slash", "dol$lar $HOME",
        "back`tick`", "semi;colon & amp", "eq=ual", "ha#sh", "tilde~", "caf\xc3\xa9", "brace{} star*? paren()",
        "lt<gt>|pipe",
    };
    int n = 0;
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string dir = home.path + "/" + folder;
        std::filesystem::create_directories(dir);
        const std::string program = dir + "/ostrelle";
        // The script appends its own $0 to the file named by OSTRELLE_RAN, so the test sees which
        // path was really executed. Mode 0700 makes it executable.
        ASSERT_TRUE(WriteFileAtomic(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" >> \"$OSTRELLE_RAN\"\n", 0700));
        // Each folder gets its own configuration folder, cfg1, cfg2 and so on, so no launch can
        // pick up an entry written for another.
        const std::string cfg = home.path + "/cfg" + std::to_string(++n);
        ASSERT_TRUE(SetAutostart(cfg, "Ostrelle", program, true));
        // The script appends, so a line left from the previous folder would end the wait below too
        // early.
        std::filesystem::remove(ran);
        testing::Child gio = testing::Spawn(
            "/usr/bin/gio", {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path}, {"OSTRELLE_RAN", ran},
                             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_DATA_DIRS", home.path + "/none"}},
            home.path, "gio", {"launch", AutostartPath(cfg, "Ostrelle")});
        ASSERT_TRUE(gio.Wait(std::chrono::seconds(30)));
        EXPECT_EQ(gio.status, 0) << gio.Err();
        std::string got;
        // gio may exit before the program it started has written anything, so the file is polled
        // up to 600 times, 50 ms apart, about 30 seconds. The script prints the line break last,
        // so finding one means the whole path has arrived.
        for (int i = 0; i < 600 && got.find('\n') == std::string::npos; ++i) {
            std::ifstream in(ran);
            std::getline(in, got, '\0');
            if (got.find('\n') == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(got, program + "\n");
    }
}

TEST(Autostart, EntryAppearsAndDisappears) {
    testing::TempDir home;
    std::string cfg = home.path + "/fresh/.config";  // the folders do not exist yet
    auto before = AutostartEnabled(cfg, "Ostrelle");
    // A missing entry is a successful answer of false, not an error, so the result and its value
    // are checked apart.
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);

    ASSERT_TRUE(SetAutostart(cfg, "Ostrelle", "/opt/ostrelle/bin/ostrelle", true));
    std::string path = cfg + "/autostart/Ostrelle.desktop";
    EXPECT_EQ(path, AutostartPath(cfg, "Ostrelle"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nExec=\"/opt/ostrelle/bin/ostrelle\"\n"), std::string::npos) << text.str();
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(text.str().rfind("[Desktop Entry]\nType=Application\nName=Ostrelle\n", 0), 0u) << text.str();
    EXPECT_TRUE(*AutostartEnabled(cfg, "Ostrelle"));
    struct stat st {};
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0) << "the temporary file stays behind";

    // The program path may be empty here: switching off returns before the entry is built, so the
    // path is never checked.
    ASSERT_TRUE(SetAutostart(cfg, "Ostrelle", "", false));
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_FALSE(*AutostartEnabled(cfg, "Ostrelle"));
    EXPECT_TRUE(SetAutostart(cfg, "Ostrelle", "", false)) << "removing twice is fine";
}

TEST(Autostart, AHiddenEntryIsOff) {
    testing::TempDir home;
    ASSERT_TRUE(SetAutostart(home.path, "Ostrelle", "/bin/ostrelle", true));
    // The added line comes after X-GNOME-Autostart-enabled=true. AutostartEnabled reads on through
    // the lines until one switches the entry off, so the earlier line does not win.
    std::ofstream(AutostartPath(home.path, "Ostrelle"), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(*AutostartEnabled(home.path, "Ostrelle"));
}

}  // namespace
}  // namespace ostrelle::shell

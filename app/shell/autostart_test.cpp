#include "app/shell/autostart.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/shell/paths.h"
#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

TEST(Autostart, ExecQuotesAndEscapesThePath) {
    struct Case {
        std::string path;
        std::string want;  // as written after "Exec="
    };
    const Case cases[] = {
        {"/usr/bin/ostrelle", R"("/usr/bin/ostrelle")"},
        {"/opt/My Apps/ostrelle", R"("/opt/My Apps/ostrelle")"},
        {"/opt/100%/ostrelle", R"("/opt/100%%/ostrelle")"},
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
    for (std::string bad : std::vector<std::string>{"", "relative/ostrelle", "/opt/line\nbreak", "/opt/\x01"})
        EXPECT_FALSE(DesktopExec(bad)) << bad;
}

TEST(Autostart, EntryAppearsAndDisappears) {
    testing::TempDir home;
    std::string cfg = home.path + "/fresh/.config";  // the folders do not exist yet
    auto before = AutostartEnabled(cfg, "Ostrelle");
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);

    ASSERT_TRUE(SetAutostart(cfg, "Ostrelle", "/opt/ostrelle/bin/ostrelle", true));
    std::string path = cfg + "/autostart/Ostrelle.desktop";
    EXPECT_EQ(path, AutostartPath(cfg, "Ostrelle"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nExec=\"/opt/ostrelle/bin/ostrelle\"\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().rfind("[Desktop Entry]\nType=Application\nName=Ostrelle\n", 0), 0u) << text.str();
    EXPECT_TRUE(*AutostartEnabled(cfg, "Ostrelle"));
    struct stat st {};
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0) << "the temporary file stays behind";

    ASSERT_TRUE(SetAutostart(cfg, "Ostrelle", "", false));
    EXPECT_NE(stat(path.c_str(), &st), 0);
    EXPECT_FALSE(*AutostartEnabled(cfg, "Ostrelle"));
    EXPECT_TRUE(SetAutostart(cfg, "Ostrelle", "", false)) << "removing twice is fine";
}

TEST(Autostart, AHiddenEntryIsOff) {
    testing::TempDir home;
    ASSERT_TRUE(SetAutostart(home.path, "Ostrelle", "/bin/ostrelle", true));
    std::ofstream(AutostartPath(home.path, "Ostrelle"), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(*AutostartEnabled(home.path, "Ostrelle"));
}

}  // namespace
}  // namespace ostrelle::shell

/*
 * Exercises the making and the refusing of the configuration and runtime folders against real
 * files in scratch directories. Each test puts a state on disk, calls the function under test,
 * then reads modes and owners back from the disk as well as judging the returned value. Error
 * messages are compared whole, so a change of wording has to be made here too. The cases that need
 * a second owner run only as root and are passed over otherwise.
 */
#include "app/shell/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

TEST(Paths, ConfigFolderIsMadeWithItsParentsForThisUserOnly) {
    testing::TempDir home;
    ASSERT_EQ(mkdir((home.path + "/a").c_str(), 0755), 0);
    // The umask belongs to the whole process, so it is put back right after the call, before an
    // assertion can leave the test. Under 022 a folder asked for with 0777 would come out as 0755,
    // so finding 0700 shows that the narrower mode was really set.
    const mode_t old = umask(022);
    // Both b and Corvanta are missing here, and the trailing slash must not show up doubled in the
    // returned path.
    auto dir = MakeConfigDir(home.path + "/a/b/");
    umask(old);
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, home.path + "/a/b/Corvanta");
    const std::pair<std::string, unsigned> modes[] = {
        {home.path + "/a", 0755u},  // there already: left as it is
        {home.path + "/a/b", 0700u},
        {*dir, 0700u},
    };
    for (const auto& [path, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    // 0750 differs from the 0700 of a new folder, so a second call that reset the mode would be
    // noticed.
    ASSERT_EQ(chmod(dir->c_str(), 0750), 0);
    EXPECT_TRUE(MakeConfigDir(home.path + "/a/b")) << "an existing folder is fine";
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "an existing folder keeps its mode";

    std::ofstream(home.path + "/file") << "x";
    // The error names the plain file that blocks the way, not the sub folder asked for below it.
    auto blocked = MakeConfigDir(home.path + "/file/sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "mkdir " + home.path + "/file: Not a directory");
}

TEST(Paths, PrivateFolderRefusesOneOthersMayEnter) {
    testing::TempDir tmp;
    std::string dir = tmp.path + "/p";
    ASSERT_TRUE(PrivateDir(dir));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(PrivateDir(dir));
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "loosened modes are tightened";
    // The link leads to a folder that has just passed, so only its being a link can cause the
    // refusal.
    ASSERT_EQ(symlink(dir.c_str(), (tmp.path + "/link").c_str()), 0);
    EXPECT_FALSE(PrivateDir(tmp.path + "/link")) << "a link may point anywhere";
}

// The shared runtime folder is refused when it is not this user's own folder; the message names
// it and says how to get past it.
TEST(Paths, SharedRuntimeFolderInTheWayIsNamedWithTheWaysPastIt) {
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // what is in the way; none for a free name
        bool other;                                    // made by another user
        // Empty means the folder must be accepted.
        std::string said;                              // what follows the folder's name
    };
    const std::string advice = ", and Ostrelle keeps its lock only in a folder of yours that nobody else may enter. ";
    const std::string ways = ", or set XDG_RUNTIME_DIR to a folder of yours that only you may enter (mkdir -m 700), "
                             "and start Ostrelle again.";
    // chmod follows mkdir because the umask cuts mkdir's mode: 0777 under 022 gives 0755. The
    // link's owner is changed with lchown, since chown would follow the link and change the owner
    // of / itself.
    const Case cases[] = {
        {"free", nullptr, false, ""},
        {"ours, open to others", [](const std::string& d) { mkdir(d.c_str(), 0777); chmod(d.c_str(), 0777); }, false, ""},
        {"another user's folder",
         [](const std::string& d) { mkdir(d.c_str(), 0700); (void)chown(d.c_str(), kOther, kOther); }, true,
         " belongs to another user" + advice + "Have it removed by its owner or an administrator" + ways},
        {"another user's open folder",
         [](const std::string& d) { mkdir(d.c_str(), 0777); chmod(d.c_str(), 0777); (void)chown(d.c_str(), kOther, kOther); },
         true, " belongs to another user" + advice + "Have it removed by its owner or an administrator" + ways},
        {"another user's link",
         [](const std::string& d) { (void)symlink("/", d.c_str()); (void)lchown(d.c_str(), kOther, kOther); }, true,
         " is a link, not a folder, made by another user" + advice + "Have it removed by its owner or an administrator" +
             ways},
        {"our link", [](const std::string& d) { (void)symlink("/", d.c_str()); }, false,
         " is a link, not a folder" + advice + "Remove it" + ways},
        {"our file", [](const std::string& d) { std::ofstream(d) << "x"; }, false,
         " is not a folder" + advice + "Remove it" + ways},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other && geteuid() != 0) continue;  // only root can make a file of another user
        testing::TempDir tmp;
        const std::string dir = tmp.path + "/ostrelle-" + std::to_string(getuid());
        if (c.make) c.make(dir);
        auto got = SharedRuntimeDir(dir);
        struct stat st {};
        if (c.said.empty()) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, dir);
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), dir + c.said);
        // lstat reads the link's own owner; stat would report the owner of /.
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.other ? kOther : getuid()) << "what is in the way is left as it is";
    }
}

}  // namespace
}  // namespace ostrelle::shell

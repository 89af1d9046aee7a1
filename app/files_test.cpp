/*
 * Runs WriteFileWhole and RemoveStaleTemporaryFiles against real folders under /tmp and checks
 * what the file system holds afterwards: names, modes, contents and error texts. The helpers build
 * and read that state: TempDir owns a scratch folder for the length of a test, touch plants a file
 * with a chosen change time, and names lists a folder for comparison with the expected set. The
 * last test joins both functions, since the cleaner has to recognise the very names the writer
 * leaves when it dies midway.
 */
#include "app/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp fills in the X's in place, hence the writable array; on failure the path stays empty,
// which a test can assert on. The destructor passes an error_code so that a failed removal does
// not throw.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/ostrelle-files-XXXXXX";
        path = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Lists the folder itself, not below it, and includes dot files, so a leftover temporary file
// shows up in a comparison.
std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFileWhole, TheUmaskDecidesTheMode) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.path + "/label_2024-03-05_14-07-09.123_7-1.png";
    // Umask and expected mode: 0666 with the bits of 022 cleared is 0644. A fixed 0600 would pass
    // the first case alone.
    const std::pair<mode_t, mode_t> cases[] = {{077, 0600}, {022, 0644}, {002, 0664}, {0, 0666}};
    // umask can only be read by setting it. The old value is put back right after each write,
    // before an ASSERT can leave the test.
    const mode_t was = ::umask(022);
    for (const auto& [mask, mode] : cases) {
        ::umask(mask);
        // Written anew and over the file of the case before: the new file's mode, every time.
        auto w = WriteFileWhole(path, "PNG " + std::to_string(mask));
        ::umask(was);
        ASSERT_TRUE(w) << w.error().message();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "umask " << std::oct << mask;
        EXPECT_EQ(contents(path), "PNG " + std::to_string(mask));
    }
    EXPECT_EQ(names(dir.path), std::set<std::string>{"label_2024-03-05_14-07-09.123_7-1.png"}) << "a file stayed behind";

    // The temporary file goes beside the target, so a missing folder already fails at its open,
    // and the error is the bare system text without the path.
    auto bad = WriteFileWhole(dir.path + "/no such folder/label-1.png", "PNG");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "No such file or directory");
}

// Sets access and change time alike; the cleaner compares the change time. An ASSERT here returns
// from touch only, not from the calling test.
void touch(const std::string& path, std::chrono::system_clock::time_point when) {
    std::ofstream(path) << "x";
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec t[2] = {{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}, {}};
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyTheProgramsOwnOlderTemporaryFiles) {
    TempDir dir, outside;
    const auto start = std::chrono::system_clock::now();
    // The cutoff is shifted to the folder's clock by way of a freshly stamped file, so these
    // margins are far wider than any small difference that brings.
    const auto earlier = start - 1h, later = start + 1min;
    struct Case {
        std::string name;
        bool old;     // changed before the start
        bool remove;  // it goes
    };
    const Case cases[] = {
        {".label_2024-03-05_14-07-09.123_7-1.png.Ab3dE9", true, true},
        {".label_2024-03-05_14-07-09.123_1234567-500.png.000000", true, true},
        {".label_2024-03-05_14-07-09.123_7.zpl.zzzzzz", true, true},
        {".label-42.png.A1b2C3", true, true},
        {".label_2024-03-05_14-07-09.123_8-1.png.Ab3dE9", false, false},  // a save under way now
        {"label_2024-03-05_14-07-09.123_7-1.png", true, false},           // the saved file itself
        {".label_2024-03-05_14-07-09.123_7-1.png.Ab3dE", true, false},
        {".label_2024-03-05_14-07-09.123_7-1.png.Ab3dE99", true, false},
        {".label_2024-03-05_14-07-09.123_7-1.png.Ab_dE9", true, false},
        {".label_2024-03-05_14-07-09_7-1.png.Ab3dE9", true, false},
        {".label_2024-03-05_14-07-09.123_7-1.jpg.Ab3dE9", true, false},
        {".label_2024-03-05_14-07-09.123_-1.png.Ab3dE9", true, false},
        {".label_notes.png.Ab3dE9", true, false},
        {".label-.png.A1b2C3", true, false},
        {".label-42.zpl.A1b2C3", true, false},
        {".photo.png.Ab3dE9", true, false},
        {"..label-42.png.A1b2C3", true, false},
    };
    std::set<std::string> kept, gone;
    for (const auto& c : cases) {
        touch(dir.path + "/" + c.name, c.old ? earlier : later);
        (c.remove ? gone : kept).insert(c.name);
    }
    // Of the program's form, but no file of its own: a link (to a file that stays), a folder, and a
    // file in a folder below.
    touch(outside.path + "/.label-43.png.Abcdef", earlier);
    fs::create_symlink(outside.path + "/.label-43.png.Abcdef", dir.path + "/.label-43.png.Abcdef");
    fs::create_directory(dir.path + "/.label-44.png.Abcdef");
    fs::create_directory(dir.path + "/below");
    touch(dir.path + "/below/.label-45.png.Abcdef", earlier);
    kept.insert({".label-43.png.Abcdef", ".label-44.png.Abcdef", "below"});

    auto r = RemoveStaleTemporaryFiles(dir.path, start);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(std::set<std::string>(r->begin(), r->end()), gone);
    EXPECT_TRUE(std::is_sorted(r->begin(), r->end()));
    // Also shows that the file made to read the folder's clock is gone again.
    EXPECT_EQ(names(dir.path), kept);
    EXPECT_TRUE(fs::exists(outside.path + "/.label-43.png.Abcdef"));
    EXPECT_TRUE(fs::exists(dir.path + "/below/.label-45.png.Abcdef"));

    auto missing = RemoveStaleTemporaryFiles(dir.path + "/none", start);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "open " + dir.path + "/none: No such file or directory");
}

// What a program killed while writing a file leaves behind is what the next start removes.
TEST(RemoveStaleTemporaryFiles, RemovesWhatAKilledWriterLeft) {
    TempDir dir;
    const std::string names_[] = {"label_2024-03-05_14-07-09.123_7-1.png", "label_2024-03-05_14-07-09.123_7.zpl",
                                  "label-42.png"};
    for (const auto& name : names_) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must end in this block: _exit skips destructors, so its copy of TempDir does
        // not delete the parent's folder. With the limit at 16 bytes, the first write stores 16 of
        // the 4096 and the next one raises SIGXFSZ, before the rename or the unlink.
        if (child == 0) {
            // A write past the file size limit kills the writer, as a SIGKILL would, midway.
            rlimit core{0, 0}, size{16, 16};
            ::setrlimit(RLIMIT_CORE, &core);
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_DFL);
            (void)WriteFileWhole(dir.path + "/" + name, std::string(4096, 'x'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    }
    auto left = names(dir.path);
    ASSERT_EQ(left.size(), 3u);
    // The files were changed just now and only those older than the cutoff go, so it is set a
    // second ahead.
    auto r = RemoveStaleTemporaryFiles(dir.path, std::chrono::system_clock::now() + 1s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(std::set<std::string>(r->begin(), r->end()), left);
    EXPECT_TRUE(names(dir.path).empty());
}

}  // namespace
}  // namespace ostrelle

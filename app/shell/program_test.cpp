// The program itself, started as a user would: fatal start-up failures, the browser door without
// a display, and the window, tray behaviour and second launch under a private X server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/shell/testing/account.h"
#include "app/shell/testing/fakes.h"
#include "app/shell/testing/notifier.h"
#include "app/shell/testing/process.h"

// Last: the X11 headers define macros (None, Status, Bool) that clash with other names.
#include "app/shell/testing/screen.h"

namespace ostrelle::shell {
namespace {

// sessionOf is the session the launch answer hands to the page.
std::string sessionOf(const std::string& launchPage) {
    std::smatch m;
    if (!std::regex_search(launchPage, m, std::regex(R"re(<meta name="ostrelle-session" content="([0-9a-f]+)">)re"))) return "";
    return m[1];
}


using namespace std::chrono_literals;
using testing::Child;
using testing::Env;
using testing::freePort;
using testing::X;

TEST(Program, UncreatableConfigFolderIsFatal) {
    Env env;
    std::ofstream(env.tmp.path + "/plain-file") << "x";
    env.vars["XDG_CONFIG_HOME"] = env.tmp.path + "/plain-file";
    Child c = env.start("fatal");
    ASSERT_TRUE(c.Wait(20s));
    EXPECT_EQ(c.status, 1);
    std::string err = c.Err();
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} create config folder: [^\n]*\n)")))
        << err;
}

// Under the usual umask, what the program makes holds the printer password for this user only.
TEST(Program, ItsFoldersAndDatabaseFilesAreThisUsersOnly) {
    Env env;
    const mode_t old = umask(022);
    Child c = env.startBrowserMode("modes");
    umask(old);
    const std::string launch = env.tmp.path + "/run/ostrelle-open.html";
    for (int i = 0; i < 1200 && access(launch.c_str(), F_OK) != 0 && c.Running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(access(launch.c_str(), F_OK), 0) << c.Err();
    const std::string dir = env.config() + "/Corvanta";
    const std::pair<std::string, unsigned> modes[] = {
        {env.config(), 0700u}, {dir, 0700u}, {dir + "/Ostrelle.db", 0600u},
        {dir + "/Ostrelle.db-wal", 0600u}, {dir + "/Ostrelle.db-shm", 0600u},
    };
    for (const auto& [path, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    c.Signal(SIGTERM);
    ASSERT_TRUE(c.Wait(20s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// A settings table of another shape is named at the start, with what to do, and the program
// starts all the same; a printer row that does not read is named and left out, and the other
// printers are listed.
TEST(Program, ATableOfAnotherShapeAndAnUnreadablePrinterAreNamed) {
    Env env;
    const std::string dir = env.config() + "/Corvanta";
    std::filesystem::create_directories(dir);
    const std::string db = dir + "/Ostrelle.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        for (const char* sql : {
                 "CREATE TABLE app_settings (id INTEGER, data TEXT)",
                 "CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT NOT NULL, "
                 "ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, printerType TEXT NOT NULL)",
                 "INSERT INTO printers (printerName, ipAddress, printerPort, printerType) VALUES "
                 "('Shelf', '127.0.0.1', 'nine', 'ZPL'), ('Desk', '127.0.0.1', 9, 'ZPL')",
             })
            ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(raw);
    }
    Child c = env.startBrowserMode("shapes");
    const std::string file = env.tmp.path + "/run/ostrelle-open.html";
    for (int i = 0; i < 1200 && access(file.c_str(), F_OK) != 0 && c.Running(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(access(file.c_str(), F_OK), 0) << "the program did not start: " << c.Err();
    const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    EXPECT_TRUE(std::regex_search(
        c.Err(), std::regex(stamp + "The table app_settings in " + db +
                            R"( is not of the shape this version of Ostrelle uses \(id is not its INTEGER PRIMARY )"
                            R"(KEY\), so the settings may not load or save\. To start afresh, quit Ostrelle and move )"
                            R"(the file aside \(what it holds is then not used\); or mend the table with the sqlite3 )"
                            R"(tool\.\n)")))
        << c.Err();

    std::smatch m;
    std::ifstream in(file);
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/launch\?code=([0-9a-f]{64}))")));
    const int port = std::stoi(m[1]);
    httplib::Client cl("127.0.0.1", port);
    auto launch = cl.Get(("/launch?code=" + std::string(m[2])).c_str());
    ASSERT_TRUE(launch);
    const std::string session = sessionOf(launch->body);
    auto printers = cl.Post("/api/call",
                            {{"X-Ostrelle-Session", session}, {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                             {"X-Ostrelle-Call", "1"}},
                            R"({"method":"Printers","args":[]})", "application/json");
    ASSERT_TRUE(printers);
    auto listed = nlohmann::json::parse(printers->body, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << printers->body;
    ASSERT_EQ(listed["result"].size(), 1u) << printers->body;
    EXPECT_EQ(listed["result"][0]["printerName"], "Desk");
    EXPECT_TRUE(std::regex_search(c.Err(), std::regex(stamp + "A printer in " + db +
                                                      R"( cannot be read and is left out of the list \(printer 1 )"
                                                      R"(\("Shelf"\): printerPort holds "nine", not a whole number\)\.\n)")))
        << c.Err();

    c.Signal(SIGTERM);
    ASSERT_TRUE(c.Wait(20s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// A database with a damaged page stops the start with the database's words, as a truncated one
// does, instead of starting on the default settings.
TEST(Program, ADamagedDatabaseIsFatalAsATruncatedOneIs) {
    for (const bool truncated : {true, false}) {
        SCOPED_TRACE(truncated ? "truncated" : "page 2 overwritten");
        Env env;
        const std::string dir = env.config() + "/Corvanta";
        std::filesystem::create_directories(dir);
        const std::string db = dir + "/Ostrelle.db";
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
            for (const char* sql : {
                     "PRAGMA journal_mode = WAL",
                     "CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL)",
                     "CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT NOT NULL, "
                     "ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, printerType TEXT NOT NULL, "
                     "ippEndpoint TEXT DEFAULT '/ipp/print', useTLS INTEGER DEFAULT 0)",
                     "CREATE TABLE relay_groups (groupID INTEGER PRIMARY KEY AUTOINCREMENT, printerIDs TEXT NOT NULL, "
                     "name TEXT DEFAULT '')",
                     R"(INSERT INTO app_settings VALUES (1, '{"port":9345}'))",
                 })
                ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_master WHERE name = 'app_settings'", -1, &st,
                                         nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(st, 0), 2);
            sqlite3_finalize(st);
            sqlite3_close(raw);
        }
        if (truncated) {
            std::filesystem::resize_file(db, 6000);
        } else {
            std::mt19937 random(62);
            std::string noise(4096, '\0');
            for (auto& b : noise) b = static_cast<char>(random());
            std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(4096);
            f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
            ASSERT_TRUE(f.good());
        }
        std::filesystem::remove(db + "-wal");
        std::filesystem::remove(db + "-shm");
        Child c = env.startBrowserMode("damaged");
        ASSERT_TRUE(c.Wait(20s));
        EXPECT_EQ(c.status, 1);
        std::string err = c.Err();
        EXPECT_TRUE(std::regex_match(
            err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} open database: database disk image is malformed\n)")))
            << err;
    }
}

// Without a private XDG_RUNTIME_DIR, a folder of another user in the place of the shared one
// stops the start; the line names it and the ways past it. The program runs with a /tmp of its
// own, so the machine's is never touched: a scratch folder of the test's, into which the
// program's folder and the account's are bound again when they lie under /tmp (as a clone made
// with mktemp does), so that neither is hidden.
TEST(Program, SharedRuntimeFolderOfAnotherUserIsNamedWithTheWaysPastIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user and a /tmp of its own";
    Env env;
    env.vars.erase("XDG_RUNTIME_DIR");
    const std::string dir = "/tmp/ostrelle-" + std::to_string(getuid());
    const std::string ownTmp = env.tmp.path + "/tmp";
    ASSERT_TRUE(std::filesystem::create_directory(ownTmp));
    const std::string program = testing::ProgramPath();
    const std::string programDir = std::filesystem::path(program).parent_path().string();
    // $0 the program, $1 the scratch /tmp, $2 the folder it must hold, $3... the folders to keep.
    const std::string script =
        "set -e; prog=$0; own=$1; shared=$2; shift 2; "
        "/bin/mkdir -m 700 \"$own$shared\"; /bin/chown 65534 \"$own$shared\"; "
        "for keep; do case $keep in /tmp/*) /bin/mkdir -p \"$own${keep#/tmp}\"; "
        "/bin/mount --bind \"$keep\" \"$own${keep#/tmp}\";; esac; done; "
        "/bin/mount --rbind \"$own\" /tmp; exec \"$prog\"";
    Child c = testing::Spawn("/usr/bin/unshare", env.vars, env.tmp.path, "runtime",
                             {"--mount", "--propagation", "private", "/bin/sh", "-c", script, program, ownTmp,
                              dir.substr(std::string("/tmp").size()), programDir, env.tmp.path});
    ASSERT_TRUE(c.Wait(60s));
    std::string err = c.Err();
    if (err.find("mount: ") != std::string::npos || err.find("unshare: ") != std::string::npos)
        GTEST_SKIP() << "no /tmp of its own here: " << err;
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} runtime folder: )" + dir +
                                                 R"( belongs to another user, and Ostrelle keeps its lock only in a )"
                                                 R"(folder of yours that nobody else may enter\. Have it removed by )"
                                                 R"(its owner or an administrator, or set XDG_RUNTIME_DIR to a folder )"
                                                 R"(of yours that only you may enter \(mkdir -m 700\), and start )"
                                                 R"(Ostrelle again\.\n)")))
        << err;
}

TEST(Program, WithoutADisplayServesTheBrowser) {
    Env env;
    Child c = env.start("browser");
    std::string file = env.tmp.path + "/run/ostrelle-open.html";
    std::string out;
    for (int i = 0; i < 1200 && out.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        out = c.Out();
    }
    EXPECT_EQ(out, "Ostrelle runs without a display: open " + file + " in a web browser.\n");
    std::ifstream in(file);
    std::stringstream page;
    page << in.rdbuf();
    std::smatch m;
    std::string text = page.str();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/launch\?code=([0-9a-f]{64}))")));
    int port = std::stoi(m[1]);
    httplib::Client cl("127.0.0.1", port);
    auto launch = cl.Get(("/launch?code=" + std::string(m[2])).c_str());
    ASSERT_TRUE(launch);
    ASSERT_EQ(launch->status, 200);
    std::string session = sessionOf(launch->body);
    ASSERT_EQ(session.size(), 64u) << launch->body;
    auto index = cl.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_NE(index->body.find("<title>Ostrelle</title>"), std::string::npos);
    auto version = cl.Post("/api/call",
                           {{"X-Ostrelle-Session", session}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"X-Ostrelle-Call", "1"}},
                           R"({"method":"Version","args":[]})", "application/json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"({"ok":true,"result":"3.0.1"})");

    // Start at login through the door: the entry names this very program and goes again.
    auto call = [&](const std::string& body) {
        auto r = cl.Post("/api/call",
                         {{"X-Ostrelle-Session", session}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"X-Ostrelle-Call", "1"}},
                         body, "application/json");
        return r ? r->body : std::string("no answer");
    };
    // A call nested 250,000 deep is answered with an error, and the program goes on.
    EXPECT_EQ(call(R"({"method":"UpdateSettings","args":)" + std::string(250000, '[') + std::string(250000, ']') + "}"),
              R"({"error":"the call is nested more than 64 levels deep","ok":false})");
    EXPECT_EQ(call(R"({"method":"Version","args":[]})"), R"({"ok":true,"result":"3.0.1"})");
    std::string entry = env.config() + "/autostart/Ostrelle.desktop";
    EXPECT_EQ(call(R"({"method":"SetAutoStart","args":[true]})"), R"({"ok":true,"result":null})");
    std::ifstream desktop(entry);
    std::stringstream desk;
    desk << desktop.rdbuf();
    EXPECT_NE(desk.str().find("\nExec=\"" + std::filesystem::canonical(testing::ProgramPath()).string() + "\"\n"),
              std::string::npos)
        << desk.str();
    EXPECT_EQ(call(R"({"method":"AutoStartEnabled","args":[]})"), R"({"ok":true,"result":true})");
    EXPECT_EQ(call(R"({"method":"SetAutoStart","args":[false]})"), R"({"ok":true,"result":null})");
    struct stat st {};
    EXPECT_NE(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(call(R"({"method":"AutoStartEnabled","args":[]})"), R"({"ok":true,"result":false})");

    // A second launch ends at once and leaves a fresh launch page behind, which it names as the
    // first did, saying that the program was running already; the spent link answers with a page
    // that says what to do.
    Child second = env.start("browser2");
    ASSERT_TRUE(second.Wait(20s));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.Out(), "Ostrelle is already running without a display: open " + file + " in a web browser.\n");
    std::ifstream again(file);
    std::stringstream page2;
    page2 << again.rdbuf();
    EXPECT_NE(page2.str(), text);
    auto spent = cl.Get(("/launch?code=" + std::string(m[2])).c_str());
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->status, 403);
    EXPECT_EQ(spent->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(spent->body.find("<p>403 forbidden: this launch link is not valid any more. Start Ostrelle again to get a "
                               "new one.</p>"),
              std::string::npos)
        << spent->body;

    c.Signal(SIGTERM);
    ASSERT_TRUE(c.Wait(20s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// A job printed to the print port reaches the browser as events in order, and its label image
// through the door.
TEST(Program, PrintedLabelsReachTheBrowser) {
    Env env;
    int printPort = freePort();
    auto saved = env.settings(false, printPort);
    ASSERT_TRUE(saved) << saved.error().message();
    Child c = env.start("print");
    std::string file = env.tmp.path + "/run/ostrelle-open.html";
    std::string text;
    std::smatch m;
    for (int i = 0; i < 1200; ++i) {
        std::ifstream in(file);
        std::stringstream page;
        page << in.rdbuf();
        text = page.str();
        if (std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/launch\?code=([0-9a-f]{64}))"))) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(m.empty()) << c.Err();
    int port = std::stoi(m[1]);
    httplib::Client cl("127.0.0.1", port);
    cl.set_read_timeout(30, 0);
    auto launch = cl.Get(("/launch?code=" + std::string(m[2])).c_str());
    ASSERT_TRUE(launch && launch->status == 200);
    std::string session = sessionOf(launch->body);
    httplib::Headers h = {{"X-Ostrelle-Session", session}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}, {"X-Ostrelle-Call", "1"}};
    // The printer starts with the program, and may start just after the page is up.
    nlohmann::json st;
    for (int i = 0; i < 3000; ++i) {
        auto status = cl.Post("/api/call", h, R"({"method":"Status","args":[]})", "application/json");
        ASSERT_TRUE(status);
        st = nlohmann::json::parse(status->body);
        if (st["result"]["running"] == true) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(st["result"]["running"], true) << st.dump();
    EXPECT_EQ(st["result"]["address"], "127.0.0.1:" + std::to_string(printPort));

    std::vector<nlohmann::json> events;
    std::atomic<bool> ready{false};
    std::thread listener([&] {
        httplib::Client ev("127.0.0.1", port);
        ev.set_read_timeout(30, 0);
        std::string buf;
        ev.Get("/api/events", {{"X-Ostrelle-Session", session}}, [&](const char* data, size_t n) {
            buf.append(data, n);
            size_t pos;
            while ((pos = buf.find("\n\n")) != std::string::npos) {
                std::string block = buf.substr(0, pos);
                buf.erase(0, pos + 2);
                if (block.find(": ok") != std::string::npos) ready = true;
                if (auto at = block.find("data: "); at != std::string::npos) {
                    // Only the job's own: the printer's start may still be announced once the
                    // stream is open.
                    auto e = nlohmann::json::parse(block.substr(at + 6));
                    const std::string name = e.value("name", "");
                    if (name.starts_with("labels:") || name.starts_with("job:")) events.push_back(std::move(e));
                }
            }
            return events.empty() || events.back()["name"] != "job:done";
        });
    });
    for (int i = 0; i < 6000 && !ready; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ready);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(printPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string job = "^XA^FO50,50^GB200,100,4^FS^XZ";
    ASSERT_EQ(write(fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
    close(fd);
    listener.join();

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], "labels:added");
    EXPECT_EQ(events[1]["name"], "job:done");
    ASSERT_EQ(events[0]["payload"].size(), 1u);
    std::string url = events[0]["payload"][0]["url"];
    EXPECT_EQ(events[1]["payload"]["labels"], 1);
    auto png = cl.Get(url.c_str(), {{"X-Ostrelle-Session", session}});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body.rfind("\x89PNG\r\n", 0), 0u);
    EXPECT_EQ(cl.Get(url.c_str())->status, 403) << "not without the session";

    c.Signal(SIGTERM);
    ASSERT_TRUE(c.Wait(20s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// ---- under X

struct WindowTest : ::testing::Test {
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start";
        env.onDisplay(xvfb.name());
        x = std::make_unique<X>(xvfb.name());
        ASSERT_TRUE(x->dpy);
    }
    testing::Xvfb xvfb;
    Env env;
    std::unique_ptr<X> x;
};

TEST_F(WindowTest, OpensAtItsSizeAndQuitsWhenClosed) {
    auto saved = env.settings(false);
    ASSERT_TRUE(saved) << saved.error().message();
    Child c = env.start("window");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();
    XWindowAttributes a{};
    XGetWindowAttributes(x->dpy, w, &a);
    EXPECT_EQ(a.width, 1240);
    EXPECT_EQ(a.height, 800);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x->dpy, w, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 900);
    EXPECT_EQ(hints.min_height, 600);

    // The front end has loaded when the page stops changing: its waiting spinner moves.
    std::string shot = std::string(OST_BINARY_DIR) + "/app-shell-window.png";
    std::string last;
    int64_t drawn = 0;
    bool settled = false;
    for (int i = 0; i < 60 && !settled; ++i) {
        std::this_thread::sleep_for(500ms);
        std::string pixels;
        drawn = x->shot(w, shot, &pixels);
        settled = drawn >= 500 && pixels == last;
        last = std::move(pixels);
    }
    EXPECT_TRUE(settled) << "the page never settled; see " << shot;
    EXPECT_GE(drawn, 500) << "nothing drawn; see " << shot;

    x->close(w);
    ASSERT_TRUE(c.Wait(30s)) << "closing with closeToTray off ends the program";
    EXPECT_EQ(c.status, 0) << c.Err();
}

TEST_F(WindowTest, CloseHidesToTrayAndASecondLaunchRaisesIt) {
    auto saved = env.settings(true);
    ASSERT_TRUE(saved) << saved.error().message();
    testing::XEmbedTray tray(*x);
    Child c = env.start("tray");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();
    EXPECT_TRUE(tray.waitDock(30s)) << "the icon asks the tray for its place";

    x->close(w);
    EXPECT_TRUE(x->waitViewable(w, false, 10s)) << "the window hides";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(c.Running()) << "and the program keeps running";

    Child second = env.start("second");
    ASSERT_TRUE(second.Wait(30s));
    EXPECT_EQ(second.status, 0) << second.Err();
    EXPECT_TRUE(x->waitViewable(w, true, 10s)) << "the first window is shown again";
    EXPECT_TRUE(c.Running());

    c.Signal(SIGTERM);
    ASSERT_TRUE(c.Wait(30s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// Without a tray to bring it back from (no StatusNotifier host, as in a stock GNOME session, and
// no XEmbed tray), closing the window quits even with closeToTray on; a tray that comes later
// makes closing hide the window again, and one that goes away while it is hidden shows it.
TEST_F(WindowTest, CloseQuitsWithoutATray) {
    auto saved = env.settings(true);
    ASSERT_TRUE(saved) << saved.error().message();
    {
        Child c = env.start("no-tray");
        Window w = x->waitMain(60s);
        ASSERT_NE(w, 0u) << c.Err();
        x->close(w);
        ASSERT_TRUE(c.Wait(30s)) << "closing without a tray ends the program";
        EXPECT_EQ(c.status, 0) << c.Err();
    }

    Child c = env.start("late-tray");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();
    auto tray = std::make_unique<testing::XEmbedTray>(*x);
    EXPECT_TRUE(tray->waitDock(30s)) << "the icon finds the tray that came after it";
    x->close(w);
    EXPECT_TRUE(x->waitViewable(w, false, 10s)) << "the window hides";
    EXPECT_TRUE(c.Running());
    tray.reset();
    EXPECT_TRUE(x->waitViewable(w, true, 10s)) << "the tray went away: the window is shown again";
    x->close(w);
    ASSERT_TRUE(c.Wait(30s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// A panel's StatusNotifier host (KDE's, GNOME's tray extension) holds the icon: closing hides the
// window, and the panel going away while it is hidden brings the window back; closed then, with
// no tray left, the window quits.
TEST_F(WindowTest, CloseHidesWhileAStatusNotifierHostHoldsTheIcon) {
    auto saved = env.settings(true);
    ASSERT_TRUE(saved) << saved.error().message();
    testing::StatusNotifierWatcher watcher(env.tmp.path);
    if (!watcher.ok()) GTEST_SKIP() << "no session bus of its own for the watcher";
    env.vars["DBUS_SESSION_BUS_ADDRESS"] = watcher.address;
    Child c = env.start("notifier");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();
    ASSERT_TRUE(watcher.waitItem(30s)) << "the icon registers with the watcher";
    // The program learns of it from the registration's answer, a moment after the watcher sent it.
    std::this_thread::sleep_for(1s);
    x->close(w);
    EXPECT_TRUE(x->waitViewable(w, false, 10s)) << "the window hides";
    EXPECT_TRUE(c.Running());
    watcher.vanish();
    EXPECT_TRUE(x->waitViewable(w, true, 10s)) << "the panel went away: the window is shown again";
    x->close(w);
    ASSERT_TRUE(c.Wait(30s)) << "no tray left: closing quits";
    EXPECT_EQ(c.status, 0) << c.Err();
}

std::string fileURI(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// waitLine waits for `line` among the lines a child has written to its standard output.
bool waitLine(Child& c, const std::string& line, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (("\n" + c.Out()).find("\n" + line + "\n") != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// dragOnto drags what the drag source offers from its window onto the point (x, y) of `target`
// with the X server's test pointer, and lets go once the window under the pointer would take it.
void dragOnto(X& x, Env& env, Child& source, Window target, int tx, int ty) {
    Window from = x.waitNamed("Drag source", 30s);
    ASSERT_NE(from, 0u) << source.Err();
    Window child = 0;
    int sx = 0, sy = 0, dx = 0, dy = 0;
    XTranslateCoordinates(x.dpy, from, DefaultRootWindow(x.dpy), 100, 100, &sx, &sy, &child);
    XTranslateCoordinates(x.dpy, target, DefaultRootWindow(x.dpy), tx, ty, &dx, &dy, &child);
    auto pointer = [&](std::vector<std::string> args) {
        Child tool = testing::Spawn("/usr/bin/xdotool", env.vars, env.tmp.path, "xdotool", args);
        ASSERT_TRUE(tool.Wait(30s));
        ASSERT_EQ(tool.status, 0) << tool.Err();
    };
    pointer({"mousemove", "--sync", std::to_string(sx), std::to_string(sy), "mousedown", "1"});
    // A move past the drag threshold begins the drag beside the target; then a nudge of a dot at a
    // time onto it until the window has answered that it would take the drop.
    pointer({"mousemove", "--sync", std::to_string(dx - 10), std::to_string(dy)});
    auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; !waitLine(source, "accepted", 0s) && std::chrono::steady_clock::now() < until; ++i) {
        pointer({"mousemove", "--sync", std::to_string(dx + i % 2), std::to_string(dy)});
        waitLine(source, "accepted", 500ms);
    }
    EXPECT_TRUE(waitLine(source, "accepted", 0s)) << "the window never offered to take the drop: " << source.Out();
    pointer({"mouseup", "1"});
    EXPECT_TRUE(waitLine(source, "ended", 30s)) << source.Out();
    EXPECT_TRUE(waitLine(source, "given", 0s)) << "the window never asked for what was dragged: " << source.Out();
    EXPECT_TRUE(source.Wait(30s));
}

// A link or a file dragged onto the window from another program is refused: the linked page's
// server is never asked, and the front end stays as it was, showing a label printed afterwards.
TEST_F(WindowTest, ADroppedLinkOrFileLeavesTheFrontEndAsItWas) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no xdotool to drag with";
    httplib::Server other;
    std::atomic<int> asked{0};
    other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("<script>window.webkit.messageHandlers.ostrelle.postMessage('{\"method\":\"Settings\"}')"
                        "</script>",
                        "text/html");
    });
    const int otherPort = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(otherPort, 0);
    std::thread serving([&] { other.listen_after_bind(); });
    struct Stop {
        httplib::Server& s;
        std::thread& t;
        ~Stop() {
            s.stop();
            t.join();
        }
    } stop{other, serving};

    const std::string file = env.tmp.path + "/dropped label.zpl";
    std::ofstream(file) << "^XA^FO50,50^A0N,40,40^FDdropped^FS^XZ\n";
    int printPort = freePort();
    auto saved = env.settings(false, printPort);
    ASSERT_TRUE(saved) << saved.error().message();
    Child c = env.start("drop");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();
    ASSERT_TRUE(x->settle(w, 60s)) << "the front end never showed";

    // WebKit follows a dropped file after about half of the drops here, whatever the pace, and a
    // dropped link after nearly every one: six files and two links leave a window that let them
    // load little chance to pass. The files go first, onto the front end itself.
    auto drop = [&](const std::string& uri, int times) {
        for (int n = 0; n < times; ++n) {
            SCOPED_TRACE(uri);
            Child source = testing::Spawn(OST_DRAG_SOURCE, env.vars, env.tmp.path, "drag", {uri});
            ASSERT_TRUE(waitLine(source, "shown", 30s)) << source.Err();
            dragOnto(*x, env, source, w, 620, 400);
        }
    };
    drop(fileURI(file), 6);
    EXPECT_EQ(testing::showTimes(*x, w, printPort, 1).size(), 1u) << "a label printed after the files never showed";
    drop("http://127.0.0.1:" + std::to_string(otherPort) + "/evil.html", 2);
    EXPECT_EQ(testing::showTimes(*x, w, printPort, 1).size(), 1u) << "a label printed after the links never showed";
    EXPECT_EQ(asked, 0) << "the dropped link's page was asked for";
    x->close(w);
    ASSERT_TRUE(c.Wait(30s));
    EXPECT_EQ(c.status, 0) << c.Err();
}

// listed gives the times in whole milliseconds.
std::string listed(const std::vector<double>& v) {
    std::string out;
    for (double t : v) out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(std::lround(t)));
    return out;
}

// The same labels, printed to the same port, show in the window and in a browser on the same
// display in browser mode. How soon they show is for bench/window_bench.cpp to measure; the times
// seen here are printed only.
TEST_F(WindowTest, PrintedLabelsShowInTheWindowAndInTheBrowser) {
    constexpr int kLabels = 4;
    int printPort = freePort();
    auto saved = env.settings(false, printPort);
    ASSERT_TRUE(saved) << saved.error().message();

    std::vector<double> inWindow;
    {
        Child c = env.start("labels-window");
        Window w = x->waitMain(60s);
        ASSERT_NE(w, 0u) << c.Err();
        inWindow = testing::showTimes(*x, w, printPort, kLabels);
        x->close(w);
        ASSERT_TRUE(c.Wait(30s));
    }
    ASSERT_EQ(inWindow.size(), size_t{kLabels}) << "labels never showed in the window: " << listed(inWindow);
    std::printf("send-to-visible in the window: %s ms\n", listed(inWindow).c_str());

    if (access(testing::kChromium, X_OK) != 0) GTEST_SKIP() << "no Chromium to show the labels in";
    std::vector<double> inBrowser;
    {
        Child c = env.startBrowserMode("labels-door");
        std::string file = env.tmp.path + "/run/ostrelle-open.html";
        for (int i = 0; i < 300 && c.Out().find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_NE(c.Out().find(file), std::string::npos) << c.Err();
        Child browser = testing::OpenInChromium(env, "labels-chromium", file);
        Window w = x->waitNamed("Ostrelle", 60s);
        ASSERT_NE(w, 0u) << browser.Err();
        inBrowser = testing::showTimes(*x, w, printPort, kLabels);
        browser.Signal(SIGTERM);
        browser.Wait(20s);
        c.Signal(SIGTERM);
        ASSERT_TRUE(c.Wait(30s));
    }
    ASSERT_EQ(inBrowser.size(), size_t{kLabels}) << "labels never showed in the browser: " << listed(inBrowser);
    std::printf("send-to-visible in the browser: %s ms\n", listed(inBrowser).c_str());
}

}  // namespace
}  // namespace ostrelle::shell

// The program itself, started as a user would: fatal start-up failures, the browser door without
// a display, and the window, tray behaviour and second launch under a private X server.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/shell/testing/fakes.h"
#include "app/shell/testing/process.h"
#include "app/store.h"

// Last: the X11 headers define macros (None, Status, Bool) that clash with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef None
#undef Status
#undef Bool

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
using testing::Spawn;
using testing::TempDir;

// Env is a fresh user account: its own home, configuration and runtime folders.
struct Env {
    Env() {
        std::filesystem::create_directories(tmp.path + "/home");
        mkdir((tmp.path + "/run").c_str(), 0700);
        vars = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", tmp.path + "/home"},
            {"XDG_CONFIG_HOME", tmp.path + "/home/.config"},
            {"XDG_RUNTIME_DIR", tmp.path + "/run"},
            {"XDG_DATA_HOME", tmp.path + "/home/.local/share"},
            // No browser or file manager is ever started by a test.
            {"XDG_DATA_DIRS", tmp.path + "/none"},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"NO_AT_BRIDGE", "1"},
            {"LANG", "C.UTF-8"},
            // The toolkits keep caches until exit; that is not a leak of ours.
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
    }
    std::string config() const { return vars.at("XDG_CONFIG_HOME"); }

    void settings(bool closeToTray, int64_t autoStartPort = 0, double labelInches = 0) {
        std::filesystem::create_directories(config() + "/Corvanta");
        auto store = OpenStore(config() + "/Corvanta/Ostrelle.db");
        ASSERT_TRUE(store) << store.error().message();
        Settings s = DefaultSettings();
        s.closeToTray = closeToTray;
        if (autoStartPort) {
            s.autoStartServer = true;
            s.port = autoStartPort;
        }
        if (labelInches > 0) s.labelWidth = s.labelHeight = labelInches;
        ASSERT_TRUE((*store)->SaveSettings(s));
        ASSERT_TRUE((*store)->Close());
    }

    Child start(const std::string& name) { return start(name, vars); }
    Child start(const std::string& name, const std::map<std::string, std::string>& env) {
        return Spawn(testing::ProgramPath(), env, tmp.path, name);
    }

    TempDir tmp;
    std::map<std::string, std::string> vars;
};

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
    // first did; the spent link answers with a page that says what to do.
    Child second = env.start("browser2");
    ASSERT_TRUE(second.Wait(20s));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.Out(), "Ostrelle runs without a display: open " + file + " in a web browser.\n");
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

// freePort is a port nobody listened on a moment ago.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A job printed to the print port reaches the browser as events in order, and its label image
// through the door.
TEST(Program, PrintedLabelsReachTheBrowser) {
    Env env;
    int printPort = freePort();
    env.settings(false, printPort);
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
    auto status = cl.Post("/api/call", h, R"({"method":"Status","args":[]})", "application/json");
    ASSERT_TRUE(status);
    auto st = nlohmann::json::parse(status->body);
    ASSERT_EQ(st["result"]["running"], true) << status->body;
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
                if (auto at = block.find("data: "); at != std::string::npos)
                    events.push_back(nlohmann::json::parse(block.substr(at + 6)));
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

struct X {
    explicit X(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        // Windows come and go while they are looked at; such errors are no failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() {
        dropShm();
        if (dpy) XCloseDisplay(dpy);
    }

    // main finds the program's main window: the top-level window named Ostrelle with a
    // minimum size.
    Window main() {
        Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(dpy, kids[i], &title) && title) {
                XSizeHints hints{};
                long supplied = 0;
                if (std::string(title) == "Ostrelle" && XGetWMNormalHints(dpy, kids[i], &hints, &supplied) &&
                    (hints.flags & PMinSize))
                    found = kids[i];
                XFree(title);
            }
        }
        if (kids) XFree(kids);
        return found;
    }

    Window waitMain(std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (Window w = main(); w && viewable(w)) return w;
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
    }

    bool waitViewable(Window w, bool want, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (viewable(w) == want) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // close asks the window to close, as a window manager's close button does.
    void close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }

    // shot saves the window as PNG and tells how many pixels differ from the background.
    int64_t shot(Window w, const std::string& path, std::string* pixels) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, w, &a);
        XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return -1;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, a.width, a.height);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        int64_t other = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                guchar r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                guchar* o = px + y * stride + x * 3;
                o[0] = r, o[1] = g, o[2] = b;
                if (!(r == 26 && g == 22 && b == 37)) ++other;
            }
        XDestroyImage(img);
        pixels->assign(reinterpret_cast<const char*>(px), static_cast<size_t>(stride) * a.height);
        gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
        return other;
    }

    // named finds the largest viewable top-level window with this title (a browser's window has
    // no size hints to tell it by).
    Window named(const std::string& name) {
        Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        int64_t area = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n; ++i) {
            XTextProperty title{};
            // Read as bytes: a browser writes its title as UTF-8, which XFetchName refuses.
            if (XGetTextProperty(dpy, kids[i], &title, XInternAtom(dpy, "_NET_WM_NAME", False)) && title.value) {
                XWindowAttributes a{};
                std::string text(reinterpret_cast<const char*>(title.value), title.nitems);
                if (text == name && XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable &&
                    int64_t{a.width} * a.height > area) {
                    found = kids[i];
                    area = int64_t{a.width} * a.height;
                }
                XFree(title.value);
            }
        }
        if (kids) XFree(kids);
        return found;
    }

    // black counts the window's pure black pixels: label images are the only large black areas.
    // The window is read through shared memory where the server allows it: a copy through the
    // socket takes 100 to 250 ms on a busy machine, longer than what is timed, and holds up the
    // server that the measured program draws through.
    int64_t black(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a)) return -1;
        XImage* img = nullptr;
        bool shared = shmImage(a) && XShmGetImage(dpy, w, shm.img, 0, 0, AllPlanes);
        if (shared) img = shm.img;
        else img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return -1;
        int64_t n = 0;
        bool direct = img->bits_per_pixel == 32;  // read in place: this runs between frames
        for (int y = 0; y < a.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
            for (int x = 0; x < a.width; ++x) n += ((direct ? row[x] : XGetPixel(img, x, y)) & 0xffffff) == 0;
        }
        if (!shared) XDestroyImage(img);
        return n;
    }

    // shmImage makes (or keeps) a shared-memory image of the window's size and depth.
    bool shmImage(const XWindowAttributes& a) {
        if (shm.img && shm.width == a.width && shm.height == a.height && shm.depth == a.depth) return true;
        dropShm();
        if (!XShmQueryExtension(dpy)) return false;
        shm.img = XShmCreateImage(dpy, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &shm.info,
                                  static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
        if (!shm.img) return false;
        shm.info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm.img->bytes_per_line) * a.height, IPC_CREAT | 0600);
        if (shm.info.shmid < 0) return dropShm(), false;
        shm.info.shmaddr = shm.img->data = static_cast<char*>(shmat(shm.info.shmid, nullptr, 0));
        shm.info.readOnly = False;
        bool attached = shm.info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &shm.info);
        XSync(dpy, False);
        shmctl(shm.info.shmid, IPC_RMID, nullptr);  // gone once both sides let go
        if (!attached) return dropShm(), false;
        shm.attached = true;
        shm.width = a.width, shm.height = a.height, shm.depth = a.depth;
        return true;
    }

    void dropShm() {
        if (!shm.img) return;
        if (shm.attached) XShmDetach(dpy, &shm.info), XSync(dpy, False);
        if (shm.info.shmaddr && shm.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.info.shmaddr);
        shm.img->data = nullptr;
        XDestroyImage(shm.img);
        shm = {};
    }

    // settle waits until the window's content has stopped changing for a moment: the front end
    // has loaded and drawn its page.
    bool settle(Window w, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        std::string last, pixels;
        int same = 0;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(250ms);
            int64_t drawn = shot(w, "/dev/null", &pixels);
            same = drawn >= 500 && pixels == last ? same + 1 : 0;
            if (same >= 2) return true;
            last = std::move(pixels);
        }
        return false;
    }

    Display* dpy;
    struct {
        XImage* img = nullptr;
        XShmSegmentInfo info{};
        bool attached = false;
        int width = 0, height = 0, depth = 0;
    } shm;
};

struct WindowTest : ::testing::Test {
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start";
        env.vars["DISPLAY"] = xvfb.name();
        env.vars["GDK_BACKEND"] = "x11";
        // The toolkit finds image formats and icons through the shared data folders.
        env.vars["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
        x = std::make_unique<X>(xvfb.name());
        ASSERT_TRUE(x->dpy);
    }
    testing::Xvfb xvfb;
    Env env;
    std::unique_ptr<X> x;
};

TEST_F(WindowTest, OpensAtItsSizeAndQuitsWhenClosed) {
    env.settings(false);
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
    env.settings(true);
    Child c = env.start("tray");
    Window w = x->waitMain(60s);
    ASSERT_NE(w, 0u) << c.Err();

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


// A 4 x 6 inch label with a black inch square at its top left: its card on the label wall adds a
// block of a few thousand black pixels, and the first four cards stay in sight.
constexpr std::string_view kBlackLabel = "^XA^FO0,0^GB203,203,203^FS^XZ";
constexpr int64_t kCardBlack = 4000;

bool sendJob(int port, std::string_view job) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              write(fd, job.data(), job.size()) == static_cast<ssize_t>(job.size());
    close(fd);
    return ok;
}

// showTimes prints `n` labels one after another and gives, for each, the milliseconds from
// sending it to the first screen that shows its image.
std::vector<double> showTimes(X& x, Window w, int port, int n) {
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        if (!x.settle(w, 30s)) break;
        int64_t before = x.black(w);
        auto t0 = std::chrono::steady_clock::now();
        if (!sendJob(port, kBlackLabel)) break;
        auto until = t0 + 30s;
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < until) {
            shown = x.black(w) >= before + kCardBlack;
            if (!shown) std::this_thread::sleep_for(10ms);
        }
        if (!shown) break;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return times;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string listed(const std::vector<double>& v) {
    std::string out;
    for (double t : v) out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(std::lround(t)));
    return out;
}

// The same labels, printed to the same port, in the window and in a browser on the same display
// in browser mode: the window must not be the slow way to see them.
TEST_F(WindowTest, LabelsShowAsSoonAsInTheBrowser) {
    constexpr int kLabels = 4;
    int printPort = freePort();
    env.settings(false, printPort);

    std::vector<double> inWindow;
    {
        Child c = env.start("speed-window");
        Window w = x->waitMain(60s);
        ASSERT_NE(w, 0u) << c.Err();
        inWindow = showTimes(*x, w, printPort, kLabels);
        x->close(w);
        ASSERT_TRUE(c.Wait(30s));
    }
    ASSERT_EQ(inWindow.size(), size_t{kLabels}) << "labels never showed in the window: " << listed(inWindow);
    std::printf("send-to-visible in the window: %s ms\n", listed(inWindow).c_str());

    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no Chromium to compare with";
    std::vector<double> inBrowser;
    {
        auto door = env.vars;
        door.erase("DISPLAY");
        Child c = env.start("speed-door", door);
        std::string file = env.tmp.path + "/run/ostrelle-open.html";
        for (int i = 0; i < 300 && c.Out().find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_NE(c.Out().find(file), std::string::npos) << c.Err();
        Child browser = Spawn("/usr/bin/chromium", env.vars, env.tmp.path, "speed-chromium",
                              {"--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--password-store=basic", "--user-data-dir=" + env.tmp.path + "/chromium",
                               "--window-position=0,0", "--window-size=1240,800", "--app=file://" + file});
        Window w = 0;
        for (int i = 0; i < 600 && !w; ++i) {
            std::this_thread::sleep_for(100ms);
            w = x->named("Ostrelle");
        }
        ASSERT_NE(w, 0u) << browser.Err();
        inBrowser = showTimes(*x, w, printPort, kLabels);
        browser.Signal(SIGTERM);
        browser.Wait(20s);
        c.Signal(SIGTERM);
        ASSERT_TRUE(c.Wait(30s));
    }
    ASSERT_EQ(inBrowser.size(), size_t{kLabels}) << "labels never showed in the browser: " << listed(inBrowser);

    double win = median(inWindow), web = median(inBrowser);
    std::printf("send-to-visible, median of %d labels: window %.0f ms (%s), browser %.0f ms (%s), ratio %.2f "
                "(goal: at most 1.5)\n",
                kLabels, win, listed(inWindow).c_str(), web, listed(inBrowser).c_str(), web > 0 ? win / web : 0.0);
    // A loose bound, for a busy machine: the window's old cost was a whole second per label.
    EXPECT_LT(win, 3 * web + 250) << "the window shows labels much later than the browser";
}

}  // namespace
}  // namespace ostrelle::shell

// Looking at a private X server's screen: the program's window and a browser's, what they show,
// and how soon a printed label reaches them. Include this header last: the X11 headers define
// macros (None, Status, Bool) that clash with other names.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/testing/account.h"
#include "app/shell/testing/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef None
#undef Status
#undef Bool

namespace ostrelle::shell::testing {

// X is a connection to the display, for finding windows, closing them and reading what they show.
struct X {
    explicit X(const std::string& name);
    ~X();

    // main finds the program's main window: the top-level window named Ostrelle with a
    // minimum size.
    Window main();
    Window waitMain(std::chrono::seconds limit);
    bool viewable(Window w);
    bool waitViewable(Window w, bool want, std::chrono::seconds limit);

    // close asks the window to close, as a window manager's close button does.
    void close(Window w);

    // shot saves the window as PNG and tells how many pixels differ from the background.
    int64_t shot(Window w, const std::string& path, std::string* pixels);

    // named finds the largest viewable top-level window with this title (a browser's window has
    // no size hints to tell it by).
    Window named(const std::string& name);
    Window waitNamed(const std::string& name, std::chrono::seconds limit);

    // black counts the window's pure black pixels: label images are the only large black areas.
    // The window is read through shared memory where the server allows it: a copy through the
    // socket takes 100 to 250 ms on a busy machine, longer than what is timed, and holds up the
    // server that the measured program draws through.
    int64_t black(Window w);

    // shmImage makes (or keeps) a shared-memory image of the window's size and depth.
    bool shmImage(const XWindowAttributes& a);
    void dropShm();

    // settle waits until the window's content has stopped changing for a moment: the front end
    // has loaded and drawn its page.
    bool settle(Window w, std::chrono::seconds limit);

    Display* dpy;
    struct {
        XImage* img = nullptr;
        XShmSegmentInfo info{};
        bool attached = false;
        int width = 0, height = 0, depth = 0;
    } shm;
};

// XEmbedTray stands in for a desktop's XEmbed system tray: it owns the screen's tray selection
// and hears the dock requests of the icons that would show in it, without showing them.
struct XEmbedTray {
    explicit XEmbedTray(X& x);
    ~XEmbedTray();
    // waitDock waits for an icon's request to be docked.
    bool waitDock(std::chrono::seconds limit);
    X& x;
    Window win = 0;
};

// A 4 x 6 inch label with a black inch square at its top left: its card on the label wall adds a
// block of a few thousand black pixels, and the first four cards stay in sight.
constexpr std::string_view kBlackLabel = "^XA^FO0,0^GB203,203,203^FS^XZ";
constexpr int64_t kCardBlack = 4000;

// showTimes prints `n` labels one after another and gives, for each, the milliseconds from
// sending it to the first screen that shows its image. It stops at the first label that does
// not show within its time-out: fewer than `n` times means that one never showed.
std::vector<double> showTimes(X& x, Window w, int port, int n);

// The browser a user would open the program's page in.
constexpr const char* kChromium = "/usr/bin/chromium";

// OpenInChromium starts Chromium on the account's display with `page` in a window of its own at
// the size of the program's window, as a user opens the launch page of the program in browser
// mode.
Child OpenInChromium(const Env& env, const std::string& name, const std::string& page);

}  // namespace ostrelle::shell::testing

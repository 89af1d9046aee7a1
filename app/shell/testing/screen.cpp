/*
 * Watches a private X server by polling: windows are found among the root's children, and their
 * pixels tell whether a page is drawn and when a label has appeared. showTimes ties this together:
 * it lets the picture settle, takes a black count as the base, sends a job and counts again until
 * enough black was added. black keeps one shared-memory image in X between calls, while shot
 * fetches a new copy each time. The waits run on the steady clock and report a time-out as 0,
 * false or a shorter list.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <thread>

#include "app/shell/testing/screen.h"

namespace ostrelle::shell::testing {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on an error such as BadWindow. The one set here holds
// for the whole process, not just this connection, and lets the failed call return to its caller.
X::X(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
    // Windows come and go while they are looked at; such errors are no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// The shared image goes first, since detaching it needs the open connection.
X::~X() {
    dropShm();
    if (dpy) XCloseDisplay(dpy);
}

// Searches the root's direct children only, so a window that a window manager has wrapped in a
// frame is not found. Gives 0 when there is no match.
Window X::main() {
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

Window X::waitMain(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // A window exists before it is mapped, so finding it is not enough.
        if (Window w = main(); w && viewable(w)) return w;
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

// IsViewable means that the window and all its ancestors are mapped. A window that is gone counts
// as not viewable, so waitViewable with `want` false also succeeds once it is destroyed.
bool X::viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

bool X::waitViewable(Window w, bool want, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (viewable(w) == want) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void X::close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. It is only
    // a request: the window may still be there on return.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

XEmbedTray::XEmbedTray(X& x) : x(x) {
    Display* d = x.dpy;
    Window root = DefaultRootWindow(d);
    // This window is never mapped; it serves as the selection's owner and as the address for dock
    // requests.
    win = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    Atom selection = XInternAtom(d, name.c_str(), False);
    // The selection is taken before the announcement, because icons look up its owner when they
    // hear of the new tray.
    XSetSelectionOwner(d, selection, win, CurrentTime);
    // Icons that started before the tray wait for this announcement.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root;
    ev.xclient.message_type = XInternAtom(d, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection);
    ev.xclient.data.l[2] = static_cast<long>(win);
    XSendEvent(d, root, False, StructureNotifyMask, &ev);
    XSync(d, False);
}

XEmbedTray::~XEmbedTray() {
    XDestroyWindow(x.dpy, win);
    XSync(x.dpy, False);
}

bool XEmbedTray::waitDock(std::chrono::seconds limit) {
    Atom opcode = XInternAtom(x.dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        XEvent ev{};
        while (XCheckTypedWindowEvent(x.dpy, win, ClientMessage, &ev)) {
            // Opcode 0 asks to dock the icon window named in the third value.
            if (ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// `pixels` must not be null: it receives the RGB buffer, rowstride times height bytes. When the
// image cannot be read the result is -1 and `pixels` stays as it was.
int64_t X::shot(Window w, const std::string& path, std::string* pixels) {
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
            // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x1a1625 gives 26, 22,
            // 37, the background colour tested below.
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

Window X::named(const std::string& name) {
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
            // The comparison is strict, so of two equally large windows the first one listed
            // stays.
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

Window X::waitNamed(const std::string& name, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    Window w = 0;
    while (!w && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        w = named(name);
    }
    return w;
}

int64_t X::black(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return -1;
    XImage* img = nullptr;
    // `shared` also records ownership: the shared image stays in shm for the next call, while one
    // from XGetImage is destroyed below.
    bool shared = shmImage(a) && XShmGetImage(dpy, w, shm.img, 0, 0, AllPlanes);
    if (shared) img = shm.img;
    else img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return -1;
    int64_t n = 0;
    bool direct = img->bits_per_pixel == 32;  // read in place: this runs between frames
    for (int y = 0; y < a.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
        // The mask drops the top byte, which carries no colour: 0xff000000 and 0x00000000 both
        // count as black.
        for (int x = 0; x < a.width; ++x) n += ((direct ? row[x] : XGetPixel(img, x, y)) & 0xffffff) == 0;
    }
    if (!shared) XDestroyImage(img);
    return n;
}

// Keeps the image while width, height and depth match, and builds a new one after a resize. A
// failure leaves no image in shm, and black then falls back to XGetImage.
bool X::shmImage(const XWindowAttributes& a) {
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
    // Waits until the server has handled the attach, so the removal mark below cannot overtake it.
    XSync(dpy, False);
    shmctl(shm.info.shmid, IPC_RMID, nullptr);  // gone once both sides let go
    if (!attached) return dropShm(), false;
    shm.attached = true;
    shm.width = a.width, shm.height = a.height, shm.depth = a.depth;
    return true;
}

void X::dropShm() {
    if (!shm.img) return;
    // The server lets go first, and XSync waits for that before the memory is unmapped here.
    if (shm.attached) XShmDetach(dpy, &shm.info), XSync(dpy, False);
    if (shm.info.shmaddr && shm.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.info.shmaddr);
    // The pointer led into the segment just unmapped; XDestroyImage must not find it.
    shm.img->data = nullptr;
    XDestroyImage(shm.img);
    shm = {};
}

bool X::settle(Window w, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string last, pixels;
    int same = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
        int64_t drawn = shot(w, "/dev/null", &pixels);
        // Three equal shots in a row are needed: the second makes `same` 1, the third 2, so
        // success takes at least 750 ms. Fewer than 500 pixels off the background, or an
        // unreadable window (-1), set the count back to 0.
        same = drawn >= 500 && pixels == last ? same + 1 : 0;
        if (same >= 2) return true;
        last = std::move(pixels);
    }
    return false;
}

std::vector<double> showTimes(X& x, Window w, int port, int n) {
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        if (!x.settle(w, 30s)) break;
        // Black already on screen is the base: with 9000 pixels before, the label counts as shown
        // at 13000.
        int64_t before = x.black(w);
        // The clock starts before the job is sent, so the time for sending is part of the result.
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

Child OpenInChromium(const Env& env, const std::string& name, const std::string& page) {
    return Spawn(kChromium, env.vars, env.tmp.path, name,
                 {"--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--password-store=basic", "--user-data-dir=" + env.tmp.path + "/chromium",
                  "--window-position=0,0", "--window-size=1240,800", "--app=file://" + page});
}

}  // namespace ostrelle::shell::testing

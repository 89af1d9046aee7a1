// The window door: a GTK window with a WebKit view that shows only the front end, loaded from the
// app:// scheme in-process; the bridge through the module of its web process (webprocess/), which
// tells each call's frame; and the tray. Every GTK and WebKit call runs on the main task; calls
// into the service run on tasks of their own and hand their replies back through OnMain.
#include <glob.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "app/shell/assets.h"
#include "app/shell/bridge.h"
#include "app/shell/desktop.h"
#include "app/shell/doors.h"
#include "app/shell/pages.h"
#include "app/shell/paths.h"
#include "app/shell/tray.h"
#include "zpl/internal/base/format.h"

// Last: the X11 headers define macros (None, Status, Bool) that clash with our names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef None
#undef Status
#undef Bool
#endif

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::wrap;

namespace {

struct PendingDialog {
    Chooser asked = Chooser::Folder;
    std::promise<Result<std::string>> answer;
    bool answered = false;

    void give(Result<std::string> r) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(r));
    }
};

// Everything of the window, touched only on the main task (the atomics and `alive` excepted).
struct Window {
    const Options* opts = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<GtkWidget*> items;  // one per tray item, in model order
    std::atomic<bool> quitting{false};
    // A tray shows the icon: without one, a hidden window could not be brought back.
    std::atomic<bool> trayHost{false};
    GtkClipboard* trayManager = nullptr;  // the XEmbed tray's selection, watched for its owner
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::shared_ptr<PendingDialog>> dialogs;
    Tasks tasks;
    GMainLoop* loop = nullptr;
};

// sendEvent hands the script of one event (EventScript) to the module of the web process, which
// runs it in the main frame only while that shows the program's own page.
void sendEvent(Window* w, const std::string& script) {
    if (!w->view) return;
    WebKitUserMessage* m =
        webkit_user_message_new(std::string(EventMessageName).c_str(), g_variant_new_string(script.c_str()));
    webkit_web_view_send_message_to_page(w->view, m, nullptr, nullptr, nullptr);
}

void quit(Window* w) {
    w->quitting = true;
    if (w->window) gtk_widget_hide(w->window);
    g_main_loop_quit(w->loop);
}

void showWindow(Window* w) {
    if (!w->window) return;
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    guint32 stamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A window manager refuses focus to a request without a recent time; the X server's own is one.
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (gw && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
#endif
    gtk_window_present_with_time(GTK_WINDOW(w->window), stamp);
}

bool closeToTray(Window* w) {
    auto s = w->opts->service->Call("Settings", nlohmann::json::array());
    return s && s->is_object() && s->value("closeToTray", false);
}

// ---- whether a tray shows the icon

#ifdef GDK_WINDOWING_X11
// trayManagerAtom names the selection an XEmbed tray (the indicator's fallback) owns on the screen.
GdkAtom trayManagerAtom() {
    GdkScreen* screen = gdk_screen_get_default();
    int n = screen && GDK_IS_X11_SCREEN(screen) ? gdk_x11_screen_get_screen_number(screen) : 0;
    return gdk_atom_intern(("_NET_SYSTEM_TRAY_S" + std::to_string(n)).c_str(), FALSE);
}
#endif

// trayHostNow: a StatusNotifier host holds the indicator, or an XEmbed tray is there to hold its
// fallback icon.
bool trayHostNow(Window* w) {
    gboolean connected = FALSE;
    if (w->indicator) g_object_get(w->indicator, "connected", &connected, nullptr);
    if (connected) return true;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d)) {
        ::Display* x = GDK_DISPLAY_XDISPLAY(d);
        return XGetSelectionOwner(x, gdk_x11_atom_to_xatom_for_display(d, trayManagerAtom())) != 0;
    }
#endif
    return false;
}

// refreshTrayHost notes whether a tray shows the icon and tells the page when that changed. A
// window hidden when its tray went away comes back: nothing else would bring it.
void refreshTrayHost(Window* w) {
    bool now = trayHostNow(w);
    if (w->trayHost.exchange(now) == now) return;
    sendEvent(w, EventScript(DesktopEvent, ToJSON(DesktopInfo{true, now})));
    if (!now && w->window && !w->quitting && !gtk_widget_get_visible(w->window)) showWindow(w);
}

void onConnectionChanged(AppIndicator*, gboolean, gpointer data) { refreshTrayHost(static_cast<Window*>(data)); }
void onTrayManagerChanged(GtkClipboard*, GdkEvent*, gpointer data) { refreshTrayHost(static_cast<Window*>(data)); }

// Closing without a tray to come back from quits, whatever closeToTray says: hidden, the window
// could be brought back only by launching the program again.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    refreshTrayHost(w);
    if (w->quitting || !w->trayHost || !closeToTray(w)) {
        quit(w);
        return TRUE;  // hidden now, destroyed after the service has shut down
    }
    gtk_widget_hide(w->window);
    return TRUE;
}

// ---- the app:// scheme

void freeShared(gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }

void onScheme(WebKitURISchemeRequest* req, gpointer data) {
    auto* w = static_cast<Window*>(data);
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(req), nullptr);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    http::Request r{method ? method : "GET", path ? path : "/"};
    g_free(path);
    if (r.path.empty()) r.path = "/";
    http::Response res = w->opts->router(r);
    auto body = res.body ? res.body : std::make_shared<const std::string>();
    auto* keep = new std::shared_ptr<const std::string>(body);
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), freeShared, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(res.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : res.headers)
        if (k != "Content-Length") soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    // Module scripts and style sheets are refused without their exact media type.
    if (auto type = res.header("Content-Type"); !type.empty())
        webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- what the view loads

// The view shows the front end and nothing else: a dropped link or file, a link, window.open or
// a redirect to any other address is refused, and the front end stays as it was.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    LoadKind kind = LoadKind::Navigation;
    const char* uri = nullptr;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? LoadKind::NewWindow : LoadKind::Navigation;
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            kind = LoadKind::Response;
            uri = webkit_uri_response_get_uri(
                webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
            break;
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
    if (DecideLoad(kind, uri ? uri : "") == LoadDecision::Load) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- the bridge

// A call from the web process's module: (the calling frame's address, whether it is the main
// frame, the call text). The bridge answers only the program's own page in the main frame.
gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (webkit_user_message_get_name(message) != CallMessageName || !params ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbs)")))
        return FALSE;
    const char* uri = nullptr;
    const char* text = nullptr;
    gboolean mainFrame = FALSE;
    g_variant_get(params, "(&sb&s)", &uri, &mainFrame, &text);
    Sender sender{uri, mainFrame != FALSE};
    std::string call = text;
    g_object_ref(message);
    auto alive = w->alive;
    Service* svc = w->opts->service;
    DesktopInfo desktop{true, w->trayHost};
    w->tasks.Run([svc, sender, call, message, alive, desktop] {
        std::string answer = HandleCallFrom(*svc, sender, call, desktop);
        OnMain([answer, message, alive] {
            if (*alive)
                webkit_user_message_send_reply(message, webkit_user_message_new(std::string(CallMessageName).c_str(),
                                                                                g_variant_new_string(answer.c_str())));
            g_object_unref(message);
        });
    });
    return TRUE;
}

// ---- the tray

void applyTray(Window* w, const TrayModel& m) {
    for (size_t i = 0; i < m.items.size() && i < w->items.size(); ++i) {
        if (m.items[i].separator) continue;
        gtk_menu_item_set_label(GTK_MENU_ITEM(w->items[i]), m.items[i].label.c_str());
        gtk_widget_set_sensitive(w->items[i], m.items[i].enabled);
    }
    app_indicator_set_title(w->indicator, m.tooltip.c_str());
    gtk_widget_show_all(w->menu);
}

void onTrayItem(GtkMenuItem* item, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto action = static_cast<TrayAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "ostrelle-action")));
    switch (action) {
        case TrayAction::Show: showWindow(w); break;
        case TrayAction::Quit: quit(w); break;
        case TrayAction::Toggle: {
            Service* svc = w->opts->service;
            // Stopping waits for the server's connections; never on the main task.
            w->tasks.Run([svc] {
                ServerStatus st;
                if (auto s = svc->Call("Status", nlohmann::json::array()); s && s->is_object())
                    st.running = s->value("running", false);
                (void)svc->Call(ToggleMethod(st), nlohmann::json::array());
            });
            break;
        }
        case TrayAction::None: break;
    }
}

void buildTray(Window* w, const std::string& iconDir) {
    // Where no panel hosts the icon, the indicator falls back to a status icon and looks for its
    // folder among the icon theme's, reading past the end of that list until it finds it (an
    // out-of-bounds read, which crashed the program now and then). With the folder already there,
    // its search ends inside the list.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), iconDir.c_str());
    w->indicator = app_indicator_new_with_path("ostrelle", "ostrelle-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               iconDir.c_str());
    w->menu = gtk_menu_new();
    TrayModel m = InitialTray();
    for (const auto& it : m.items) {
        GtkWidget* mi = it.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(it.label.c_str());
        if (!it.separator) {
            g_object_set_data(G_OBJECT(mi), "ostrelle-action", GINT_TO_POINTER(static_cast<int>(it.action)));
            g_signal_connect(mi, "activate", G_CALLBACK(onTrayItem), w);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(w->menu), mi);
        w->items.push_back(mi);
    }
    app_indicator_set_menu(w->indicator, GTK_MENU(w->menu));
    // A click on the icon itself shows the window.
    app_indicator_set_secondary_activate_target(w->indicator, w->items[0]);
    app_indicator_set_status(w->indicator, APP_INDICATOR_STATUS_ACTIVE);
    applyTray(w, m);
    g_signal_connect(w->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(onConnectionChanged), w);
#ifdef GDK_WINDOWING_X11
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d) && gdk_display_request_selection_notification(d, trayManagerAtom())) {
        w->trayManager = gtk_clipboard_get_for_display(d, trayManagerAtom());
        g_signal_connect(w->trayManager, "owner-change", G_CALLBACK(onTrayManagerChanged), w);
    }
#endif
    w->trayHost = trayHostNow(w);
}

// ---- the desktop given to the service

class WindowDesktop : public CommonDesktop {
public:
    WindowDesktop(Window* w) : w_(w), alive_(w->alive) {}

    void Emit(std::string_view name, const nlohmann::json& payload) override {
        std::string script = EventScript(name, payload);
        Window* w = w_;
        auto alive = alive_;
        OnMain([w, alive, script] {
            if (*alive) sendEvent(w, script);
        });
    }

    Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) override {
        return dialog(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "", startDir);
    }
    Result<std::string> SaveFile(const std::string& title, const std::string& name,
                                 const std::string& startDir) override {
        return dialog(title, GTK_FILE_CHOOSER_ACTION_SAVE, name, startDir);
    }

private:
    Result<std::string> dialog(const std::string& title, GtkFileChooserAction action, const std::string& name,
                               const std::string& startDir) {
        auto pending = std::make_shared<PendingDialog>();
        pending->asked = action == GTK_FILE_CHOOSER_ACTION_SAVE ? Chooser::SaveFile : Chooser::Folder;
        auto answer = pending->answer.get_future();
        Window* w = w_;
        auto alive = alive_;
        OnMain([w, alive, pending, title, action, name, startDir] {
            if (!*alive) {
                pending->give(fail("the window is closed"));
                return;
            }
            auto* d = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(w->window), action,
                                                  action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Select",
                                                  "_Cancel");
            GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
            gtk_file_chooser_set_create_folders(fc, TRUE);
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
                gtk_file_chooser_set_current_name(fc, name.c_str());
            }
            if (!startDir.empty()) gtk_file_chooser_set_current_folder(fc, startDir.c_str());
            w->dialogs.push_back(pending);
            g_object_set_data(G_OBJECT(d), "ostrelle-window", w);
            g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* nd, gint resp, gpointer p) {
                auto* win = static_cast<Window*>(g_object_get_data(G_OBJECT(nd), "ostrelle-window"));
                auto* pd = static_cast<PendingDialog*>(p);
                Result<std::string> chosen = std::string();
                if (resp == GTK_RESPONSE_ACCEPT) {
                    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(nd))) {
                        chosen = TakeChosen(pd->asked, f);
                        g_free(f);
                    } else {
                        chosen = fail("the dialog answered with a place that is not on this computer");
                    }
                }
                pd->give(std::move(chosen));
                std::erase_if(win->dialogs, [pd](const auto& x) { return x.get() == pd; });
                g_object_unref(nd);
            }),
                             pending.get());
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
        });
        return answer.get();
    }

    Window* w_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

GdkPixbuf* iconPixbuf() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    auto svg = AppIcon();
    GdkPixbuf* pb = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pb = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pb) g_object_ref(pb);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pb;
}

// hasGPU tells whether a GPU render node is there for WebKit to composite with.
bool hasGPU() {
    glob_t g{};
    bool found = glob("/dev/dri/renderD*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return found;
}

// writePageModule puts the module of the web process in a folder of its own, where WebKit loads
// every module it finds: the page reaches the bridge only through it.
Result<std::string> writePageModule(const std::string& runtimeDir) {
    std::string dir = runtimeDir + "/web-process";
    if (auto st = PrivateDir(dir); !st) return fail(st.error());
    auto module = PageModule();
    std::string bytes(reinterpret_cast<const char*>(module.data()), module.size());
    if (auto st = WriteFileAtomic(dir + "/ostrelle-page.so", bytes, 0600); !st) return fail(st.error());
    return dir;
}

gboolean onSignal(gpointer data) {
    quit(static_cast<Window*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

Status RunWindow(const Options& opts, Instance& instance, const std::string& runtimeDir) {
    auto moduleDir = writePageModule(runtimeDir);
    if (!moduleDir) return fail(wrap("the window's web process module: ", moduleDir.error()));
    Window w;
    w.opts = &opts;
    w.loop = g_main_loop_new(nullptr, FALSE);

    // The tray host reads the icon from a file.
    std::string iconDir = runtimeDir + "/icons";
    if (auto st = PrivateDir(iconDir); st) (void)WriteFileAtomic(iconDir + "/ostrelle-tray.svg", std::string(AppIcon()), 0600);

    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_set_web_extensions_directory(ctx, moduleDir->c_str());
    webkit_web_context_register_uri_scheme(ctx, "app", onScheme, &w, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    // A secure origin of its own: local storage and modules work as on https, and stay the same
    // origin at every start.
    webkit_security_manager_register_uri_scheme_as_secure(sec, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "app");

    w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(w.view, "user-message-received", G_CALLBACK(onUserMessage), &w);
    // Without a GPU, WebKit composites every frame through a software GL, which made a new label
    // take a second or more to reach the screen at this window's size; drawing the page directly
    // is several times faster there.
    if (!hasGPU())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w.view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA bg{26 / 255.0, 22 / 255.0, 37 / 255.0, 1.0};
    webkit_web_view_set_background_color(w.view, &bg);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), std::string(AppName).c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), WindowWidth, WindowHeight);
    GdkGeometry hints{};
    hints.min_width = WindowMinWidth;
    hints.min_height = WindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = iconPixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(w.window), icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(26,22,37); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "delete-event", G_CALLBACK(onDelete), &w);

    buildTray(&w, iconDir);
    auto alive = w.alive;
    Window* wp = &w;
    opts.service->Bind(std::make_shared<WindowDesktop>(&w));
    opts.service->OnStatus([wp, alive](const ServerStatus& st) {
        TrayModel m = TrayFor(st);
        OnMain([wp, alive, m] {
            if (*alive) applyTray(wp, m);
        });
    });
    instance.Listen([wp, alive] {
        OnMain([wp, alive] {
            if (*alive) showWindow(wp);
        });
        return std::string();
    });
    guint sigint = g_unix_signal_add(SIGINT, onSignal, &w);
    guint sigterm = g_unix_signal_add(SIGTERM, onSignal, &w);

    webkit_web_view_load_uri(w.view, std::string(StartPage).c_str());
    gtk_widget_show_all(w.window);
    opts.service->ServiceStartup();
    g_main_loop_run(w.loop);
    // The quit may spend seconds finishing the jobs taken; the window goes at once.
    gtk_widget_hide(w.window);
    gdk_display_flush(gdk_display_get_default());
    const auto quitEnds = opts.service->ServiceShutdown();

    // Dialogs still open answer now, so the calls waiting on them can end.
    for (auto& d : w.dialogs) d->give(fail("the window is closed"));
    // Calls in flight post their replies to the main task; run it until they are all back, or
    // until the quit's end: a call that waits on the outside (a hung share) does not hold it.
    std::atomic<bool> joined{false};
    size_t running = 0;
    std::jthread waiter([&] {
        running = w.tasks.WaitUntil(quitEnds);
        joined = true;
        g_main_context_wakeup(nullptr);
    });
    while (!joined) g_main_context_iteration(nullptr, TRUE);
    waiter.join();
    if (running > 0) LeaveRunningCalls(running);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    *w.alive = false;
    if (w.trayManager) g_signal_handlers_disconnect_by_data(w.trayManager, &w);
    g_signal_handlers_disconnect_by_data(w.indicator, &w);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    gtk_widget_destroy(w.window);
    w.window = nullptr;
    w.view = nullptr;
    g_object_unref(w.indicator);
    g_main_loop_unref(w.loop);
    return {};
}

}  // namespace ostrelle::shell

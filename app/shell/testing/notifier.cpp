/*
 * Runs a private session bus with a tray watcher on it, for programs under test to register their
 * icons with. The constructor starts the daemon, connects, then leaves a thread running a main
 * loop that answers the D-Bus calls. Registered items go into a list guarded by mu_, which
 * waitItem watches from the test's thread. The destructor undoes the steps in reverse: loop and
 * thread, connection, daemon.
 */
#include "app/shell/testing/notifier.h"

#include <signal.h>

#include <future>

namespace ostrelle::shell::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
// GDBus checks incoming calls against this description, so the handlers see only members declared
// here. Neither method has an out argument, which is why onCall can answer both with an empty
// reply.
constexpr const char* kXML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

// Made in place: a Child that is copied ends its process when the copy goes.
StatusNotifierWatcher::StatusNotifierWatcher(const std::string& dir)
    : daemon_(Spawn("/usr/bin/dbus-daemon", {{"PATH", "/usr/bin:/bin"}}, dir, "dbus-daemon",
                    {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir + "/bus"})) {
    if (daemon_.pid < 0) return;
    const std::string candidate = "unix:path=" + dir + "/bus";
    // The daemon creates its socket some time after it is spawned, so connecting is retried every
    // 50 ms, up to 200 times: at least 10 seconds before giving up.
    for (int i = 0; i < 200 && !bus_; ++i) {
        std::this_thread::sleep_for(50ms);
        bus_ = g_dbus_connection_new_for_address_sync(
            candidate.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    if (!bus_) return;
    // Set only once a connection has worked; the early returns above leave it untouched and start
    // no thread.
    address = candidate;
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    // The object and the name are taken on the watcher's own task, which answers the calls.
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        // GDBus delivers an object's calls to the context that is the thread default at
        // registration, so this push must come before it. Otherwise the calls would go to the
        // default context, which this loop does not run.
        g_main_context_push_thread_default(ctx_);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXML, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // The name is requested after the object is registered, so a client that sees the name
        // appear finds the object already there.
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 reply = 0;
        if (r) {
            g_variant_get(r, "(u)", &reply);
            g_variant_unref(r);
        }
        // A failed call leaves reply at 0, so it counts as not owned. Setting the value releases
        // the constructor, which is waiting in started.get().
        ready.set_value(object_ != 0 && reply == 1);  // the primary owner
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(ctx_);
    });
    owned_ = started.get();
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    if (loop_) {
        // The quit is run as a source inside the loop's own thread. Called directly from here, it
        // could come before g_main_loop_run has begun and be lost, and the join would then wait
        // forever.
        g_main_context_invoke(ctx_, +[](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop_);
        // The thread uses loop_ and ctx_ until it ends, so the join has to precede both unrefs.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (daemon_.pid > 0) {
        daemon_.Signal(SIGTERM);
        daemon_.Wait(10s);
    }
}

void StatusNotifierWatcher::onCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<StatusNotifierWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* item = nullptr;
        g_variant_get(params, "(&s)", &item);
        std::lock_guard lk(w->mu_);
        // The stored entry is the caller's bus name followed by what it sent: ":1.5" with
        // "/StatusNotifierItem" becomes ":1.5/StatusNotifierItem". The "&s" format only borrows
        // the string from params, so it is copied here.
        w->items_.push_back(std::string(sender) + item);
        w->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* StatusNotifierWatcher::onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                            GError**, gpointer self) {
    auto* w = static_cast<StatusNotifierWatcher*>(self);
    std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    // Only RegisteredStatusNotifierItems is left of the declared properties, so the name is not
    // compared again.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lk(w->mu_);
    for (const auto& i : w->items_) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
}

bool StatusNotifierWatcher::waitItem(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    // The predicate is tested before sleeping, so an item registered earlier returns true at once;
    // false means the limit passed with the list still empty.
    return cv_.wait_for(lk, limit, [&] { return !items_.empty(); });
}

// Gives up only the name: the bus, the object and the thread carry on, so clients see the
// watcher's owner disappear from a bus that still works. The list of items is kept.
void StatusNotifierWatcher::vanish() {
    if (!bus_) return;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

}  // namespace ostrelle::shell::testing

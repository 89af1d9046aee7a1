// A desktop's StatusNotifier side on a private session bus of its own: a bus daemon and a watcher
// that takes the tray items registered with it, as a panel's tray host would show them.
#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/testing/process.h"

namespace ostrelle::shell::testing {

class StatusNotifierWatcher {
public:
    // Starts the bus daemon, with its files in `dir`, and the watcher on it.
    explicit StatusNotifierWatcher(const std::string& dir);
    ~StatusNotifierWatcher();
    bool ok() const { return !address.empty() && owned_; }
    // waitItem waits until an item has been registered.
    bool waitItem(std::chrono::seconds limit);
    // vanish takes the watcher off the bus, as a panel that ends; its items are lost with it.
    void vanish();

    std::string address;  // for DBUS_SESSION_BUS_ADDRESS

private:
    static void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer self);
    static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                gpointer self);

    Child daemon_;
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    bool owned_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

}  // namespace ostrelle::shell::testing

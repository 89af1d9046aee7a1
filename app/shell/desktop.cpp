/*
 * Holds the desktop actions that need no window of their own: opening folders through GIO,
 * switching the login start, checking a dialog's answer and moving work between threads. Tasks
 * gives a call its own thread, and OnMain brings work back to the GLib main loop. Both guard their
 * lists with a mutex but run the callers' functions outside it, so such a function may post more
 * work.
 */
#include "app/shell/desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include <gio/gio.h>

#include "app/notice.h"
#include "app/shell/autostart.h"
#include "app/shell/paths.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

Status OpenURI(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        // The text is copied before g_error_free releases the error that owns it.
        std::string msg = err ? err->message : "no application opens it";
        if (err) g_error_free(err);
        return fail(format("open %s: %s", uri, msg));
    }
    return {};
}

Result<std::string> TakeChosen(Chooser asked, const std::string& path) {
    if (path.empty()) return path;
    auto isFolder = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (path.front() != '/')
        return fail(format("the dialog answered %s, which is not a full path", zpl::base::quote(path)));
    if (asked == Chooser::Folder) {
        if (!isFolder(path)) return fail(format("the chosen folder %s does not exist", zpl::base::quote(path)));
        return path;
    }
    if (isFolder(path)) return fail(format("%s is a folder, not a file to save", zpl::base::quote(path)));
    // For /a/b.png the parent is /a; for /b.png the cut leaves nothing, which the next check reads
    // as the root.
    std::string parent = path.substr(0, path.find_last_of('/'));
    if (!isFolder(parent.empty() ? "/" : parent))
        return fail(format("the folder of %s does not exist", zpl::base::quote(path)));
    return path;
}

Status CommonDesktop::OpenFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(format("the folder %s does not exist", zpl::base::quote(path)));
    GFile* f = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(f);
    std::string u = uri;
    g_free(uri);
    g_object_unref(f);
    return OpenURI(u);
}

Result<bool> CommonDesktop::AutoStartEnabled() {
    auto home = ConfigHome();
    if (!home) return fail(home.error());
    return AutostartEnabled(*home, AppName);
}

Status CommonDesktop::SetAutoStart(const std::string& name, bool on) {
    auto home = ConfigHome();
    if (!home) return fail(home.error());
    std::string program;
    // Only switching on needs the program's path, so a failed lookup cannot stop the user from
    // switching it off.
    if (on) {
        auto exe = ExecutablePath();
        if (!exe) return fail(exe.error());
        program = *exe;
    }
    return SetAutostart(*home, name, program, on);
}

void Tasks::Run(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    // Finished tasks are joined here, so the list stays as long as the calls in flight.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        // A thread sets done as its last use of mu_, so joining it with the lock held cannot
        // deadlock.
        if (it->done) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    tasks_.emplace_back();
    // A list element keeps its address while others come and go, so the thread may hold this
    // pointer.
    Task* t = &tasks_.back();
    t->thread = std::jthread([this, t, fn = std::move(fn)] {
        fn();
        std::lock_guard l(mu_);
        t->done = true;
        ended_.notify_all();
    });
}

void LeaveRunningCalls(size_t running) {
    Notice(format("quit with %d front-end calls still running: they were left unfinished", static_cast<int64_t>(running)));
    // _exit skips destructors and the usual flush of stdio, so buffered output is written here.
    std::fflush(nullptr);
    _exit(0);
}

size_t Tasks::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    // The wait ends early once the list is empty or fully done. With one of two tasks blocked, it
    // lasts to the deadline, and the blocked one stays in the list and is counted.
    ended_.wait_until(lk, deadline, [&] {
        return std::all_of(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.done; });
    });
    size_t running = 0;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (!it->done) {
            ++running;
            ++it;
            continue;
        }
        it->thread.join();  // it has ended: only its last lines are left
        it = tasks_.erase(it);
    }
    return running;
}

void Tasks::Wait() {
    std::list<Task> all;
    {
        // The threads need mu_ to set done, so they are joined after it is released; splice moves
        // the nodes without changing their addresses.
        std::lock_guard lk(mu_);
        all.splice(all.end(), tasks_);
    }
    for (auto& t : all)
        if (t.thread.joinable()) t.thread.join();
}

}  // namespace ostrelle::shell

namespace ostrelle::shell {

namespace {

struct MainQueue {
    std::mutex mu;
    std::deque<std::function<void()>> fns;
    bool scheduled = false;
};

MainQueue& mainQueue() {
    static MainQueue* q = new MainQueue;  // lives as long as the process: tasks may post late
    return *q;
}

gboolean drainMain(gpointer) {
    auto& q = mainQueue();
    std::deque<std::function<void()>> batch;
    {
        // Both change under one lock: a function posted after it finds scheduled false and adds a
        // new idle source, so it cannot be stranded.
        std::lock_guard lk(q.mu);
        batch.swap(q.fns);
        q.scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

}  // namespace

void OnMain(std::function<void()> fn) {
    auto& q = mainQueue();
    std::lock_guard lk(q.mu);
    q.fns.push_back(std::move(fn));
    if (!q.scheduled) {
        q.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drainMain, nullptr, nullptr);
    }
}

}  // namespace ostrelle::shell

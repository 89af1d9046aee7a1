// What both doors give the service alike: start at login, opening a folder, and the task list the
// window's calls run on.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "app/shell/shell.h"

namespace ostrelle::shell {

// CommonDesktop implements everything but the events and the dialogs.
class CommonDesktop : public Desktop {
public:
    Status OpenFolder(const std::string& path) override;
    Result<bool> AutoStartEnabled() override;
    Status SetAutoStart(const std::string& name, bool on) override;
};

// What a file dialog was asked for.
enum class Chooser { Folder, SaveFile };

// TakeChosen checks a dialog's answer before the service sees it: "" (cancelled) stays "", and
// anything else must be what was asked for: the absolute path of an existing folder, or of a file
// to save in one, not a folder itself.
Result<std::string> TakeChosen(Chooser asked, const std::string& path);

// OpenURI hands a URI to the desktop's default application through GIO, never a shell.
Status OpenURI(const std::string& uri);

// Tasks runs each function on a task of its own; Wait joins them all.
class Tasks {
public:
    ~Tasks() { Wait(); }
    void Run(std::function<void()> fn);
    void Wait();
    // WaitUntil joins the tasks that end by `deadline` and says how many still run then.
    size_t WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    struct Task {
        std::jthread thread;
        bool done = false;
    };
    std::mutex mu_;
    std::condition_variable ended_;
    std::list<Task> tasks_;
};

// LeaveRunningCalls ends the process at the quit's end while `running` front-end calls still
// wait on the outside: the service has finished, and what those calls use must not be torn
// down under them.
[[noreturn]] void LeaveRunningCalls(size_t running);

}  // namespace ostrelle::shell

namespace ostrelle::shell {

// OnMain runs `fn` on the main loop's task, in the order of the calls; it never waits for it.
void OnMain(std::function<void()> fn);

}  // namespace ostrelle::shell

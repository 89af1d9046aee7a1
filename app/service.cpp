#include "app/service.h"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/calls.h"
#include "app/detached.h"
#include "app/files.h"
#include "app/interfaces.h"
#include "app/jobs/leftovers.h"
#include "app/notice.h"
#include "app/printport/replies.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string friendlyListenError(const Error& e, int64_t port) {
    const std::string& m = e.message();
    if (e.is(ErrKind::AddressInUse) || m.find("address already in use") != std::string::npos ||
        m.find("Only one usage of each socket address") != std::string::npos)
        return format("Port %d is already in use. Close the other program using it or choose another port.", port);
    return m;
}

std::unexpected<Error> folderRefused(const std::string& dir, const std::string& why) {
    return fail(format("The settings were not saved: the save folder %q %s.", dir, why));
}

}  // namespace

// The desktop and the tray's hook, which the pipeline's tasks reach through the events.
struct EmulatorService::Hooks {
    std::mutex mu;
    std::shared_ptr<shell::Desktop> desktop;
    std::function<void(const ServerStatus&)> onStatus;

    void emit(std::string_view name, const nlohmann::json& payload) {
        std::shared_ptr<shell::Desktop> d;
        {
            std::lock_guard lock(mu);
            d = desktop;
        }
        if (d) d->Emit(name, payload);
    }
};

std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store, ServiceLimits limits) {
    std::shared_ptr<EmulatorService> s(new EmulatorService(std::move(store), std::move(limits)));
    s->checkStoredFolder();
    std::weak_ptr<EmulatorService> self = s;
    auto settings = [self] {
        auto svc = self.lock();
        return svc ? svc->settingsCopy() : DefaultSettings();
    };
    s->port_ = printport::PrintPort::New(s->intake_, AnswersFor(s->settings_));
    jobs::PipelineLimits pl;
    pl.delivery = {s->limits_.delivery, s->limits_.forward};
    pl.waitingDeliveries = s->limits_.waitingDeliveries;
    pl.waitingBytes = s->limits_.waitingBytes;
    pl.save = s->limits_.save;
    s->pipeline_ = jobs::Pipeline::Start(
        {s->intake_, s->store_, s->renderer_, s->history_, settings,
         [hooks = s->hooks_](std::string_view name, const nlohmann::json& payload) { hooks->emit(name, payload); }},
        pl);
    s->removeStaleFiles(s->settings_.saveDir);
    return s;
}

EmulatorService::EmulatorService(std::shared_ptr<Store> store, ServiceLimits limits)
    : limits_(std::move(limits)), store_(std::move(store)), renderer_(std::make_shared<Renderer>()),
      hooks_(std::make_shared<Hooks>()), intake_(jobs::NewIntake()), started_(std::chrono::system_clock::now()) {
    settings_ = store_->LoadSettings();
    history_ = NewHistory(settings_.historyLimit);
}

EmulatorService::~EmulatorService() { ServiceShutdown(); }

// ---- hooks -------------------------------------------------------------------------------------

void EmulatorService::Bind(std::shared_ptr<shell::Desktop> desktop) {
    std::lock_guard lock(hooks_->mu);
    hooks_->desktop = std::move(desktop);
}

void EmulatorService::OnStatus(std::function<void(const ServerStatus&)> fn) {
    std::lock_guard lock(hooks_->mu);
    hooks_->onStatus = std::move(fn);
}

void EmulatorService::emit(std::string_view name, const nlohmann::json& payload) { hooks_->emit(name, payload); }

std::shared_ptr<shell::Desktop> EmulatorService::desktop() {
    std::lock_guard lock(hooks_->mu);
    return hooks_->desktop;
}

void EmulatorService::publishStatus(const ServerStatus& st) {
    emit("server:status", st);
    std::function<void(const ServerStatus&)> fn;
    {
        std::lock_guard lock(hooks_->mu);
        fn = hooks_->onStatus;
    }
    if (fn) fn(st);
}

Result<nlohmann::json> EmulatorService::Call(std::string_view method, const nlohmann::json& args) {
    return CallMethod(*this, method, args);
}

void EmulatorService::ServiceStartup() {
    if (settingsCopy().autoStartServer) (void)Start();
}

// ---- the quit ----------------------------------------------------------------------------------

Clock::time_point EmulatorService::ServiceShutdown() {
    const auto start = Clock::now();
    {
        std::lock_guard lock(shutdownMu_);
        if (quitEnds_) return *quitEnds_;
        quitEnds_ = start + limits_.quit;
    }
    // The last moment for the jobs taken; what is left then is cancelled, which takes a moment
    // more (an HTTP request notices within a second), so that the quit stays within its limit.
    const auto until = start + std::max(limits_.quit - 2s, limits_.quit / 2);
    {
        std::lock_guard lock(mu_);
        quitting_ = true;
    }
    // The port stops taking connections and hands on what it had taken; the jobs then go their
    // way, each stage once the one before it is through.
    Stop();
    (void)(port_->WaitHandedOn(until) && pipeline_->WaitProcessed(until) && pipeline_->WaitDelivered(until) &&
           pipeline_->WaitSaved(until));

    // What is left is named, in the order it came: the job being rendered, then what waited.
    quit_.request_stop();
    std::vector<jobs::Unprocessed> left;
    if (auto cut = pipeline_->Cancel()) left.push_back(std::move(*cut));
    auto named = [&](jobs::Arrival& a) {
        if (a.reply) a.reply->Drop();
        left.push_back({a.source, 0, 1});
    };
    // Closed before the port lets go, so that none of its tasks waits for room that never comes.
    for (auto& a : intake_->Close()) named(a);
    for (auto& u : port_->Abandon()) left.push_back(std::move(u));
    if (!left.empty()) Notice(jobs::NotProcessedNotice(left));
    pipeline_->Close(start + limits_.quit);
    return start + limits_.quit;
}

// ---- settings ----------------------------------------------------------------------------------

Settings EmulatorService::settingsCopy() {
    std::lock_guard lock(mu_);
    return settings_;
}

Settings EmulatorService::GetSettings() { return settingsCopy(); }

Status EmulatorService::checkFolder(const std::string& dir) {
    auto checked = RunDetached<Status>([check = limits_.checkFolder, dir] { return check(dir); },
                                       Clock::now() + limits_.folderCheck, quit_.get_token());
    if (checked) return *checked;
    if (quit_.stop_requested()) return fail(std::string(QuittingText));
    const auto secs = std::chrono::ceil<std::chrono::seconds>(limits_.folderCheck).count();
    return fail(format("did not answer within %d s", static_cast<int64_t>(secs)));
}

// checkStoredFolder puts the save folder of the stored settings through the check a typed one
// passes: a relative path would be taken against the working folder, a missing one would fail
// every save. One that does not suit turns saving off for this run, and the start says why.
void EmulatorService::checkStoredFolder() {
    const std::string dir = settingsCopy().saveDir;
    if (dir.empty()) return;
    Status ok = dir.find('\0') != std::string::npos ? Status(fail("holds a NUL byte")) : checkFolder(dir);
    if (ok) return;
    Notice(format("The save folder %q of the saved settings %s, so nothing is saved until a folder is chosen; the "
                  "saved settings are kept unless the settings are changed.",
                  dir, ok.error().message()));
    std::lock_guard lock(mu_);
    settings_.saveDir.clear();
    settings_.saveLabels = false;
}

// removeStaleFiles takes away the temporary files an earlier run left in the save folder when it
// was killed while writing, on a task of its own: the folder may be a share that does not answer.
void EmulatorService::removeStaleFiles(const std::string& dir) {
    if (dir.empty()) return;
    std::thread([dir, before = started_] {
        if (auto r = RemoveStaleTemporaryFiles(dir, before); !r)
            Notice(format("the temporary files of an earlier run in %s were not all removed: %s", dir, r.error().message()));
    }).detach();
}

Result<Settings> EmulatorService::UpdateSettings(const Settings& in) {
    Settings n = Normalize(in);
    // Saved first and taken into use only then, one update at a time: settings in force are
    // always the stored ones, so a failed save leaves both as they were.
    std::lock_guard update(updateMu_);
    const std::string before = settingsCopy().saveDir;
    if (n.saveDir.find('\0') != std::string::npos) return folderRefused(n.saveDir, "holds a NUL byte");
    if (!n.saveDir.empty() && n.saveDir != before) {
        if (auto ok = checkFolder(n.saveDir); !ok) {
            if (quit_.stop_requested()) return std::unexpected(ok.error());
            return folderRefused(n.saveDir, ok.error().message());
        }
    }
    if (auto saved = store_->SaveSettings(n); !saved) {
        return fail(format("The settings were not saved: %s.", saved.error().message()));
    }
    Settings prev;
    bool running = false;
    bool failed = false;
    {
        std::lock_guard lock(mu_);
        prev = settings_;
        settings_ = n;
        running = listening_;
        failed = !running && !status_.error.empty();
    }
    history_->SetLimit(n.historyLimit);
    port_->UseAnswers(AnswersFor(n));
    if (n.saveDir != prev.saveDir) removeStaleFiles(n.saveDir);
    emit("settings:changed", n);
    // A start that failed on the old port or interface was a start the user asked for: the new
    // ones get it again, as a running server gets its restart.
    if ((running || failed) && (n.port != prev.port || n.listenAll != prev.listenAll)) {
        if (running) Stop();
        if (auto st = Start(); !st) return std::unexpected(st.error());
    }
    return n;
}

// The dialog's folder passes the same check as a typed one: it may return a folder that does not
// exist (a typed path that ends in "/").
Result<std::string> EmulatorService::ChooseSaveDirectory() {
    auto d = desktop();
    if (!d) return fail("no desktop to show a dialog on");
    auto dir = d->ChooseFolder("Save labels to", settingsCopy().saveDir);
    if (!dir) return std::unexpected(dir.error());
    if (dir->empty()) return std::string();
    Settings s = settingsCopy();
    s.saveDir = *dir;
    if (auto u = UpdateSettings(s); !u) return std::unexpected(u.error());
    return *dir;
}

// ---- the print port ----------------------------------------------------------------------------

ServerStatus EmulatorService::GetStatus() {
    std::lock_guard lock(mu_);
    return status_;
}

Result<ServerStatus> EmulatorService::Start() {
    ServerStatus st;
    std::string failure;
    // Held until the port listens; the service's own lock is not, so that nobody waits on the
    // port or on the machine's addresses for the settings.
    std::lock_guard serving(serverMu_);
    Settings set;
    {
        std::lock_guard lock(mu_);
        if (listening_) return status_;
        // A port started now would take jobs that nobody processes.
        if (quitting_) return fail("The printer cannot start: the program is quitting.");
        set = settings_;
    }
    // Every interface is both families: a host whose name for this machine gives IPv6 first
    // reaches it there. The port listens on IPv4 alone where the machine has no IPv6.
    std::string addr = format("%s:%d", std::string(set.listenAll ? "[::]" : "127.0.0.1"), set.port);
    auto listening = port_->Start(addr);
    if (!listening) {
        failure = friendlyListenError(listening.error(), set.port);
        st = ServerStatus{false, "", failure, {}};
    } else {
        std::vector<std::string> shown;
        if (set.listenAll) shown = MachineAddresses(listening->starts_with('[') ? Families::Both : Families::IPv4);
        st = ServerStatus{true, *listening, "", std::move(shown)};
    }
    {
        std::lock_guard lock(mu_);
        listening_ = bool(listening);
        status_ = st;
    }
    publishStatus(st);
    if (!failure.empty()) return fail(failure);
    return st;
}

ServerStatus EmulatorService::Stop() {
    ServerStatus st;
    bool was = false;
    // Held until the port has stopped: it hands on what it had taken, and a port started
    // meanwhile would hand on its jobs first.
    std::lock_guard serving(serverMu_);
    {
        std::lock_guard lock(mu_);
        was = std::exchange(listening_, false);
        status_ = ServerStatus{};
        st = status_;
    }
    if (was) port_->Stop();
    publishStatus(st);
    return st;
}

}  // namespace ostrelle

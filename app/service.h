// EmulatorService: the one application service. It keeps the settings in force, starts and stops
// the print port, hears the desktop's hooks and orders the quit. A job's way through the program
// is in app/jobs (the intake every job enters, the pipeline that carries it, the ledger that keeps
// its record and announces it: "job:done", then "job:updated" as its deliveries and its save end);
// the front end's calls reach the methods below through app/calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "app/forward.h"
#include "app/history.h"
#include "app/jobs/intake.h"
#include "app/jobs/pipeline.h"
#include "app/jobs/saver.h"
#include "app/models.h"
#include "app/printport/port.h"
#include "app/render.h"
#include "app/save_folder.h"
#include "app/shell/shell.h"
#include "app/store.h"

namespace ostrelle {

// What a front-end call still running at the quit's end, or made after it, ends with.
inline constexpr std::string_view QuittingText = "the program is quitting";

// Limits the service works within; tests shorten them.
struct ServiceLimits {
    // A raw delivery, from its start to its end, and each request of an IPP one; the time it waits
    // behind the printer's earlier deliveries does not count.
    std::chrono::milliseconds delivery{60000};
    std::chrono::milliseconds printerTest{5000};  // TestPrinter
    ForwardLimits forward;
    // Deliveries that may wait for one printer, in jobs and in bytes; past them the worker waits
    // while that printer takes its deliveries.
    size_t waitingDeliveries = 1024;
    size_t waitingBytes = size_t{128} << 20;
    jobs::SaverLimits save;
    // A quit processes, delivers and saves what the program has taken for at most this long.
    std::chrono::milliseconds quit{10000};
    // A save folder the user names is checked for at most this long (a hung network share does
    // not answer), and by this check; tests stand in one that hangs.
    std::chrono::milliseconds folderCheck{2000};
    std::function<Status(const std::string& dir)> checkFolder = CheckSaveFolder;
};

class EmulatorService : public shell::Service, public std::enable_shared_from_this<EmulatorService> {
public:
    using Clock = std::chrono::steady_clock;

    ~EmulatorService() override;

    // shell::Service
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<shell::Desktop> desktop) override;
    void OnStatus(std::function<void(const ServerStatus&)> fn) override;
    void ServiceStartup() override;
    // ServiceShutdown stops the print port; then the jobs it had taken are processed, delivered
    // and saved for as long as the quit's limit allows. What is left then is cancelled and named
    // on standard error: the jobs not processed (by host, with their numbers where they had one),
    // each delivery cancelled, the files not written; a front-end call still running ends with
    // "the program is quitting". Starting the port is refused from the quit's start on.
    // Afterwards no task of the service runs and nothing touches the store any more. Returns the
    // quit's end (its start and its limit), the same on every call.
    std::chrono::steady_clock::time_point ServiceShutdown() override;

    std::shared_ptr<ostrelle::History> History() const { return history_; }
    std::shared_ptr<Store> GetStore() const { return store_; }
    // Intake is where every job enters: the print port's and the editor's.
    std::shared_ptr<jobs::Intake> Intake() const { return intake_; }

    // The front-end methods.
    Settings GetSettings();
    // UpdateSettings refuses a changed save folder that is not a writable folder of this user's,
    // or that does not answer within the folder check's limit.
    Result<Settings> UpdateSettings(const Settings& s);
    Result<std::string> ChooseSaveDirectory();
    Status OpenSaveDirectory();
    bool AutoStartEnabled();
    Status SetAutoStart(bool on);
    ServerStatus GetStatus();
    Result<ServerStatus> Start();
    ServerStatus Stop();
    Stats GetStats();
    void ClearLabels();
    Result<std::string> JobZPL(int64_t jobID);
    Result<std::string> SaveLabelAs(int64_t labelID);
    Result<Delivery> ResendJob(int64_t jobID, int64_t printerID);
    // PrintZPL returns the job once its deliveries are done too.
    Result<Job> PrintZPL(std::string_view text, bool preview);
    // The preview is returned also with an error (what was rendered before it).
    std::pair<EditorPreview, Status> PreviewZPL(std::string_view text);
    void ResetPrinterMemory();
    Result<int64_t> TestPrinter(const Printer& p);
    Status DeletePrinter(int64_t id);
    Status DeleteRelayGroup(int64_t id);
    Result<RelayGroup> SaveRelayGroup(const RelayGroup& g);

private:
    friend std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store, ServiceLimits limits);
    EmulatorService(std::shared_ptr<Store> store, ServiceLimits limits);

    struct Hooks;
    // checkFolder is the save folder's check, given up at its limit or at the quit's end.
    Status checkFolder(const std::string& dir);
    // checkStoredFolder turns saving off for this run when the stored save folder does not pass
    // that check, and names it on standard error.
    void checkStoredFolder();
    void removeStaleFiles(const std::string& dir);
    void publishStatus(const ServerStatus& st);
    void emit(std::string_view name, const nlohmann::json& payload);
    std::shared_ptr<shell::Desktop> desktop();
    Settings settingsCopy();

    const ServiceLimits limits_;
    const std::shared_ptr<Store> store_;
    const std::shared_ptr<Renderer> renderer_;
    std::shared_ptr<ostrelle::History> history_;
    const std::shared_ptr<Hooks> hooks_;
    const std::shared_ptr<jobs::Intake> intake_;
    const std::chrono::system_clock::time_point started_;  // files older than this are an earlier run's
    // Made once the service exists: both reach it only through a weak reference.
    std::shared_ptr<printport::PrintPort> port_;
    std::shared_ptr<jobs::Pipeline> pipeline_;

    std::mutex updateMu_;  // one settings update at a time, taken before mu_
    std::mutex serverMu_;  // one Start or Stop at a time, taken before mu_: a port stops whole
    // Guards settings_, listening_, status_ and quitting_; never held while emitting or saving.
    std::mutex mu_;
    Settings settings_;
    bool listening_ = false;
    ServerStatus status_;
    bool quitting_ = false;

    std::mutex shutdownMu_;
    std::optional<std::chrono::steady_clock::time_point> quitEnds_;  // set once the quit has begun
    std::stop_source quit_;  // at the quit's end: the calls, renders and resends still running end
};

std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store, ServiceLimits limits = {});

}  // namespace ostrelle

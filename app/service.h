// EmulatorService: the one application service. Print jobs from the print port and the editor go
// through one queue to one worker that numbers, renders, records, shows and counts them, then
// hands their deliveries to one ordered queue per printer and their files to the saver; the
// front end drives the service through its methods and hears its events ("job:done" when the
// worker is through with a job, "job:updated" as its deliveries and its save fill in).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/deliveries.h"
#include "app/forward.h"
#include "app/history.h"
#include "app/models.h"
#include "app/render.h"
#include "app/saver.h"
#include "app/server.h"
#include "app/shell/shell.h"
#include "app/store.h"

namespace ostrelle {

// Capacity of the job queue, in jobs and in bytes; a full queue makes its producers wait (a job
// larger than the byte capacity still enters an empty queue).
inline constexpr size_t JobQueueSize = 256;
inline constexpr size_t JobQueueBytes = size_t{128} << 20;

// Limits the service works within; tests shorten them.
struct ServiceLimits {
    // One delivery, from its start to its end; the time it waits behind the printer's earlier
    // deliveries does not count.
    std::chrono::milliseconds delivery{60000};
    std::chrono::milliseconds printerTest{5000};  // TestPrinter
    ForwardLimits forward;
    // Deliveries that may wait for one printer, in jobs and in bytes; past them the worker waits
    // while that printer takes its deliveries.
    size_t waitingDeliveries = 1024;
    size_t waitingBytes = size_t{128} << 20;
    SaverLimits save;
    // A quit processes, delivers and saves what the program has taken for at most this long.
    std::chrono::milliseconds quit{10000};
};

// IsSelf: the printer is this emulator's own print port (a raw printer on the print port at a
// loopback address, or at one of this machine's addresses while listening on all of them).
bool IsSelf(const Printer& printer, const Settings& settings);

// SaveTimeText: the local time of a Unix millisecond as 2024-03-05_14-07-09.123.
std::string SaveTimeText(int64_t unixMillis);

class EmulatorService : public shell::Service, public std::enable_shared_from_this<EmulatorService> {
public:
    using Clock = std::chrono::steady_clock;

    ~EmulatorService() override;

    // shell::Service
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<shell::Desktop> desktop) override;
    void OnStatus(std::function<void(const ServerStatus&)> fn) override;
    void ServiceStartup() override;
    // ServiceShutdown stops the print server, which hands over the jobs it had taken; then the
    // jobs taken are processed, delivered and saved for as long as the quit's limit allows. What
    // is left then is cancelled and named on standard error: the jobs not processed, each delivery
    // cancelled, the files not written. Starting the print server is refused from its start on.
    // Afterwards no task of the service runs and nothing touches the store any more.
    void ServiceShutdown() override;

    std::shared_ptr<ostrelle::History> History() const { return history_; }

    // Entry from the print port: waits while the queue is full; dropped once shut down.
    void HandleJob(std::string_view data, const std::string& source);
    // OfferJob queues the job only when there is room now and nobody waits for it: false
    // otherwise, and the job is not taken. Dropped (true) once shut down.
    bool OfferJob(std::string_view data, const std::string& source);
    std::optional<std::string> HostResponse(std::string_view command);
    // RefuseJob records a refused connection in its turn as a job with that error and no labels.
    void RefuseJob(std::string_view reason, size_t bytes, const std::string& source);
    // TakeOver queues, without waiting for room, what the print server had taken (its bytes were
    // within the server's bounds): a job; a refusal when `refused` is set without data; or, with
    // data, a job the server ended before its host did, which carries that reason as its error.
    void TakeOver(std::string data, const std::string& source, std::string_view refused, size_t bytes);
    // OfferCutJob is OfferJob for a job the server ended before its host did, for that reason.
    bool OfferCutJob(std::string_view data, const std::string& source, std::string_view reason);

    // The front-end methods.
    Settings GetSettings();
    // UpdateSettings refuses a changed save folder that is not a writable folder of this user's.
    Result<Settings> UpdateSettings(const Settings& s);
    Result<std::string> ChooseSaveDirectory();
    Status OpenSaveDirectory();
    bool AutoStartEnabled();
    Status SetAutoStart(bool on);
    ServerStatus GetStatus();
    Result<ServerStatus> Start();
    ServerStatus Stop();
    Stats GetStats();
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

    struct Reply {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Job> job;
        bool dropped = false;
    };
    struct Queued {
        std::shared_ptr<const std::string> data;
        std::string source;
        std::shared_ptr<Reply> reply;
        std::string refused;  // why nothing of it is processed; then `bytes` were sent
        int64_t bytes = 0;
        std::string cut;  // why the print server ended it before its host did: its error
    };
    // A job after the worker: its record as last recorded and announced, while its deliveries
    // and its save fill in. Guarded by its own lock, held while the record is kept and announced,
    // so the history and the events see its changes in order.
    struct JobRun {
        std::mutex mu;
        Job job;
        std::vector<Printer> targets;
        std::vector<std::optional<Delivery>> slots;  // one per target, in target order
        size_t left = 0;                             // deliveries not yet done
        bool failed = false;                         // counted among the failures
        bool closed = false;                         // the program quits: no more changes
        std::shared_ptr<Reply> reply;                // answered once left is 0
    };

    // updateSettings takes a changed save folder only when it is a writable folder of this user's,
    // unless the folder dialog chose it.
    Result<Settings> updateSettings(const Settings& s, bool dialogFolder);
    // enqueue waits for room unless `force`; false when the queue takes no more jobs.
    bool enqueue(Queued q, bool force = false);
    bool takeJob(std::string_view data, const std::string& source, bool wait, std::string_view cut = {});
    bool roomFor(size_t bytes) const;  // under queueMu_
    void worker(std::stop_token stop);
    // drain lets the jobs taken be processed, delivered and saved until the deadline.
    void drain(Clock::time_point deadline);
    // process is empty for a job dropped because the program is quitting; otherwise it answers
    // the reply, if any, once the job's deliveries are done.
    std::optional<Job> process(std::shared_ptr<const std::string> data, const std::string& source,
                               std::shared_ptr<Reply> reply, const std::string& cut, std::stop_token stop);
    Job recordRefused(const Queued& q);
    Result<std::vector<Printer>> targets(std::string_view mode, const Settings& s);
    std::vector<StoredLabel> publishLabels(const Job& job, const std::vector<RenderedLabel>& labels,
                                           const std::vector<std::string>& warnings, const Settings& s);
    std::vector<std::pair<int64_t, DeliveryQueues::Task>> deliver(
        const std::shared_ptr<JobRun>& run, std::shared_ptr<const std::string> data, const Status& renderErr,
        std::shared_ptr<const std::vector<RenderedLabel>> labels, const Settings& s);
    // delivered records one finished delivery of a job, under the job's lock.
    void delivered(const std::shared_ptr<JobRun>& run, size_t slot, Delivery d);
    // saveJob is the save of a shown job's files: its labels, and its ZPL when kept.
    SaveJob saveJob(const Job& job, const std::vector<StoredLabel>& stored, std::shared_ptr<const std::string> zpl,
                    const Settings& s, const std::shared_ptr<JobRun>& run);
    // notSaved adds a failed save to its job.
    void notSaved(const std::shared_ptr<JobRun>& run, const std::string& why);
    void recordStats(const Job& job);
    void countFailure(JobRun& run);  // under run.mu
    void answer(JobRun& run);        // under run.mu
    void publishStatus(const ServerStatus& st);
    void emit(std::string_view name, const nlohmann::json& payload);
    std::shared_ptr<shell::Desktop> desktop();
    Settings settingsCopy();

    const ServiceLimits limits_;
    std::shared_ptr<Store> store_;
    Renderer renderer_;
    std::shared_ptr<ostrelle::History> history_;

    // Guards settings_, server_, status_ and quitting_; never held while emitting or saving.
    std::mutex updateMu_;  // one settings update at a time, taken before mu_
    std::mutex serverMu_;  // one Start or Stop at a time, taken before mu_: a server stops whole
    std::mutex mu_;
    Settings settings_;
    std::unique_ptr<PrintServer> server_;
    ServerStatus status_;
    bool quitting_ = false;

    std::mutex hookMu_;
    std::shared_ptr<shell::Desktop> desktop_;
    std::function<void(const ServerStatus&)> onStatus_;

    std::atomic<int64_t> nextJob_{0};
    std::atomic<int64_t> nextLabel_{0};

    std::mutex statsMu_;
    Stats stats_;
    double renderTotal_ = 0;
    int64_t rendered_ = 0;

    // Producers and the worker wait on conditions of their own, and each side is woken only when
    // someone waits: a burst of connections must not wake every waiter at every hand-off.
    std::mutex queueMu_;
    std::condition_variable_any jobReady_;  // the worker waits for a job
    std::condition_variable roomFreed_;     // producers wait for room
    std::condition_variable drained_;       // the queue is empty and the worker idle
    std::deque<Queued> queue_;
    size_t queuedBytes_ = 0;
    size_t producersWaiting_ = 0;
    bool workerWaiting_ = false;
    bool workerBusy_ = false;
    bool accepting_ = true;  // new jobs are taken
    bool closed_ = false;    // the worker has stopped

    std::shared_ptr<DeliveryQueues> queues_;
    // The jobs whose deliveries are under way, so that quitting can answer their callers.
    std::mutex runsMu_;
    std::map<int64_t, std::weak_ptr<JobRun>> runs_;

    std::shared_ptr<Saver> saver_;

    std::mutex shutdownMu_;
    bool shutDown_ = false;
    std::stop_source quit_;  // cancels the renders and resends still running at the quit's end
    std::jthread worker_;
};

std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store, ServiceLimits limits = {});

}  // namespace ostrelle

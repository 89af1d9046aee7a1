// EmulatorService: the one application service. Print jobs from the print port and the editor go
// through one queue to one worker that numbers, renders, records, shows, saves, delivers and
// counts them; the front end drives the service through its methods and hears its events.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/history.h"
#include "app/models.h"
#include "app/render.h"
#include "app/server.h"
#include "app/shell/shell.h"
#include "app/store.h"

namespace ostrelle {

// Capacity of the job queue, in jobs and in bytes; a full queue makes its producers wait (a job
// larger than the byte capacity still enters an empty queue).
inline constexpr size_t JobQueueSize = 256;
inline constexpr size_t JobQueueBytes = size_t{128} << 20;

// IsSelf: the printer is this emulator's own print port (a raw printer on the print port at a
// loopback address, or at one of this machine's addresses while listening on all of them).
bool IsSelf(const Printer& printer, const Settings& settings);

// SaveTimeText: the local time of a Unix millisecond as 2024-03-05_14-07-09.123.
std::string SaveTimeText(int64_t unixMillis);

class EmulatorService : public shell::Service, public std::enable_shared_from_this<EmulatorService> {
public:
    ~EmulatorService() override;

    // shell::Service
    Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& args) override;
    void Bind(std::shared_ptr<shell::Desktop> desktop) override;
    void OnStatus(std::function<void(const ServerStatus&)> fn) override;
    void ServiceStartup() override;
    // ServiceShutdown stops the server, drops the waiting jobs and the job in progress (its render
    // and previews are cancelled; deliveries still running are left to end on their own deadline)
    // and lets the saver finish its files. Afterwards nothing touches the store any more.
    void ServiceShutdown() override;

    std::shared_ptr<ostrelle::History> History() const { return history_; }

    // Entry from the print port: waits while the queue is full; dropped once shut down.
    void HandleJob(std::string_view data, const std::string& source);
    std::optional<std::string> HostResponse(std::string_view command);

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
    Result<Job> PrintZPL(std::string_view text, bool preview);
    // The preview is returned also with an error (what was rendered before it).
    std::pair<EditorPreview, Status> PreviewZPL(std::string_view text);
    void ResetPrinterMemory();
    Result<int64_t> TestPrinter(const Printer& p);
    Status DeletePrinter(int64_t id);
    Status DeleteRelayGroup(int64_t id);
    Result<RelayGroup> SaveRelayGroup(const RelayGroup& g);

private:
    friend std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store);
    explicit EmulatorService(std::shared_ptr<Store> store);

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
    };
    struct SaveTask {
        int64_t received = 0;
        std::vector<StoredLabel> labels;
        int64_t jobID = 0;
        Settings settings;
    };

    // updateSettings takes a changed save folder only when it is a writable folder of this user's,
    // unless the folder dialog chose it.
    Result<Settings> updateSettings(const Settings& s, bool dialogFolder);
    bool enqueue(Queued q);
    bool roomFor(size_t bytes) const;  // under queueMu_
    void worker(std::stop_token stop);
    void saver(std::stop_token stop);
    // process is empty for a job dropped because the program is quitting.
    std::optional<Job> process(std::shared_ptr<const std::string> data, const std::string& source,
                               std::stop_token stop);
    Result<std::vector<Printer>> targets(std::string_view mode, const Settings& s);
    void publishLabels(const Job& job, const std::vector<RenderedLabel>& labels,
                       const std::vector<std::string>& warnings, const Settings& s);
    void saveToDisk(const SaveTask& t);
    void recordStats(const Job& job);
    void publishStatus(const ServerStatus& st);
    void emit(std::string_view name, const nlohmann::json& payload);
    std::shared_ptr<shell::Desktop> desktop();
    Settings settingsCopy();

    std::shared_ptr<Store> store_;
    Renderer renderer_;
    std::shared_ptr<ostrelle::History> history_;

    // Guards settings_, server_ and status_; never held while emitting or saving.
    std::mutex updateMu_;  // one settings update at a time, taken before mu_
    std::mutex mu_;
    Settings settings_;
    std::unique_ptr<PrintServer> server_;
    ServerStatus status_;

    std::mutex hookMu_;
    std::shared_ptr<shell::Desktop> desktop_;
    std::function<void(const ServerStatus&)> onStatus_;

    std::atomic<int64_t> nextJob_{0};
    std::atomic<int64_t> nextLabel_{0};

    std::mutex statsMu_;
    Stats stats_;
    double renderTotal_ = 0;
    int64_t rendered_ = 0;

    std::mutex queueMu_;
    std::condition_variable_any queueCv_;
    std::deque<Queued> queue_;
    size_t queuedBytes_ = 0;
    bool closed_ = false;

    std::mutex saveMu_;
    std::condition_variable_any saveCv_;
    std::deque<SaveTask> saves_;

    std::mutex shutdownMu_;
    bool shutDown_ = false;
    std::stop_source quit_;  // cancels the renders still running at shutdown
    std::jthread saver_;
    std::jthread worker_;
};

std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store);

}  // namespace ostrelle

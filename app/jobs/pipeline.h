// The pipeline: one worker takes the jobs from the intake in the order they came and carries each
// on its way, in this order: render, the job's error, the deliveries that send nothing, one write
// to the history, the labels, the announcement, then the deliveries (one ordered queue per
// printer) and the save of its files, which end on tasks of their own and report to the ledger.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/history.h"
#include "app/jobs/deliveries.h"
#include "app/jobs/intake.h"
#include "app/jobs/leftovers.h"
#include "app/jobs/ledger.h"
#include "app/jobs/saver.h"
#include "app/jobs/targets.h"
#include "app/render.h"
#include "app/store.h"

namespace ostrelle::jobs {

// The sources of the editor's jobs: printed, or shown only.
inline constexpr std::string_view EditorSource = "ZPL editor";
inline constexpr std::string_view EditorPreviewSource = "ZPL editor (preview)";

struct PipelineLimits {
    DeliveryLimits delivery;
    // Deliveries that may wait for one printer, in jobs and in bytes; past them the worker waits
    // while that printer takes its deliveries.
    size_t waitingDeliveries = 1024;
    size_t waitingBytes = size_t{128} << 20;
    SaverLimits save;
};

struct PipelineParts {
    std::shared_ptr<Intake> intake;
    std::shared_ptr<Store> store;
    std::shared_ptr<Renderer> renderer;  // shared with the resends, so both see one printer memory
    std::shared_ptr<History> history;
    std::function<Settings()> settings;  // the settings in force; each job works with its own copy
    Emit emit;
};

class Pipeline {
public:
    static std::shared_ptr<Pipeline> Start(PipelineParts parts, PipelineLimits limits = {});
    ~Pipeline();  // cancels and closes
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Each waits until the deadline: WaitProcessed until the intake is empty and the worker idle,
    // WaitDelivered until no delivery waits or runs, WaitSaved until every save is written; true
    // when so.
    bool WaitProcessed(Clock::time_point deadline);
    bool WaitDelivered(Clock::time_point deadline);
    bool WaitSaved(Clock::time_point deadline);

    // Cancel stops the worker. The job it was rendering is dropped and returned with its number;
    // one it had taken but not begun, without. Its caller hears that it is dropped.
    std::optional<Unprocessed> Cancel();
    // Close cancels the deliveries (each named on standard error) and ends the jobs' records;
    // the saves end by the deadline, naming what they did not write.
    void Close(Clock::time_point deadline);

    Stats GetStats() const { return ledger_->GetStats(); }

private:
    Pipeline(PipelineParts parts, PipelineLimits limits);
    void run(std::stop_token stop);
    // process carries one job its way; false when the stop came during its rendering.
    bool process(Arrival& a, std::stop_token stop);
    void record(const Arrival& refused);
    std::vector<StoredLabel> publish(const Job& job, const std::vector<RenderedLabel>& labels,
                                     const std::vector<std::string>& warnings, const Settings& s);
    DeliveryQueues::Task deliveryTask(const Ledger::Handle& job, size_t slot, const Printer& target,
                                      std::shared_ptr<const std::string> data, const Status& renderErr,
                                      std::shared_ptr<const std::vector<RenderedLabel>> labels, const Settings& s);
    SaveJob saveJob(const Ledger::Handle& h, const Job& job, const std::vector<StoredLabel>& stored,
                    std::shared_ptr<const std::string> zpl, const Settings& s);

    const PipelineParts parts_;
    const PipelineLimits limits_;
    const std::shared_ptr<Ledger> ledger_;
    const std::shared_ptr<DeliveryQueues> queues_;
    const std::shared_ptr<Saver> saver_;
    std::atomic<int64_t> nextJob_{0};
    std::atomic<int64_t> nextLabel_{0};
    std::mutex mu_;
    std::optional<Unprocessed> cancelled_;  // written by the worker as it ends
    std::jthread worker_;
};

}  // namespace ostrelle::jobs

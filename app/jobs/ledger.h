// The ledger owns the records of the jobs the pipeline has taken up. It alone writes a job to the
// history, counts the statistics (a job fails once, by one rule: it has an error or a delivery
// that is not ok), and announces the job ("job:done") and each later change ("job:updated"), in
// that order. Deliveries and saves report to it as they end.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/history.h"
#include "app/jobs/reply.h"
#include "app/models.h"

namespace ostrelle::jobs {

// Emit sends a named event to the front end.
using Emit = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// Failed: the rule by which a job counts among the failures.
bool Failed(const Job& job);

class Ledger {
public:
    struct Entry;
    using Handle = std::shared_ptr<Entry>;

    Ledger(std::shared_ptr<History> history, Emit emit);
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Open writes the job to the history, once, with its ZPL: its error and the deliveries
    // settled without sending are already in it, and the targets still to be sent to are named
    // in its `sending`. `settled` has one place per target, empty for those to be sent to. The
    // reply, if any, is answered once no delivery is under way.
    Handle Open(Job job, std::shared_ptr<const std::string> zpl, std::vector<Printer> targets,
                std::vector<std::optional<Delivery>> settled, std::shared_ptr<JobReply> reply = nullptr);
    // Announce counts the job and emits "job:done" with its record (after its labels were added).
    void Announce(const Handle& job);
    // Delivered records the end of the delivery to the target at that place.
    void Delivered(const Handle& job, size_t target, Delivery d);
    // NotSaved adds why the job's files were not saved to its error.
    void NotSaved(const Handle& job, const std::string& why);
    // Close ends the jobs whose deliveries are under way: each delivery not ended gets `why`, and
    // their callers get their jobs. Later reports change nothing.
    void Close(const std::string& why);

    Stats GetStats() const;

private:
    void change(Entry& e);  // under e's lock: writes and announces the record, counts a failure
    void answer(Entry& e);  // under e's lock

    const std::shared_ptr<History> history_;
    const Emit emit_;
    std::atomic<bool> closed_{false};

    mutable std::mutex mu_;  // the statistics and the jobs under way
    Stats stats_;
    double renderTotal_ = 0;
    int64_t rendered_ = 0;
    std::map<int64_t, Handle> open_;
};

}  // namespace ostrelle::jobs

// The in-memory history of what arrived since the program started: recent jobs, recent labels with
// their PNG files, the ZPL of recent jobs, and the route that serves the label images.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/http.h"
#include "app/models.h"

namespace ostrelle {

// The history's room for jobs: the jobs taken and the connections the print port refused each keep
// their newest within a share of their own, so that a burst of refusals (a web page's requests to
// the port) pushes no job out, and a run of jobs no refusal that tells of such a page.
struct JobShares {
    size_t jobs = 200;
    size_t refused = 20;
};

// JobsLeaving: the places in `jobs` (oldest first) of those beyond their kind's share, in order.
std::vector<size_t> JobsLeaving(const std::vector<Job>& jobs, JobShares shares);

// Made by NewHistory: the route's handler shares ownership of it.
class History : public std::enable_shared_from_this<History> {
public:
    static constexpr JobShares kJobShares{};
    static constexpr size_t kMaxZPLBytes = 4 * 1024 * 1024;

    explicit History(int64_t limit) : limit_(limit < 0 ? 0 : limit) {}

    // SetLimit changes how many labels are kept; lowering it drops the oldest at once.
    void SetLimit(int64_t n);
    // AddJob keeps a copy of the job and, when it is at most 4 MiB, its ZPL buffer (not copied);
    // the oldest of its kind (kJobShares) leaves with its ZPL.
    void AddJob(const Job& job, std::shared_ptr<const std::string> zpl);
    // UpdateJob replaces the kept job with the same id; nothing happens when it has left.
    void UpdateJob(const Job& job);
    void AddLabels(std::vector<StoredLabel> labels);

    // Labels and Jobs are fresh lists, newest first.
    std::vector<Label> Labels() const;
    std::vector<Job> Jobs() const;
    // PNG and ZPL hand out the kept buffer itself, or null when it is not there.
    std::shared_ptr<const std::string> PNG(int64_t labelID) const;
    std::shared_ptr<const std::string> ZPL(int64_t jobID) const;
    std::optional<Label> GetLabel(int64_t labelID) const;

    // Remove drops one label; its job and the job's ZPL stay.
    void Remove(int64_t labelID);
    // Clear drops labels, jobs and ZPL; the limit stays.
    void Clear();

    // Middleware serves "/labels/<id>.png" (and "/labels/<id>") from the history and passes every
    // other path on to `next`. The handler keeps the history alive.
    http::Handler Middleware(http::Handler next);

private:
    void trimLocked();
    void reindexLocked();
    // slotLocked is the label's place in labels_, or none.
    std::optional<size_t> slotLocked(int64_t labelID) const;

    mutable std::shared_mutex mu_;
    int64_t limit_;
    // Oldest first. byID_ holds each label's sequence number (first_ for the oldest), so dropping
    // the oldest touches only its own entry, whatever the limit.
    std::deque<StoredLabel> labels_;
    uint64_t first_ = 0;
    std::unordered_map<int64_t, uint64_t> byID_;
    std::vector<Job> jobs_;  // oldest first
    std::unordered_map<int64_t, std::shared_ptr<const std::string>> zpl_;
};

// NewHistory is an empty history that keeps at most `limit` labels.
std::shared_ptr<History> NewHistory(int64_t limit);

}  // namespace ostrelle

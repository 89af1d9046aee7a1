/*
 * Holds recent jobs and labels in memory within limits and answers requests for label images. One
 * shared mutex guards the state: writers hold it alone, readers share it, and the methods ending
 * in Locked expect the caller to hold it. A label is found through byID_, whose sequence number
 * minus first_ gives its place in labels_, so these three must change together. Buffers are handed
 * out as shared pointers and outlive the entries they came from.
 */
#include "app/history.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace ostrelle {

namespace {

constexpr std::string_view kPrefix = "/labels/";

// A signed decimal: an optional sign, then digits and nothing else; overflow does not read.
std::optional<int64_t> parseInt(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value reads too.
    int64_t v = 0;
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // The division rounds toward zero, so this refuses just the digits that would take v below
        // min. With v at -922337203685477580, an 8 passes and gives min itself, while a 9 is
        // refused.
        if (v < (min + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == min) return std::nullopt;
        v = -v;
    }
    return v;
}

std::optional<int64_t> labelIDFromPath(std::string_view path) {
    if (!path.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = path.substr(kPrefix.size());
    // One suffix goes, in lower case only: "17.png.png" leaves "17.png", which parseInt refuses.
    if (rest.ends_with(".png")) rest.remove_suffix(4);
    return parseInt(rest);
}

}  // namespace

// Counts each kind from the newest end and takes the places past its share. For job, refusal, job,
// refusal with shares 2 and 1, the refusal at 3 fills its share and the one at 1 leaves.
std::vector<size_t> JobsLeaving(const std::vector<Job>& jobs, JobShares shares) {
    std::vector<size_t> out;
    size_t taken = 0, refused = 0;
    for (size_t i = jobs.size(); i-- > 0;) {
        size_t& kept = jobs[i].refused ? refused : taken;
        if (++kept > (jobs[i].refused ? shares.refused : shares.jobs)) out.push_back(i);
    }
    // AddJob walks these places in step with its jobs and relies on ascending order.
    std::reverse(out.begin(), out.end());
    return out;
}

std::shared_ptr<History> NewHistory(int64_t limit) { return std::make_shared<History>(limit); }

void History::SetLimit(int64_t n) {
    std::unique_lock lock(mu_);
    // A negative limit would turn into a huge size_t in trimLocked and stop the trimming.
    limit_ = n < 0 ? 0 : n;
    trimLocked();
}

void History::AddJob(const Job& job, std::shared_ptr<const std::string> zpl) {
    std::unique_lock lock(mu_);
    jobs_.push_back(job);
    if (zpl && zpl->size() <= kMaxZPLBytes) zpl_[job.id] = std::move(zpl);
    const auto leaving = JobsLeaving(jobs_, kJobShares);
    if (leaving.empty()) return;
    // Closes the gaps in one pass: with place 1 of 4 leaving, 2 moves to 1 and 3 to 2, and the
    // size becomes 3.
    size_t kept = 0;
    for (size_t i = 0, next = 0; i < jobs_.size(); ++i) {
        if (next < leaving.size() && leaving[next] == i) {
            zpl_.erase(jobs_[i].id);
            ++next;
            continue;
        }
        if (kept != i) jobs_[kept] = std::move(jobs_[i]);
        ++kept;
    }
    jobs_.resize(kept);
}

void History::UpdateJob(const Job& job) {
    std::unique_lock lock(mu_);
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        if (it->id == job.id) {
            *it = job;
            return;
        }
    }
}

void History::AddLabels(std::vector<StoredLabel> labels) {
    static const auto empty = std::make_shared<const std::string>();
    std::unique_lock lock(mu_);
    for (auto& l : labels) {
        // Null from PNG means no such label, so a label without an image gets an empty buffer.
        if (!l.png) l.png = empty;
        // The number is the place the label is about to take, so it is set before the push, and
        // the id is read before the move.
        byID_[l.meta.id] = first_ + labels_.size();
        labels_.push_back(std::move(l));
    }
    trimLocked();
}

std::vector<Label> History::Labels() const {
    std::shared_lock lock(mu_);
    std::vector<Label> out;
    out.reserve(labels_.size());
    for (auto it = labels_.rbegin(); it != labels_.rend(); ++it) out.push_back(it->meta);
    return out;
}

std::vector<Job> History::Jobs() const {
    std::shared_lock lock(mu_);
    return std::vector<Job>(jobs_.rbegin(), jobs_.rend());
}

std::optional<size_t> History::slotLocked(int64_t labelID) const {
    auto it = byID_.find(labelID);
    if (it == byID_.end()) return std::nullopt;
    return static_cast<size_t>(it->second - first_);
}

std::shared_ptr<const std::string> History::PNG(int64_t labelID) const {
    std::shared_lock lock(mu_);
    auto slot = slotLocked(labelID);
    return slot ? labels_[*slot].png : nullptr;
}

std::optional<Label> History::GetLabel(int64_t labelID) const {
    std::shared_lock lock(mu_);
    auto slot = slotLocked(labelID);
    if (!slot) return std::nullopt;
    return labels_[*slot].meta;
}

std::shared_ptr<const std::string> History::ZPL(int64_t jobID) const {
    std::shared_lock lock(mu_);
    auto it = zpl_.find(jobID);
    return it == zpl_.end() ? nullptr : it->second;
}

void History::Remove(int64_t labelID) {
    std::unique_lock lock(mu_);
    auto slot = slotLocked(labelID);
    if (!slot) return;
    // Later labels move down one place, so their numbers are wrong until reindexLocked has run.
    labels_.erase(labels_.begin() + static_cast<ptrdiff_t>(*slot));
    reindexLocked();
}

void History::Clear() {
    std::unique_lock lock(mu_);
    labels_.clear();
    byID_.clear();
    first_ = 0;
    jobs_.clear();
    zpl_.clear();
}

void History::trimLocked() {
    while (labels_.size() > static_cast<size_t>(limit_)) {
        // An id added twice maps to its newer place, which stays.
        if (auto it = byID_.find(labels_.front().meta.id); it != byID_.end() && it->second == first_)
            byID_.erase(it);
        labels_.pop_front();
        ++first_;
    }
}

void History::reindexLocked() {
    byID_.clear();
    for (size_t i = 0; i < labels_.size(); ++i) byID_[labels_[i].meta.id] = first_ + i;
}

http::Handler History::Middleware(http::Handler next) {
    return [self = shared_from_this(), next = std::move(next)](const http::Request& req) -> http::Response {
        if (!req.path.starts_with(kPrefix)) return next(req);
        auto id = labelIDFromPath(req.path);
        // The lookup releases the lock before the answer is built and written.
        auto png = id ? self->PNG(*id) : nullptr;
        // A path under the prefix with no readable id ends here too and does not reach next.
        if (!png) return http::NotFound();
        // Braced values are evaluated in order, so the size is read before png is moved away.
        return http::Response{200,
                              {{"Content-Type", "image/png"},
                               {"Content-Length", std::to_string(png->size())},
                               {"Cache-Control", "private, max-age=31536000, immutable"}},
                              std::move(png)};
    };
}

}  // namespace ostrelle

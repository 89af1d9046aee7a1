/*
 * Keeps one entry per job, with a slot for each target that stays empty until that delivery ends,
 * and builds every record shown from those slots. Open stores the first record, Announce publishes
 * and counts it, and Delivered and NotSaved amend it through a shared step. An entry's lock is
 * held while its record is written and emitted, so its events keep their order. The ledger's lock
 * may be taken under an entry's lock, never the other way round.
 */
#include "app/jobs/ledger.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/jobs/targets.h"
#include "app/notice.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::jobs {

using zpl::base::format;

// A job's record as the ledger keeps it; what is still being sent is derived from the places of
// its targets when the record is shown.
struct Ledger::Entry {
    std::mutex mu;
    Job job;  // without deliveries and sending
    std::vector<Printer> targets;
    std::vector<std::optional<Delivery>> slots;
    std::shared_ptr<JobReply> reply;
    bool announced = false;
    bool counted = false;  // among the failures

    size_t left() const { return static_cast<size_t>(std::count(slots.begin(), slots.end(), std::nullopt)); }
    // With slots ok, empty, failed, the record has two deliveries and one name in `sending`.
    Job record() const {
        Job j = job;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i]) j.deliveries.push_back(*slots[i]);
            else j.sending.push_back(targets[i].printerName);
        }
        return j;
    }
};

bool Failed(const Job& job) {
    // A delivery still under way is no failure, nor is a job without targets.
    return !job.error.empty() ||
           std::any_of(job.deliveries.begin(), job.deliveries.end(), [](const Delivery& d) { return !d.ok; });
}

Ledger::Ledger(std::shared_ptr<History> history, Emit emit) : history_(std::move(history)), emit_(std::move(emit)) {}

Ledger::Handle Ledger::Open(Job job, std::shared_ptr<const std::string> zpl, std::vector<Printer> targets,
                            std::vector<std::optional<Delivery>> settled, std::shared_ptr<JobReply> reply) {
    auto e = std::make_shared<Entry>();
    job.deliveries.clear();
    job.sending.clear();
    e->job = std::move(job);
    e->targets = std::move(targets);
    e->slots = std::move(settled);
    // A shorter `settled` is padded with empty places, since slots and targets are read by the
    // same index.
    e->slots.resize(e->targets.size());
    e->reply = std::move(reply);
    history_->AddJob(e->record(), std::move(zpl));
    if (e->left() > 0) {
        std::lock_guard lock(mu_);
        open_[e->job.id] = e;
    }
    return e;
}

void Ledger::Announce(const Handle& h) {
    std::lock_guard lock(h->mu);
    const Job j = h->record();
    h->announced = true;
    h->counted = Failed(j);
    {
        std::lock_guard stats(mu_);
        stats_.jobs++;
        stats_.labels += j.labels;
        if (h->counted) stats_.failures++;
        // Jobs without a render time stay out of the average: 10, 0 and 20 ms give 15, not 10.
        if (j.renderMs > 0) {
            renderTotal_ += j.renderMs;
            rendered_++;
            stats_.avgRenderMs = renderTotal_ / static_cast<double>(rendered_);
        }
    }
    emit_("job:done", j);
    // When every target was settled at Open, no delivery report will come to answer the caller.
    if (h->left() == 0) answer(*h);
}

void Ledger::Delivered(const Handle& h, size_t target, Delivery d) {
    std::unique_lock lock(h->mu);
    // The first result for a place stands; a repeat, an unknown place or a report after closing is
    // ignored.
    if (closed_ || target >= h->slots.size() || h->slots[target]) return;
    if (d.error.starts_with(Quitting))
        Notice(format("delivery of job %d to %s cancelled: the program is quitting", h->job.id, d.printerName));
    h->slots[target] = std::move(d);
    change(*h);
    if (h->left() > 0) return;
    answer(*h);
    const int64_t id = h->job.id;
    lock.unlock();
    std::lock_guard open(mu_);
    open_.erase(id);
}

void Ledger::NotSaved(const Handle& h, const std::string& why) {
    std::lock_guard lock(h->mu);
    if (closed_) return;
    h->job.error = h->job.error.empty() ? why : h->job.error + "; " + why;
    change(*h);
}

void Ledger::change(Entry& e) {
    const Job j = e.record();
    // Two failed deliveries count once; a failure before the announcement is left for Announce to
    // count.
    if (e.announced && !e.counted && Failed(j)) {
        e.counted = true;
        std::lock_guard stats(mu_);
        stats_.failures++;
    }
    history_->UpdateJob(j);
    // Announced with its first record: the changes before it are in that one.
    if (e.announced) emit_("job:updated", j);
}

void Ledger::answer(Entry& e) {
    if (e.reply) e.reply->Answer(e.record());
}

void Ledger::Close(const std::string& why) {
    std::map<int64_t, Handle> open;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // Taken out so that entries are locked without mu_ held; holding both here could deadlock
        // with Announce.
        open.swap(open_);
    }
    for (auto& [_, h] : open) {
        std::lock_guard lock(h->mu);
        for (size_t i = 0; i < h->slots.size(); ++i) {
            // A delivery that ended before closing keeps its own result.
            if (h->slots[i]) continue;
            Delivery d;
            d.printerID = h->targets[i].printerID;
            d.printerName = h->targets[i].printerName;
            d.error = why;
            h->slots[i] = std::move(d);
        }
        answer(*h);
    }
}

Stats Ledger::GetStats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

}  // namespace ostrelle::jobs

#include "app/jobs/pipeline.h"

#include <nlohmann/json.hpp>

#include "app/jobs/reply.h"
#include "app/printport/framing.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::jobs {

using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;

// A job of whole formats from the print port stays within the label cap unless its formats
// multiply (copies, recalls).
static_assert(printport::MaxJobFormats <= static_cast<size_t>(MaxJobLabels));

namespace {

int64_t unixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double millisSince(Clock::time_point start) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return static_cast<double>(us) / 1000.0;
}

}  // namespace

std::shared_ptr<Pipeline> Pipeline::Start(PipelineParts parts, PipelineLimits limits) {
    std::shared_ptr<Pipeline> p(new Pipeline(std::move(parts), limits));
    p->worker_ = std::jthread([raw = p.get()](std::stop_token st) { raw->run(st); });
    return p;
}

Pipeline::Pipeline(PipelineParts parts, PipelineLimits limits)
    : parts_(std::move(parts)), limits_(limits), ledger_(std::make_shared<Ledger>(parts_.history, parts_.emit)),
      queues_(DeliveryQueues::New(limits.waitingDeliveries, limits.waitingBytes)), saver_(Saver::Start(limits.save)) {}

Pipeline::~Pipeline() {
    (void)Cancel();
    Close(Clock::now());
}

bool Pipeline::WaitProcessed(Clock::time_point deadline) { return parts_.intake->WaitDrained(1, deadline); }
bool Pipeline::WaitDelivered(Clock::time_point deadline) { return queues_->WaitIdle(deadline); }
bool Pipeline::WaitSaved(Clock::time_point deadline) { return saver_->WaitIdle(deadline); }

std::optional<Unprocessed> Pipeline::Cancel() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mu_);
    return std::exchange(cancelled_, std::nullopt);
}

void Pipeline::Close(Clock::time_point deadline) {
    // Deliveries not started are dropped and those under way cancelled; each reports itself, and
    // the ledger then ends what is left.
    queues_->Close(std::string(Quitting));
    ledger_->Close(std::string(Quitting));
    saver_->Close(deadline);
}

void Pipeline::run(std::stop_token stop) {
    while (auto a = parts_.intake->Pop(stop)) {
        int64_t id = 0;  // the number of a job cancelled mid-way; none for one not begun
        if (!stop.stop_requested()) {
            if (a->refused()) {
                record(*a);
                continue;
            }
            if (process(*a, stop)) continue;
            id = nextJob_.load();  // only this task numbers jobs
        }
        if (a->reply) a->reply->Drop();
        std::lock_guard lock(mu_);
        cancelled_ = Unprocessed{a->source, id, 1};
        return;
    }
}

// record keeps a refused connection in the history and the statistics as a failed job without
// labels or ZPL, so the user sees it and why; the history keeps it in the refusals' own share.
void Pipeline::record(const Arrival& a) {
    Job job;
    job.mode = parts_.settings().mode;
    job.id = ++nextJob_;
    job.received = unixMillis();
    job.source = a.source;
    job.bytes = a.sent;
    job.error = a.error;
    job.refused = true;
    ledger_->Announce(ledger_->Open(std::move(job), nullptr, {}, {}));
}

bool Pipeline::process(Arrival& a, std::stop_token stop) {
    const Settings s = parts_.settings();
    std::shared_ptr<const std::string> data = a.data ? a.data : std::make_shared<const std::string>();
    Job job;
    job.mode = a.source == EditorPreviewSource ? std::string(ModePreview) : s.mode;
    job.id = ++nextJob_;
    job.received = unixMillis();
    job.source = a.source;
    job.bytes = static_cast<int64_t>(data->size());

    auto tg = Targets(job.mode, s, *parts_.store);
    std::vector<Printer> targets = tg ? std::move(*tg) : std::vector<Printer>{};
    const bool show = job.mode == ModePreview || s.previewWhileForwarding;
    const bool ipp = NeedsLabels(targets);

    RenderOutput r;
    if (show || ipp) {
        auto start = Clock::now();
        r = parts_.renderer->Render(*data, s, stop);
        job.renderMs = millisSince(start);
        job.labels = static_cast<int64_t>(r.labels.size());
    }
    // Dropped like the jobs still waiting: nothing of it is shown, kept or sent. Before the
    // warnings, whose scan of a large job would outlast the quit's limit.
    if (stop.stop_requested()) return false;
    // Kept on the record too: a job whose every label was blank or failed says why.
    if (show || ipp) job.warnings = JobWarnings(r);
    const bool saving = show && s.saveLabels && !s.saveDir.empty() && !r.labels.empty();
    const bool zplKept = data->size() <= History::kMaxZPLBytes;
    if (saving && s.saveZPL && !zplKept) job.warnings.push_back("The ZPL file was not saved: jobs over 4 MiB keep no ZPL.");

    if (!tg) job.error = tg.error().message();
    else if (!r.err) job.error = "Render failed: " + r.err.error().message();
    else if (!r.cut.empty()) job.error = r.cut;
    if (!a.error.empty()) job.error = job.error.empty() ? a.error : job.error + "; " + a.error;

    const auto settledAt = Clock::now();
    std::vector<std::optional<Delivery>> settled(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        if (auto now = Settled(targets[i], r.err, r.labels.size(), s, Lookup::Numbers)) settled[i] = DeliveryOf(targets[i], *now, settledAt);
    }

    auto h = ledger_->Open(job, data, targets, settled, a.reply);
    std::vector<StoredLabel> stored;
    if (show && !r.labels.empty()) stored = publish(job, r.labels, r.warnings, s);
    ledger_->Announce(h);

    // The images are only needed by IPP targets; the PNG bytes live on in the history.
    if (!ipp) r.labels.clear();
    auto labels = std::make_shared<const std::vector<RenderedLabel>>(std::move(r.labels));
    // A printer's full queue is waited for, and so the hosts are slowed to the pace of the
    // printers they print to.
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!settled[i]) queues_->Add(targets[i].printerID, deliveryTask(h, i, targets[i], data, r.err, labels, s), stop);
    }
    if (saving && !stored.empty()) saver_->Add(saveJob(h, job, stored, s.saveZPL && zplKept ? data : nullptr, s), stop);
    return true;
}

std::vector<StoredLabel> Pipeline::publish(const Job& job, const std::vector<RenderedLabel>& labels,
                                           const std::vector<std::string>& warnings, const Settings& s) {
    std::vector<StoredLabel> stored;
    std::vector<Label> metas;
    stored.reserve(labels.size());
    metas.reserve(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        Label l;
        l.id = ++nextLabel_;
        l.jobID = job.id;
        l.index = static_cast<int64_t>(i);
        l.received = job.received;
        l.source = job.source;
        auto b = labels[i].Image.Bounds();
        l.width = b.Dx();
        l.height = b.Dy();
        l.dpmm = s.dpmm;
        l.bytes = labels[i].PNG ? static_cast<int64_t>(labels[i].PNG->size()) : 0;
        l.url = format("/labels/%d.png", l.id);
        l.warnings = warnings;
        metas.push_back(l);
        stored.push_back(StoredLabel{std::move(l), labels[i].PNG});
    }
    parts_.history->AddLabels(stored);
    parts_.emit("labels:added", metas);
    return stored;
}

DeliveryQueues::Task Pipeline::deliveryTask(const Ledger::Handle& h, size_t slot, const Printer& target,
                                            std::shared_ptr<const std::string> data, const Status& renderErr,
                                            std::shared_ptr<const std::vector<RenderedLabel>> labels,
                                            const Settings& s) {
    DeliveryQueues::Task t;
    t.bytes = data->size();
    if (TypeOf(target) != PrinterType::ZPL) {
        for (const auto& l : *labels) {
            auto b = l.Image.Bounds();
            t.bytes += (l.PNG ? l.PNG->size() : 0) + static_cast<size_t>(b.Dx() * b.Dy() / 8);
        }
    }
    // Each task owns what it uses, so that it may outlive the pipeline at the quit.
    t.run = [ledger = ledger_, store = parts_.store, h, slot, target, data, labels, renderErr, s,
             limits = limits_.delivery](std::stop_token stop, bool tookLast) -> DeliveryQueues::Outcome {
        const auto began = Clock::now();
        // The printer as it stands now: edited since, it gets the job at its new address.
        Printer p = target;
        Status err;
        if (auto now = store->GetPrinter(target.printerID)) {
            p = std::move(*now);
            if (auto done = Settled(p, renderErr, labels->size(), s)) err = *done;
            else err = Send(p, *data, *labels, s, limits.delivery, limits.forward, stop, tookLast);
        } else if (now.error().is(ErrKind::NotFound)) {
            err = fail("cancelled: the printer was deleted");
        } else {
            err = fail(now.error());
        }
        ledger->Delivered(h, slot, DeliveryOf(p, err, began));
        DeliveryQueues::Outcome o;
        if (!err && err.error().is(ErrKind::Unreachable)) {
            o.taken = false;
            o.reason = format("%s did not take an earlier job: %s", p.printerName, err.error().message());
        }
        return o;
    };
    t.drop = [ledger = ledger_, h, slot, target](const std::string& why) {
        ledger->Delivered(h, slot, DeliveryOf(target, fail(why), Clock::now()));
    };
    return t;
}

SaveJob Pipeline::saveJob(const Ledger::Handle& h, const Job& job, const std::vector<StoredLabel>& stored,
                          std::shared_ptr<const std::string> zpl, const Settings& s) {
    SaveJob out;
    out.jobID = job.id;
    out.dir = s.saveDir;
    const std::string when = SaveTimeText(job.received);
    for (const auto& l : stored) {
        if (l.png) out.files.push_back({format("label_%s_%d-%d.png", when, job.id, l.meta.index + 1), l.png});
    }
    // The job's own bytes: the history may have dropped them by the time the file is written.
    if (zpl) out.files.push_back({format("label_%s_%d.zpl", when, job.id), std::move(zpl)});
    out.failed = [ledger = ledger_, h](const std::string& why) { ledger->NotSaved(h, why); };
    return out;
}

}  // namespace ostrelle::jobs

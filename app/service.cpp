#include "app/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>

#include "app/forward.h"
#include "app/framing.h"
#include "app/memory.h"
#include "app/notice.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/base/utf8.h"

namespace ostrelle {

using zpl::base::ErrKind;
using zpl::base::errorf;
using zpl::base::format;
using zpl::base::quote;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A job of whole formats from the print port stays within the label cap unless its formats
// multiply (copies, recalls).
static_assert(MaxJobFormats <= static_cast<size_t>(MaxJobLabels));

namespace {

constexpr std::string_view EditorSource = "ZPL editor";
constexpr std::string_view EditorPreviewSource = "ZPL editor (preview)";
constexpr int64_t PreviewImages = 20;
constexpr std::string_view Quitting = "cancelled: the program is quitting";

int64_t unixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double millisSince(Clock::time_point start) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return static_cast<double>(us) / 1000.0;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isLoopbackIP(std::string_view host) {
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
        // ::ffff:127.x.x.x reaches the IPv4 loopback.
        return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
    }
    return false;
}

bool isOwnAddress(std::string_view host) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf, sizeof buf);
        } else {
            continue;
        }
        found = host == buf;
    }
    freeifaddrs(list);
    return found;
}

Delivery deliveryOf(const Printer& target, const Status& err, Clock::time_point start) {
    Delivery d;
    d.printerID = target.printerID;
    d.printerName = target.printerName;
    d.ok = bool(err);
    if (!err) d.error = err.error().message();
    d.millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return d;
}

// settled is the result of a delivery that sends nothing, or none when the target is to be sent to.
std::optional<Status> settled(const Printer& target, const Status& renderErr, size_t labels, const Settings& s) {
    if (IsSelf(target, s)) return zpl::base::fail("this is the emulator's own port; skipped so the job does not loop");
    if (target.printerType == "ZPL") return std::nullopt;
    if (!renderErr) return zpl::base::fail(errorf("could not render the label: %w", renderErr.error()));
    if (labels == 0) return zpl::base::fail("nothing to print");
    return std::nullopt;
}

// send sends a job to one target by its deadline; it touches nothing of the service. A stop
// request cancels it with the quitting text.
Status send(const Printer& target, std::string_view data, const std::vector<RenderedLabel>& labels,
            const Settings& s, Deadline deadline, const ForwardLimits& limits, std::stop_token stop) {
    Status sent = target.printerType == "ZPL" ? SendRaw(deadline, data, target, limits, stop)
                                              : SendIPP(deadline, labels, s.dpmm, target, stop);
    if (!sent && sent.error().is(ErrKind::Canceled)) return zpl::base::fail(Error(std::string(Quitting), ErrKind::Canceled));
    return sent;
}

// typedFolder checks a save folder that did not come from the folder dialog (the browser has
// none, so it is typed): an absolute path of an existing folder of this user's, writable.
Status typedFolder(const std::string& dir) {
    auto refuse = [&](const char* why) {
        return zpl::base::fail(format("The settings were not saved: the save folder %q %s.", dir, std::string(why)));
    };
    if (dir.front() != '/') return refuse("is not a full path (it must start with \"/\")");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return refuse("does not exist");
    if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
    if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return refuse("cannot be written");
    return {};
}

std::string base64(std::string_view in) {
    static constexpr char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += T[v >> 18];
        out += T[(v >> 12) & 63];
        out += T[(v >> 6) & 63];
        out += T[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out += T[v >> 18];
        out += T[(v >> 12) & 63];
        out += i + 1 < in.size() ? T[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// validUTF8 replaces every byte that starts no valid sequence with U+FFFD, so the text can go out
// as JSON.
std::string validUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        auto [r, n] = zpl::base::decodeUTF8(s);
        if (n == 0) {
            zpl::base::appendUTF8(out, U'\uFFFD');
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    return out;
}

std::string friendlyListenError(const Error& e, int64_t port) {
    const std::string& m = e.message();
    if (e.is(ErrKind::AddressInUse) || m.find("address already in use") != std::string::npos ||
        m.find("Only one usage of each socket address") != std::string::npos)
        return format("Port %d is already in use. Close the other program using it or choose another port.", port);
    return m;
}

// The print server reaches the service through this, so a running server never keeps the
// service alive.
class Handler : public JobHandler {
public:
    explicit Handler(std::weak_ptr<EmulatorService> s) : s_(std::move(s)) {}
    void HandleJob(std::string_view data, const std::string& source) override {
        if (auto s = s_.lock()) s->HandleJob(data, source);
    }
    bool OfferJob(std::string_view data, const std::string& source) override {
        if (auto s = s_.lock()) return s->OfferJob(data, source);
        return true;
    }
    std::optional<std::string> HostResponse(std::string_view command) override {
        if (auto s = s_.lock()) return s->HostResponse(command);
        return std::nullopt;
    }
    void RefuseJob(std::string_view reason, size_t bytes, const std::string& source) override {
        if (auto s = s_.lock()) s->RefuseJob(reason, bytes, source);
    }
    void TakeOver(std::string data, const std::string& source, std::string_view refused, size_t bytes) override {
        if (auto s = s_.lock()) s->TakeOver(std::move(data), source, refused, bytes);
    }
    bool OfferCutJob(std::string_view data, const std::string& source, std::string_view reason) override {
        if (auto s = s_.lock()) return s->OfferCutJob(data, source, reason);
        return true;
    }

private:
    std::weak_ptr<EmulatorService> s_;
};

}  // namespace

bool IsSelf(const Printer& printer, const Settings& settings) {
    if (printer.printerType != "ZPL" || printer.printerPort != settings.port) return false;
    std::string h = lower(printer.ipAddress);
    if (h == "::1" || h == "[::1]" || h == "0.0.0.0" || h == "localhost") return true;
    if (isLoopbackIP(h)) return true;
    return settings.listenAll && isOwnAddress(printer.ipAddress);
}

std::string SaveTimeText(int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int64_t frac = ms % 1000;
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
    return buf;
}

std::shared_ptr<EmulatorService> NewEmulatorService(std::shared_ptr<Store> store, ServiceLimits limits) {
    std::shared_ptr<EmulatorService> s(new EmulatorService(std::move(store), limits));
    s->worker_ = std::jthread([p = s.get()](std::stop_token st) { p->worker(st); });
    return s;
}

EmulatorService::EmulatorService(std::shared_ptr<Store> store, ServiceLimits limits)
    : limits_(limits), store_(std::move(store)),
      queues_(DeliveryQueues::New(limits.waitingDeliveries, limits.waitingBytes)), saver_(Saver::Start(limits.save)) {
    settings_ = store_->LoadSettings();
    history_ = NewHistory(settings_.historyLimit);
}

EmulatorService::~EmulatorService() { ServiceShutdown(); }

// ---- hooks -------------------------------------------------------------------------------------

void EmulatorService::Bind(std::shared_ptr<shell::Desktop> desktop) {
    std::lock_guard lock(hookMu_);
    desktop_ = std::move(desktop);
}

void EmulatorService::OnStatus(std::function<void(const ServerStatus&)> fn) {
    std::lock_guard lock(hookMu_);
    onStatus_ = std::move(fn);
}

std::shared_ptr<shell::Desktop> EmulatorService::desktop() {
    std::lock_guard lock(hookMu_);
    return desktop_;
}

void EmulatorService::emit(std::string_view name, const nlohmann::json& payload) {
    if (auto d = desktop()) d->Emit(name, payload);
}

void EmulatorService::publishStatus(const ServerStatus& st) {
    emit("server:status", st);
    std::function<void(const ServerStatus&)> fn;
    {
        std::lock_guard lock(hookMu_);
        fn = onStatus_;
    }
    if (fn) fn(st);
}

void EmulatorService::ServiceStartup() {
    if (settingsCopy().autoStartServer) (void)Start();
}

void EmulatorService::ServiceShutdown() {
    {
        std::lock_guard lock(shutdownMu_);
        if (shutDown_) return;
        shutDown_ = true;
    }
    // The last moment for the jobs taken; what is left then is cancelled, which takes a moment
    // more (an HTTP request notices within a second), so that the quit stays within its limit.
    const auto start = Clock::now();
    const auto until = start + std::max(limits_.quit - 2s, limits_.quit / 2);
    {
        std::lock_guard lock(mu_);
        quitting_ = true;
    }
    // The print server stops accepting and hands over what it had taken; then the queue takes
    // nothing new.
    Stop();
    {
        std::lock_guard lock(queueMu_);
        accepting_ = false;
    }
    roomFreed_.notify_all();
    drain(until);

    quit_.request_stop();
    worker_.request_stop();
    {
        std::lock_guard lock(queueMu_);
        closed_ = true;
    }
    jobReady_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::deque<Queued> left;
    {
        std::lock_guard lock(queueMu_);
        left.swap(queue_);
        queuedBytes_ = 0;
    }
    int64_t notProcessed = 0;
    for (auto& q : left) {
        ++notProcessed;
        if (!q.reply) continue;
        std::lock_guard lock(q.reply->mu);
        q.reply->dropped = true;
        q.reply->cv.notify_all();
    }
    if (notProcessed > 0) Notice(format("quit with %d received jobs not processed", notProcessed));
    // Deliveries not started are dropped and those under way cancelled; each reports itself.
    queues_->Close(std::string(Quitting));
    std::vector<std::shared_ptr<JobRun>> running;
    {
        std::lock_guard lock(runsMu_);
        for (auto& [_, w] : runs_)
            if (auto r = w.lock()) running.push_back(std::move(r));
        runs_.clear();
    }
    for (auto& r : running) {
        std::lock_guard lock(r->mu);
        for (size_t i = 0; i < r->slots.size(); ++i) {
            if (r->slots[i]) continue;
            Delivery d;
            d.printerID = r->targets[i].printerID;
            d.printerName = r->targets[i].printerName;
            d.error = std::string(Quitting);
            r->slots[i] = std::move(d);
        }
        r->job.deliveries.clear();
        for (size_t i = 0; i < r->slots.size(); ++i) r->job.deliveries.push_back(*r->slots[i]);
        r->job.sending.clear();
        r->left = 0;
        r->closed = true;
        answer(*r);
    }
    saver_->Close(start + limits_.quit);
}

// drain waits until the queue is empty and the worker idle, then for the deliveries and the
// saves: the worker adds to them no more.
void EmulatorService::drain(Clock::time_point deadline) {
    {
        std::unique_lock lock(queueMu_);
        if (!drained_.wait_until(lock, deadline, [&] { return queue_.empty() && !workerBusy_; })) return;
    }
    if (!queues_->WaitIdle(deadline)) return;
    (void)saver_->WaitIdle(deadline);
}

Settings EmulatorService::settingsCopy() {
    std::lock_guard lock(mu_);
    return settings_;
}

// ---- queue and worker --------------------------------------------------------------------------

bool EmulatorService::roomFor(size_t bytes) const {
    return queue_.size() < JobQueueSize && (queue_.empty() || queuedBytes_ + bytes <= JobQueueBytes);
}

bool EmulatorService::enqueue(Queued q, bool force) {
    std::unique_lock lock(queueMu_);
    const size_t bytes = q.data->size();
    if (!force && accepting_ && !roomFor(bytes)) {
        ++producersWaiting_;
        roomFreed_.wait(lock, [&] { return !accepting_ || roomFor(bytes); });
        --producersWaiting_;
    }
    if (!accepting_) return false;
    queuedBytes_ += bytes;
    queue_.push_back(std::move(q));
    if (workerWaiting_) jobReady_.notify_one();
    // Room is handed on one producer at a time, each waking the next while there is room.
    if (producersWaiting_ > 0 && roomFor(0)) roomFreed_.notify_one();
    return true;
}

void EmulatorService::HandleJob(std::string_view data, const std::string& source) {
    (void)takeJob(data, source, true);
}

bool EmulatorService::OfferJob(std::string_view data, const std::string& source) {
    return takeJob(data, source, false);
}

bool EmulatorService::OfferCutJob(std::string_view data, const std::string& source, std::string_view reason) {
    return takeJob(data, source, false, reason);
}

bool EmulatorService::takeJob(std::string_view data, const std::string& source, bool wait, std::string_view cut) {
    // Wait for room before copying: a waiting connection must not hold its job twice.
    std::unique_lock lock(queueMu_);
    if (accepting_ && !roomFor(data.size())) {
        if (!wait) return false;
        ++producersWaiting_;
        roomFreed_.wait(lock, [&] { return !accepting_ || roomFor(data.size()); });
        --producersWaiting_;
    } else if (!wait && accepting_ && producersWaiting_ > 0) {
        return false;  // room goes to those that wait for it first
    }
    if (!accepting_) return true;
    queuedBytes_ += data.size();
    Queued q;
    q.data = std::make_shared<const std::string>(data);
    q.source = source;
    q.cut = std::string(cut);
    queue_.push_back(std::move(q));
    if (workerWaiting_) jobReady_.notify_one();
    if (producersWaiting_ > 0 && roomFor(0)) roomFreed_.notify_one();
    return true;
}

void EmulatorService::RefuseJob(std::string_view reason, size_t bytes, const std::string& source) {
    Queued q;
    q.data = std::make_shared<const std::string>();
    q.source = source;
    q.refused = std::string(reason);
    q.bytes = static_cast<int64_t>(bytes);
    (void)enqueue(std::move(q));
}

void EmulatorService::TakeOver(std::string data, const std::string& source, std::string_view refused, size_t bytes) {
    Queued q;
    q.source = source;
    if (!refused.empty() && data.empty()) {
        q.refused = std::string(refused);
        q.bytes = static_cast<int64_t>(bytes);
    } else {
        q.cut = std::string(refused);
    }
    q.data = std::make_shared<const std::string>(std::move(data));
    (void)enqueue(std::move(q), true);
}

std::optional<std::string> EmulatorService::HostResponse(std::string_view command) {
    return HostReply(command, settingsCopy());
}

void EmulatorService::worker(std::stop_token stop) {
    for (;;) {
        Queued q;
        {
            std::unique_lock lock(queueMu_);
            workerWaiting_ = true;
            workerBusy_ = false;
            if (queue_.empty()) drained_.notify_all();
            jobReady_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
            workerWaiting_ = false;
            if (closed_ || stop.stop_requested()) return;
            q = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= q.data->size();
            workerBusy_ = true;
            if (producersWaiting_ > 0) roomFreed_.notify_one();
        }
        if (!q.refused.empty()) {
            recordRefused(q);
            continue;
        }
        // A job that is not dropped answers its reply itself, once its deliveries are done.
        if (!process(q.data, q.source, q.reply, q.cut, stop)) {
            if (q.reply) {
                std::lock_guard lock(q.reply->mu);
                q.reply->dropped = true;
                q.reply->cv.notify_all();
            }
            // Cancelled by the quit: counted among those not processed.
            std::lock_guard lock(queueMu_);
            queue_.push_front(std::move(q));
            return;
        }
    }
}

// recordRefused keeps a refused connection in the history and the statistics as a failed job
// without labels or ZPL, so the user sees it and why.
Job EmulatorService::recordRefused(const Queued& q) {
    Settings s = settingsCopy();
    Job job;
    job.mode = s.mode;
    job.id = ++nextJob_;
    job.received = unixMillis();
    job.source = q.source;
    job.bytes = q.bytes;
    job.error = q.refused;
    history_->AddJob(job, nullptr);
    recordStats(job);
    emit("job:done", job);
    return job;
}

Result<std::vector<Printer>> EmulatorService::targets(std::string_view mode, const Settings& s) {
    if (mode == ModeRelay) {
        if (s.relayGroupID == 0) return zpl::base::fail("Relay mode is on but no relay group is selected.");
        auto g = store_->GetRelayGroup(s.relayGroupID);
        if (!g) return std::unexpected(g.error());
        std::vector<Printer> out;
        for (int64_t id : g->printerIDs)
            if (auto p = store_->GetPrinter(id)) out.push_back(std::move(*p));
        if (out.empty()) return zpl::base::fail(format("Relay group %q has no printers.", g->name));
        return out;
    }
    if (mode == ModeForward) {
        if (s.forwardPrinterID == 0) return zpl::base::fail("Forward mode is on but no printer is selected.");
        auto p = store_->GetPrinter(s.forwardPrinterID);
        if (!p) return std::unexpected(p.error());
        if (IsSelf(*p, s))
            return zpl::base::fail(format("%s is this emulator (port %d); forwarding to it would loop forever.",
                                          p->printerName, s.port));
        return std::vector<Printer>{std::move(*p)};
    }
    return std::vector<Printer>{};
}

std::optional<Job> EmulatorService::process(std::shared_ptr<const std::string> data, const std::string& source,
                                            std::shared_ptr<Reply> reply, const std::string& cut, std::stop_token stop) {
    Settings s = settingsCopy();
    Job job;
    job.mode = source == EditorPreviewSource ? std::string(ModePreview) : s.mode;
    job.id = ++nextJob_;
    job.received = unixMillis();
    job.source = source;
    job.bytes = static_cast<int64_t>(data->size());

    auto tg = targets(job.mode, s);
    std::vector<Printer> list = tg ? std::move(*tg) : std::vector<Printer>{};
    bool show = job.mode == ModePreview || s.previewWhileForwarding;
    bool ipp = std::any_of(list.begin(), list.end(), [](const Printer& p) { return p.printerType == "IPP"; });

    RenderOutput r;
    if (show || ipp) {
        auto start = Clock::now();
        r = renderer_.Render(*data, s, stop);
        job.renderMs = millisSince(start);
        job.labels = static_cast<int64_t>(r.labels.size());
    }
    // Dropped like the jobs still waiting: nothing of it is shown, kept or sent. Before the
    // warnings, whose scan of a large job would outlast the quit's limit.
    if (stop.stop_requested()) return std::nullopt;
    // Kept on the record too: a job whose every label was blank or failed says why.
    if (show || ipp) job.warnings = JobWarnings(*data, r.warnings);
    const bool saving = show && s.saveLabels && !s.saveDir.empty() && !r.labels.empty();
    const bool zplKept = data->size() <= History::kMaxZPLBytes;
    if (saving && s.saveZPL && !zplKept) job.warnings.push_back("The ZPL file was not saved: jobs over 4 MiB keep no ZPL.");
    history_->AddJob(job, data);
    std::vector<StoredLabel> stored;
    if (show && !r.labels.empty()) stored = publishLabels(job, r.labels, r.warnings, s);
    // The images are only needed by IPP targets; the PNG bytes live on in the history.
    if (!ipp) r.labels.clear();
    if (!tg) {
        job.error = tg.error().message();
    } else if (!r.err) {
        job.error = "Render failed: " + r.err.error().message();
    } else if (!r.cut.empty()) {
        job.error = r.cut;
    }
    if (!cut.empty()) job.error = job.error.empty() ? cut : job.error + "; " + cut;

    auto run = std::make_shared<JobRun>();
    run->reply = std::move(reply);
    std::vector<std::pair<int64_t, DeliveryQueues::Task>> sends;
    {
        std::lock_guard lock(run->mu);
        run->job = job;
        run->targets = list;
        sends = deliver(run, data, r.err, std::make_shared<const std::vector<RenderedLabel>>(std::move(r.labels)), s);
        job = run->job;
    }
    // Outside the job's lock: a delivery refused at once records itself. A printer's full queue
    // is waited for, and so the hosts are slowed to the pace of the printers they print to.
    for (auto& [printer, task] : sends) queues_->Add(printer, std::move(task), stop);
    if (saving && !stored.empty()) saver_->Add(saveJob(job, stored, s.saveZPL && zplKept ? data : nullptr, s, run), stop);
    return job;
}

SaveJob EmulatorService::saveJob(const Job& job, const std::vector<StoredLabel>& stored,
                                 std::shared_ptr<const std::string> zpl, const Settings& s,
                                 const std::shared_ptr<JobRun>& run) {
    SaveJob out;
    out.jobID = job.id;
    out.dir = s.saveDir;
    const std::string when = SaveTimeText(job.received);
    for (const auto& l : stored) {
        if (l.png) out.files.push_back({format("label_%s_%d-%d.png", when, job.id, l.meta.index + 1), l.png});
    }
    // The job's own bytes: the history may have dropped them by the time the file is written.
    if (zpl) out.files.push_back({format("label_%s_%d.zpl", when, job.id), std::move(zpl)});
    std::weak_ptr<EmulatorService> self = weak_from_this();
    out.failed = [self, run](const std::string& why) {
        if (auto svc = self.lock()) svc->notSaved(run, why);
    };
    return out;
}

// deliver settles at once what sends nothing, records and announces the job, and gives the tasks
// of the deliveries that send, for their printers' queues. Under run->mu, so that whatever
// finishes is recorded after the announcement.
std::vector<std::pair<int64_t, DeliveryQueues::Task>> EmulatorService::deliver(
    const std::shared_ptr<JobRun>& run, std::shared_ptr<const std::string> data, const Status& renderErr,
    std::shared_ptr<const std::vector<RenderedLabel>> labels, const Settings& s) {
    const auto start = Clock::now();
    const std::vector<Printer>& list = run->targets;
    run->slots.resize(list.size());
    std::vector<size_t> sending;
    for (size_t i = 0; i < list.size(); ++i) {
        if (auto now = settled(list[i], renderErr, labels->size(), s)) run->slots[i] = deliveryOf(list[i], *now, start);
        else sending.push_back(i);
    }
    for (const auto& slot : run->slots)
        if (slot) run->job.deliveries.push_back(*slot);
    for (size_t i : sending) run->job.sending.push_back(list[i].printerName);
    run->left = sending.size();
    history_->UpdateJob(run->job);
    recordStats(run->job);
    run->failed = !run->job.error.empty() ||
                  std::any_of(run->job.deliveries.begin(), run->job.deliveries.end(), [](const Delivery& d) { return !d.ok; });
    emit("job:done", run->job);
    std::vector<std::pair<int64_t, DeliveryQueues::Task>> tasks;
    if (sending.empty()) {
        answer(*run);
        return tasks;
    }
    {
        std::lock_guard lock(runsMu_);
        runs_[run->job.id] = run;
    }
    std::weak_ptr<EmulatorService> self = weak_from_this();
    for (size_t i : sending) {
        const Printer& target = list[i];
        DeliveryQueues::Task t;
        t.bytes = data->size();
        if (target.printerType != "ZPL") {
            for (const auto& l : *labels) {
                auto b = l.Image.Bounds();
                t.bytes += (l.PNG ? l.PNG->size() : 0) + static_cast<size_t>(b.Dx() * b.Dy() / 8);
            }
        }
        // Each task owns what it uses, so that it may outlive the service at shutdown.
        t.run = [self, store = store_, run, i, target, data, labels, renderErr, s,
                 limits = limits_](std::stop_token stop) -> DeliveryQueues::Outcome {
            const auto began = Clock::now();
            // The printer as it stands now: edited since, it gets the job at its new address.
            Printer p = target;
            Status err;
            if (auto now = store->GetPrinter(target.printerID)) {
                p = std::move(*now);
                if (auto done = settled(p, renderErr, labels->size(), s)) err = *done;
                else err = send(p, *data, *labels, s, began + limits.delivery, limits.forward, stop);
            } else if (now.error().is(ErrKind::NotFound)) {
                err = zpl::base::fail("cancelled: the printer was deleted");
            } else {
                err = zpl::base::fail(now.error());
            }
            if (auto svc = self.lock()) svc->delivered(run, i, deliveryOf(p, err, began));
            DeliveryQueues::Outcome o;
            if (!err && err.error().is(ErrKind::Unreachable)) {
                o.taken = false;
                o.reason = format("%s did not take an earlier job: %s", p.printerName, err.error().message());
            }
            return o;
        };
        t.drop = [self, run, i, target](const std::string& why) {
            if (auto svc = self.lock()) svc->delivered(run, i, deliveryOf(target, zpl::base::fail(why), Clock::now()));
        };
        tasks.emplace_back(target.printerID, std::move(t));
    }
    return tasks;
}

void EmulatorService::delivered(const std::shared_ptr<JobRun>& run, size_t slot, Delivery d) {
    std::unique_lock lock(run->mu);
    if (run->closed || run->slots[slot]) return;
    const bool ok = d.ok;
    if (d.error == Quitting) Notice(format("delivery of job %d to %s cancelled: the program is quitting", run->job.id, d.printerName));
    run->slots[slot] = std::move(d);
    run->job.deliveries.clear();
    run->job.sending.clear();
    for (size_t i = 0; i < run->slots.size(); ++i) {
        if (run->slots[i]) run->job.deliveries.push_back(*run->slots[i]);
        else run->job.sending.push_back(run->targets[i].printerName);
    }
    if (!ok) countFailure(*run);
    history_->UpdateJob(run->job);
    emit("job:updated", run->job);
    if (--run->left > 0) return;
    answer(*run);
    const int64_t id = run->job.id;
    lock.unlock();
    std::lock_guard runs(runsMu_);
    runs_.erase(id);
}

void EmulatorService::answer(JobRun& run) {
    if (!run.reply) return;
    std::lock_guard lock(run.reply->mu);
    run.reply->job = run.job;
    run.reply->cv.notify_all();
}

std::vector<StoredLabel> EmulatorService::publishLabels(const Job& job, const std::vector<RenderedLabel>& labels,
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
    history_->AddLabels(stored);
    emit("labels:added", metas);
    return stored;
}

void EmulatorService::notSaved(const std::shared_ptr<JobRun>& run, const std::string& why) {
    std::lock_guard lock(run->mu);
    if (run->closed) return;
    run->job.error = run->job.error.empty() ? why : run->job.error + "; " + why;
    countFailure(*run);
    history_->UpdateJob(run->job);
    emit("job:updated", run->job);
}

void EmulatorService::recordStats(const Job& job) {
    std::lock_guard lock(statsMu_);
    stats_.jobs++;
    stats_.labels += job.labels;
    bool failed = !job.error.empty() ||
                  std::any_of(job.deliveries.begin(), job.deliveries.end(), [](const Delivery& d) { return !d.ok; });
    if (failed) stats_.failures++;
    if (job.renderMs > 0) {
        renderTotal_ += job.renderMs;
        rendered_++;
        stats_.avgRenderMs = renderTotal_ / static_cast<double>(rendered_);
    }
}

void EmulatorService::countFailure(JobRun& run) {
    if (run.failed) return;
    run.failed = true;
    std::lock_guard lock(statsMu_);
    stats_.failures++;
}

// ---- methods -----------------------------------------------------------------------------------

Settings EmulatorService::GetSettings() { return settingsCopy(); }

ServerStatus EmulatorService::GetStatus() {
    std::lock_guard lock(mu_);
    return status_;
}

Stats EmulatorService::GetStats() {
    std::lock_guard lock(statsMu_);
    return stats_;
}

Result<ServerStatus> EmulatorService::Start() {
    ServerStatus st;
    std::string failure;
    std::lock_guard serving(serverMu_);
    {
        std::lock_guard lock(mu_);
        if (server_) return status_;
        // A server started now would take jobs that nobody processes.
        if (quitting_) return zpl::base::fail("The printer cannot start: the program is quitting.");
        std::string addr = format("%s:%d", std::string(settings_.listenAll ? "0.0.0.0" : "127.0.0.1"), settings_.port);
        auto srv = StartPrintServer(addr, std::make_shared<Handler>(weak_from_this()));
        if (!srv) {
            failure = friendlyListenError(srv.error(), settings_.port);
            status_ = ServerStatus{false, "", failure};
        } else {
            server_ = std::move(*srv);
            status_ = ServerStatus{true, server_->Addr(), ""};
        }
        st = status_;
    }
    publishStatus(st);
    if (!failure.empty()) return zpl::base::fail(failure);
    return st;
}

ServerStatus EmulatorService::Stop() {
    std::unique_ptr<PrintServer> srv;
    ServerStatus st;
    // Held until the server has stopped: it hands over what it had taken, and a server started
    // meanwhile would hand on its jobs first.
    std::lock_guard serving(serverMu_);
    {
        std::lock_guard lock(mu_);
        srv = std::move(server_);
        status_ = ServerStatus{};
        st = status_;
    }
    if (srv) srv->Stop();
    srv.reset();
    publishStatus(st);
    return st;
}

Result<Settings> EmulatorService::UpdateSettings(const Settings& in) { return updateSettings(in, false); }

Result<Settings> EmulatorService::updateSettings(const Settings& in, bool dialogFolder) {
    Settings n = Normalize(in);
    // Saved first and taken into use only then, one update at a time: settings in force are
    // always the stored ones, so a failed save leaves both as they were.
    std::lock_guard update(updateMu_);
    if (n.saveDir.find('\0') != std::string::npos) {
        return zpl::base::fail(format("The settings were not saved: the save folder %q holds a NUL byte.", n.saveDir));
    }
    if (!dialogFolder && !n.saveDir.empty() && n.saveDir != settingsCopy().saveDir) {
        if (auto ok = typedFolder(n.saveDir); !ok) return std::unexpected(ok.error());
    }
    if (auto saved = store_->SaveSettings(n); !saved) {
        return zpl::base::fail(format("The settings were not saved: %s.", saved.error().message()));
    }
    Settings prev;
    bool running = false;
    bool failed = false;
    {
        std::lock_guard lock(mu_);
        prev = settings_;
        settings_ = n;
        running = server_ != nullptr;
        failed = !running && !status_.error.empty();
    }
    history_->SetLimit(n.historyLimit);
    emit("settings:changed", n);
    // A start that failed on the old port or interface was a start the user asked for: the new
    // ones get it again, as a running server gets its restart.
    if ((running || failed) && (n.port != prev.port || n.listenAll != prev.listenAll)) {
        if (running) Stop();
        if (auto st = Start(); !st) return std::unexpected(st.error());
    }
    return n;
}

Result<std::string> EmulatorService::ChooseSaveDirectory() {
    auto d = desktop();
    if (!d) return zpl::base::fail("no desktop to show a dialog on");
    auto dir = d->ChooseFolder("Save labels to", settingsCopy().saveDir);
    if (!dir) return std::unexpected(dir.error());
    if (dir->empty()) return std::string();
    Settings s = settingsCopy();
    s.saveDir = *dir;
    if (auto u = updateSettings(s, true); !u) return std::unexpected(u.error());
    return *dir;
}

Status EmulatorService::OpenSaveDirectory() {
    std::string dir = settingsCopy().saveDir;
    if (dir.empty()) return zpl::base::fail("no save folder is set");
    auto d = desktop();
    if (!d) return zpl::base::fail("no desktop to open the folder on");
    return d->OpenFolder(dir);
}

bool EmulatorService::AutoStartEnabled() {
    auto d = desktop();
    if (!d) return false;
    auto r = d->AutoStartEnabled();
    return r && *r;
}

Status EmulatorService::SetAutoStart(bool on) {
    auto d = desktop();
    if (!d) return zpl::base::fail("no desktop to register the start at login with");
    return d->SetAutoStart(std::string(shell::AppName), on);
}

Result<std::string> EmulatorService::JobZPL(int64_t jobID) {
    auto z = history_->ZPL(jobID);
    if (!z) return zpl::base::fail("this job is no longer in the history");
    return *z;
}

Result<std::string> EmulatorService::SaveLabelAs(int64_t labelID) {
    auto png = history_->PNG(labelID);
    if (!png) return zpl::base::fail("this label is no longer in the history");
    auto d = desktop();
    if (!d) return zpl::base::fail("no desktop to show a dialog on");
    auto path = d->SaveFile("Save label", format("label-%d.png", labelID), settingsCopy().saveDir);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) return std::string();
    std::string p = *path;
    size_t slash = p.find_last_of("/\\");
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.find('.') == std::string::npos) p += ".png";
    if (auto w = WriteFileWhole(p, *png); !w) return zpl::base::fail(format("save %s: %s", p, w.error().message()));
    return p;
}

Result<Delivery> EmulatorService::ResendJob(int64_t jobID, int64_t printerID) {
    auto z = history_->ZPL(jobID);
    if (!z) return zpl::base::fail("this job is no longer in the history");
    auto p = store_->GetPrinter(printerID);
    if (!p) return std::unexpected(p.error());
    Settings s = settingsCopy();
    RenderOutput r;
    if (p->printerType == "IPP") r = renderer_.Render(*z, s);
    auto start = Clock::now();
    Status err;
    if (auto now = settled(*p, r.err, r.labels.size(), s)) err = *now;
    else err = send(*p, *z, r.labels, s, start + limits_.delivery, limits_.forward, quit_.get_token());
    Delivery d = deliveryOf(*p, err, start);
    if (!d.ok) return zpl::base::fail(d.error);
    return d;
}

Result<Job> EmulatorService::PrintZPL(std::string_view text, bool preview) {
    auto reply = std::make_shared<Reply>();
    Queued q;
    q.data = std::make_shared<const std::string>(text);
    q.source = std::string(preview ? EditorPreviewSource : EditorSource);
    q.reply = reply;
    if (!enqueue(std::move(q))) return zpl::base::fail("the program is quitting");
    std::unique_lock lock(reply->mu);
    reply->cv.wait(lock, [&] { return reply->job || reply->dropped; });
    if (!reply->job) return zpl::base::fail("the program is quitting");
    return *reply->job;
}

std::pair<EditorPreview, Status> EmulatorService::PreviewZPL(std::string_view text) {
    Renderer fresh;
    auto start = Clock::now();
    Settings s = settingsCopy();
    RenderOutput r = fresh.Render(text, s, quit_.get_token());
    EditorPreview out;
    out.millis = millisSince(start);
    out.warnings = std::move(r.warnings);
    for (size_t i = 0; i < r.labels.size(); ++i) {
        if (static_cast<int64_t>(i) == PreviewImages) {
            out.warnings.push_back(format("Showing the first %d of %d labels.", PreviewImages,
                                          static_cast<int64_t>(r.labels.size())));
            break;
        }
        out.images.push_back("data:image/png;base64," + base64(r.labels[i].PNG ? *r.labels[i].PNG : ""));
        auto b = r.labels[i].Image.Bounds();
        out.width = b.Dx();
        out.height = b.Dy();
    }
    return {std::move(out), r.err};
}

void EmulatorService::ResetPrinterMemory() { renderer_.Reset(); }

Result<int64_t> EmulatorService::TestPrinter(const Printer& in) {
    auto [p, err] = Normalize(in);
    if (!err) return std::unexpected(err.error());
    auto start = Clock::now();
    if (auto c = CheckPrinter(start + limits_.printerTest, p, limits_.forward); !c) return std::unexpected(c.error());
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Status EmulatorService::DeletePrinter(int64_t id) {
    if (auto d = store_->DeletePrinter(id); !d) return d;
    Settings s = settingsCopy();
    if (s.forwardPrinterID != id) return {};
    s.forwardPrinterID = 0;
    if (auto u = UpdateSettings(s); !u) return std::unexpected(u.error());
    return {};
}

Status EmulatorService::DeleteRelayGroup(int64_t id) {
    if (auto d = store_->DeleteRelayGroup(id); !d) return d;
    Settings s = settingsCopy();
    if (s.relayGroupID != id) return {};
    s.relayGroupID = 0;
    if (auto u = UpdateSettings(s); !u) return std::unexpected(u.error());
    return {};
}

Result<RelayGroup> EmulatorService::SaveRelayGroup(const RelayGroup& g) {
    if (g.printerIDs.empty()) return zpl::base::fail("pick at least one printer");
    return store_->SaveRelayGroup(g);
}

// ---- the bridge --------------------------------------------------------------------------------

namespace {

using nlohmann::json;

Result<const json*> arg(const json& args, size_t i) {
    if (!args.is_array() || args.size() <= i) return zpl::base::fail(format("missing argument %d", int64_t(i + 1)));
    return &args[i];
}

Result<int64_t> intArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    const json& v = **a;
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range first: converting a double beyond 64 bits is undefined.
        if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d)))
            return static_cast<int64_t>(d);
    }
    return zpl::base::fail(format("argument %d: not an integer", int64_t(i + 1)));
}

Result<bool> boolArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    if (!(*a)->is_boolean()) return zpl::base::fail(format("argument %d: not a boolean", int64_t(i + 1)));
    return (*a)->get<bool>();
}

Result<std::string> textArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    if (!(*a)->is_string()) return zpl::base::fail(format("argument %d: not a text", int64_t(i + 1)));
    return (*a)->get<std::string>();
}

Result<json> none(const Status& s) {
    if (!s) return std::unexpected(s.error());
    return json(nullptr);
}

template <class T>
Result<json> value(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return json(*r);
}

}  // namespace

Result<nlohmann::json> EmulatorService::Call(std::string_view method, const nlohmann::json& args) {
    using Fn = std::function<Result<json>(EmulatorService&, const json&)>;
    static const std::map<std::string, Fn, std::less<>> table = {
        {"Version", [](EmulatorService&, const json&) -> Result<json> { return json(std::string(ProgramVersion)); }},
        {"Settings", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetSettings()); }},
        {"UpdateSettings",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto in = DecodeSettings(**v, s.GetSettings());
             if (!in) return std::unexpected(in.error());
             return value(s.UpdateSettings(*in));
         }},
        {"ChooseSaveDirectory", [](EmulatorService& s, const json&) { return value(s.ChooseSaveDirectory()); }},
        {"OpenSaveDirectory", [](EmulatorService& s, const json&) { return none(s.OpenSaveDirectory()); }},
        {"AutoStartEnabled", [](EmulatorService& s, const json&) -> Result<json> { return json(s.AutoStartEnabled()); }},
        {"SetAutoStart",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto on = boolArg(a, 0);
             if (!on) return std::unexpected(on.error());
             return none(s.SetAutoStart(*on));
         }},
        {"Status", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetStatus()); }},
        {"Start", [](EmulatorService& s, const json&) { return value(s.Start()); }},
        {"Stop", [](EmulatorService& s, const json&) -> Result<json> { return json(s.Stop()); }},
        {"Stats", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetStats()); }},
        {"Labels", [](EmulatorService& s, const json&) -> Result<json> { return json(s.history_->Labels()); }},
        {"Jobs", [](EmulatorService& s, const json&) -> Result<json> { return json(s.history_->Jobs()); }},
        {"RemoveLabel",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto id = intArg(a, 0);
             if (!id) return std::unexpected(id.error());
             s.history_->Remove(*id);
             return json(nullptr);
         }},
        {"ClearLabels",
         [](EmulatorService& s, const json&) -> Result<json> {
             s.history_->Clear();
             ReturnFreeMemory();
             s.emit("labels:cleared", nullptr);
             return json(nullptr);
         }},
        {"JobZPL",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto id = intArg(a, 0);
             if (!id) return std::unexpected(id.error());
             auto z = s.JobZPL(*id);
             if (!z) return std::unexpected(z.error());
             return json(validUTF8(*z));
         }},
        {"SaveLabelAs",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto id = intArg(a, 0);
             if (!id) return std::unexpected(id.error());
             return value(s.SaveLabelAs(*id));
         }},
        {"ResendJob",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto job = intArg(a, 0);
             if (!job) return std::unexpected(job.error());
             auto printer = intArg(a, 1);
             if (!printer) return std::unexpected(printer.error());
             return value(s.ResendJob(*job, *printer));
         }},
        {"PrintZPL",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto text = textArg(a, 0);
             if (!text) return std::unexpected(text.error());
             bool preview = false;
             if (a.is_array() && a.size() > 1 && !a[1].is_null()) {
                 auto p = boolArg(a, 1);
                 if (!p) return std::unexpected(p.error());
                 preview = *p;
             }
             return value(s.PrintZPL(*text, preview));
         }},
        {"PreviewZPL",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto text = textArg(a, 0);
             if (!text) return std::unexpected(text.error());
             auto [p, err] = s.PreviewZPL(*text);
             if (!err) return std::unexpected(err.error());
             return json(p);
         }},
        {"ResetPrinterMemory",
         [](EmulatorService& s, const json&) -> Result<json> {
             s.ResetPrinterMemory();
             return json(nullptr);
         }},
        {"Printers", [](EmulatorService& s, const json&) { return value(s.store_->Printers()); }},
        {"SavePrinter",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto p = DecodePrinter(**v);
             if (!p) return std::unexpected(p.error());
             auto [saved, err] = s.store_->SavePrinter(*p);
             if (!err) return std::unexpected(err.error());
             return json(saved);
         }},
        {"DeletePrinter",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto id = intArg(a, 0);
             if (!id) return std::unexpected(id.error());
             return none(s.DeletePrinter(*id));
         }},
        {"TestPrinter",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto p = DecodePrinter(**v);
             if (!p) return std::unexpected(p.error());
             return value(s.TestPrinter(*p));
         }},
        {"RelayGroups", [](EmulatorService& s, const json&) { return value(s.store_->RelayGroups()); }},
        {"SaveRelayGroup",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto g = DecodeRelayGroup(**v);
             if (!g) return std::unexpected(g.error());
             return value(s.SaveRelayGroup(*g));
         }},
        {"DeleteRelayGroup",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto id = intArg(a, 0);
             if (!id) return std::unexpected(id.error());
             return none(s.DeleteRelayGroup(*id));
         }},
    };
    auto it = table.find(method);
    if (it == table.end()) return zpl::base::fail(format("unknown method %q", method));
    try {
        return it->second(*this, args);
    } catch (const std::exception& e) {
        return zpl::base::fail(Error(e.what(), ErrKind::Internal));
    }
}

}  // namespace ostrelle

#include "app/jobs/saver.h"

#include <condition_variable>
#include <deque>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/bounded_queue.h"
#include "app/notice.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::jobs {

using zpl::base::format;
using Clock = std::chrono::steady_clock;

namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

size_t sizeOf(const SaveJob& j) {
    size_t n = 0;
    for (const auto& f : j.files) n += f.bytes ? f.bytes->size() : 0;
    return n;
}

// unsaved names files that were not written because the program quit, one line for their job.
void unsaved(const SaveJob& j, size_t from) {
    if (from >= j.files.size()) return;
    std::string names;
    for (size_t i = from; i < j.files.size(); ++i) names += (names.empty() ? "" : ", ") + j.files[i].name;
    Notice(format("quit before saving job %d's files in %s: %s", j.jobID, j.dir, names));
}

}  // namespace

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

struct Saver::State {
    State(SaverLimits l, Writer w) : limits(l), write(std::move(w)), waiting(l.jobs, l.bytes, sizeOf) {}
    const SaverLimits limits;
    const Writer write;
    BoundedQueue<SaveJob> waiting;
    std::mutex mu;
    std::condition_variable finished;  // the task has left its loop
    SaveJob current;  // the save being written; its files from `next` on are not written yet
    size_t next = 0;
    bool busy = false;
    Clock::time_point fileStarted;
    bool closed = false;
    bool ended = false;
    std::thread task;
    // Held while a failure is reported, so that none is once Close has returned.
    std::mutex reportMu;
    bool reporting = true;

    bool stuck() const { return busy && Clock::now() - fileStarted >= limits.stall; }
    void report(const SaveJob& j, const std::string& why) {
        std::lock_guard lock(reportMu);
        if (reporting && j.failed) j.failed(format("Labels of job %d not saved in %s: %s", j.jobID, j.dir, why));
    }
    void run();
    void writeCurrent();
};

void Saver::State::run() {
    while (auto j = waiting.Pop()) {
        {
            std::lock_guard lock(mu);
            current = std::move(*j);
            next = 0;
            busy = true;
        }
        writeCurrent();
    }
    std::lock_guard lock(mu);
    ended = true;
    finished.notify_all();
}

// Files are written outside the lock; `current` is read there only by this task, and under the
// lock by Close once the deadline has passed, when it no longer changes.
void Saver::State::writeCurrent() {
    std::string failure;
    for (size_t i = 0; i < current.files.size(); ++i) {
        {
            std::lock_guard lock(mu);
            if (closed) break;
            fileStarted = Clock::now();
        }
        const auto& f = current.files[i];
        // The system would read the name only up to the NUL: somewhere else than the folder shown.
        if (current.dir.find('\0') != std::string::npos) {
            failure = "the folder name holds a NUL byte";
            break;
        }
        if (auto w = write(joinPath(current.dir, f.name), f.bytes ? *f.bytes : std::string()); !w) {
            // The first failure ends the job's save: the folder is full, gone or closed to us.
            failure = w.error().message();
            break;
        }
        std::lock_guard lock(mu);
        next = i + 1;
    }
    {
        std::lock_guard lock(mu);
        // Stopped by Close: what is left is named there.
        if (!closed || !failure.empty()) next = current.files.size();
        busy = false;
    }
    if (!failure.empty()) report(current, failure);
}

std::shared_ptr<Saver> Saver::Start(SaverLimits limits, Writer write) {
    auto st = std::make_shared<State>(limits, std::move(write));
    // The task holds the state: should the folder keep it past Close, it still has what it uses.
    st->task = std::thread([st] { st->run(); });
    return std::shared_ptr<Saver>(new Saver(std::move(st)));
}

Saver::~Saver() { Close(Clock::now()); }

void Saver::Add(SaveJob job, std::stop_token stop) {
    State& st = *st_;
    for (;;) {
        if (st.waiting.TryPush(job)) return;
        if (st.waiting.Closed() || stop.stop_requested()) break;
        Clock::time_point until;
        {
            std::lock_guard lock(st.mu);
            if (st.stuck()) {
                const auto secs = std::chrono::ceil<std::chrono::seconds>(st.limits.stall).count();
                st.report(job, format("the folder has taken no file for %d s", static_cast<int64_t>(secs)));
                return;
            }
            until = (st.busy ? st.fileStarted : Clock::now()) + st.limits.stall;
        }
        if (st.waiting.PushUntil(job, until, stop)) return;
    }
    unsaved(job, 0);
}

bool Saver::WaitIdle(Clock::time_point deadline) {
    // The task is back in Pop only once the save it took is written.
    return st_->waiting.WaitDrained(1, deadline);
}

void Saver::Close(Clock::time_point deadline) {
    State& st = *st_;
    SaveJob cut;
    size_t from = 0;
    bool ended = false;
    if (!st.task.joinable()) return;
    std::deque<SaveJob> left = st.waiting.Close();
    {
        std::unique_lock lock(st.mu);
        st.closed = true;
        st.finished.wait_until(lock, deadline, [&] { return st.ended; });
        if (st.next < st.current.files.size()) {
            cut = st.current;
            from = st.next;
        }
        ended = st.ended;
    }
    {
        std::lock_guard lock(st.reportMu);
        st.reporting = false;
    }
    if (ended && st.task.get_id() != std::this_thread::get_id()) st.task.join();
    else st.task.detach();
    unsaved(cut, from);
    for (const auto& j : left) unsaved(j, 0);
}

}  // namespace ostrelle::jobs

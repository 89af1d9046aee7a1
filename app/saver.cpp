#include "app/saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app/notice.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::format;
using Clock = std::chrono::steady_clock;

namespace {

std::string errnoText(int err) { return std::string(std::strerror(err)); }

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

Status WriteFileWhole(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + (dir.ends_with('/') ? "" : "/") + "." + name + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return zpl::base::fail(errnoText(errno));
    int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    size_t off = 0;
    while (err == 0 && off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else off += static_cast<size_t>(n);
    }
    // No fsync: a saved file is a copy of what the history holds, and a sync per label would let
    // the saver fall minutes behind a busy host. Errors the system reports late come from close.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return zpl::base::fail(errnoText(err));
    }
    return {};
}

struct Saver::State {
    SaverLimits limits;
    Writer write;
    std::mutex mu;
    std::condition_variable_any changed;  // room, a save done, closed
    std::deque<SaveJob> waiting;
    size_t bytes = 0;      // of the waiting saves
    bool busy = false;     // a save is being written
    SaveJob current;       // that save; its files from `next` on are not written yet
    size_t next = 0;
    Clock::time_point fileStarted;
    bool closed = false;
    bool ended = false;    // the task has left its loop
    std::thread task;
    // Held while a failure is reported, so that none is once Close has returned.
    std::mutex reportMu;
    bool reporting = true;

    bool fits(size_t n) const { return waiting.size() < limits.jobs && (waiting.empty() || bytes + n <= limits.bytes); }
    bool stuck() const { return busy && Clock::now() - fileStarted >= limits.stall; }
    void report(const SaveJob& j, const std::string& why) {
        std::lock_guard lock(reportMu);
        if (reporting && j.failed) j.failed(format("Labels of job %d not saved in %s: %s", j.jobID, j.dir, why));
    }
    void run();
};

void Saver::State::run() {
    for (;;) {
        {
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return closed || !waiting.empty(); });
            if (closed) {
                ended = true;
                changed.notify_all();
                return;
            }
            current = std::move(waiting.front());
            waiting.pop_front();
            bytes -= sizeOf(current);
            busy = true;
            next = 0;
            changed.notify_all();
        }
        // Files are written outside the lock; `current` is read there only by this task, and
        // under the lock by Close once the deadline has passed, when it no longer changes.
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
            changed.notify_all();
        }
        if (!failure.empty()) report(current, failure);
    }
}

std::shared_ptr<Saver> Saver::Start(SaverLimits limits, Writer write) {
    auto st = std::make_shared<State>();
    st->limits = limits;
    st->write = std::move(write);
    // The task holds the state: should the folder keep it past Close, it still has what it uses.
    st->task = std::thread([st] { st->run(); });
    return std::shared_ptr<Saver>(new Saver(std::move(st)));
}

Saver::~Saver() { Close(Clock::now()); }

void Saver::Add(SaveJob job, std::stop_token stop) {
    State& st = *st_;
    const size_t n = sizeOf(job);
    std::unique_lock lock(st.mu);
    for (;;) {
        if (st.closed) break;
        if (st.fits(n)) {
            st.bytes += n;
            st.waiting.push_back(std::move(job));
            st.changed.notify_all();
            return;
        }
        if (st.stuck()) {
            const auto secs = std::chrono::ceil<std::chrono::seconds>(st.limits.stall).count();
            lock.unlock();
            st.report(job, format("the folder has taken no file for %d s", static_cast<int64_t>(secs)));
            return;
        }
        const auto until = st.busy ? st.fileStarted + st.limits.stall : Clock::now() + st.limits.stall;
        st.changed.wait_until(lock, stop, until, [&] { return st.closed || st.fits(n) || st.stuck(); });
        if (stop.stop_requested()) break;
    }
    lock.unlock();
    unsaved(job, 0);
}

bool Saver::WaitIdle(Clock::time_point deadline) {
    State& st = *st_;
    std::unique_lock lock(st.mu);
    return st.changed.wait_until(lock, deadline, [&] { return st.waiting.empty() && !st.busy; });
}

void Saver::Close(Clock::time_point deadline) {
    State& st = *st_;
    std::deque<SaveJob> left;
    SaveJob cut;
    size_t from = 0;
    bool ended = false;
    {
        std::unique_lock lock(st.mu);
        if (!st.task.joinable()) return;
        st.closed = true;
        st.changed.notify_all();
        st.changed.wait_until(lock, deadline, [&] { return st.ended; });
        left.swap(st.waiting);
        st.bytes = 0;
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

}  // namespace ostrelle

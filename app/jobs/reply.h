// The one-place slot where the caller that queued a job (the editor's PrintZPL) waits for its
// record: answered once the job's deliveries are done, or dropped when the program quits before
// it processed the job.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/jobs/intake.h"
#include "app/models.h"

namespace ostrelle::jobs {

struct JobReply {
    // Answer and Drop: the first of them counts.
    void Answer(const Job& job) {
        std::lock_guard lock(mu_);
        if (done_) return;
        done_ = true;
        job_ = job;
        cv_.notify_all();
    }
    void Drop() {
        std::lock_guard lock(mu_);
        done_ = true;
        cv_.notify_all();
    }
    // Wait returns the job, or none when it was dropped or the stop came first.
    std::optional<Job> Wait(std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [&] { return done_; });
        return job_;
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool done_ = false;
    std::optional<Job> job_;
};

}  // namespace ostrelle::jobs

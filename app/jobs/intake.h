// The intake: where every print job enters the program, from the print port and from the editor,
// in the order it came. It is bounded in jobs and bytes: the print port waits (and so slows its
// hosts) while it is full, and the editor's calls wait for room.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/bounded_queue.h"

namespace ostrelle::jobs {

// Where the caller that queued a job waits for its record (the editor's PrintZPL).
struct JobReply;

// One job as it arrives.
struct Arrival {
    std::shared_ptr<const std::string> data;  // the job's bytes; empty for a refused connection
    std::string source;                        // the peer "host:port", or the editor
    // Not empty: why the print port ended the job before its host did (its bytes go on), or, with
    // no data, why it refused the connection.
    std::string error;
    int64_t sent = 0;  // a refused connection: the bytes its host had sent
    std::shared_ptr<JobReply> reply;

    bool refused() const { return !error.empty() && (!data || data->empty()); }
    size_t size() const { return data ? data->size() : 0; }
};

// Room for 256 jobs and 128 MiB of their bytes.
inline constexpr size_t IntakeJobs = 256;
inline constexpr size_t IntakeBytes = size_t{128} << 20;

using Intake = BoundedQueue<Arrival>;

inline std::shared_ptr<Intake> NewIntake(size_t jobs = IntakeJobs, size_t bytes = IntakeBytes) {
    return std::make_shared<Intake>(jobs, bytes, [](const Arrival& a) { return a.size(); });
}

}  // namespace ostrelle::jobs

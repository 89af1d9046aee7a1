// The saver writes the files of shown jobs (each label's PNG, and the job's ZPL) into the save
// folder on a task of its own, job after job in the order they came, each file whole under its
// name or not at all. Its backlog is bounded: past it the one who adds waits while the folder
// takes files, so a slow folder slows the jobs instead of filling the memory; a folder that has
// taken no file for a while (a hung network share) fails the saves that do not fit at once.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/models.h"

namespace ostrelle::jobs {

struct SaveJob {
    int64_t jobID = 0;
    std::string dir;
    struct File {
        std::string name;
        std::shared_ptr<const std::string> bytes;
    };
    std::vector<File> files;
    // Told of the first failure (the rest of its files are not written), as the text the user is
    // shown; called on the saver's task or on the one adding, never once the saver is closed.
    std::function<void(const std::string&)> failed;
};

struct SaverLimits {
    size_t jobs = 64;                         // saves that may wait
    size_t bytes = size_t{256} << 20;         // and their files' bytes
    std::chrono::milliseconds stall{30000};   // a file taking longer: the folder is stuck
};

// SaveTimeText: the local time of a Unix millisecond as 2024-03-05_14-07-09.123, the time in the
// names of a job's saved files.
std::string SaveTimeText(int64_t unixMillis);

class Saver {
public:
    // How a file is written; tests stand in a slow or stuck folder.
    using Writer = std::function<Status(const std::string& path, const std::string& bytes)>;
    static std::shared_ptr<Saver> Start(SaverLimits limits = {}, Writer write = WriteFileWhole);
    ~Saver();  // closes, without waiting
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    // Add puts the job's save behind the others, waiting for room as said above; a stop request
    // while it waits, or a closed saver, leaves its files unwritten and names them on standard
    // error.
    void Add(SaveJob job, std::stop_token stop = {});
    // WaitIdle waits until every save added is done, or until the deadline; true when done.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Close takes no more saves, waits for the file being written until the deadline, and names
    // on standard error, one line a job, the files it did not write. Its task, should the folder
    // hold it beyond the deadline, ends on its own and reports nothing more.
    void Close(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    explicit Saver(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

}  // namespace ostrelle::jobs

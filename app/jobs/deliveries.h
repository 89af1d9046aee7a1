// Delivery queues: one queue per printer, served in order by a task of its own, so a slow or dead
// printer delays only its own deliveries while the jobs reach every printer in the order they came.
// A full queue makes the one who adds wait while its printer takes its deliveries, so a burst goes
// at the printer's pace; once a printer takes nothing (refused, unreachable, no answer), what waits
// for it ends at once with that reason instead of each waiting out a limit of its own.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/bounded_queue.h"

namespace ostrelle::jobs {

class DeliveryQueues {
public:
    // What became of a task that ran.
    struct Outcome {
        bool taken = true;   // false: the printer took nothing (refused, unreachable, no answer)
        std::string reason;  // why not, when not taken
    };
    struct Task {
        size_t bytes = 0;  // what it holds while it waits
        // Sends and reports its own result; a stop request cancels it. `tookLast`: the printer
        // took the task before it (false for its first, and after one it did not take).
        std::function<Outcome(std::stop_token, bool tookLast)> run;
        // It will never run: why.
        std::function<void(const std::string&)> drop;
    };

    // A printer's queue holds at most maxWaiting tasks and maxBytes (a task larger than that
    // still enters an empty queue).
    static std::shared_ptr<DeliveryQueues> New(size_t maxWaiting, size_t maxBytes);
    ~DeliveryQueues();  // closes
    DeliveryQueues(const DeliveryQueues&) = delete;
    DeliveryQueues& operator=(const DeliveryQueues&) = delete;

    // Add puts the task behind the earlier ones of the same printer. While that queue is full it
    // waits for room, as long as the printer takes what it is sent; a printer whose last delivery
    // was not taken gets no more than its queue holds, and the rest is dropped at once with the
    // reason. A stop request, or closed queues, drop it too. Drops are called on the calling thread.
    void Add(int64_t printer, Task task, std::stop_token stop = {});
    // WaitIdle waits until no task waits or runs, or until the deadline; true when idle.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Close drops every task that has not started, and every later one, with `why`; cancels the
    // tasks running now and waits until they have ended.
    void Close(const std::string& why);

    // Waiting counts the tasks of one printer that have not started.
    size_t Waiting(int64_t printer);

private:
    DeliveryQueues(size_t maxWaiting, size_t maxBytes) : maxWaiting_(maxWaiting), maxBytes_(maxBytes) {}
    struct Queue {
        Queue(size_t items, size_t bytes) : tasks(items, bytes, [](const Task& t) { return t.bytes; }) {}
        BoundedQueue<Task> tasks;
        std::jthread server;  // holds the queue: detached, it still has what it uses
        std::mutex mu;
        bool refusing = false;  // the last delivery was not taken
        std::string reason;     // why
        static void serve(const std::shared_ptr<Queue>& q, std::stop_token stop);
    };

    const size_t maxWaiting_, maxBytes_;
    std::mutex mu_;
    std::map<int64_t, std::shared_ptr<Queue>> queues_;
    bool closed_ = false;
    std::string closedWhy_;
};

}  // namespace ostrelle::jobs

// Delivery queues: one queue per printer, served in order by a task of its own that lives while
// the queue has work, so a slow or dead printer delays only its own deliveries while the jobs
// reach every printer in the order they came.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrelle {

class DeliveryQueues : public std::enable_shared_from_this<DeliveryQueues> {
public:
    struct Task {
        size_t bytes = 0;                          // what it holds while it waits
        std::function<void()> run;                 // sends, and reports its own result
        std::function<void(const std::string&)> drop;  // it will never run: why
    };

    // A printer's queue holds at most maxWaiting tasks and maxBytes (a task larger than that
    // still enters an empty queue); what does not fit is dropped at once.
    static std::shared_ptr<DeliveryQueues> New(size_t maxWaiting, size_t maxBytes);

    // Add puts the task behind the earlier ones of the same printer. A task that is dropped
    // instead (a full queue, or closed queues) has its drop called on the calling thread.
    void Add(int64_t printer, Task task);
    // Close drops every task that has not started, and every later one; tasks running now end
    // on their own.
    void Close();

    // Waiting counts the tasks of one printer that have not started.
    size_t Waiting(int64_t printer);

private:
    DeliveryQueues(size_t maxWaiting, size_t maxBytes) : maxWaiting_(maxWaiting), maxBytes_(maxBytes) {}
    struct Queue {
        std::deque<Task> tasks;
        size_t bytes = 0;
    };
    void serve(int64_t printer);

    const size_t maxWaiting_, maxBytes_;
    std::mutex mu_;
    std::map<int64_t, Queue> queues_;  // only printers whose task is running
    bool closed_ = false;
};

}  // namespace ostrelle

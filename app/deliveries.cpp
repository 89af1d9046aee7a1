/*
 * Runs each printer's tasks one at a time, in order, on a thread that Add starts when work arrives
 * and that ends when its queue is empty. One mutex guards all the queues, but run and drop are
 * called without it, so a slow delivery doesn't hold up the other printers. Add waits while a
 * queue is full, unless that printer's last delivery failed. Close empties the queues, stops the
 * threads and waits for them.
 */
#include "app/deliveries.h"

#include <vector>

namespace ostrelle {

std::shared_ptr<DeliveryQueues> DeliveryQueues::New(size_t maxWaiting, size_t maxBytes) {
    return std::shared_ptr<DeliveryQueues>(new DeliveryQueues(maxWaiting, maxBytes));
}

DeliveryQueues::~DeliveryQueues() { Close("cancelled: the program is quitting"); }

// With a limit of 100 bytes and 60 waiting, 40 more fit and 50 do not. The running task is not
// counted, as serve takes its bytes off when it starts.
bool DeliveryQueues::fits(const Queue& q, const Task& t) const {
    return q.tasks.size() < maxWaiting_ && (q.tasks.empty() || q.bytes + t.bytes <= maxBytes_);
}

void DeliveryQueues::Add(int64_t printer, Task task, std::stop_token stop) {
    std::string dropped;
    {
        std::unique_lock lock(mu_);
        for (;;) {
            if (closed_) {
                dropped = closedWhy_;
                break;
            }
            Queue& q = queues_[printer];
            if (fits(q, task)) {
                q.bytes += task.bytes;
                q.tasks.push_back(std::move(task));
                if (!q.serving) {
                    // The last task has left its loop: joining it waits for no more than its end.
                    if (q.server.joinable()) q.server.join();
                    // Set before the thread exists and under the lock, so that no other Add starts
                    // a second server for this printer.
                    q.serving = true;
                    ++serving_;
                    q.server = std::jthread([this, printer](std::stop_token st) { serve(printer, st); });
                }
                return;
            }
            // Checked after fits: a refusing printer still gets a task when there is room, which
            // tries it again, but no one waits for room behind it.
            if (q.refusing) {
                dropped = "not sent: " + q.reason;
                break;
            }
            room_.wait(lock, stop, [&] { return closed_ || queues_[printer].refusing || fits(queues_[printer], task); });
            if (stop.stop_requested()) {
                dropped = "cancelled: the program is quitting";
                break;
            }
        }
    }
    if (task.drop) task.drop(dropped);
}

void DeliveryQueues::serve(int64_t printer, std::stop_token stop) {
    for (;;) {
        Task t;
        {
            std::lock_guard lock(mu_);
            Queue& q = queues_[printer];
            // Finding the queue empty and clearing serving happen under one lock. Otherwise a task
            // added in between would see a server and be left with none.
            if (q.tasks.empty() || stop.stop_requested()) {
                q.serving = false;
                --serving_;
                idle_.notify_all();
                return;
            }
            t = std::move(q.tasks.front());
            q.tasks.pop_front();
            q.bytes -= t.bytes;
        }
        room_.notify_all();
        Outcome o = t.run ? t.run(stop) : Outcome{};
        t = {};
        std::vector<Task> behind;
        {
            std::lock_guard lock(mu_);
            Queue& q = queues_[printer];
            q.refusing = !o.taken;
            q.reason = o.reason;
            // Each would wait out a limit of its own before failing the same way: they end now,
            // and the next one added tries the printer afresh.
            if (q.refusing && !stop.stop_requested()) {
                // Moved out here and dropped after the lock is released, so a drop callback may
                // use the queues.
                for (auto& w : q.tasks) behind.push_back(std::move(w));
                q.tasks.clear();
                q.bytes = 0;
            }
        }
        room_.notify_all();
        for (auto& w : behind) {
            if (w.drop) w.drop("not sent: " + o.reason);
        }
    }
}

bool DeliveryQueues::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return idle_.wait_until(lock, deadline, [&] { return serving_ == 0; });
}

void DeliveryQueues::Close(const std::string& why) {
    std::vector<Task> dropped;
    std::vector<std::jthread> servers;
    {
        std::lock_guard lock(mu_);
        // The first reason stays: the destructor's Close doesn't replace one given earlier.
        if (!closed_) {
            closed_ = true;
            closedWhy_ = why;
        }
        for (auto& [_, q] : queues_) {
            for (auto& t : q.tasks) dropped.push_back(std::move(t));
            q.tasks.clear();
            q.bytes = 0;
            q.server.request_stop();
            // Taken out to be joined without the lock, since serve needs the lock to finish.
            if (q.server.joinable()) servers.push_back(std::move(q.server));
        }
    }
    room_.notify_all();
    for (auto& t : dropped) {
        if (t.drop) t.drop(closedWhy_);
    }
    // Each ends its running delivery as cancelled, which reports itself. A task that closes the
    // queues itself (it let go of the last owner of what owns them) cannot wait for its own end.
    for (auto& s : servers) {
        if (s.get_id() == std::this_thread::get_id()) s.detach();
        else s.join();
    }
}

size_t DeliveryQueues::Waiting(int64_t printer) {
    std::lock_guard lock(mu_);
    // A plain lookup, so asking about an unknown printer adds no queue for it.
    auto it = queues_.find(printer);
    return it == queues_.end() ? 0 : it->second.tasks.size();
}

}  // namespace ostrelle

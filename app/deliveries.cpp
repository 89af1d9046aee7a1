#include "app/deliveries.h"

#include <thread>
#include <vector>

#include "zpl/internal/base/format.h"

namespace ostrelle {

std::shared_ptr<DeliveryQueues> DeliveryQueues::New(size_t maxWaiting, size_t maxBytes) {
    return std::shared_ptr<DeliveryQueues>(new DeliveryQueues(maxWaiting, maxBytes));
}

void DeliveryQueues::Add(int64_t printer, Task task) {
    std::string refused;
    {
        std::lock_guard lock(mu_);
        if (closed_) {
            refused = "cancelled: the program is quitting";
        } else {
            auto [it, idle] = queues_.try_emplace(printer);
            Queue& q = it->second;
            const bool fits = q.tasks.size() < maxWaiting_ && (q.tasks.empty() || q.bytes + task.bytes <= maxBytes_);
            if (!idle && !fits) {
                refused = zpl::base::format("not sent: %d earlier jobs for this printer are still waiting",
                                            static_cast<int64_t>(q.tasks.size()));
            } else {
                q.bytes += task.bytes;
                q.tasks.push_back(std::move(task));
                // A printer gets its task with its first delivery; it ends with the last one.
                if (idle) std::thread([self = shared_from_this(), printer] { self->serve(printer); }).detach();
                return;
            }
        }
    }
    if (task.drop) task.drop(refused);
}

void DeliveryQueues::serve(int64_t printer) {
    for (;;) {
        Task t;
        {
            std::lock_guard lock(mu_);
            auto it = queues_.find(printer);
            if (it == queues_.end()) return;
            Queue& q = it->second;
            if (q.tasks.empty()) {
                queues_.erase(it);
                return;
            }
            t = std::move(q.tasks.front());
            q.tasks.pop_front();
            q.bytes -= t.bytes;
        }
        if (t.run) t.run();
    }
}

void DeliveryQueues::Close() {
    std::vector<Task> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        for (auto& [_, q] : queues_) {
            for (auto& t : q.tasks) dropped.push_back(std::move(t));
            q.tasks.clear();
            q.bytes = 0;
        }
    }
    for (auto& t : dropped) {
        if (t.drop) t.drop("cancelled: the program is quitting");
    }
}

size_t DeliveryQueues::Waiting(int64_t printer) {
    std::lock_guard lock(mu_);
    auto it = queues_.find(printer);
    return it == queues_.end() ? 0 : it->second.tasks.size();
}

}  // namespace ostrelle

#include "app/jobs/deliveries.h"

#include <vector>

#include "app/jobs/targets.h"

namespace ostrelle::jobs {

std::shared_ptr<DeliveryQueues> DeliveryQueues::New(size_t maxWaiting, size_t maxBytes) {
    return std::shared_ptr<DeliveryQueues>(new DeliveryQueues(maxWaiting, maxBytes));
}

DeliveryQueues::~DeliveryQueues() { Close(std::string(Quitting)); }

void DeliveryQueues::Add(int64_t printer, Task task, std::stop_token stop) {
    std::shared_ptr<Queue> q;
    bool refusing = false;
    std::string why;
    {
        std::lock_guard lock(mu_);
        if (closed_) {
            if (task.drop) task.drop(closedWhy_);
            return;
        }
        auto& slot = queues_[printer];
        if (!slot) {
            // A printer's task lives as long as the queues, idle in its queue's Pop between jobs.
            slot = std::make_shared<Queue>(maxWaiting_, maxBytes_);
            slot->server = std::jthread([q = slot](std::stop_token st) { Queue::serve(q, st); });
        }
        q = slot;
    }
    {
        std::lock_guard lock(q->mu);
        refusing = q->refusing;
        why = "not sent: " + q->reason;
    }
    if (q->tasks.TryPush(task)) return;
    // A printer that takes nothing would make the sender wait out one limit per place.
    if (!refusing && q->tasks.Push(task, stop)) return;
    if (q->tasks.Closed()) {
        std::lock_guard lock(mu_);
        why = closedWhy_;
    } else if (stop.stop_requested()) {
        why = std::string(Quitting);
    }
    if (task.drop) task.drop(why);
}

void DeliveryQueues::Queue::serve(const std::shared_ptr<Queue>& q, std::stop_token stop) {
    bool tookLast = false;
    while (auto t = q->tasks.Pop(stop)) {
        Outcome o = t->run ? t->run(stop, tookLast) : Outcome{};
        tookLast = o.taken;
        t.reset();
        {
            std::lock_guard lock(q->mu);
            q->refusing = !o.taken;
            q->reason = o.reason;
        }
        // Each would wait out a limit of its own before failing the same way: those waiting now
        // end now, and the next one tries the printer afresh.
        if (o.taken || stop.stop_requested()) continue;
        for (size_t n = q->tasks.Size(); n > 0; --n) {
            auto w = q->tasks.TryPop();
            if (!w) break;
            if (w->drop) w->drop("not sent: " + o.reason);
        }
    }
}

bool DeliveryQueues::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<Queue>> all;
    {
        std::lock_guard lock(mu_);
        if (closed_) return true;
        for (auto& [_, q] : queues_) all.push_back(q);
    }
    for (auto& q : all)
        if (!q->tasks.WaitDrained(1, deadline)) return false;
    return true;
}

void DeliveryQueues::Close(const std::string& why) {
    std::vector<std::shared_ptr<Queue>> all;
    {
        std::lock_guard lock(mu_);
        if (!closed_) {
            closed_ = true;
            closedWhy_ = why;
        }
        for (auto& [_, q] : queues_) all.push_back(q);
    }
    for (auto& q : all) {
        for (auto& t : q->tasks.Close())
            if (t.drop) t.drop(why);
    }
    // Each ends its running delivery as cancelled, which reports itself. A task that closes the
    // queues itself (it let go of the last owner of what owns them) cannot wait for its own end.
    for (auto& q : all) {
        q->server.request_stop();
        if (!q->server.joinable()) continue;
        if (q->server.get_id() == std::this_thread::get_id()) q->server.detach();
        else q->server.join();
    }
}

size_t DeliveryQueues::Waiting(int64_t printer) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(mu_);
        auto it = queues_.find(printer);
        if (it == queues_.end()) return 0;
        q = it->second;
    }
    return q->tasks.Size();
}

}  // namespace ostrelle::jobs

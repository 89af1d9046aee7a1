// BoundedQueue: the one first-in, first-out queue between the program's tasks. It holds at most
// a number of items and a total weight (bytes, say); past either, pushers wait for room, or are
// told there is none and called back once there is. An item heavier than the whole weight still
// enters an empty queue, so that nothing is too large to pass. Closing it hands back what waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace ostrelle {

template <class T>
class BoundedQueue {
public:
    using Weigh = std::function<size_t(const T&)>;

    BoundedQueue(size_t maxItems, size_t maxWeight, Weigh weigh = [](const T&) { return size_t{0}; })
        : maxItems_(maxItems < 1 ? 1 : maxItems), maxWeight_(maxWeight), weigh_(std::move(weigh)) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Push waits for room, then puts the item last; false, with the item left as it was, once the
    // queue is closed or the stop is asked for.
    bool Push(T& item, std::stop_token stop = {}) {
        const size_t w = weigh_(item);
        std::unique_lock lock(mu_);
        ++pushersWaiting_;
        const bool ok = room_.wait(lock, stop, [&] { return closed_ || fits(w); });
        --pushersWaiting_;
        if (!ok || closed_) return false;
        putLocked(std::move(item), w);
        return true;
    }
    bool Push(T&& item, std::stop_token stop = {}) { return Push(item, stop); }

    // PushUntil is Push that also gives up at the deadline.
    bool PushUntil(T& item, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {}) {
        const size_t w = weigh_(item);
        std::unique_lock lock(mu_);
        ++pushersWaiting_;
        const bool ok = room_.wait_until(lock, stop, deadline, [&] { return closed_ || fits(w); });
        --pushersWaiting_;
        if (!ok || closed_) return false;
        putLocked(std::move(item), w);
        return true;
    }

    // TryPush puts the item last when there is room now and no one waits for it; otherwise the
    // item is left as it was, and the OnRoom callback is called once room comes.
    bool TryPush(T& item) {
        const size_t w = weigh_(item);
        std::lock_guard lock(mu_);
        if (closed_ || pushersWaiting_ > 0 || !fits(w)) {
            roomWanted_ = !closed_;
            return false;
        }
        putLocked(std::move(item), w);
        return true;
    }

    // RoomFor: an item of this weight would be taken now. When not, the OnRoom callback is called
    // once room comes, as after a TryPush that found none.
    bool RoomFor(size_t weight) {
        std::lock_guard lock(mu_);
        if (!closed_ && pushersWaiting_ == 0 && fits(weight)) return true;
        roomWanted_ = !closed_;
        return false;
    }

    // OnRoom is called, outside the queue's lock, each time an item leaves after a TryPush found
    // no room.
    void OnRoom(std::function<void()> fn) {
        std::lock_guard lock(mu_);
        onRoom_ = std::move(fn);
    }

    // Pop waits for the first item; none once the queue is closed or the stop is asked for.
    std::optional<T> Pop(std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        ++poppersWaiting_;
        if (items_.empty()) room_.notify_all();  // WaitDrained may be waiting for this
        const bool ok = ready_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
        --poppersWaiting_;
        if (!ok || closed_) return std::nullopt;
        return takeLocked(lock);
    }

    // TryPop takes the first item if there is one.
    std::optional<T> TryPop() {
        std::unique_lock lock(mu_);
        if (items_.empty()) return std::nullopt;
        return takeLocked(lock);
    }

    // Close takes no more items, wakes everyone who waits, and hands back what was waiting.
    std::deque<std::pair<T, size_t>> CloseWeighed() {
        std::deque<std::pair<T, size_t>> out;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            out.swap(items_);
            weight_ = 0;
        }
        room_.notify_all();
        ready_.notify_all();
        return out;
    }
    std::deque<T> Close() {
        std::deque<T> out;
        for (auto& [item, w] : CloseWeighed()) out.push_back(std::move(item));
        return out;
    }

    // WaitEmpty waits until no item waits, or until the deadline; true when empty.
    bool WaitEmpty(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu_);
        return room_.wait_until(lock, deadline, [&] { return items_.empty(); });
    }

    // WaitDrained waits until no item waits and `poppers` callers wait in Pop, each of them through
    // with what it took before, or until the deadline; true when so. A consumer that goes back to
    // Pop only when done with its item is then idle, which Size() alone cannot tell: an item just
    // taken is in no one's count.
    bool WaitDrained(size_t poppers, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu_);
        return room_.wait_until(lock, deadline, [&] { return items_.empty() && poppersWaiting_ >= poppers; });
    }

    size_t Size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    size_t Weight() const {
        std::lock_guard lock(mu_);
        return weight_;
    }
    bool Closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

private:
    bool fits(size_t w) const {
        return items_.size() < maxItems_ && (items_.empty() || weight_ + w <= maxWeight_);
    }
    void putLocked(T&& item, size_t w) {
        items_.emplace_back(std::move(item), w);
        weight_ += w;
        if (poppersWaiting_ > 0) ready_.notify_one();
    }
    T takeLocked(std::unique_lock<std::mutex>& lock) {
        auto [item, w] = std::move(items_.front());
        items_.pop_front();
        weight_ -= w;
        // Every waiter looks: the one that fits may not be the first, and WaitEmpty waits here too.
        room_.notify_all();
        std::function<void()> call;
        if (roomWanted_ && onRoom_) {
            roomWanted_ = false;
            call = onRoom_;
        }
        lock.unlock();
        if (call) call();
        return std::move(item);
    }

    const size_t maxItems_, maxWeight_;
    const Weigh weigh_;
    mutable std::mutex mu_;
    std::condition_variable_any room_;   // pushers wait for room, WaitEmpty and WaitDrained for none
    std::condition_variable_any ready_;  // poppers wait for an item
    std::deque<std::pair<T, size_t>> items_;
    size_t weight_ = 0;
    size_t pushersWaiting_ = 0, poppersWaiting_ = 0;
    bool roomWanted_ = false;
    bool closed_ = false;
    std::function<void()> onRoom_;
};

}  // namespace ostrelle

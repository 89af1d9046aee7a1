// Work the caller may have to leave behind: a system call on a network share that does not answer
// can hang for as long as the share does, and no stop request reaches it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace ostrelle {

// RunDetached runs fn on a task of its own and waits for its result until the deadline (none:
// without one) or the stop. It returns none when either came first; the task then goes on alone
// and its result is dropped, so fn must own everything it uses.
template <class T>
std::optional<T> RunDetached(std::function<T()> fn, std::optional<std::chrono::steady_clock::time_point> deadline,
                             std::stop_token stop) {
    struct Slot {
        std::mutex mu;
        std::condition_variable_any cv;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    std::thread([slot, fn = std::move(fn)] {
        T v = fn();
        std::lock_guard lock(slot->mu);
        slot->value = std::move(v);
        slot->cv.notify_all();
    }).detach();
    std::unique_lock lock(slot->mu);
    auto ready = [&] { return slot->value.has_value(); };
    if (deadline) slot->cv.wait_until(lock, stop, *deadline, ready);
    else slot->cv.wait(lock, stop, ready);
    return slot->value;
}

}  // namespace ostrelle

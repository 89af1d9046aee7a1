// What a benchmark's work costs the process in memory: the resident size, and its highest
// growth while the work runs, sampled on a thread of its own.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

namespace ostbench {

inline int64_t rssBytes() {
    std::ifstream in("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// peakGrowth runs fn and returns how far above its starting size the resident size rose,
// sampled every `every`.
template <class F>
int64_t peakGrowth(F&& fn, std::chrono::milliseconds every) {
    const int64_t before = rssBytes();
    std::atomic<int64_t> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            int64_t now = rssBytes();
            int64_t p = peak;
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::sleep_for(every);
        }
    });
    fn();
    done = true;
    sampler.join();
    return peak - before;
}

}  // namespace ostbench

// How the answers to host queries reach a host that takes them slowly, or not at all: what it
// has not taken waits behind what it has, up to MaxUnsent; a host that leaves an answer untaken
// past the reply deadline, or lets more than that gather, gets no more (its jobs still go on).
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/printport/connection.h"

namespace ostrelle::printport {

inline constexpr size_t MaxUnsent = 1 << 20;

struct Outbox {
    std::string waiting;  // answers not written yet
    Time since{};         // when the host last took some
    bool deaf = false;    // it gets no more
};

// Queue puts an answer behind what waits; false when the host gets no more answers.
bool Queue(Outbox& o, std::string_view answer, Time now);
// Took: the host took n bytes of what waits.
void Took(Outbox& o, size_t n, Time now);
// GiveUp: an answer cannot be written at all; the host gets no more.
void GiveUp(Outbox& o);
// Expire gives up on a host that has taken nothing for the deadline.
void Expire(Outbox& o, Time now, std::chrono::milliseconds deadline);
// Out: nothing waits to be written (written, or given up).
inline bool Out(const Outbox& o) { return o.waiting.empty(); }

}  // namespace ostrelle::printport

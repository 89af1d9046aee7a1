/*
 * Keeps the unsent answers of one host and drops them for good once it is given up as deaf.
 */
#include "app/printport/answers.h"

namespace ostrelle::printport {

bool Queue(Outbox& o, std::string_view answer, Time now) {
    if (o.deaf) return false;
    if (o.waiting.size() + answer.size() > MaxUnsent) {
        GiveUp(o);
        return false;
    }
    // Only an empty queue starts the clock; otherwise new answers would keep postponing the
    // deadline of an untaken one.
    if (o.waiting.empty()) o.since = now;
    o.waiting += answer;
    return true;
}

void Took(Outbox& o, size_t n, Time now) {
    o.waiting.erase(0, n);
    o.since = now;
}

void GiveUp(Outbox& o) {
    o.deaf = true;
    o.waiting = {};
}

void Expire(Outbox& o, Time now, std::chrono::milliseconds deadline) {
    if (!o.waiting.empty() && now - o.since >= deadline) GiveUp(o);
}

}  // namespace ostrelle::printport

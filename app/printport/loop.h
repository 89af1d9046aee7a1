// The print port's loop, written once over its kernel (PortIO): it waits for readiness, a wake-up
// or its next timer, tells the reception what happened (bytes, ends, time) and does what the
// reception decides: accept, read, answer, shut and close. The program runs it on epoll, the
// tests and the fuzzer on a simulated kernel, so both run the same rules.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/printport/answers.h"
#include "app/printport/io.h"
#include "app/printport/reception.h"

namespace ostrelle::printport {

class PortLoop {
public:
    PortLoop(PortIO& io, Reception& rec, PortOptions options);

    struct Turned {
        bool woken = false;  // another task raised the wake-up: commands may wait
        bool moved = false;  // something was accepted, read, handed on, written or closed
    };
    // Turn is one round: it waits until Due() at the latest, at once when more waits to be read.
    Turned Turn();
    Time Due() const;

    // Start listens on "ip:port".
    Result<std::string> Start(std::string_view address);
    bool Listening() const { return io_.HasListener() && drainUntil_ == Time{}; }
    // BeginStop stops taking connections at once; the turns that follow read what every
    // connection and the backlog had delivered, within the port's bounds, and close each once
    // read. Stopping: some of that is still going on, whatever was started since.
    void BeginStop();
    bool Stopping() const { return rec_.Stopping(); }
    // RoomFreed: the intake has room again.
    void RoomFreed();
    // Abandon closes everything and hands back what the port still held (see Reception).
    std::vector<jobs::Unprocessed> Abandon(const std::function<void(const jobs::Arrival&)>& each = {});

private:
    struct Link {
        Outbox outbox;
        bool closing = false;  // to be closed once its answers are out
    };

    void note(const Woken& w);
    void acceptSome(Time now);
    bool takeBacklog(Time now, Time until, int& err);
    void drainBacklog(Time now);
    ConnId adopt(Accepted a, Time now);
    void peek(ConnId id);
    bool readOnce(ConnId id, Time now);  // true: more may wait
    bool readSome(Time now);
    void apply(Time now);
    void answer(ConnId id, Link& l, const std::string& bytes, Time now);
    void writeOut(ConnId id, Link& l, Time now);
    void closeWhenOut(ConnId id);
    void closeAll();

    PortIO& io_;
    Reception& rec_;
    const PortOptions opt_;
    const std::chrono::milliseconds tick_;
    std::map<ConnId, Link> links_;
    std::unique_ptr<char[]> buf_;
    Time nextTick_{};
    Time acceptAgain_{};  // the backlog waits until then after a failed accept
    // A stop whose accepts failed keeps the listener, holding new hosts back, until its backlog
    // is taken or the stop's reading ends.
    Time drainUntil_{};
    bool more_ = false;
    bool moved_ = false;
    // Seen by any wait, the turn's own or one in passing.
    bool woken_ = false, backlog_ = false;
};

}  // namespace ostrelle::printport

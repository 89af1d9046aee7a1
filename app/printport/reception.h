// The print port's rules in one place, without a socket: connections come, send, pause, end or
// are reset; time passes; the intake makes room; the port stops. From those events the reception
// decides who is served, read, kept waiting or closed, answers host queries, cuts jobs and hands
// them to the intake in the order the rules give, within its bounds. The loop does the I/O: it
// tells the reception what happened and does what it decides.
//
// Its bounds never hold work for ever: a connection whose jobs may go on (no earlier one holds
// them up) may always cut its next job as it hands it on, and may lead past the byte budget, so
// that the jobs and bytes that wait behind it cannot keep it waiting in turn.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/intake.h"
#include "app/jobs/leftovers.h"
#include "app/printport/admission.h"
#include "app/printport/budget.h"
#include "app/printport/port.h"
#include "app/printport/replies.h"

namespace ostrelle::printport {

// The reason a job carries that was still arriving when the port was stopped.
inline constexpr std::string_view StoppedUnfinished =
    "Connection closed when the printer stopped: its job was still unfinished";

class Reception {
public:
    Reception(std::shared_ptr<jobs::Intake> intake, HostAnswers answers, PortOptions options);
    void UseAnswers(HostAnswers answers) { answers_ = std::move(answers); }

    // ---- events ----
    // Opened: a connection was accepted; its phase says whether it is served or waits.
    ConnId Opened(const Host& host, std::string source, Time now);
    // Peeked: the first bytes waiting on a connection that waits for a place, at most PeekSize
    // (fewer: all it has sent).
    static constexpr size_t PeekSize = 64;
    void Peeked(ConnId id, std::string_view head);
    // Readable: bytes, or the end of the stream, wait to be read; `ended`: the host has ended it.
    void Readable(ConnId id, bool ended);
    // Drained: a read found nothing more waiting.
    void Drained(ConnId id);
    void Received(ConnId id, std::string_view bytes, Time now);
    // Ended: the host ended its stream, or reset it (what it sent goes on as at an end).
    void Ended(ConnId id, Time now);
    // Tick: time has passed (silence, the idle limit, stalls, lingering and stops are looked at).
    void Tick(Time now);
    // RoomFreed: the intake has room again.
    void RoomFreed(Time now);
    // StopReading: the port stops; of this connection it reads what it had delivered when the
    // stop came and no more (0: it is read until its host ends it, or until `until`), within
    // the bounds, then it ends, an unfinished job going on with StoppedUnfinished. Whatever comes
    // after a later start follows it.
    void StopReading(ConnId id, size_t delivered, Time until);
    // Stopping: some connection is still being read for a stop.
    bool Stopping() const;
    // Abandoning: the program quits; from now on whatever is read is taken whole, whatever the
    // bounds. Abandon then cuts everything still held into jobs, forgets it, and says for each
    // connection how many jobs it held. `each`, when given, is shown every one of those jobs
    // first, in order.
    void Abandoning() { abandoning_ = true; }
    std::vector<jobs::Unprocessed> Abandon(const std::function<void(const jobs::Arrival&)>& each = {});

    // ---- questions ----
    bool MayAccept(Time now) const;
    // ReadWant: how much of the connection to read now, 0 for nothing. `unreadWhenEnded`: see
    // Budget::MayRead.
    size_t ReadWant(ConnId id, size_t unreadWhenEnded = SIZE_MAX) const;
    // StopLeft: what a stopping connection had delivered and is still to be read.
    size_t StopLeft(ConnId id) const;
    const Connection* Find(ConnId id) const;
    const Connections& All() const { return conns_; }
    // HeldUp: the connection's jobs must wait for an earlier connection's.
    bool HeldUp(const Connection& c) const { return ordering_.Blocked(c, conns_); }

    // ---- decisions the loop carries out ----
    struct Reply {
        ConnId id;
        std::string bytes;
    };
    enum class Close {
        Shut,  // shut our end: the host sees the end; what it still sends is read
        Now,   // close the socket once its answers are out: nothing more is read
    };
    struct Closing {
        ConnId id;
        Close how;
    };
    std::vector<Reply> TakeReplies() { return std::exchange(replies_, {}); }
    std::vector<Closing> TakeCloses() { return std::exchange(closes_, {}); }

    // ---- counts ----
    size_t Held() const { return held_; }           // bytes held, jobs waiting among them
    size_t WaitingJobs() const { return waiting_; }  // jobs cut and not yet in the intake
    const Places& Seats() const { return places_; }
    const HostCounts& PerHost() const { return perHost_; }

private:
    Connection* find(ConnId id);
    // The one place a connection's phase is set: it keeps the places and the hosts' counts.
    void setPhase(Connection& c, Phase p);
    void forget(Connection& c);
    // With what a change of the stream did to the counts kept.
    template <class Fn>
    void onStream(Connection& c, Fn&& fn);
    void scan(Connection& c, bool handingOn = false);
    void touch(Connection& c);  // after a change of what it holds or may hold
    void reseat(Connection& c);
    size_t& seatCount(Connection::Seat s);
    void refuse(Connection& c);
    void finish(Connection& c);  // nothing more is read from it
    void closeIfAnswered(Connection& c);
    void endStopped(Connection& c);
    void checkStopped(Connection& c, Time now);
    void cutRest(Connection& c, bool handingOn = false);
    void evict(Connection& c, Time now);
    void cutAtLimit(Connection& c, Time now);
    void enqueue(Connection& c);
    void flush();
    bool handOn(Connection& c);  // false: the intake is full
    jobs::Arrival arrivalOf(Connection& c);
    void retireIfThrough(ConnId id);
    void promoteWaiting();
    void promoteUpTo(ConnId id);
    void makeRoomForWaiting(Time now);
    void steer(Time now);
    // Jobs that may still be cut; one handed on at once leaves the port as soon as it is cut,
    // and may pass the bound.
    size_t cutRoom(bool handingOn) const;
    std::optional<Victim> victim(Time now) const;

    std::shared_ptr<jobs::Intake> intake_;
    HostAnswers answers_;
    const PortOptions opt_;
    Connections conns_;
    std::deque<ConnId> queue_;     // connections with something to hand on, in the order it came
    std::deque<ConnId> waitRoom_;  // connections waiting for a place, in their order
    Ordering ordering_;
    Places places_;
    HostCounts perHost_;
    Budget budget_;
    ConnId nextId_ = 1;
    uint64_t stamp_ = 0;
    size_t held_ = 0, waiting_ = 0;
    bool intakeFull_ = false;
    bool abandoning_ = false;
    std::vector<Reply> replies_;
    std::vector<Closing> closes_;
};

template <class Fn>
void Reception::onStream(Connection& c, Fn&& fn) {
    const size_t held = c.stream.Held(), jobs = c.stream.Jobs();
    fn();
    held_ = held_ - held + c.stream.Held();
    waiting_ = waiting_ - jobs + c.stream.Jobs();
    touch(c);
}

}  // namespace ostrelle::printport

// A print port without sockets: simulated hosts deliver bytes to simulated connections, and a loop
// that does what the real one does (accepting from a backlog, one read a turn, the ticks of a
// clock of its own) drives a real Reception and a real Intake. Scripts of events run on it as
// tests and as a fuzz target; Check says what of the port's promises a run broke.
#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/printport/reception.h"

namespace ostrelle::printport::testing {

class Simulation {
public:
    explicit Simulation(PortOptions options = {}, size_t intakeJobs = 256, size_t intakeBytes = size_t{128} << 20);

    // Open: host h (1, 2, ...) connects; the port accepts it when it may, until then it waits in
    // the backlog. Returns the connection's number in the script (1, 2, ...), or 0 when the port is
    // stopped (refused).
    int Open(int host);
    void Send(int conn, std::string_view bytes);
    // End: the host ends its stream (after what it sent). Reset: it resets the connection; bytes
    // not yet read are lost, as the system loses them.
    void End(int conn);
    void Reset(int conn);
    // Pass lets time pass in steps of the port's tick; Settle runs turns until nothing moves.
    void Pass(std::chrono::milliseconds d);
    void Settle();
    // Take: the worker takes up to n jobs from the intake.
    void Take(size_t n);
    void TakeAll();
    void Stop();
    void Start();
    // Abandon: the program quits; what the port still held joins `left`.
    void Abandon();

    struct Taken {
        int conn = 0;
        std::string data, error;
        int64_t sent = 0;
    };
    const std::vector<Taken>& taken() const { return taken_; }
    const std::vector<Taken>& left() const { return left_; }
    // Replies written to a connection, and whether the port closed it (shut or closed).
    std::string answered(int conn) const;
    bool closedByPort(int conn) const;
    bool accepted(int conn) const;

    // Check is empty when the run kept the port's promises so far: each byte read from a
    // connection is in one job or refusal taken or left (or was white space between jobs), in
    // order; a host's later connection's jobs come after the jobs of its earlier ones' formats
    // that had come when it opened; no byte delivered is lost at a close the port made; the port
    // held no more jobs than its bound. `complete`: every connection has been taken or left whole.
    std::string Check(bool complete) const;

    Reception& reception() { return *rec_; }
    std::shared_ptr<jobs::Intake> intake() { return intake_; }
    Time now() const { return now_; }

private:
    struct Conn {
        int host = 0;
        ConnId id = 0;        // 0 while in the backlog
        std::string kernel;   // delivered, not read by the port
        std::string read;     // read by the port
        std::string answers;  // replies the port wrote
        bool ended = false, endSeen = false, reset = false, closed = false, shut = false;
        bool refused = false;  // by the kernel: the port was not listening
        // What each earlier connection of the host had delivered when this one opened.
        std::map<int, size_t> earlierDelivered;
    };
    Conn* byId(ConnId id);
    void deliver(Conn& c);  // tells the reception what the kernel holds
    bool turn();
    void apply();
    static Taken takenOf(const jobs::Arrival& a);

    PortOptions opt_;
    std::shared_ptr<jobs::Intake> intake_;
    std::unique_ptr<Reception> rec_;
    std::map<int, Conn> conns_;
    std::deque<int> backlog_;
    std::map<ConnId, int> byConnId_;
    std::vector<Taken> taken_, left_;
    std::map<int, size_t> closedUnread_;
    Time now_;
    std::chrono::milliseconds tick_;
    Time nextTick_;
    bool listening_ = true;
    bool roomCalled_ = false;
    bool stopped_ = false;
    int nextConn_ = 1;
};

}  // namespace ostrelle::printport::testing

// The print port's own loop and rules on a simulated kernel: hosts connect, send, end, reset or
// stop taking answers; time passes; the worker takes jobs from a real intake; the port stops and
// starts again. Scripts of events run on it as tests and as a fuzz target; Check says what of the
// port's promises a run broke.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/printport/loop.h"
#include "app/printport/reception.h"
#include "app/printport/testing/sim_kernel.h"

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
    // HoldAnswers: the host takes no answers (its writes block) until let go.
    void HoldAnswers(int conn, bool held);
    void FailWrites(int conn);
    void FailAccepts(int n);
    // Pass lets time pass, turn by turn; Settle runs turns until nothing moves.
    void Pass(std::chrono::milliseconds d);
    void Settle();
    // Take: the worker takes up to n jobs from the intake.
    void Take(size_t n);
    void TakeAll();
    // Stop returns once the port has stopped, as the program's does; time passes meanwhile.
    void Stop();
    void Start();
    // Abandon: the program quits; what the port still held joins `left`.
    void Abandon();
    // Finish: every host takes its answers and ends, and time passes while the worker takes
    // every job, until nothing moves.
    void Finish();

    struct Taken {
        int conn = 0;
        std::string data, error;
        int64_t sent = 0;
    };
    const std::vector<Taken>& taken() const { return taken_; }
    const std::vector<Taken>& left() const { return left_; }
    // Answers the host took, and whether the port closed the connection (shut or closed).
    std::string answered(int conn) const { return kernel_.conn(conn).answers; }
    bool closedByPort(int conn) const;
    bool accepted(int conn) const { return kernel_.conn(conn).id != 0; }

    // Check is empty when the run kept the port's promises so far:
    // - each byte read from a connection is in one job or refusal taken or left (or was white
    //   space between jobs), in order, and no byte delivered is lost at a close the port made;
    // - a host's later connection's jobs come after the jobs of its earlier ones' formats that had
    //   come when it opened, and after every job of a connection whose host had ended it (or
    //   that a stop was reading) when it came;
    // - a job carries a reason only when the port ended its connection with it unfinished, and
    //   then the reason says how;
    // - what the port holds stays within its bounds, a stop included.
    // `complete`: every connection has been taken or left whole. CheckDrained, after Finish:
    // also nothing is held any more, and every query read was answered.
    std::string Check(bool complete) const;
    std::string CheckDrained() const;

    Reception& reception() { return *rec_; }
    SimKernel& kernel() { return kernel_; }
    const SimKernel& kernel() const { return kernel_; }
    std::shared_ptr<jobs::Intake> intake() { return intake_; }
    Time now() { return kernel_.Now(); }

private:
    static Taken takenOf(const jobs::Arrival& a);

    PortOptions opt_;
    std::shared_ptr<jobs::Intake> intake_;
    std::unique_ptr<Reception> rec_;
    SimKernel kernel_;
    std::unique_ptr<PortLoop> loop_;
    std::vector<Taken> taken_, left_;
    // What each earlier connection of the host had delivered when a connection opened.
    std::map<int, std::map<int, size_t>> earlierDelivered_;
    std::map<int, size_t> closedBeforeQuit_;
    size_t stopTaken_ = 0;  // connections the stops took from the backlog
    // Of each connection a stop began to read: what it had delivered then, and when.
    std::map<int, size_t> deliveredAtStop_;
    std::map<int, uint64_t> stoppedAt_;
    bool stopped_ = false, abandoned_ = false;
};

}  // namespace ostrelle::printport::testing

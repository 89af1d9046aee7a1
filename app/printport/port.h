// The print port: the program's face towards host software. While started it listens on a TCP
// port, answers the host queries "~HI" and "~HS" at once on the connection they came on, cuts each
// connection's stream into jobs at "^XZ" (or after a second of silence, at the end of the stream,
// or at 64 MiB) and hands every job, with the peer's address as its source, to the intake, in the
// order the rules of its connections and hosts give. Every byte a connection delivered ends in a
// job that goes on, or in a refusal that says why, once; a full intake or a full budget slows the
// hosts (their connections are not read, or not accepted) and never drops what they sent.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/intake.h"
#include "app/jobs/leftovers.h"
#include "app/models.h"
#include "app/printport/replies.h"

namespace ostrelle::printport {

using Clock = std::chrono::steady_clock;


// Timing and bounds of the port's connections; the program always uses the defaults.
struct PortOptions {
    // Silence this long hands an unfinished job on.
    std::chrono::milliseconds readDeadline{1000};
    // A connection whose host sends nothing but white space this long is closed; time the port
    // spends not reading a host that has sent more does not count.
    std::chrono::milliseconds idleLimit{120000};
    // A reply to a host query that cannot be written this long is dropped, and the connection
    // answers no more queries.
    std::chrono::milliseconds replyDeadline{5000};
    // A connection that had delivered nothing when the port stopped is read this long for what its
    // host may still be sending.
    std::chrono::milliseconds stopRead{1000};
    // Bytes the port may hold, read and not yet handed to the intake. Past it, connections that
    // hold part of a job are not read until there is room; one of them at a time (the lead) may
    // finish its job past it.
    size_t bufferBudget = size_t{256} << 20;
    // Connections served at once before a new host makes room; a quarter more are served when
    // none can make room, and past that up to four times as many are accepted and wait, unread,
    // for a place in their order (one that opens with a host query is answered at once); past
    // that hosts wait in the listen backlog.
    size_t maxConnections = 256;
    // Jobs cut from connections and not yet in the intake. Past it no more are cut, and the
    // connections that hold them are not read; a connection whose jobs may go on still cuts its
    // next one as it hands it on.
    size_t waitingJobs = 4096;
};

class PrintPort {
public:
    struct State;

    static std::shared_ptr<PrintPort> New(std::shared_ptr<jobs::Intake> intake, HostAnswers answers,
                                          PortOptions options = {});
    ~PrintPort();  // abandons what it still holds
    PrintPort(const PrintPort&) = delete;
    PrintPort& operator=(const PrintPort&) = delete;

    // Start listens on "ip:port" (port 0 picks a free one) and returns the address it listens
    // on, "host:port". A failed listen returns the system's error (kind AddressInUse for an
    // address another socket holds) and nothing changes. Starting while listening fails.
    Result<std::string> Start(std::string_view address);

    // Stop stops taking connections at once. What every connection and the listen backlog had
    // delivered then is read afterwards, within the port's bounds (its hosts wait in TCP past
    // them; one that had delivered nothing is read for at most stopRead), and each connection
    // closes once read. Their complete formats go on as jobs, an unfinished one as a job with the
    // reason, in order, ahead of anything taken after a later Start. Stopping while stopped does
    // nothing.
    void Stop();

    // UseAnswers: the replies to host queries from now on (the settings changed); it returns
    // once the port answers with them.
    void UseAnswers(HostAnswers answers);

    // Listening: started and not stopped since.
    bool Listening() const;

    // WaitHandedOn waits until everything the port has taken, and what a stop still reads, is in
    // the intake, or until the deadline; true when it is.
    bool WaitHandedOn(Clock::time_point deadline);

    // Abandon stops, hands nothing more on, and says what the port still held: for each
    // connection that held any, its source and how many jobs it cut that into. The port takes
    // nothing afterwards.
    std::vector<jobs::Unprocessed> Abandon();

    // Held: bytes read and not yet in the intake. Waiting: jobs cut and not yet in the intake.
    size_t Held() const;
    size_t Waiting() const;

private:
    explicit PrintPort(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

}  // namespace ostrelle::printport

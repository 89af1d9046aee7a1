// The print server: listens on the print port, answers the host queries ~HI and ~HS at once on
// the connection they came on, cuts each connection's stream into jobs at "^XZ" (or after a
// second of silence, at the end of the stream, or at 64 MiB) and hands every job to a JobHandler.
// Connections that follow one another keep their order: the jobs of a connection whose host had
// ended its stream when the next one was accepted go on first. Jobs the handler cannot take at
// once wait for it in a list of the server's, not in the connections' tasks, so that a
// connection closes as soon as its host has ended its stream and a host that comes to ask for
// status is served while a burst of jobs waits. A connection that opens with an HTTP request is
// refused.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models.h"
#include "zpl/internal/base/error.h"

namespace ostrelle {

// What the print server hands its traffic to.
class JobHandler {
public:
    virtual ~JobHandler() = default;
    // HandleJob takes one job from the peer `source` ("host:port"). The bytes are valid only
    // during the call. It may block.
    virtual void HandleJob(std::string_view data, const std::string& source) = 0;
    // OfferJob takes the job like HandleJob when it can without waiting; false when it would
    // have to wait, and then it has not taken it. A handler that does not tell takes it anyway.
    virtual bool OfferJob(std::string_view data, const std::string& source) {
        HandleJob(data, source);
        return true;
    }
    // HostResponse is the reply to the host query "~HI" or "~HS", or none.
    virtual std::optional<std::string> HostResponse(std::string_view command) = 0;
    // RefuseJob tells of a connection that was closed without handing anything on: why, and how
    // many bytes it had sent by then. It may block like HandleJob.
    virtual void RefuseJob(std::string_view reason, size_t bytes, const std::string& source) = 0;
};

// Why a connection that opens with an HTTP request line is closed unread.
inline constexpr std::string_view HTTPRefused = "HTTP request on the print port refused: print ports take raw ZPL";

// The program's version as hosts are told it.
inline constexpr std::string_view ProgramVersion = "3.0.1";

// HostIdentification is the ~HI reply: STX "Ostrelle,V<version>,<dpmm>,8192KB" ETX CR LF.
std::string HostIdentification(std::string_view version, int64_t dpmm);

// LabelLengthDots is the label length the ~HS reply reports: the height in dots, at most 9999.
int64_t LabelLengthDots(double labelHeightInches, int64_t dpmm);

// HostStatus is the 82-byte ~HS reply: three STX..ETX CR LF lines, the first with the label
// length, the third with the four-digit printer password.
std::string HostStatus(double labelHeightInches, int64_t dpmm, std::string_view password);

// HostReply is the reply to exactly "~HI" or "~HS" (upper case) from the settings in force
// (density, label height, printer password), or none for any other text.
std::optional<std::string> HostReply(std::string_view command, const Settings& settings);

// Timing of the server's connections; the program always uses the defaults.
struct ServerOptions {
    // Each read waits this long; silence this long hands pending bytes on.
    std::chrono::milliseconds readDeadline{1000};
    // A connection that sends nothing but white space this long is closed.
    std::chrono::milliseconds idleLimit{120000};
    // Stop waits at most this long for connection tasks.
    std::chrono::milliseconds stopWait{2000};
    // A reply to a host query that cannot be written this long is dropped, and the connection
    // answers no more queries.
    std::chrono::milliseconds replyDeadline{5000};
    // Bytes all connections together may hold before handing them on, jobs waiting in the list
    // among them. Past it, connections that hold part of a job stop reading (their hosts wait)
    // until there is room; waiting never ends a job. While no job waits in the list, one of them
    // at a time may finish its job beyond the budget, so that connections that all hold part of
    // one cannot wait on one another for ever, and a connection that holds nothing (and has no
    // job waiting) may always read once, so a new host is heard.
    size_t bufferBudget = size_t{256} << 20;
    // Connections served at once. A further one takes the place of the connection that has been
    // silent (or sent only white space) longest and holds no unfinished job; when every one holds
    // such a job, it waits in the listen backlog until one ends or finishes its job.
    size_t maxConnections = 256;
    // Jobs that may wait in the server's list for a handler that could not take them at once;
    // their bytes count within the buffer budget, as the room of the connections they came on.
    // Past it, a connection with a further job waits for room (and is not read meanwhile).
    size_t waitingJobs = 4096;
};

// PrintServer is one running server, from StartPrintServer until Stop; it is never restarted.
class PrintServer {
public:
    struct State;

    PrintServer(std::shared_ptr<State> st, std::string addr);
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;
    ~PrintServer();  // stops

    // Addr is the listener's local address, "host:port".
    const std::string& Addr() const { return addr_; }

    // Buffered is the number of bytes the server holds now, read but not yet handed on (jobs
    // waiting in its list among them), with the room taken for reads under way.
    size_t Buffered() const;

    // Waiting is the number of jobs waiting in the server's list for the handler.
    size_t Waiting() const;

    // Stop closes the listener and every connection and waits for their tasks, and for the
    // waiting jobs to be handed on, at most ServerOptions::stopWait. Tasks still blocked in the
    // handler, and the waiting jobs, go on on their own later; they keep what they use alive.
    // Stopping twice does nothing more.
    void Stop();

private:
    std::shared_ptr<State> st_;
    std::string addr_;
};

// StartPrintServer listens on `address` ("ip:port"; port 0 picks a free one) and starts
// accepting. The error of a failed listen is returned and nothing runs; an address held by
// another socket gives ErrKind::AddressInUse.
zpl::base::Result<std::unique_ptr<PrintServer>> StartPrintServer(std::string_view address,
                                                                 std::shared_ptr<JobHandler> handler,
                                                                 ServerOptions options = {});

}  // namespace ostrelle

// The print server: listens on the print port, answers the host queries ~HI and ~HS at once on
// the connection they came on, cuts each connection's stream into jobs at "^XZ" (or after a
// second of silence, at the end of the stream, or at 64 MiB) and hands every job to a JobHandler.
// Connections from one host keep the order they were opened in: a later one's jobs follow those
// of that host's earlier connections that were still sending (not yet silent for the read
// deadline) or had ended their stream when it was accepted; those of a host that had ended its
// stream come first whatever host the later one is from. One task reads every connection and
// answers queries; jobs wait in a bounded list of the server's for one task that hands them on,
// so that no connection waits in the handler, a connection closes as soon as its host has ended
// its stream, and a host that comes to ask for status is served whatever waits. A connection
// that opens with an HTTP request is refused.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/models.h"
#include "zpl/internal/base/error.h"

namespace ostrelle {

// What the print server hands its traffic to. The server calls it from one task at a time for
// jobs and from another for queries.
class JobHandler {
public:
    virtual ~JobHandler() = default;
    // HandleJob takes one job from the peer `source` ("host:port"). The bytes are valid only
    // during the call. It may block. The server itself offers jobs (OfferJob) and never waits here.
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
    // TakeOver takes, in its turn and without ever waiting for room, what the server had already
    // taken from its hosts: at Stop every job still waiting in its list, and refusals as they
    // come. `refused` empty: a job. Not empty: a refusal for that reason (no data; `bytes` sent),
    // or, with data, a job the server ended before its host did, for that reason. Those bytes
    // were within the server's bounds, so a handler queues them past its own.
    virtual void TakeOver(std::string data, const std::string& source, std::string_view refused, size_t bytes) {
        if (!data.empty()) HandleJob(data, source);
        if (!refused.empty()) RefuseJob(refused, bytes, source);
    }
    // OfferCutJob offers a job the server ended before its host did, with why, like OfferJob;
    // once taken, the reason follows it (by default as a refusal of no data right behind it).
    virtual bool OfferCutJob(std::string_view data, const std::string& source, std::string_view reason) {
        if (!OfferJob(data, source)) return false;
        TakeOver({}, source, reason, data.size());
        return true;
    }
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

// CutAtLimitFormat is the reason a connection closed at the connection limit with its job
// unfinished carries: what it had sent goes on as a job; %d is how long the job had been open.
inline constexpr std::string_view CutAtLimitFormat =
    "Connection closed at the connection limit: its job was still unfinished after %d s";

// Timing and bounds of the server's connections; the program always uses the defaults.
struct ServerOptions {
    // Silence this long hands pending bytes on; a host's earlier connection that has been silent
    // this long holds up none of its later ones.
    std::chrono::milliseconds readDeadline{1000};
    // A connection whose host sends nothing but white space this long is closed; time the server
    // spends not reading a host that has sent more does not count.
    std::chrono::milliseconds idleLimit{120000};
    // Stop waits at most this long for the server's tasks and for the waiting jobs to be handed on.
    std::chrono::milliseconds stopWait{2000};
    // A reply to a host query that cannot be written this long is dropped, and the connection
    // answers no more queries.
    std::chrono::milliseconds replyDeadline{5000};
    // Bytes all connections together may hold before handing them on, jobs waiting in the list
    // among them. Past it, connections that hold part of a job stop reading (their hosts wait)
    // until there is room; waiting never ends a job. While no job waits in the list, one of them
    // at a time (the lead) may finish its job beyond the budget, so that connections that all
    // hold part of one cannot wait on one another for ever; the lead passes on when its job ends,
    // or when it stalls before it has read much. A connection that holds nothing (and has no job
    // waiting) may always read once, so a new host is heard.
    size_t bufferBudget = size_t{256} << 20;
    // Connections served at once before a new host makes room: the one whose host has sent
    // nothing (or only white space) goes first, the longest open first, then the one silent
    // longest; with none of those, the one whose unfinished job is oldest and that has stalled
    // is closed and what it had sent goes on as a job with the reason. When neither is there (all
    // are held back by the server, or busy), a quarter more are still served; past that, up to
    // four times as many are accepted but not read until a place comes free, in their order,
    // except one whose stream starts with a query, which is served so that it is answered at
    // once; past that hosts wait in the listen backlog.
    size_t maxConnections = 256;
    // Jobs that may wait in the server's list for a handler that could not take them at once;
    // their bytes count within the buffer budget. Past it, a connection with a further job waits
    // for room and is not read meanwhile, and once the connections are used up hosts are not
    // accepted.
    size_t waitingJobs = 4096;
};

// PrintServer is one running server, from StartPrintServer until Stop; it is never restarted.
class PrintServer {
public:
    struct State;

    PrintServer(std::shared_ptr<State> st, std::string addr, std::thread forwarder, std::thread reader);
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;
    ~PrintServer();  // stops, and waits for its tasks to return

    // Addr is the listener's local address, "host:port".
    const std::string& Addr() const { return addr_; }

    // Buffered is the number of bytes the server holds now, read but not yet handed on (jobs
    // waiting in its list among them), with the room taken for reads under way.
    size_t Buffered() const;

    // Waiting is the number of jobs waiting in the server's list for the handler.
    size_t Waiting() const;

    // Stop closes the listener and every connection, drops the bytes of jobs not yet complete,
    // and hands every job the server had taken and not yet handed on (refusals among them) to
    // the handler's TakeOver, in order; when it returns, no task of the server calls the handler
    // any more. It returns within ServerOptions::stopWait whatever the handler does: only a
    // handler whose OfferJob blocks can keep a task in it past that, and the jobs behind it then
    // follow once it returns. Its tasks keep what they use alive. Stopping twice does nothing more.
    void Stop();

private:
    std::shared_ptr<State> st_;
    std::string addr_;
    std::thread forwarder_, reader_;
};

// StartPrintServer listens on `address` ("ip:port"; port 0 picks a free one) and starts
// accepting. The error of a failed listen is returned and nothing runs; an address held by
// another socket gives ErrKind::AddressInUse.
zpl::base::Result<std::unique_ptr<PrintServer>> StartPrintServer(std::string_view address,
                                                                 std::shared_ptr<JobHandler> handler,
                                                                 ServerOptions options = {});

}  // namespace ostrelle

// The print server: listens on the print port, answers the host queries ~HI and ~HS at once on
// the connection they came on, cuts each connection's stream into jobs at "^XZ" (or after a
// second of silence, at the end of the stream, or at 64 MiB) and hands every job to a JobHandler.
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
    // during the call. It may block; while it does, that connection is not read.
    virtual void HandleJob(std::string_view data, const std::string& source) = 0;
    // HostResponse is the reply to the host query "~HI" or "~HS", or none.
    virtual std::optional<std::string> HostResponse(std::string_view command) = 0;
};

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
    // A connection silent this long is closed.
    std::chrono::milliseconds idleLimit{120000};
    // Stop waits at most this long for connection tasks.
    std::chrono::milliseconds stopWait{2000};
    // Bytes all connections together may hold before handing them on. Past it, connections stop
    // reading (their hosts wait); one that waits a read deadline for room hands on what it holds.
    size_t bufferBudget = size_t{256} << 20;
    // Connections served at once; further ones wait in the listen backlog until one ends.
    size_t maxConnections = 256;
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

    // Stop closes the listener and every connection and waits for their tasks at most
    // ServerOptions::stopWait. Tasks still blocked in the handler finish on their own later;
    // they keep what they use alive. Stopping twice does nothing more.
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

// Real peers run as programs on the loopback interface: CUPS's ippeveprinter as an IPP printer
// (with a private message bus of its own, without which it will not start, and a spool folder
// that keeps every document), and an HTTPS server whose certificate no system root vouches for.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ostrelle::testing {

class IPPEvePrinter {
public:
    // formats: the document formats to offer ("image/png"), or empty for the printer's own list;
    // printTime: how long it prints each job when set (else its own simulation, about 14 s a job).
    // It takes one job at a time and answers busy meanwhile.
    explicit IPPEvePrinter(const std::string& formats = "", std::chrono::milliseconds printTime = {});
    ~IPPEvePrinter();
    IPPEvePrinter(const IPPEvePrinter&) = delete;
    IPPEvePrinter& operator=(const IPPEvePrinter&) = delete;

    // ok: the printer is up and accepts connections on 127.0.0.1; else why not.
    bool ok() const { return error_.empty(); }
    // runsHere: false on a machine without an IPv6 loopback address, where ippeveprinter cannot
    // start at all, since it listens on both families; error() says so.
    bool runsHere() const { return runsHere_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // documents waits until n documents are spooled (or the time passes): file name and bytes.
    std::vector<std::pair<std::string, std::string>> documents(size_t n, std::chrono::milliseconds wait);

private:
    std::string dir_, error_;
    int port_ = 0;
    bool runsHere_ = true;
    pid_t bus_ = -1, printer_ = -1;
};

// UntrustedTLSServer: openssl s_server on 127.0.0.1 with a fresh self-signed certificate for
// "localhost" and 127.0.0.1.
class UntrustedTLSServer {
public:
    UntrustedTLSServer();
    ~UntrustedTLSServer();
    UntrustedTLSServer(const UntrustedTLSServer&) = delete;
    UntrustedTLSServer& operator=(const UntrustedTLSServer&) = delete;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

private:
    std::string dir_, error_;
    int port_ = 0;
    pid_t server_ = -1;
};

}  // namespace ostrelle::testing

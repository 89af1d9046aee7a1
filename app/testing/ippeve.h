// CUPS's ippeveprinter as a real IPP printer on the loopback interface, with a private message
// bus of its own (it will not start without one) and a spool folder that keeps every document.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ostrelle::testing {

class IPPEvePrinter {
public:
    // formats: the document formats to offer ("image/png"), or empty for the printer's own list.
    explicit IPPEvePrinter(const std::string& formats = "");
    ~IPPEvePrinter();
    IPPEvePrinter(const IPPEvePrinter&) = delete;
    IPPEvePrinter& operator=(const IPPEvePrinter&) = delete;

    // ok: the printer is up and accepts connections on 127.0.0.1; else why not.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // documents waits until n documents are spooled (or the time passes): file name and bytes.
    std::vector<std::pair<std::string, std::string>> documents(size_t n, std::chrono::milliseconds wait);

private:
    std::string dir_, error_;
    int port_ = 0;
    pid_t bus_ = -1, printer_ = -1;
};

}  // namespace ostrelle::testing

// A small IPP printer on 127.0.0.1 for the forwarding tests: it records every HTTP request it
// gets, exactly as sent, and answers what the test chooses (HTTP status, IPP status or raw bytes).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/models.h"
#include "app/sockets.h"

namespace ostrelle::testing {

// PrinterAt: a printer record ("ZPL" or "IPP") for a peer of the tests at "host:port".
Printer PrinterAt(const std::string& address, std::string type = "ZPL");

// One decoded IPP request: the header fields, the attributes in order (a delimiter tag appears
// as an entry with an empty name) and the document behind the end tag.
struct IPPMessage {
    int version = 0;
    int operation = 0;
    int32_t requestID = 0;
    struct Attr {
        int tag;
        std::string name, value;
    };
    std::vector<Attr> attrs;
    std::string document;
    std::string attr(std::string_view name) const;
};
bool parseIPP(std::string_view body, IPPMessage& out);

class FakeIPP {
public:
    struct Request {
        std::string method, target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        int connection = 0;  // counts accepted connections from 1
    };
    struct Response {
        int http = 200;
        std::string reason = "OK";
        int ippStatus = 0;
        std::string statusMessage;  // when set, the answer's operation attributes carry it
        bool raw = false;  // send `body` instead of an IPP answer
        std::string body;
        bool stall = false;  // announce a longer body than is sent, then send nothing more
        bool silent = false;  // answer nothing at all, until the client or the fake goes away
        bool hangUp = false;  // close the connection without an answer
    };
    using Responder = std::function<Response(const Request&)>;

    explicit FakeIPP(Responder r = {});
    ~FakeIPP();
    const std::string& address() const { return addr_; }
    std::vector<Request> requests();
    // waitRequests waits until n requests arrived (or the wait ends) and returns them.
    std::vector<Request> waitRequests(size_t n, std::chrono::milliseconds wait);
    int connections();

private:
    void run(std::stop_token stop);
    void serve(net::Socket c, int number, std::stop_token stop);
    Responder respond_;
    net::Socket ln_;
    std::string addr_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    int connections_ = 0;
    std::jthread thread_;
};

}  // namespace ostrelle::testing

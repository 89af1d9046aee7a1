/*
 * Runs a small HTTP/1.1 server on a loopback port so that a test can see what a client sent and
 * choose the reply. One thread accepts connections and starts a thread for each, which cuts
 * requests out of the byte stream, records them, asks the responder and writes the answer. The
 * recorded requests and the connection count are shared with the test's thread under one mutex,
 * and a condition variable announces each new request. Threads wait for input in 50 ms steps, so
 * that a stop is noticed even when the client is idle.
 */
#include "app/testing/fake_ipp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>

namespace ostrelle::testing {

using namespace std::chrono_literals;

Printer PrinterAt(const std::string& address, std::string type) {
    Printer p;
    p.printerID = 1;
    p.printerName = "test printer";
    size_t colon = address.rfind(':');
    p.ipAddress = address.substr(0, colon);
    p.printerPort = std::stoll(address.substr(colon + 1));
    p.printerType = std::move(type);
    p.ippEndpoint = p.printerType == "IPP" ? "/ipp/print" : "";
    return p;
}

// The first entry of that name wins, and a missing attribute looks the same as an empty one.
// Further values of a multi-valued attribute have an empty name in IPP, so they are found only by
// walking attrs.
std::string IPPMessage::attr(std::string_view name) const {
    for (const auto& a : attrs) {
        if (a.name == name) return a.value;
    }
    return "";
}

// Returns true only once the end tag 0x03 is reached. On false, out keeps whatever was decoded so
// far, which serve relies on for the request ID.
bool parseIPP(std::string_view b, IPPMessage& out) {
    // char may be signed, so without the inner cast a byte of 0x80 or more would spread its sign
    // bits over the combined value.
    auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    if (b.size() < 9) return false;
    out.version = int(u8(0) << 8 | u8(1));
    out.operation = int(u8(2) << 8 | u8(3));
    out.requestID = static_cast<int32_t>(u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7));
    size_t i = 8;
    while (i < b.size()) {
        int tag = int(u8(i++));
        // Tags below 0x10 delimit groups and carry no name or value lengths, so the next byte is
        // again a tag.
        if (tag < 0x10) {
            out.attrs.push_back({tag, "", ""});
            if (tag == 0x03) {
                out.document = std::string(b.substr(i));
                return true;
            }
            continue;
        }
        if (i + 2 > b.size()) return false;
        size_t nl = u8(i) << 8 | u8(i + 1);
        i += 2;
        // Covers the name and the two length bytes behind it in one check: "attributes-charset"
        // has length 18, so 20 bytes must be left.
        if (i + nl + 2 > b.size()) return false;
        std::string name(b.substr(i, nl));
        i += nl;
        size_t vl = u8(i) << 8 | u8(i + 1);
        i += 2;
        if (i + vl > b.size()) return false;
        out.attrs.push_back({tag, std::move(name), std::string(b.substr(i, vl))});
        i += vl;
    }
    return false;
}

FakeIPP::FakeIPP(Responder r) : respond_(std::move(r)) {
    ln_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(ln_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one; it has to be read back after the bind.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(ln_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(ln_.fd(), 64);
    addr_ = net::localAddress(ln_.fd());
    // Started last, because run uses the listener. Clients may connect before it runs: they wait
    // in the backlog.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

FakeIPP::~FakeIPP() {
    thread_.request_stop();
    // Also waits for the connection threads, which run joins on its way out, so a responder that
    // blocks delays this too.
    thread_.join();
}

std::vector<FakeIPP::Request> FakeIPP::requests() {
    std::lock_guard lk(mu_);
    return requests_;
}

std::vector<FakeIPP::Request> FakeIPP::waitRequests(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock lk(mu_);
    // On a time-out the caller gets fewer than n requests; it may also get more.
    cv_.wait_for(lk, wait, [&] { return requests_.size() >= n; });
    return requests_;
}

int FakeIPP::connections() {
    std::lock_guard lk(mu_);
    return connections_;
}

void FakeIPP::run(std::stop_token stop) {
    std::vector<std::jthread> conns;
    while (!stop.stop_requested()) {
        if (net::waitFor(ln_.fd(), POLLIN, net::Clock::now() + 50ms) <= 0) continue;
        net::Socket c(::accept4(ln_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        int number;
        {
            std::lock_guard lk(mu_);
            number = ++connections_;
        }
        // Each jthread passes its own stop token. When run returns, destroying conns stops and
        // joins them one by one. The lambda is mutable because the socket is moved out of it.
        conns.emplace_back([this, c = std::move(c), number](std::stop_token st) mutable {
            serve(std::move(c), number, st);
        });
    }
}

void FakeIPP::serve(net::Socket c, int number, std::stop_token stop) {
    std::string in;
    char buf[65536];
    // Returns true after adding at least one byte to in, and false at the end of the stream, on an
    // error or on a stop.
    auto fill = [&]() {
        while (!stop.stop_requested()) {
            int w = net::waitFor(c.fd(), POLLIN, net::Clock::now() + 50ms);
            if (w == 0) continue;
            ssize_t n = w < 0 ? -1 : ::recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
            return true;
        }
        return false;
    };
    for (;;) {
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return;
        }
        Request req;
        req.connection = number;
        // head and the views cut from it point into in, so everything needed is copied to req
        // before in is erased below.
        std::string_view head(in.data(), end);
        size_t eol = head.find("\r\n");
        std::string_view first = head.substr(0, eol);
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = std::string(first.substr(0, sp1));
        // For "POST /ipp/print HTTP/1.1" the spaces are at 4 and 15, which gives the 10 characters
        // of "/ipp/print".
        req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        // eol is the line break before the header line being read. The last line has none behind
        // it, so next becomes npos and ends the loop.
        while (eol != std::string_view::npos) {
            size_t next = head.find("\r\n", eol + 2);
            std::string_view line = head.substr(eol + 2, next == std::string_view::npos ? next : next - eol - 2);
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                // A repeated header keeps only its last value.
                req.headers[name] = std::string(value);
            }
            eol = next;
        }
        // Stays 0 when the header is absent or not a number, and the body is then empty.
        size_t length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
            std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
        }
        in.erase(0, end + 4);
        while (in.size() < length) {
            if (!fill()) return;
        }
        req.body = in.substr(0, length);
        // Bytes beyond this body stay in the buffer as the start of the next request on the
        // connection.
        in.erase(0, length);
        {
            std::lock_guard lk(mu_);
            // Recorded before the responder runs, so requests that are hung up on or left
            // unanswered count too.
            requests_.push_back(req);
            cv_.notify_all();
        }
        // Called without the lock, so a responder may itself call requests(). Several connections
        // can call it at the same time.
        Response r = respond_ ? respond_(req) : Response{};
        if (r.hangUp) return;
        if (r.silent) {
            while (!stop.stop_requested() && fill()) {
            }
            return;
        }
        std::string body = r.body;
        if (!r.raw) {
            IPPMessage m;
            // The result is not needed: the request ID is set as soon as the header is decoded,
            // and stays 0 for a body too short to hold one.
            parseIPP(req.body, m);
            uint32_t id = static_cast<uint32_t>(m.requestID);
            // Version 2.0, then status and request ID with the high byte first: status 0x0400 goes
            // out as 04 00. The ID is echoed so that the client can match the answer.
            body = {0x02, 0x00, static_cast<char>(r.ippStatus >> 8), static_cast<char>(r.ippStatus & 0xFF),
                    static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                    static_cast<char>(id)};
            if (!r.statusMessage.empty()) {
                auto attr = [&](char tag, std::string_view name, std::string_view value) {
                    body += tag;
                    body += {static_cast<char>(name.size() >> 8), static_cast<char>(name.size() & 0xFF)};
                    body += name;
                    body += {static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)};
                    body += value;
                };
                body += '\x01';
                // IPP wants the charset first and the language second in the operation attributes.
                attr(0x47, "attributes-charset", "utf-8");
                attr(0x48, "attributes-natural-language", "en");
                attr(0x41, "status-message", r.statusMessage);
            }
            body += '\x03';
        }
        // A bare 9-byte answer is announced as 4105 bytes when stalling.
        const size_t announced = body.size() + (r.stall ? 4096 : 0);
        std::string out = "HTTP/1.1 " + std::to_string(r.http) + " " + r.reason +
                          "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(announced) +
                          "\r\n\r\n" + body;
        if (net::sendAll(c.fd(), out, net::Clock::now() + 5s) != 0) return;
        if (r.stall) {
            // Hold the connection until the client gives up on it.
            while (!stop.stop_requested() && fill()) {
            }
            return;
        }
    }
}

}  // namespace ostrelle::testing

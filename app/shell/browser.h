// The browser door: the front end served over HTTP on 127.0.0.1 to the user's own browser, for
// machines without a display. Only the front end's own files are served without a session, which
// only the one-time code in a private launch page gives, to the page of that tab, in its storage;
// every call, label image and event stream sends it in a header, which no other site or port
// ever receives. Calls also need the page's own origin and a JSON body. Requests are refused
// before their bodies are read, heads are capped, slow or idle connections are cut, and a crowd
// of heads that trickle in gives way to a new connection.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/http.h"
#include "app/shell/shell.h"

namespace ostrelle::shell {

// How long a connection of the door may stay silent, and take to send a request head however slowly.
struct DoorTimeouts {
    std::chrono::seconds idle{10};
    std::chrono::milliseconds head{10000};
};

// How many connections may be sending a request head at once (or waiting for their next one);
// past that the door cuts the one that has taken longest, so a slow client never keeps a new one out.
inline constexpr size_t MaxArrivingHeads = 256;

class BrowserDoor {
public:
    struct State;  // shared with the server library's callbacks

    // Start listens on 127.0.0.1:`port` (0 picks a free port) and writes the launch page into the
    // private folder `dir`. The service must outlive the door.
    static Result<std::unique_ptr<BrowserDoor>> Start(Service& svc, http::Handler router, const std::string& dir,
                                                      int port = 0, DoorTimeouts timeouts = {});
    ~BrowserDoor();
    BrowserDoor(const BrowserDoor&) = delete;
    BrowserDoor& operator=(const BrowserDoor&) = delete;

    int Port() const;
    // LaunchFile is the page (mode 0600) that forwards the browser to the launch route.
    const std::string& LaunchFile() const;
    // Relaunch replaces the one-time code (spent or not) and rewrites the launch page.
    Status Relaunch();
    // Emit queues one event for every open event stream; it never waits for a browser.
    void Emit(std::string_view name, const nlohmann::json& payload);
    // Stop answers the calls still waiting, ends every event stream and the server, and waits for
    // the calls still running on the service until `callsBy`; it says how many still run then
    // (the process is to end without tearing down what they use).
    size_t Stop(std::chrono::steady_clock::time_point callsBy = std::chrono::steady_clock::time_point::max());

private:
    explicit BrowserDoor(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

// The request header that carries the session.
inline constexpr std::string_view SessionHeader = "X-Ostrelle-Session";

// Security headers of every answer of the door.
inline constexpr std::string_view ContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// ConstantTimeEqual compares two secrets without an early exit on the first difference.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// RandomHex is `bytes` bytes from the kernel's random source as lower-case hex.
Result<std::string> RandomHex(size_t bytes);

}  // namespace ostrelle::shell

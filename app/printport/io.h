// What the print port's loop asks of the system, and nothing more: a listener, connections to
// read, write, shut and close, a clock, and a wait for readiness, a wake-up or a time. The
// program's kernel is epoll and sockets (system_io.h); the tests' is a simulation that can also
// fail on demand (testing/sim_kernel.h). The loop is written once, over this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/models.h"
#include "app/printport/connection.h"

namespace ostrelle::printport {

// A connection as the kernel knows it before the loop has given it its number.
using Handle = int64_t;

struct Accepted {
    Handle handle = -1;
    Host host;
    std::string source;  // "host:port"
};

enum class Outcome {
    Done,        // n bytes moved (a read of n > 0)
    WouldBlock,  // nothing now; readiness tells when
    End,         // a read: the host ended its stream
    Failed,      // reset, or an error: nothing more moves on it
};

struct Moved {
    Outcome outcome = Outcome::WouldBlock;
    size_t n = 0;
};

struct Ready {
    ConnId id = 0;
    bool readable = false;  // bytes, or the end, wait to be read
    bool ended = false;     // its host has ended its stream or reset it
    bool writable = false;  // room for what waits to be written
};

struct Woken {
    std::span<const Ready> ready;
    bool backlog = false;  // connections wait to be accepted
    bool wake = false;     // another task raised the wake-up
};

class PortIO {
public:
    virtual ~PortIO() = default;

    // The listener. Listen replaces none: it fails while one is open. HoldBackNewHosts lets the
    // connections in the backlog and those half way through their handshake in, and no new one.
    virtual Result<std::string> Listen(std::string_view address) = 0;
    virtual bool HasListener() const = 0;
    virtual void WatchBacklog(bool on) = 0;
    virtual void HoldBackNewHosts() = 0;
    virtual void CloseListener() = 0;
    // Accept takes the next connection of the backlog: none when none waits (err 0) or on an
    // error, which err then holds.
    virtual std::optional<Accepted> Accept(int& err) = 0;

    // Connections, by the number the loop gives each once accepted. Watch fails (and closes the
    // connection) when its readiness cannot be watched.
    virtual bool Watch(Handle h, ConnId id) = 0;
    virtual Moved Read(ConnId id, std::span<char> into) = 0;
    // Peek: the first bytes waiting, left unread.
    virtual Moved Peek(ConnId id, std::span<char> into) = 0;
    // Unread: bytes delivered to this machine and not read yet.
    virtual size_t Unread(ConnId id) = 0;
    virtual Moved Write(ConnId id, std::string_view bytes) = 0;
    virtual void Shut(ConnId id) = 0;  // our end: the host sees the end of the stream
    virtual void Close(ConnId id) = 0;

    virtual Time Now() = 0;
    // Wait returns what became ready, or at the due time, or at once when something is ready.
    virtual Woken Wait(Time due) = 0;
};

}  // namespace ostrelle::printport

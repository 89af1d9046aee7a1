// The print port's kernel on this system: epoll over non-blocking sockets, a wake-up that other
// tasks raise (an eventfd), listening and accepting. It knows nothing of what the sockets carry.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/printport/io.h"
#include "app/sockets.h"

namespace ostrelle::printport {

// Waker raises the loop's wake-up from any task, for as long as the kernel is open.
class Waker {
public:
    void Wake();
    void Close();

private:
    friend class SystemIO;
    std::mutex mu_;
    net::Socket fd_;
};

class SystemIO final : public PortIO {
public:
    static Result<std::unique_ptr<SystemIO>> Open();
    ~SystemIO() override;

    std::shared_ptr<Waker> waker() const { return waker_; }

    Result<std::string> Listen(std::string_view address) override;
    bool HasListener() const override { return bool(listener_); }
    void WatchBacklog(bool on) override;
    void HoldBackNewHosts() override;
    void CloseListener() override;
    std::optional<Accepted> Accept(int& err) override;

    bool Watch(Handle h, ConnId id) override;
    Moved Read(ConnId id, std::span<char> into) override;
    Moved Peek(ConnId id, std::span<char> into) override;
    size_t Unread(ConnId id) override;
    Moved Write(ConnId id, std::string_view bytes) override;
    void Shut(ConnId id) override;
    void Close(ConnId id) override;

    Time Now() override;
    Woken Wait(Time due) override;

private:
    SystemIO() = default;
    int fdOf(ConnId id) const;

    net::Socket ep_;
    std::shared_ptr<Waker> waker_;
    net::Socket listener_;
    bool watchingBacklog_ = false;
    std::map<ConnId, net::Socket> conns_;
    std::map<ConnId, bool> quick_;  // small writes go out at once from the first answer on
    std::vector<Ready> ready_;
};

// Listen opens a listening socket on "ip:port" (port 0 picks a free one); the error of a failed
// listen names the address (kind AddressInUse when another socket holds it). "[::]:port" is every
// interface of both families, one socket that IPv4 hosts reach too (its address reads "[::]:port");
// on a system without IPv6 it is every IPv4 interface ("0.0.0.0:port").
Result<net::Socket> Listen(std::string_view address);

}  // namespace ostrelle::printport

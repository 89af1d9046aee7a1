// A kernel without sockets for the print port's loop: hosts connect into a backlog, deliver bytes
// to their connections, end or reset them and take the answers; time passes only when it is told
// to. It also fails on demand: accepts that find no descriptor, answers a host does not take (the
// writes block), writes that fail.
#pragma once
#include <cerrno>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/printport/io.h"

namespace ostrelle::printport::testing {

class SimKernel final : public PortIO {
public:
    explicit SimKernel(Time start) : now_(start) {}

    struct Conn {
        int host = 0;
        ConnId id = 0;        // 0 until accepted
        std::string kernel;   // delivered, not read by the port
        std::string read;     // read by the port
        std::string answers;  // written by the port and taken by the host
        std::string unsent;   // written by the port, not taken yet (the host holds its answers)
        bool ended = false, reset = false, shut = false, closed = false;
        bool refused = false;     // by the kernel: nobody listened, or the listener closed over it
        bool heldAnswers = false;  // the host takes no answers: writes block once its room is full
        bool failWrites = false;
        bool answersAtRisk = false;  // it held its answers, or a write failed: some may be given up
        // The kernel's count of events when it connected, was accepted, when its host ended or
        // reset it, and when the port closed it (0: not yet).
        uint64_t openedAt = 0, acceptedAt = 0, endedAt = 0, closedAt = 0;
        // When its host last sent, the port last read from it, and the port closed it.
        Time lastSent{}, lastRead{}, closedTime{};
    };

    // ---- the hosts' side ----
    // Connect: host h connects; returns the connection's number (1, 2, ...). Without a listener it
    // is refused; while the listener holds back new hosts, it waits and tries again.
    int Connect(int host);
    void Send(int conn, std::string_view bytes);
    void End(int conn);
    // Reset: bytes not read yet are lost, as the system loses them.
    void Reset(int conn);
    // The host takes no answers while held; once let go it takes what waited.
    void HoldAnswers(int conn, bool held);
    void FailWrites(int conn) { conns_.at(conn).failWrites = conns_.at(conn).answersAtRisk = true; }
    // The next n accepts fail for want of descriptors.
    void FailAccepts(int n) { failAccepts_ = n; }

    void Advance(Time t) { now_ = std::max(now_, t); }
    void Wake() { wake_ = true; }
    bool Pending() const { return !pending_.empty() || wake_ || (watching_ && listener_ != Listener::Closed && !backlog_.empty()); }

    const std::map<int, Conn>& conns() const { return conns_; }
    const Conn& conn(int n) const { return conns_.at(n); }
    int ConnOf(ConnId id) const;
    uint64_t Stamp() const { return events_; }
    uint64_t Tick() { return ++events_; }
    // Closed with bytes delivered and not read: connection and how many.
    const std::map<int, size_t>& ClosedUnread() const { return closedUnread_; }
    bool Held() const { return listener_ == Listener::HeldBack; }
    size_t Backlog() const { return backlog_.size(); }

    // ---- the port's side ----
    Result<std::string> Listen(std::string_view address) override;
    bool HasListener() const override { return listener_ != Listener::Closed; }
    void WatchBacklog(bool on) override { watching_ = on; }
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
    Time Now() override { return now_; }
    Woken Wait(Time due) override;

    // What a held host's connection takes before a write blocks.
    static constexpr size_t Room = 256;

private:
    enum class Listener { Closed, Open, HeldBack };
    Conn* byId(ConnId id);
    void ready(const Conn& c, bool readable, bool writable);

    Time now_;
    Listener listener_ = Listener::Closed;
    bool watching_ = true;
    std::map<int, Conn> conns_;
    std::deque<int> backlog_;
    std::vector<int> retrying_;  // held back: they reach a listener opened later, or are refused
    std::map<ConnId, int> byId_;
    std::vector<Ready> pending_, ready_;
    std::map<int, size_t> closedUnread_;
    bool wake_ = false;
    int failAccepts_ = 0;
    int next_ = 1;
    uint64_t events_ = 0;
};

}  // namespace ostrelle::printport::testing

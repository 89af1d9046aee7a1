/*
 * Plays a TCP stack in memory: the hosts' calls change a connection's buffers and flags, and the
 * port sees them through the PortIO calls. A connection's number is also its handle, and Watch
 * ties it to the id the port uses from then on. Changes queue readiness, which Wait hands over in
 * one batch without blocking. The clock moves only through Advance, while a separate event count
 * puts opens, accepts, ends and closes in one order.
 */
#include "app/printport/testing/sim_kernel.h"

#include <algorithm>
#include <cstring>

namespace ostrelle::printport::testing {

namespace {

// The host number fills the last two bytes: host 300 gives 1 and 44.
Host hostKey(int h) {
    Host k;
    k.family = 2;
    k.addr[0] = 10;
    k.addr[2] = static_cast<uint8_t>(h >> 8);
    k.addr[3] = static_cast<uint8_t>(h);
    return k;
}

}  // namespace

// An id stays mapped after its connection closes, so callers that need an open one check `closed`
// themselves.
SimKernel::Conn* SimKernel::byId(ConnId id) {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &conns_.at(it->second);
}

int SimKernel::ConnOf(ConnId id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? 0 : it->second;
}

void SimKernel::ready(const Conn& c, bool readable, bool writable) {
    // Before Watch there is no id to report under; Watch raises what was missed.
    if (c.id == 0 || c.closed) return;
    pending_.push_back({c.id, readable, readable && (c.ended || c.reset), writable});
}

// ---- the hosts' side ----------------------------------------------------------------------------

int SimKernel::Connect(int host) {
    const int n = next_++;
    Conn& c = conns_[n];
    c.host = host;
    // Counting before stamping makes the first stamp 1, which leaves 0 to mean "not yet".
    c.openedAt = ++events_;
    switch (listener_) {
        case Listener::Closed: c.refused = true; break;
        case Listener::Open: backlog_.push_back(n); break;
        case Listener::HeldBack: retrying_.push_back(n); break;
    }
    return n;
}

void SimKernel::Send(int conn, std::string_view bytes) {
    Conn& c = conns_.at(conn);
    // Bytes sent after an end are dropped without counting an event. A `shut` by the port does not
    // stop the host from sending.
    if (c.refused || c.ended || c.reset || c.closed) return;
    ++events_;
    c.lastSent = now_;
    c.kernel += bytes;
    ready(c, true, false);
}

void SimKernel::End(int conn) {
    Conn& c = conns_.at(conn);
    // `closed` is not tested here: a host may end after the port closed, and endedAt is then later
    // than closedAt.
    if (c.refused || c.ended || c.reset) return;
    c.endedAt = ++events_;
    c.ended = true;
    ready(c, true, false);
}

void SimKernel::Reset(int conn) {
    Conn& c = conns_.at(conn);
    if (c.refused || c.ended || c.reset) return;
    c.endedAt = ++events_;
    c.reset = true;
    c.kernel.clear();
    c.unsent.clear();
    ready(c, true, false);
}

void SimKernel::HoldAnswers(int conn, bool held) {
    Conn& c = conns_.at(conn);
    c.heldAnswers = held;
    // The mark stays after the answers are let go, so the drained check keeps skipping this
    // connection's answers.
    c.answersAtRisk = c.answersAtRisk || held;
    if (held) return;
    c.answers += c.unsent;
    c.unsent.clear();
    ready(c, false, true);
}

// ---- the listener -------------------------------------------------------------------------------

Result<std::string> SimKernel::Listen(std::string_view address) {
    if (listener_ != Listener::Closed) return zpl::base::fail("the print port is listening already");
    listener_ = Listener::Open;
    for (int n : retrying_) backlog_.push_back(n);
    retrying_.clear();
    return std::string(address);
}

void SimKernel::HoldBackNewHosts() {
    // Connections already in the backlog can still be accepted; only later ones are put aside.
    if (listener_ == Listener::Open) listener_ = Listener::HeldBack;
}

void SimKernel::CloseListener() {
    listener_ = Listener::Closed;
    // The system resets those it had taken in: whatever they sent is lost.
    for (int n : backlog_) {
        Conn& c = conns_.at(n);
        c.refused = true;
        if (!c.kernel.empty()) closedUnread_[n] = c.kernel.size();
    }
    backlog_.clear();
    for (int n : retrying_) conns_.at(n).refused = true;
    retrying_.clear();
}

std::optional<Accepted> SimKernel::Accept(int& err) {
    err = 0;
    if (listener_ == Listener::Closed || backlog_.empty()) return std::nullopt;
    // A failed accept leaves the connection at the front for the next try, and a failure is used
    // up only when someone is waiting.
    if (failAccepts_ > 0) {
        --failAccepts_;
        err = EMFILE;
        return std::nullopt;
    }
    const int n = backlog_.front();
    backlog_.pop_front();
    Conn& c = conns_.at(n);
    c.acceptedAt = ++events_;
    return Accepted{n, hostKey(c.host), "10.0." + std::to_string(c.host >> 8) + "." + std::to_string(c.host & 255) + ":" +
                                             std::to_string(n)};
}

// ---- connections --------------------------------------------------------------------------------

bool SimKernel::Watch(Handle h, ConnId id) {
    Conn& c = conns_.at(static_cast<int>(h));
    c.id = id;
    byId_[id] = static_cast<int>(h);
    // A host may have sent, ended or reset before the port watched it. Without this the port would
    // never be woken for that.
    if (!c.kernel.empty() || c.ended || c.reset) ready(c, true, false);
    return true;
}

Moved SimKernel::Read(ConnId id, std::span<char> into) {
    Conn* c = byId(id);
    if (!c || c->closed) return {Outcome::Failed, 0};
    // Delivered bytes go before the end: with "abc" sent and then ended, a two-byte buffer gets
    // "ab", then "c", then End.
    if (!c->kernel.empty()) {
        const size_t n = std::min(into.size(), c->kernel.size());
        memcpy(into.data(), c->kernel.data(), n);
        c->read.append(c->kernel, 0, n);
        c->kernel.erase(0, n);
        c->lastRead = now_;
        return {Outcome::Done, n};
    }
    if (c->reset) return {Outcome::Failed, 0};
    if (c->ended) return {Outcome::End, 0};
    return {Outcome::WouldBlock, 0};
}

// Answers as Read would, but leaves the bytes in place and the time of the last read unchanged.
Moved SimKernel::Peek(ConnId id, std::span<char> into) {
    Conn* c = byId(id);
    if (!c || c->closed) return {Outcome::Failed, 0};
    if (!c->kernel.empty()) {
        const size_t n = std::min(into.size(), c->kernel.size());
        memcpy(into.data(), c->kernel.data(), n);
        return {Outcome::Done, n};
    }
    if (c->reset) return {Outcome::Failed, 0};
    if (c->ended) return {Outcome::End, 0};
    return {Outcome::WouldBlock, 0};
}

size_t SimKernel::Unread(ConnId id) {
    Conn* c = byId(id);
    return c ? c->kernel.size() : 0;
}

Moved SimKernel::Write(ConnId id, std::string_view bytes) {
    Conn* c = byId(id);
    if (!c || c->closed || c->reset || c->failWrites) return {Outcome::Failed, 0};
    if (!c->heldAnswers) {
        c->answers += bytes;
        return {Outcome::Done, bytes.size()};
    }
    // The inner min keeps the subtraction from wrapping below zero. With 250 bytes untaken, a
    // write of 10 takes 6, and the next one would block.
    const size_t n = std::min(bytes.size(), Room - std::min(Room, c->unsent.size()));
    if (n == 0) return {Outcome::WouldBlock, 0};
    c->unsent += bytes.substr(0, n);
    return {Outcome::Done, n};
}

void SimKernel::Shut(ConnId id) {
    if (Conn* c = byId(id)) c->shut = true;
}

void SimKernel::Close(ConnId id) {
    Conn* c = byId(id);
    // A second close changes nothing, so the first stamp, time and unread count stand.
    if (!c || c->closed) return;
    c->closed = true;
    c->closedAt = ++events_;
    c->closedTime = now_;
    if (!c->kernel.empty()) closedUnread_[byId_.at(id)] = c->kernel.size();
}

Woken SimKernel::Wait(Time) {
    ready_ = std::move(pending_);
    // A moved-from vector has no promised content, so it is cleared before new readiness is
    // queued.
    pending_.clear();
    Woken w;
    w.ready = ready_;
    // The backlog is reported at each Wait until it is emptied, unlike readiness and the wake,
    // which are reported once.
    w.backlog = watching_ && listener_ != Listener::Closed && !backlog_.empty();
    w.wake = std::exchange(wake_, false);
    return w;
}

}  // namespace ostrelle::printport::testing

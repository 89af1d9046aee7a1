#include "app/printport/testing/simulation.h"

#include <algorithm>
#include <string>

namespace ostrelle::printport::testing {

namespace {

Host hostKey(int h) {
    Host k;
    k.family = 2;
    k.addr[0] = 10;
    k.addr[3] = static_cast<uint8_t>(h);
    k.addr[2] = static_cast<uint8_t>(h >> 8);
    return k;
}

// plain: only white space and host queries, which go on whenever they go on.
bool plain(std::string_view s) {
    Stream st;
    st.Append(s);
    return !st.RestHoldsFormat();
}

}  // namespace

Simulation::Simulation(PortOptions options, size_t intakeJobs, size_t intakeBytes)
    : opt_(options), intake_(jobs::NewIntake(intakeJobs, intakeBytes)) {
    rec_ = std::make_unique<Reception>(intake_, HostAnswers{"<~HI>", "<~HS>"}, options);
    intake_->OnRoom([this] { roomCalled_ = true; });
    now_ = Time{} + std::chrono::hours(1);
    tick_ = std::clamp(options.readDeadline / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
    nextTick_ = now_ + tick_;
}

Simulation::Conn* Simulation::byId(ConnId id) {
    auto it = byConnId_.find(id);
    return it == byConnId_.end() ? nullptr : &conns_.at(it->second);
}

int Simulation::Open(int host) {
    const int n = nextConn_++;
    Conn& c = conns_[n];
    c.host = host;
    if (!listening_) {
        c.refused = true;
        return 0;
    }
    for (const auto& [m, o] : conns_)
        if (m != n && o.host == host && !o.refused) c.earlierDelivered[m] = o.read.size() + o.kernel.size();
    backlog_.push_back(n);
    Settle();
    return n;
}

void Simulation::deliver(Conn& c) {
    if (c.id == 0 || c.closed) return;
    const bool fin = c.ended || c.reset;
    if (c.kernel.empty() && !fin) return;
    rec_->Readable(c.id, fin);
    if (const Connection* k = rec_->Find(c.id); k && k->phase == Phase::Waiting && !c.kernel.empty())
        rec_->Peeked(c.id, std::string_view(c.kernel).substr(0, Reception::PeekSize));
}

void Simulation::Send(int conn, std::string_view bytes) {
    Conn& c = conns_.at(conn);
    if (c.refused || c.ended || c.reset || c.closed) return;
    c.kernel += bytes;
    deliver(c);
    Settle();
}

void Simulation::End(int conn) {
    Conn& c = conns_.at(conn);
    if (c.refused || c.ended || c.reset) return;
    c.ended = true;
    if (c.id != 0 && !c.closed) rec_->Readable(c.id, true);
    Settle();
}

void Simulation::Reset(int conn) {
    Conn& c = conns_.at(conn);
    if (c.refused || c.ended || c.reset) return;
    c.reset = true;
    c.kernel.clear();  // the system drops what the port had not read
    if (c.id != 0 && !c.closed) rec_->Readable(c.id, true);
    Settle();
}

void Simulation::apply() {
    for (auto& r : rec_->TakeReplies())
        if (Conn* c = byId(r.id)) c->answers += r.bytes;
    for (const auto& cl : rec_->TakeCloses()) {
        Conn* c = byId(cl.id);
        if (!c) continue;
        if (cl.how == Reception::Close::Shut) {
            c->shut = true;
            continue;
        }
        // A refused connection is closed unread; Check knows it by its refusal.
        // A connection opening with an HTTP request is refused unread.
        if (!c->kernel.empty() && !rec_->Stopping() && OpeningOf(c->read) != Opening::HTTP)
            closedUnread_[byConnId_[cl.id]] = c->kernel.size();
        c->closed = true;
    }
}

bool Simulation::turn() {
    bool moved = false;
    if (roomCalled_) {
        roomCalled_ = false;
        rec_->RoomFreed(now_);
        moved = true;
    }
    while (!backlog_.empty() && listening_ && (rec_->Stopping() || rec_->MayAccept(now_))) {
        const int n = backlog_.front();
        backlog_.pop_front();
        Conn& c = conns_.at(n);
        c.id = rec_->Opened(hostKey(c.host), "10.0.0." + std::to_string(c.host) + ":" + std::to_string(n), now_);
        byConnId_[c.id] = n;
        if (c.kernel.empty() && !c.ended && !c.reset) rec_->Drained(c.id);
        deliver(c);
        apply();
        moved = true;
    }
    for (auto& [n, c] : conns_) {
        if (c.id == 0 || c.closed) continue;
        const Connection* k = rec_->Find(c.id);
        if (!k || !k->open()) continue;
        if (!c.kernel.empty()) {
            const size_t unread = c.ended ? c.kernel.size() : SIZE_MAX;
            if (!rec_->WantsRead(c.id, unread)) continue;
            const size_t take = std::min(c.kernel.size(), ReadSize);
            std::string chunk = c.kernel.substr(0, take);
            c.kernel.erase(0, take);
            c.read += chunk;
            rec_->Received(c.id, chunk, now_);
            if (c.kernel.empty() && !c.ended && !c.reset) rec_->Drained(c.id);
            moved = true;
        } else if ((c.ended || c.reset) && !c.endSeen && rec_->WantsRead(c.id, 0)) {
            c.endSeen = true;
            rec_->Ended(c.id, now_);
            moved = true;
        }
        apply();
    }
    apply();
    return moved;
}

void Simulation::Settle() {
    for (int i = 0; i < 100000 && turn(); ++i) {
    }
}

void Simulation::Pass(std::chrono::milliseconds d) {
    const Time until = now_ + d;
    while (now_ < until) {
        now_ = std::min(until, nextTick_);
        if (now_ >= nextTick_) {
            rec_->Tick(now_);
            apply();
            nextTick_ = now_ + tick_;
        }
        Settle();
    }
}

Simulation::Taken Simulation::takenOf(const jobs::Arrival& a) {
    Taken t;
    t.conn = std::stoi(a.source.substr(a.source.rfind(':') + 1));
    t.data = a.data ? *a.data : "";
    t.error = a.error;
    t.sent = a.sent;
    return t;
}

void Simulation::Take(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto a = intake_->TryPop();
        if (!a) break;
        taken_.push_back(takenOf(*a));
    }
    Settle();
}

void Simulation::TakeAll() {
    for (int i = 0; i < 1000000; ++i) {
        const size_t before = taken_.size();
        Take(SIZE_MAX);
        if (taken_.size() == before && intake_->Size() == 0) break;
    }
}

void Simulation::Stop() {
    if (!listening_) return;
    rec_->BeginStop();
    // Everything delivered is read: the backlog is accepted and every connection read to its end.
    Settle();
    rec_->EndStop(now_);
    stopped_ = true;
    apply();
    listening_ = false;
    for (auto& [n, c] : conns_)
        if (c.id != 0) c.closed = true;
    Settle();
}

void Simulation::Start() {
    listening_ = true;
    Settle();
}

void Simulation::Abandon() {
    Settle();
    // What the intake holds came before what the port still holds.
    std::vector<jobs::Arrival> rest;
    for (auto& a : intake_->Close()) rest.push_back(std::move(a));
    (void)rec_->Abandon([&](const jobs::Arrival& a) { rest.push_back(a); });
    for (auto& a : rest) left_.push_back(takenOf(a));
    apply();
}

std::string Simulation::answered(int conn) const { return conns_.at(conn).answers; }
bool Simulation::closedByPort(int conn) const {
    const Conn& c = conns_.at(conn);
    return c.closed || c.shut;
}
bool Simulation::accepted(int conn) const { return conns_.at(conn).id != 0; }

std::string Simulation::Check(bool complete) const {
    std::string out;
    for (const auto& [n, bytes] : closedUnread_)
        out += "connection " + std::to_string(n) + " closed with " + std::to_string(bytes) + " bytes unread\n";
    // What each connection handed on, in order: taken first, then left.
    std::map<int, std::vector<const Taken*>> per;
    std::vector<const Taken*> all;
    for (const auto& t : taken_) all.push_back(&t);
    for (const auto& t : left_) all.push_back(&t);
    std::map<int, size_t> firstAt;  // position of a connection's first job in `all`
    for (size_t i = 0; i < all.size(); ++i) {
        per[all[i]->conn].push_back(all[i]);
        firstAt.emplace(all[i]->conn, i);
    }
    for (const auto& [n, c] : conns_) {
        if (c.refused) continue;
        const std::string& read = c.read;
        size_t at = 0;
        bool refusal = false;
        std::vector<std::pair<size_t, size_t>> spans;  // where each job lies in what was read
        for (const Taken* t : per[n]) {
            if (t->data.empty() && !t->error.empty()) {
                if (refusal) out += "connection " + std::to_string(n) + " refused twice\n";
                refusal = true;
                at = read.size();
                continue;
            }
            size_t pos = read.find(t->data, at);
            if (pos == std::string::npos || !BlankJob(std::string_view(read).substr(at, pos - at))) {
                out += "connection " + std::to_string(n) + ": a job out of order or not sent: " + t->data.substr(0, 40) + "\n";
                break;
            }
            spans.emplace_back(pos, pos + t->data.size());
            at = pos + t->data.size();
        }
        if (complete && !refusal && !BlankJob(std::string_view(read).substr(std::min(at, read.size()))))
            out += "connection " + std::to_string(n) + ": " + std::to_string(read.size() - at) + " bytes read but not handed on\n";
        // Its host's earlier connections' formats that had come when it opened go first.
        if (!firstAt.count(n)) continue;
        for (const auto& [m, delivered] : c.earlierDelivered) {
            auto pm = per.find(m);
            if (pm == per.end()) continue;
            const std::string& mread = conns_.at(m).read;
            size_t from = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const Taken* t = all[i];
                if (t->conn != m || t->data.empty()) continue;
                size_t pos = mread.find(t->data, from);
                if (pos == std::string::npos) break;
                from = pos + t->data.size();
                if (pos < delivered && !plain(std::string_view(t->data).substr(0, delivered - pos)) && i > firstAt.at(n))
                    out += "connection " + std::to_string(n) + " went before the job of its host's connection " +
                           std::to_string(m) + " that had come first\n";
            }
        }
    }
    // A stop cuts every job it was sent, whatever the bound.
    if (!stopped_ && rec_->WaitingJobs() > opt_.waitingJobs)
        out += "jobs waiting past their bound: " + std::to_string(rec_->WaitingJobs()) + "\n";
    // Past the bound no host is accepted: only those already in can end with a job still to cut.
    const Places& p = rec_->Seats();
    const size_t uncutCap = opt_.waitingJobs + p.ceiling() + p.waitCap() + std::max<size_t>(p.max / 4, 1);
    if (!stopped_ && rec_->WaitingJobs() + rec_->UncutEnds() > uncutCap)
        out += "jobs held past their bound: " + std::to_string(rec_->WaitingJobs()) + " cut and " +
               std::to_string(rec_->UncutEnds()) + " still to cut\n";
    return out;
}

}  // namespace ostrelle::printport::testing

#include "app/printport/testing/simulation.h"

#include <algorithm>
#include <string>

namespace ostrelle::printport::testing {

namespace {

// plain: only white space and host queries, which go on whenever they go on.
bool plain(std::string_view s) {
    Stream st;
    st.Append(s);
    return !st.RestHoldsFormat();
}

}  // namespace

Simulation::Simulation(PortOptions options, size_t intakeJobs, size_t intakeBytes)
    : opt_(options), intake_(jobs::NewIntake(intakeJobs, intakeBytes)), kernel_(Time{} + std::chrono::hours(1)) {
    rec_ = std::make_unique<Reception>(intake_, HostAnswers{"<~HI>", "<~HS>"}, options);
    intake_->OnRoom([this] { kernel_.Wake(); });
    loop_ = std::make_unique<PortLoop>(kernel_, *rec_, options);
    (void)loop_->Start("10.0.0.254:9100");
}

int Simulation::Open(int host) {
    const int n = kernel_.Connect(host);
    if (kernel_.conn(n).refused) return 0;
    for (const auto& [m, o] : kernel_.conns())
        if (m != n && o.host == host && !o.refused) earlierDelivered_[n][m] = o.read.size() + o.kernel.size();
    Settle();
    return n;
}

void Simulation::Send(int conn, std::string_view bytes) {
    kernel_.Send(conn, bytes);
    Settle();
}

void Simulation::End(int conn) {
    kernel_.End(conn);
    Settle();
}

void Simulation::Reset(int conn) {
    kernel_.Reset(conn);
    Settle();
}

void Simulation::HoldAnswers(int conn, bool held) {
    kernel_.HoldAnswers(conn, held);
    Settle();
}

void Simulation::FailWrites(int conn) { kernel_.FailWrites(conn); }

void Simulation::FailAccepts(int n) { kernel_.FailAccepts(n); }

void Simulation::Settle() {
    for (int i = 0; i < 1000000; ++i) {
        const auto t = loop_->Turn();
        if (t.woken) loop_->RoomFreed();
        if (!t.moved && !t.woken && !kernel_.Pending()) break;
    }
}

void Simulation::Pass(std::chrono::milliseconds d) {
    const Time until = kernel_.Now() + d;
    Settle();
    while (kernel_.Now() < until) {
        Time next = std::min(until, loop_->Due());
        if (next <= kernel_.Now()) next = kernel_.Now() + std::chrono::milliseconds(1);
        kernel_.Advance(std::min(next, until));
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
    if (!loop_->Listening()) return;
    stopTaken_ += kernel_.Backlog();
    loop_->BeginStop();
    stopped_ = true;
    // As long as a connection that had delivered nothing is read for what its host may still send.
    Pass(opt_.stopRead);
}

void Simulation::Start() {
    if (loop_->Listening()) return;
    (void)loop_->Start("10.0.0.254:9100");
    Settle();
}

void Simulation::Abandon() {
    Settle();
    // What the intake holds came before what the port still holds.
    std::vector<jobs::Arrival> rest;
    for (auto& a : intake_->Close()) rest.push_back(std::move(a));
    closedBeforeQuit_ = kernel_.ClosedUnread();
    abandoned_ = true;
    (void)loop_->Abandon([&](const jobs::Arrival& a) { rest.push_back(a); });
    for (auto& a : rest) left_.push_back(takenOf(a));
}

bool Simulation::closedByPort(int conn) const {
    const auto& c = kernel_.conn(conn);
    return c.closed || c.shut;
}

std::string Simulation::Check(bool complete) const {
    std::string out;
    for (const auto& [n, bytes] : abandoned_ ? closedBeforeQuit_ : kernel_.ClosedUnread()) {
        // A connection opening with an HTTP request is refused unread.
        if (OpeningOf(kernel_.conn(n).read) == Opening::HTTP) continue;
        out += "connection " + std::to_string(n) + " closed with " + std::to_string(bytes) + " bytes unread\n";
    }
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
    for (const auto& [n, c] : kernel_.conns()) {
        if (c.refused && c.read.empty()) continue;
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
        auto earlier = earlierDelivered_.find(n);
        if (earlier == earlierDelivered_.end()) continue;
        for (const auto& [m, delivered] : earlier->second) {
            auto pm = per.find(m);
            if (pm == per.end()) continue;
            const std::string& mread = kernel_.conn(m).read;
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
    // The bounds hold at every step, a stop included: jobs cut and waiting (a connection whose
    // jobs may go on cuts its next one as it hands it on), bytes held (a read for each connection
    // that holds nothing, and the lead's one job), connections (past the limit, only what a
    // stop took from the backlog).
    if (!abandoned_) {
        const size_t conns = rec_->All().size();
        if (rec_->WaitingJobs() > opt_.waitingJobs + conns)
            out += "jobs waiting past their bound: " + std::to_string(rec_->WaitingJobs()) + "\n";
        if (rec_->Held() > opt_.bufferBudget + MaxPendingJob + conns * ReadSize)
            out += "bytes held past their bound: " + std::to_string(rec_->Held()) + "\n";
        const Places& p = rec_->Seats();
        if (p.served + p.waiting > p.cap() + stopTaken_)
            out += "connections past their bound: " + std::to_string(p.served + p.waiting) + "\n";
    }
    return out;
}

}  // namespace ostrelle::printport::testing

#include "app/printport/testing/simulation.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/printport/replies.h"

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
    const uint64_t at = kernel_.Tick();
    for (const auto& [n, c] : kernel_.conns()) {
        if (c.refused || c.closed || deliveredAtStop_.count(n)) continue;
        deliveredAtStop_[n] = c.read.size() + c.kernel.size();
        stoppedAt_[n] = at;
    }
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

void Simulation::Finish() {
    for (const auto& [n, c] : kernel_.conns()) {
        if (c.refused) continue;
        if (c.heldAnswers) kernel_.HoldAnswers(n, false);
        kernel_.End(n);
    }
    // Past the read deadline, the lingering of closing connections and a stop's reading.
    for (int i = 0; i < 1000; ++i) {
        const size_t before = taken_.size();
        Pass(std::chrono::milliseconds(100));
        TakeAll();
        if (i > 40 && taken_.size() == before && rec_->All().empty()) break;
    }
}

bool Simulation::closedByPort(int conn) const {
    const auto& c = kernel_.conn(conn);
    return c.closed || c.shut;
}

namespace {

std::string conn(int n) { return "connection " + std::to_string(n); }

// unfinished: the job ends inside a format (more than white space and queries after its last end).
bool unfinished(std::string_view job) {
    std::string lower(job);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t end = lower.rfind("^xz");
    Stream st;
    st.Append(end == std::string_view::npos ? job : job.substr(end + 3));
    return st.RestHoldsFormat();
}

// The answers the queries in what was read call for, in order.
std::string answersFor(std::string_view read) {
    std::string out;
    for (size_t j = 0; j + 2 < read.size(); ++j) {
        if (read[j] == '^' && (read[j + 1] | 0x20) == 'x' && (read[j + 2] | 0x20) == 'z') {
            j += 2;
            continue;
        }
        if (auto q = QueryAt(read.substr(j)); !q.empty()) {
            out += "<" + std::string(q) + ">";
            j += 2;
        }
    }
    return out;
}

}  // namespace

std::string Simulation::Check(bool complete) const {
    std::string out;
    // What each connection handed on, in order: taken first, then left.
    std::map<int, std::vector<const Taken*>> per;
    std::vector<const Taken*> all;
    for (const auto& t : taken_) all.push_back(&t);
    for (const auto& t : left_) all.push_back(&t);
    std::map<int, size_t> firstAt, lastAt;  // positions of a connection's first and last jobs in `all`
    for (size_t i = 0; i < all.size(); ++i) {
        per[all[i]->conn].push_back(all[i]);
        firstAt.emplace(all[i]->conn, i);
        lastAt[all[i]->conn] = i;
    }
    const std::string_view limitReason = std::string_view(CutAtLimitFormat).substr(0, CutAtLimitFormat.find('%'));
    for (const auto& [n, bytes] : abandoned_ ? closedBeforeQuit_ : kernel_.ClosedUnread()) {
        const auto& c = kernel_.conn(n);
        // Refused unread, or what came after the stop that was reading it.
        if (Refused(OpeningOf(c.read))) continue;
        if (auto s = deliveredAtStop_.find(n); s != deliveredAtStop_.end() && c.read.size() >= s->second) continue;
        // Cut at the connection limit: its host is told by the close.
        if (auto p = per.find(n); p != per.end() && p->second.back()->error.starts_with(limitReason)) continue;
        out += conn(n) + " closed with " + std::to_string(bytes) + " bytes unread\n";
    }
    for (const auto& [n, c] : kernel_.conns()) {
        if (c.refused && c.read.empty()) continue;
        const std::string& read = c.read;
        size_t at = 0;
        bool refusal = false;
        const auto& jobs = per[n];
        for (size_t k = 0; k < jobs.size(); ++k) {
            const Taken* t = jobs[k];
            if (t->data.empty() && !t->error.empty()) {
                if (refusal) out += conn(n) + " refused twice\n";
                refusal = true;
                at = read.size();
                continue;
            }
            size_t pos = read.find(t->data, at);
            if (pos == std::string::npos || !QueriesOnly(std::string_view(read).substr(at, pos - at))) {
                out += conn(n) + ": a job out of order or not sent: " + t->data.substr(0, 40) + "\n";
                break;
            }
            at = pos + t->data.size();
            // Queries alone were answered, and meant nothing to be printed.
            if (QueriesOnly(t->data)) out += conn(n) + ": a job of queries alone\n";
            // A reason is the port's: it ended the connection with this job unfinished.
            if (!t->error.empty()) {
                const bool known = t->error == StoppedUnfinished || t->error.starts_with(limitReason);
                if (!known || k + 1 != jobs.size() || !unfinished(t->data) || !(c.closed || c.shut))
                    out += conn(n) + ": a job with a wrong reason: " + t->error + "\n";
                if (t->error == StoppedUnfinished && !stoppedAt_.count(n) && !abandoned_)
                    out += conn(n) + ": a stop's reason without a stop\n";
            }
        }
        // Nothing in a refused connection is acted on: one refusal with its reason, no answer.
        if (const Opening opening = OpeningOf(read); Refused(opening)) {
            const std::string_view reason = opening == Opening::TLS ? TLSRefused : HTTPRefused;
            for (const Taken* t : jobs)
                if (!t->data.empty() || t->error != reason) out += conn(n) + ": a refused connection's bytes went on\n";
            if (!c.answers.empty() || !c.unsent.empty()) out += conn(n) + ": a refused connection was answered\n";
        }
        // The port closed it over an unfinished job its host had not ended, and that silence had
        // not handed on before: that job says why.
        if (!jobs.empty() && c.closed && (c.endedAt == 0 || c.endedAt > c.closedAt) &&
            c.closedTime - c.lastRead < opt_.readDeadline && jobs.back()->error.empty() &&
            !jobs.back()->data.empty() && unfinished(jobs.back()->data) && at == read.size() && !abandoned_)
            out += conn(n) + ": an unfinished job the port ended carries no reason\n";
        if (complete && !refusal && !QueriesOnly(std::string_view(read).substr(std::min(at, read.size()))))
            out += conn(n) + ": " + std::to_string(read.size() - at) + " bytes read but not handed on\n";
        if (!firstAt.count(n)) continue;
        // Its host's earlier connections' formats that had come when it opened go first.
        if (auto earlier = earlierDelivered_.find(n); earlier != earlierDelivered_.end()) {
            for (const auto& [m, delivered] : earlier->second) {
                if (!per.count(m)) continue;
                const std::string& mread = kernel_.conn(m).read;
                size_t from = 0;
                for (size_t i = 0; i < all.size(); ++i) {
                    const Taken* t = all[i];
                    if (t->conn != m || t->data.empty()) continue;
                    size_t pos = mread.find(t->data, from);
                    if (pos == std::string::npos) break;
                    from = pos + t->data.size();
                    if (pos < delivered && !plain(std::string_view(t->data).substr(0, delivered - pos)) &&
                        i > firstAt.at(n))
                        out += conn(n) + " went before the job of its host's connection " + std::to_string(m) +
                               " that had come first\n";
                }
            }
        }
        // A connection whose host had ended it, or that a stop was reading, when this one came
        // goes first; unless its own host's earlier connection held it up.
        for (const auto& [m, o] : kernel_.conns()) {
            if (m >= n || !lastAt.count(m) || o.acceptedAt == 0) continue;
            uint64_t since = 0;
            if (o.endedAt != 0 && o.acceptedAt < o.endedAt) since = o.endedAt;
            if (auto s = stoppedAt_.find(m); s != stoppedAt_.end()) since = since ? std::min(since, s->second) : s->second;
            if (since == 0 || since >= c.openedAt || lastAt.at(m) < firstAt.at(n)) continue;
            bool heldByOwn = false;
            for (const auto& [k, e] : kernel_.conns())
                if (k < m && e.host == o.host && lastAt.count(k) && lastAt.at(k) > firstAt.at(n)) heldByOwn = true;
            if (!heldByOwn) out += conn(n) + " went before " + conn(m) + ", which had ended before it came\n";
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
        // Open ones: one cut at the limit keeps its place while its jobs wait, with its socket closed.
        const Places& p = rec_->Seats();
        size_t open = 0;
        for (const auto& [id, c] : rec_->All()) open += c.phase == Phase::Reading || c.phase == Phase::Waiting;
        // One past it: the room a victim would make may go before its newcomer is taken.
        if (open > p.cap() + 1 + stopTaken_) out += "connections past their bound: " + std::to_string(open) + "\n";
        if (p.closing > p.waitCap()) out += "closing connections past their bound: " + std::to_string(p.closing) + "\n";
    }
    return out;
}

std::string Simulation::CheckDrained() const {
    std::string out = Check(true);
    if (!rec_->All().empty()) {
        const Connection& c = rec_->All().begin()->second;
        out += "work still held once every host has ended: " + std::to_string(rec_->All().size()) +
               " connections, the first " + c.source + " in phase " + std::to_string(static_cast<int>(c.phase)) +
               " holding " + std::to_string(c.stream.Held()) + " bytes and " + std::to_string(c.stream.Jobs()) +
               " jobs\n";
    }
    if (intake_->Size() > 0) out += "jobs left in the intake\n";
    for (const auto& [n, c] : kernel_.conns()) {
        if (c.refused || c.reset || c.answersAtRisk || Refused(OpeningOf(c.read))) continue;
        if (c.answers != answersFor(c.read))
            out += conn(n) + ": answered " + std::to_string(c.answers.size() / 5) + " of " +
                   std::to_string(answersFor(c.read).size() / 5) + " queries read\n";
    }
    return out;
}

}  // namespace ostrelle::printport::testing

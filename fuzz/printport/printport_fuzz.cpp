// Random scripts of hosts against the print port's own loop and rules on a simulated kernel:
// connections open, send, end and reset, hold their answers, time passes, the worker takes jobs
// now and then, the port stops and starts again, and the system fails an accept or a write. After
// every step the run must keep the port's promises (Simulation::Check): each byte read goes on
// once, in order, a host's later connection after its earlier one's formats and after any
// connection that had ended before it came, a job's reason only where the port ended it
// unfinished, within the bounds at every step; nothing in a refused connection (an HTTP request,
// a TLS greeting) is acted on, and no job is made of queries alone. Once every host ends and
// time passes, everything drains and every query read is answered (CheckDrained); at the quit
// nothing is left.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/printport/testing/simulation.h"

using namespace ostrelle::printport;

namespace {

constexpr std::string_view kTokens[] = {
    "^XA", "^XZ", "^FDabc^FS", "~HS", "~hi", "~H", "S", " ", "\r\n", "GET /", "^XA^FO1,1^GB10,10,1^FS^XZ",
    "~DGR:A,1,1,F", "\xe3\x80\x80", "^X", "Z", "^xz", "\x16\x03\x01\x02\x00\x01",
};

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// FUZZ_TRACE=1 prints each step, to follow a finding.
const bool kTrace = std::getenv("FUZZ_TRACE") != nullptr;

void trace(const char* what, int conn, size_t n = 0) {
    if (kTrace) std::fprintf(stderr, "%s %d %zu\n", what, conn, n);
}

long long msOf(ostrelle::printport::Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// With FUZZ_TRACE, a finding also shows what was taken and where each connection stands.
void dump(const ostrelle::printport::testing::Simulation& sim) {
    if (!kTrace) return;
    for (const auto& t : sim.taken())
        std::fprintf(stderr, "taken %d [%s] %s\n", t.conn, t.data.substr(0, 60).c_str(), t.error.c_str());
    for (const auto& [n, c] : sim.kernel().conns()) {
        std::fprintf(stderr,
                     "conn %d: read %zu unread %zu ended %d reset %d shut %d closed %d refused %d; events "
                     "opened %llu accepted %llu ended %llu closed %llu; last sent %lld ms, read %lld ms, closed %lld ms\n",
                     n, c.read.size(), c.kernel.size(), c.ended, c.reset, c.shut, c.closed, c.refused,
                     static_cast<unsigned long long>(c.openedAt), static_cast<unsigned long long>(c.acceptedAt),
                     static_cast<unsigned long long>(c.endedAt), static_cast<unsigned long long>(c.closedAt),
                     msOf(c.lastSent), msOf(c.lastRead), msOf(c.closedTime));
    }
}

const ostrelle::printport::testing::Simulation* current = nullptr;

void fail(const std::string& why) {
    if (current) dump(*current);
    std::fprintf(stderr, "%s", why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    PortOptions o;
    o.maxConnections = 1 + in.next() % 4;
    o.waitingJobs = 1 + in.next() % 8;
    o.bufferBudget = ReadSize * (1 + in.next() % 4);
    const size_t intakeJobs = 1 + in.next() % 4;
    ostrelle::printport::testing::Simulation sim(o, intakeJobs, 1 << 20);
    current = &sim;
    std::vector<int> conns;
    bool stopped = false;
    auto pick = [&]() -> int { return conns.empty() ? 0 : conns[in.next() % conns.size()]; };
    while (in.n > 0) {
        const uint8_t op = in.next();
        switch (op % 13) {
            case 0:
                if (conns.size() < 64) {
                    const int host = 1 + in.next() % 3;
                    const int c = sim.Open(host);
                    trace("open", c, host);
                    if (c) conns.push_back(c);
                }
                break;
            case 1:
            case 9: {
                const int c = pick();
                if (!c) break;
                std::string bytes;
                for (int k = 1 + in.next() % 4; k > 0; --k) bytes += kTokens[in.next() % std::size(kTokens)];
                sim.Send(c, bytes);
                if (kTrace) std::fprintf(stderr, "send %d \"%s\"\n", c, bytes.c_str());
                break;
            }
            case 2:
                if (int c = pick()) { trace("end", c); sim.End(c); }
                break;
            case 3:
                if (int c = pick()) { trace("reset", c); sim.Reset(c); }
                break;
            case 4: {
                const int ms = 20 * in.next();
                trace("pass", ms);
                sim.Pass(std::chrono::milliseconds(ms));
                break;
            }
            case 5: {
                const size_t n = in.next() % 4;
                trace("take", 0, n);
                sim.Take(n);
                break;
            }
            case 6:
                trace(stopped ? "start" : "stop", 0);
                if (stopped) sim.Start();
                else sim.Stop();
                stopped = !stopped;
                break;
            case 7: {
                const int c = pick();
                if (!c) break;
                // Past one read: the budget and the lead come into play.
                std::string big = "^XA^FD" + std::string(ReadSize + 16 * in.next(), 'x');
                if (in.next() % 2) big += "^FS^XZ";
                trace("send-big", c, big.size());
                sim.Send(c, big);
                break;
            }
            case 8:
                trace("take-all", 0);
                sim.TakeAll();
                break;
            case 10:
                if (int c = pick()) {
                    trace(sim.kernel().conn(c).heldAnswers ? "let-answers" : "hold-answers", c);
                    sim.HoldAnswers(c, !sim.kernel().conn(c).heldAnswers);
                }
                break;
            case 11:
                if (int c = pick()) {
                    trace("fail-writes", c);
                    sim.FailWrites(c);
                }
                break;
            case 12: {
                const int n = 1 + in.next() % 3;
                trace("fail-accepts", n);
                sim.FailAccepts(n);
                break;
            }
        }
        if (auto broken = sim.Check(false); !broken.empty()) fail(broken);
    }
    trace("finish", 0);
    sim.Finish();
    if (auto broken = sim.CheckDrained(); !broken.empty()) fail(broken);
    trace("quit", 0);
    sim.Abandon();
    if (auto broken = sim.Check(true); !broken.empty()) fail(broken);
    if (!sim.left().empty()) fail("the quit found work left after everything drained\n");
    return 0;
}

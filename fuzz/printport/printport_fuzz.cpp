// Random scripts of hosts against the print port's rules: connections open, send, end and reset,
// time passes, the worker takes jobs now and then, the port stops and starts again. After every
// step the run must keep the port's promises (Simulation::Check): each byte read goes on once, in
// order, a host's later connection after its earlier one's formats, within the bound of jobs
// held; and at the quit, what the port still held comes back whole.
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
    "~DGR:A,1,1,F", "\xe3\x80\x80", "^X", "Z", "^xz",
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

void fail(const std::string& why) {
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
    std::vector<int> conns;
    bool stopped = false;
    auto pick = [&]() -> int { return conns.empty() ? 0 : conns[in.next() % conns.size()]; };
    while (in.n > 0) {
        const uint8_t op = in.next();
        switch (op % 10) {
            case 0:
                if (conns.size() < 64) {
                    if (int c = sim.Open(1 + in.next() % 3)) conns.push_back(c);
                }
                break;
            case 1:
            case 9: {
                const int c = pick();
                if (!c) break;
                std::string bytes;
                for (int k = 1 + in.next() % 4; k > 0; --k) bytes += kTokens[in.next() % std::size(kTokens)];
                sim.Send(c, bytes);
                break;
            }
            case 2:
                if (int c = pick()) sim.End(c);
                break;
            case 3:
                if (int c = pick()) sim.Reset(c);
                break;
            case 4: sim.Pass(std::chrono::milliseconds(20 * in.next())); break;
            case 5: sim.Take(in.next() % 4); break;
            case 6:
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
                sim.Send(c, big);
                break;
            }
            case 8: sim.TakeAll(); break;
        }
        if (auto broken = sim.Check(false); !broken.empty()) fail(broken);
    }
    sim.Abandon();
    if (auto broken = sim.Check(true); !broken.empty()) fail(broken);
    return 0;
}

// Hostile clients against the browser door, measured as what they cost the program and what they
// do to a normal user. Goals, printed beside each figure: requests without a session add under
// 16 MiB at their peak whatever they send (a million headers, a 60 MiB body, 24 of each in a row);
// with 70 connections trickling their heads a normal page load still answers, well inside a
// browser's patience (goal: under 1 s); a call nested 250,000 deep is answered with an error and
// the door answers the next call. The baseline is the same no-session attack, two rounds, on the
// door as it was: cpp-httplib's server with its 64 threads and its check before routing.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/history.h"
#include "app/memory.h"
#include "app/shell/browser.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int64_t rssBytes() {
    std::ifstream in("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A service with only the calls this benchmark makes.
class EchoService : public ostrelle::shell::Service {
public:
    ostrelle::Result<nlohmann::json> Call(std::string_view method, const nlohmann::json&) override {
        return nlohmann::json(std::string(method));
    }
    void Bind(std::shared_ptr<ostrelle::shell::Desktop>) override {}
    void OnStatus(std::function<void(const ostrelle::ServerStatus&)>) override {}
    void ServiceStartup() override {}
    void ServiceShutdown() override {}
};

int dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// readReply reads until the door closes or `until`; returns what came.
std::string readReply(int fd, Clock::time_point until) {
    std::string out;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.find("\r\n\r\n") != std::string::npos && out.find("Content-Length: ") != std::string::npos) {
            auto at = out.find("Content-Length: ") + 16;
            size_t len = std::stoul(out.substr(at));
            if (out.size() >= out.find("\r\n\r\n") + 4 + len) return out;
        }
    }
}

struct Door {
    Door() {
        history = ostrelle::NewHistory(10);
        ostrelle::http::Handler site = [](const ostrelle::http::Request&) {
            return ostrelle::http::Response{200, {{"Content-Type", "text/html"}},
                                            std::make_shared<const std::string>(std::string(4096, 'p'))};
        };
        char tmpl[] = "/tmp/door-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto d = ostrelle::shell::BrowserDoor::Start(svc, history->Middleware(site), dir);
        if (d) door = std::move(*d);
    }
    ~Door() {
        door.reset();
        std::string cmd = "rm -rf " + dir;
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string head(std::string_view method, std::string_view path) {
        return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(door->Port()) + "\r\n";
    }
    std::string session() {
        std::ifstream in(door->LaunchFile());
        std::stringstream ss;
        ss << in.rdbuf();
        std::smatch m;
        std::string page = ss.str();
        if (!std::regex_search(page, m, std::regex("code=([0-9a-f]+)"))) return "";
        int fd = dial(door->Port());
        sendAll(fd, head("GET", "/launch?code=" + std::string(m[1])) + "\r\n");
        std::string reply = readReply(fd, Clock::now() + 10s);
        ::close(fd);
        if (!std::regex_search(reply, m, std::regex(R"re(content="([0-9a-f]{64})")re"))) return "";
        return m[1];
    }
    EchoService svc;
    std::shared_ptr<ostrelle::History> history;
    std::string dir;
    std::unique_ptr<ostrelle::shell::BrowserDoor> door;
};

// Peak measures the highest resident size while fn runs.
template <class F>
int64_t peakGrowth(F fn) {
    const int64_t before = rssBytes();
    std::atomic<int64_t> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            int64_t now = rssBytes();
            int64_t p = peak;
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    fn();
    done = true;
    sampler.join();
    return peak - before;
}

// attack sends, `rounds` times, a million small headers and then a 60 MiB body without a session;
// the client's own buffers are small and reused, so the growth is the server's. It returns the
// number of requests refused with 431 or 403.
int attack(int port, int rounds) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::string headers;
    for (int i = 0; i < 4096; ++i) headers += "X-A: b\r\n";
    const std::string body(1 << 20, 'x');
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        int fd = dial(port);
        if (sendAll(fd, "GET / HTTP/1.1\r\n" + host)) {
            for (int i = 0; i < 1000000 / 4096 + 1; ++i)
                if (!sendAll(fd, headers)) break;
            sendAll(fd, "\r\n");
        }
        std::string r = readReply(fd, Clock::now() + 30s);
        if (r.starts_with("HTTP/1.1 431") || r.starts_with("HTTP/1.1 403")) ++refused;
        ::close(fd);

        fd = dial(port);
        std::string h = "POST /api/call HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + std::to_string(port) +
                        "\r\nX-Ostrelle-Call: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(60 << 20) + "\r\n\r\n";
        if (sendAll(fd, h)) {
            for (int mb = 0; mb < 60; ++mb)
                if (!sendAll(fd, body)) break;
        }
        if (readReply(fd, Clock::now() + 30s).starts_with("HTTP/1.1 403")) ++refused;
        ::close(fd);
    }
    return refused;
}

void BM_NoSessionRequests(benchmark::State& state) {
    ostrelle::TuneAllocator();
    Door d;
    if (!d.door) {
        state.SkipWithError("the door did not start");
        return;
    }
    for (auto _ : state) {
        int refused = 0;
        int64_t grew = peakGrowth([&] { refused = attack(d.door->Port(), 24); });
        state.counters["peak_growth_MiB"] = static_cast<double>(grew) / (1 << 20);
        state.counters["goal_MiB"] = 16;
        state.counters["refused_of_48"] = refused;
    }
}
BENCHMARK(BM_NoSessionRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoSessionRequests_BaselineHttplibDoor(benchmark::State& state) {
    ostrelle::TuneAllocator();
    httplib::Server srv;
    srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
    srv.set_payload_max_length(64 * 1024 * 1024);
    srv.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Cookie").empty()) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    int port = srv.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(1ms);
    for (auto _ : state) {
        int refused = 0;
        int64_t grew = peakGrowth([&] { refused = attack(port, 2); });
        state.counters["peak_growth_MiB"] = static_cast<double>(grew) / (1 << 20);
        state.counters["refused_of_4"] = refused;
    }
    srv.stop();
    listener.join();
}
BENCHMARK(BM_NoSessionRequests_BaselineHttplibDoor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageLoadBesideSeventySlowConnections(benchmark::State& state) {
    Door d;
    if (!d.door) {
        state.SkipWithError("the door did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<int> slow;
        std::atomic<bool> stop{false};
        for (int i = 0; i < 70; ++i) slow.push_back(dial(d.door->Port()));
        std::thread trickle([&] {
            const std::string h = d.head("GET", "/") + "X-Pad: " + std::string(100, 'p') + "\r\n\r\n";
            for (size_t at = 0; at < h.size() && !stop; ++at) {
                for (int fd : slow) (void)::send(fd, h.data() + at, 1, MSG_NOSIGNAL);
                for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(100ms);  // a byte every 2 s
            }
        });
        std::this_thread::sleep_for(3s);  // the slow ones are under way
        double worst = 0;
        int answered = 0;
        for (int i = 0; i < 10; ++i) {
            auto t0 = Clock::now();
            int fd = dial(d.door->Port());
            sendAll(fd, d.head("GET", "/") + "\r\n");
            if (readReply(fd, Clock::now() + 30s).starts_with("HTTP/1.1 200")) ++answered;
            ::close(fd);
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        stop = true;
        trickle.join();
        for (int fd : slow) ::close(fd);
        state.counters["slowest_page_ms"] = worst;
        state.counters["goal_ms"] = 1000;
        state.counters["pages_answered_of_10"] = answered;
    }
}
BENCHMARK(BM_PageLoadBesideSeventySlowConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallNested250000Deep(benchmark::State& state) {
    Door d;
    if (!d.door) {
        state.SkipWithError("the door did not start");
        return;
    }
    std::string session = d.session();
    auto call = [&](const std::string& body) {
        int fd = dial(d.door->Port());
        sendAll(fd, d.head("POST", "/api/call") + std::string(ostrelle::shell::SessionHeader) + ": " + session +
                        "\r\nOrigin: http://127.0.0.1:" + std::to_string(d.door->Port()) +
                        "\r\nX-Ostrelle-Call: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string reply = readReply(fd, Clock::now() + 30s);
        ::close(fd);
        return reply;
    };
    for (auto _ : state) {
        std::string deep = R"({"method":"Version","args":)" + std::string(250000, '[') + std::string(250000, ']') + "}";
        bool refused = call(deep).find(R"("ok":false)") != std::string::npos;
        bool alive = call(R"({"method":"Version","args":[]})").find(R"("ok":true)") != std::string::npos;
        state.counters["answered_with_error"] = refused;
        state.counters["next_call_answered"] = alive;
        state.counters["goal_both"] = 1;
    }
}
BENCHMARK(BM_CallNested250000Deep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

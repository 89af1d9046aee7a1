// Hostile clients against the browser door, measured as what they cost the program and what they
// do to a normal user. Goals, printed beside each figure: requests without a session add under
// 16 MiB at their peak whatever they send (a million headers, a 60 MiB body, 24 of each in a row;
// the baseline is the same attack, two rounds, on the door as it was: cpp-httplib's server with
// its 64 threads and its check before routing); beside 1,000 connections trickling their heads,
// each back at once when cut, the user's page loads and calls are answered well inside a
// browser's patience (goal: the slowest under 1 s; the baseline is the same door with no slow
// connections); a call nested 250,000 deep is answered with an error and the door answers the
// next call.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/memory_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A service with only the calls this benchmark makes.
class EchoService : public ostrelle::shell::Service {
public:
    ostrelle::Result<nlohmann::json> Call(std::string_view method, const nlohmann::json&) override {
        return nlohmann::json(std::string(method));
    }
    void Bind(std::shared_ptr<ostrelle::shell::Desktop>) override {}
    void OnStatus(std::function<void(const ostrelle::ServerStatus&)>) override {}
    void ServiceStartup() override {}
    std::chrono::steady_clock::time_point ServiceShutdown() override {
        return std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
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
        int64_t grew = ostbench::peakGrowth([&] { refused = attack(d.door->Port(), 24); }, 5ms);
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
        int64_t grew = ostbench::peakGrowth([&] { refused = attack(port, 2); }, 5ms);
        state.counters["peak_growth_MiB"] = static_cast<double>(grew) / (1 << 20);
        state.counters["refused_of_4"] = refused;
    }
    srv.stop();
    listener.join();
}
BENCHMARK(BM_NoSessionRequests_BaselineHttplibDoor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SlowCrowd keeps `count` connections trickling a request head, a byte a second each, without a
// session; one the door cuts is replaced at once, as an attacker would. It counts the cuts.
class SlowCrowd {
public:
    SlowCrowd(int port, size_t count, std::string head) : port_(port), head_(std::move(head)) {
        for (size_t i = 0; i < count; ++i) open();
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    ~SlowCrowd() {
        thread_.request_stop();
        thread_.join();
        for (auto& c : conns_) ::close(c.fd);
    }
    int64_t cut() const { return cut_; }

private:
    struct Conn {
        int fd;
        size_t sent;
    };
    void open() {
        int fd = dial(port_);
        if (fd >= 0) conns_.push_back({fd, 0});
    }
    void replace(size_t i) {
        ::close(conns_[i].fd);
        ++cut_;
        int fd = dial(port_);
        if (fd >= 0) conns_[i] = {fd, 0};
        else conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void run(std::stop_token st) {
        auto nextByte = Clock::now();
        std::vector<pollfd> ps;
        while (!st.stop_requested()) {
            ps.clear();
            for (auto& c : conns_) ps.push_back({c.fd, POLLIN, 0});
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - Clock::now()).count();
            ::poll(ps.data(), ps.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 100)));
            for (size_t i = ps.size(); i-- > 0;) {
                if (ps[i].revents == 0) continue;
                char buf[4096];
                if (::recv(conns_[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) replace(i);
            }
            if (Clock::now() < nextByte) continue;
            nextByte += 1s;
            for (size_t i = conns_.size(); i-- > 0;) {
                auto& c = conns_[i];
                if (::send(c.fd, head_.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) replace(i);
                else c.sent = std::min(c.sent + 1, head_.size() - 1);  // never the end of the head
            }
        }
    }
    int port_;
    std::string head_;
    std::vector<Conn> conns_;
    std::atomic<int64_t> cut_{0};
    std::jthread thread_;
};

// Beside state.range(0) slow connections (0 is the baseline of the same run), the user's browser
// loads the page and makes a call, each on a new connection, 20 times: the slowest of each.
void BM_PageAndCallBesideSlowConnections(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 2 * count + 512));
    ::setrlimit(RLIMIT_NOFILE, &files);  // both ends of every connection are in this process
    Door d;
    if (!d.door) {
        state.SkipWithError("the door did not start");
        return;
    }
    const std::string session = d.session();
    const std::string body = R"({"method":"Version","args":[]})";
    const std::string call = d.head("POST", "/api/call") + std::string(ostrelle::shell::SessionHeader) + ": " + session +
                             "\r\nOrigin: http://127.0.0.1:" + std::to_string(d.door->Port()) +
                             "\r\nX-Ostrelle-Call: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    auto exchange = [&](const std::string& request, double& worst) {
        auto t0 = Clock::now();
        int fd = dial(d.door->Port());
        bool ok = fd >= 0 && sendAll(fd, request) && readReply(fd, Clock::now() + 30s).starts_with("HTTP/1.1 200");
        if (fd >= 0) ::close(fd);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        return ok ? 1 : 0;
    };
    for (auto _ : state) {
        SlowCrowd crowd(d.door->Port(), count, d.head("GET", "/") + "X-Pad: " + std::string(4000, 'p') + "\r\n\r\n");
        std::this_thread::sleep_for(3s);  // the slow ones are under way
        double worstPage = 0, worstCall = 0;
        int pages = 0, calls = 0;
        for (int i = 0; i < 20; ++i) {
            pages += exchange(d.head("GET", "/") + "\r\n", worstPage);
            calls += exchange(call, worstCall);
            std::this_thread::sleep_for(250ms);
        }
        state.counters["slowest_page_ms"] = worstPage;
        state.counters["slowest_call_ms"] = worstCall;
        state.counters["goal_ms"] = 1000;
        state.counters["pages_answered_of_20"] = pages;
        state.counters["calls_answered_of_20"] = calls;
        state.counters["slow_ones_cut"] = static_cast<double>(crowd.cut());
    }
}
BENCHMARK(BM_PageAndCallBesideSlowConnections)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

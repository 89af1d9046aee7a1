#include "app/shell/browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/history.h"
#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

using testing::RecordingService;
using testing::TempDir;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Door is a running door over the recording service, with the history's route in front of a
// one-page site.
struct Door {
    Door() {
        history = NewHistory(10);
        auto png = std::make_shared<const std::string>("\x89PNG fake");
        Label l;
        l.id = 7;
        l.url = "/labels/7.png";
        history->AddLabels({StoredLabel{l, png}});
        http::Handler site = [](const http::Request& r) {
            if (r.path != "/") return http::NotFound();
            return http::Response{200, {{"Content-Type", "text/html"}}, std::make_shared<const std::string>("<p>hi</p>")};
        };
        auto d = BrowserDoor::Start(svc, history->Middleware(site), dir.path);
        if (!d) throw std::runtime_error(d.error().message());
        door = std::move(*d);
        host = "127.0.0.1:" + std::to_string(door->Port());
    }

    std::string code() {
        std::smatch m;
        std::string page = readFile(door->LaunchFile());
        if (!std::regex_search(page, m, std::regex("code=([0-9a-f]+)"))) return "";
        return m[1];
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", door->Port());
        c.set_read_timeout(10, 0);
        return c;
    }

    // launch spends the code and returns the session cookie ("name=value").
    std::string launch() {
        auto c = client();
        auto res = c.Get(("/launch?code=" + code()).c_str());
        if (!res || res->status != 200) return "";
        std::string set = res->get_header_value("Set-Cookie");
        return set.substr(0, set.find(';'));
    }

    httplib::Headers callHeaders(const std::string& cookie) {
        return {{"Cookie", cookie}, {"Origin", "http://" + host}, {"X-Ostrelle-Call", "1"}};
    }

    TempDir dir;
    RecordingService svc;
    std::shared_ptr<History> history;
    std::unique_ptr<BrowserDoor> door;
    std::string host;
};

TEST(BrowserDoor, LaunchPageIsPrivateAndCodeIsLong) {
    Door d;
    struct stat st {};
    ASSERT_EQ(stat(d.door->LaunchFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(d.code().size(), 64u);  // 256 bits
    EXPECT_NE(readFile(d.door->LaunchFile()).find("http://" + d.host + "/launch?code="), std::string::npos);
}

TEST(BrowserDoor, LaunchGivesAStrictHttpOnlySessionOnce) {
    Door d;
    std::string code = d.code();
    auto c = d.client();
    auto wrong = c.Get(("/launch?code=" + std::string(64, '0')).c_str());
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());

    auto first = c.Get(("/launch?code=" + code).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    std::string set = first->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
    EXPECT_NE(set.find("Path=/"), std::string::npos) << set;

    auto again = c.Get(("/launch?code=" + code).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403) << "a spent code must not open a second session";

    // A relaunch makes a new code; the old one stays spent.
    ASSERT_TRUE(d.door->Relaunch());
    EXPECT_NE(d.code(), code);
    EXPECT_EQ(c.Get(("/launch?code=" + code).c_str())->status, 403);
    EXPECT_EQ(c.Get(("/launch?code=" + d.code()).c_str())->status, 200);
}

TEST(BrowserDoor, EveryMethodIsCallableWithTheSession) {
    Door d;
    std::string cookie = d.launch();
    ASSERT_FALSE(cookie.empty());
    auto c = d.client();
    for (const auto& m : testing::kMethods) {
        nlohmann::json body = {{"method", m}, {"args", {1, "two"}}};
        auto res = c.Post("/api/call", d.callHeaders(cookie), body.dump(), "application/json");
        ASSERT_TRUE(res) << m;
        EXPECT_EQ(res->status, 200) << m;
        auto reply = nlohmann::json::parse(res->body);
        EXPECT_EQ(reply["ok"], true) << m;
        EXPECT_EQ(reply["result"]["method"], m);
        EXPECT_EQ(reply["result"]["args"], nlohmann::json({1, "two"}));
        EXPECT_TRUE(res->get_header_value("Access-Control-Allow-Origin").empty());
    }
    EXPECT_EQ(d.svc.calls(), testing::kMethods);
    auto failed = c.Post("/api/call", d.callHeaders(cookie), R"({"method":"Fail","args":[]})", "application/json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->body, R"({"error":"printer name is required","ok":false})");
}

TEST(BrowserDoor, RefusesWhatAnotherSiteOrProgramCouldSend) {
    Door d;
    std::string cookie = d.launch();
    ASSERT_FALSE(cookie.empty());
    const std::string call = R"({"method":"Version","args":[]})";
    struct Case {
        const char* name;
        std::string method, path;
        httplib::Headers headers;
        std::string contentType;
    };
    std::string origin = "http://" + d.host;
    const Case cases[] = {
        {"page without cookie", "GET", "/", {}, ""},
        {"label without cookie", "GET", "/labels/7.png", {}, ""},
        {"events without cookie", "GET", "/api/events", {}, ""},
        {"call without cookie", "POST", "/api/call", {{"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"forged cookie", "GET", "/", {{"Cookie", cookie.substr(0, cookie.find('=') + 1) + std::string(64, 'a')}}, ""},
        {"foreign host", "GET", "/", {{"Cookie", cookie}, {"Host", "rebound.example:" + std::to_string(d.door->Port())}}, ""},
        {"localhost name", "GET", "/", {{"Cookie", cookie}, {"Host", "localhost:" + std::to_string(d.door->Port())}}, ""},
        {"launch on foreign host", "GET", "/launch?code=" + d.code(), {{"Host", "rebound.example"}}, ""},
        {"cross-origin call", "POST", "/api/call", {{"Cookie", cookie}, {"Origin", "http://evil.example"}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"call without origin", "POST", "/api/call", {{"Cookie", cookie}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"form post", "POST", "/api/call", {{"Cookie", cookie}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "application/x-www-form-urlencoded"},
        {"text post", "POST", "/api/call", {{"Cookie", cookie}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "text/plain"},
        {"no custom header", "POST", "/api/call", {{"Cookie", cookie}, {"Origin", origin}}, "application/json"},
        {"call by GET", "GET", "/api/call", {{"Cookie", cookie}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, ""},
    };
    auto c = d.client();
    for (const auto& tc : cases) {
        httplib::Result res = tc.method == "GET" ? c.Get(tc.path.c_str(), tc.headers)
                                                 : c.Post(tc.path.c_str(), tc.headers, call, tc.contentType.c_str());
        ASSERT_TRUE(res) << tc.name;
        EXPECT_EQ(res->status, 403) << tc.name;
        EXPECT_TRUE(res->get_header_value("Access-Control-Allow-Origin").empty()) << tc.name;
    }
    // The launch above was spent only by the valid session, never by the refused requests.
    EXPECT_EQ(d.svc.calls(), std::vector<std::string>{});
}

TEST(BrowserDoor, CapsTheSizeOfACall) {
    Door d;
    std::string cookie = d.launch();
    // A call announcing one byte more than 64 MiB, of which only the first MiB is sent. The door
    // refuses it without handing it on, once it has read what came; the whole body need not
    // travel, so a stalled writer on a busy machine cannot turn the answer into a broken pipe.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.door->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string req = "POST /api/call HTTP/1.1\r\nHost: " + d.host + "\r\n";
    for (const auto& [k, v] : d.callHeaders(cookie)) req += k + ": " + v + "\r\n";
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(64 * 1024 * 1024 + 1) + "\r\n\r\n";
    req += R"({"method":"PrintZPL","args":[")" + std::string(1 << 20, 'x');
    for (size_t sent = 0; sent < req.size();) {
        const ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "the door closed before the announced body was refused";
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    // The door answers when its read of the missing rest times out; two minutes are a safety net.
    while (poll(&p, 1, 120000) > 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 200);
    EXPECT_EQ(d.svc.calls(), std::vector<std::string>{});
}

TEST(BrowserDoor, ServesFilesAndLabelsWithTheSessionAndAStrictPolicy) {
    Door d;
    std::string cookie = d.launch();
    auto c = d.client();
    auto page = c.Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<p>hi</p>");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), std::string(ContentSecurityPolicy));
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    auto label = c.Get("/labels/7.png", {{"Cookie", cookie}});
    ASSERT_TRUE(label);
    EXPECT_EQ(label->status, 200);
    EXPECT_EQ(label->body, "\x89PNG fake");
    EXPECT_EQ(label->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(label->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
    auto missing = c.Get("/labels/8.png", {{"Cookie", cookie}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "404 page not found\n");
}

TEST(BrowserDoor, EventsArriveInOrderOnEveryStream) {
    Door d;
    std::string cookie = d.launch();
    constexpr int kEvents = 300;
    auto listen = [&](std::vector<int>& got, std::atomic<bool>& ready) {
        auto c = d.client();
        std::string buf;
        c.Get("/api/events", {{"Cookie", cookie}}, [&](const char* data, size_t n) {
            buf.append(data, n);
            if (buf.find(": ok\n\n") != std::string::npos) ready = true;
            size_t pos;
            while ((pos = buf.find("\n\n")) != std::string::npos) {
                std::string block = buf.substr(0, pos);
                buf.erase(0, pos + 2);
                auto at = block.find("data: ");
                if (at == std::string::npos) continue;
                auto msg = nlohmann::json::parse(block.substr(at + 6));
                EXPECT_EQ(msg["name"], "job:done");
                got.push_back(msg["payload"]["id"].get<int>());
            }
            return got.size() < kEvents;
        });
    };
    std::vector<int> a, b;
    std::atomic<bool> readyA{false}, readyB{false};
    std::thread ta([&] { listen(a, readyA); });
    std::thread tb([&] { listen(b, readyB); });
    for (int i = 0; i < 6000 && !(readyA && readyB); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(readyA && readyB);
    std::thread emitter([&] {
        for (int i = 1; i <= kEvents; ++i) d.door->Emit("job:done", {{"id", i}});
    });
    emitter.join();
    ta.join();
    tb.join();
    std::vector<int> want(kEvents);
    for (int i = 0; i < kEvents; ++i) want[i] = i + 1;
    EXPECT_EQ(a, want);
    EXPECT_EQ(b, want);
}

TEST(BrowserDoor, StopEndsOpenEventStreamsAndRemovesTheLaunchPage) {
    Door d;
    std::string cookie = d.launch();
    std::atomic<bool> ended{false};
    std::thread t([&] {
        auto c = d.client();
        c.Get("/api/events", {{"Cookie", cookie}}, [&](const char*, size_t) { return true; });
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    d.door->Stop();
    t.join();
    EXPECT_TRUE(ended);
    struct stat st {};
    EXPECT_NE(stat(d.door->LaunchFile().c_str(), &st), 0);
}

TEST(BrowserDoor, ConstantTimeEqual) {
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

}  // namespace
}  // namespace ostrelle::shell

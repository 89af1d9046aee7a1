/*
 * Runs a real door on a free loopback port and talks to it as a browser would, through an HTTP
 * client, and as a rougher program would, through bare sockets. The usual path is to read the
 * one-time code from the launch page, spend it at the launch route for the session, then send that
 * session with calls, label requests and event streams. A recording service stands behind the
 * door, so a test can compare the answer with what reached the service. The session has to be
 * taken before the requests that need it, and the code gives it once.
 */
#include "app/shell/browser.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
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

using namespace std::chrono_literals;
using testing::RecordingService;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so Door::code then finds no match and
// returns "" too.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Raw is a bare TCP connection to the door, for what no polite client sends.
class Raw {
public:
    // A failed connect is kept for ok() and not thrown. The address is fixed to loopback, where
    // the door listens.
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after
    // another connection had been given it.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool ok() const { return ok_; }
    // send writes all of data; false once the door has closed the connection.
    bool send(std::string_view data) {
        // The kernel may take only part of the data at a time, so the sent part is dropped from
        // the front until nothing is left.
        while (!data.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the door has cut would raise SIGPIPE
            // and end the whole test program.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // readAll reads until the door closes the connection, or the safety net of `wait` passes.
    std::string readAll(std::chrono::milliseconds wait = 20s) {
        std::string out;
        // The deadline is set once, so `wait` bounds the whole read and not each silence between
        // two pieces.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms) return out;
            pollfd p{fd_, POLLIN, 0};
            // A timeout (0) or a poll error returns what has come so far and leaves closed_ alone,
            // which is how a test tells a cut from mere silence.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative value an error such as a reset. Both count
            // as closed, since a peer that closes with unread input may reset the connection.
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }
    // closed: the last readAll ended because the door closed the connection.
    bool closed() const { return closed_; }
    // pending: the door has sent something or closed, without waiting.
    bool pending() const {
        // A close makes the socket readable as well, so a connection that was cut without a byte
        // in answer is pending too.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
};

// Door is a running door over the recording service, with the history's route in front of a
// one-page site.
struct Door {
    // Builds the parts in the order they depend on each other: the history with label 7, the site
    // behind it, then the door that serves both. Pass short timeouts to see connections cut, or
    // long ones to rule that out.
    explicit Door(DoorTimeouts t = {}) {
        history = NewHistory(10);
        // The letters PNG in these bytes are what the refusal test searches for to see whether a
        // label got out.
        auto png = std::make_shared<const std::string>("\x89PNG fake");
        Label l;
        l.id = 7;
        l.url = "/labels/7.png";
        history->AddLabels({StoredLabel{l, png}});
        http::Handler site = [](const http::Request& r) {
            // The site knows three paths and no label, so a label's bytes can come only from the
            // history in front of it.
            if (r.path != "/" && r.path != "/appicon.svg" && r.path != "/assets/app.js") return http::NotFound();
            return http::Response{200, {{"Content-Type", "text/html"}}, std::make_shared<const std::string>("<p>hi</p>")};
        };
        // Port 0 takes a free port, so doors of several tests can run at once. The real number is
        // known only after Start, which is why host is built last.
        auto d = BrowserDoor::Start(svc, history->Middleware(site), dir.path, 0, t);
        // The fatal ASSERT macros cannot be used in a constructor, so a failed start is thrown and
        // fails the test that way.
        if (!d) throw std::runtime_error(d.error().message());
        door = std::move(*d);
        host = "127.0.0.1:" + std::to_string(door->Port());
    }

    // Reads the launch page afresh each time, so after Relaunch it gives the new code. It returns
    // "" when the page is gone or holds no code.
    std::string code() {
        std::smatch m;
        std::string page = readFile(door->LaunchFile());
        if (!std::regex_search(page, m, std::regex("code=([0-9a-f]+)"))) return "";
        return m[1];
    }

    // Each caller gets a client of its own, which lets threads of a test hold separate
    // connections. The 20 second read limit turns a missing answer into a failed test, not a hang.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", door->Port());
        c.set_read_timeout(20, 0);
        return c;
    }

    // launch spends the code and returns the session the launch answer hands to the page.
    std::string launch() {
        auto c = client();
        auto res = c.Get(("/launch?code=" + code()).c_str());
        if (!res || res->status != 200) return "";
        std::smatch m;
        // The raw string needs the delimiter `re`, because the pattern itself contains )" and
        // would end a plain one early.
        if (!std::regex_search(res->body, m, std::regex(R"re(<meta name="ostrelle-session" content="([0-9a-f]+)">)re")))
            return "";
        return m[1];
    }

    // Together with a JSON content type these are the headers of an acceptable call. The Origin
    // has to match scheme, address and port.
    httplib::Headers callHeaders(const std::string& session) {
        return {{std::string(SessionHeader), session}, {"Origin", "http://" + host}, {"X-Ostrelle-Call", "1"}};
    }

    // The head is left open: the caller adds the blank line that ends it, or leaves it out to keep
    // the head arriving. Lines in `extra` bring their own line ends.
    std::string rawHead(std::string_view method, std::string_view path, std::string_view extra = "") {
        return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + host + "\r\n" +
               std::string(extra);
    }

    // Members are destroyed in reverse order, so the door goes before the service, which must
    // outlive it, and before the folder that holds its launch page. Keep `door` below both.
    TempDir dir;
    RecordingService svc;
    std::shared_ptr<History> history;
    std::unique_ptr<BrowserDoor> door;
    std::string host;
};

// "HTTP/1.1 " is 9 characters and the status the next 3, so "HTTP/1.1 413 ..." gives 413. Anything
// under 12 characters, such as an empty read, gives 0 and matches no expected status.
int statusOf(std::string_view response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return std::stoi(std::string(response.substr(9, 3)));
}

TEST(BrowserDoor, LaunchPageIsPrivateAndCodeIsLong) {
    Door d;
    struct stat st {};
    ASSERT_EQ(stat(d.door->LaunchFile().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(d.code().size(), 64u);  // 256 bits
    EXPECT_NE(readFile(d.door->LaunchFile()).find("http://" + d.host + "/launch?code="), std::string::npos);
}

TEST(BrowserDoor, LaunchHandsTheSessionToThePageOnceAndSetsNoCookie) {
    Door d;
    std::string code = d.code();
    auto c = d.client();
    // The wrong code is tried first, to show that a failed try does not spend the real one used
    // next.
    auto wrong = c.Get(("/launch?code=" + std::string(64, '0')).c_str());
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);

    auto first = c.Get(("/launch?code=" + code).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_FALSE(first->has_header("Set-Cookie"));
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
    EXPECT_TRUE(std::regex_search(first->body, std::regex(R"(<meta name="ostrelle-session" content="[0-9a-f]{64}">)")))
        << first->body;
    // The policy's script-src 'self' lets no inline script run, so the launch page has to load its
    // script from a path of its own.
    EXPECT_NE(first->body.find(R"(<script src="/launch.js"></script>)"), std::string::npos);
    auto script = c.Get("/launch.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    // sessionStorage belongs to one tab, so other tabs do not get the session. location.replace
    // then takes the launch address, with its spent code, out of the tab's history.
    EXPECT_NE(script->body.find("sessionStorage.setItem('ostrelle-session'"), std::string::npos);
    EXPECT_NE(script->body.find("location.replace('/')"), std::string::npos);

    auto again = c.Get(("/launch?code=" + code).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403) << "a spent code must not open a second session";

    // A relaunch makes a new code; the old one stays spent.
    ASSERT_TRUE(d.door->Relaunch());
    EXPECT_NE(d.code(), code);
    // The old code is tried while the new one is still unspent, so the refusal cannot come from
    // there being no code left to spend.
    EXPECT_EQ(c.Get(("/launch?code=" + code).c_str())->status, 403);
    EXPECT_EQ(c.Get(("/launch?code=" + d.code()).c_str())->status, 200);
}

TEST(BrowserDoor, EveryMethodIsCallableWithTheSession) {
    Door d;
    std::string session = d.launch();
    ASSERT_FALSE(session.empty());
    auto c = d.client();
    for (const auto& m : testing::kMethods) {
        // nlohmann makes an object of a list of pairs that begin with a string, and an array of
        // {1, "two"} because its first element is a number. Two strings in `args` could turn into
        // an object.
        nlohmann::json body = {{"method", m}, {"args", {1, "two"}}};
        auto res = c.Post("/api/call", d.callHeaders(session), body.dump(), "application/json");
        ASSERT_TRUE(res) << m;
        EXPECT_EQ(res->status, 200) << m;
        auto reply = nlohmann::json::parse(res->body);
        EXPECT_EQ(reply["ok"], true) << m;
        EXPECT_EQ(reply["result"]["method"], m);
        EXPECT_EQ(reply["result"]["args"], nlohmann::json({1, "two"}));
        EXPECT_TRUE(res->get_header_value("Access-Control-Allow-Origin").empty());
    }
    // Comparing the whole list shows that each method reached the service once and in the order
    // sent.
    EXPECT_EQ(d.svc.calls(), testing::kMethods);
    // A method that fails still gives a JSON reply, with ok false and the service's own message in
    // place of a result.
    auto failed = c.Post("/api/call", d.callHeaders(session), R"({"method":"Fail","args":[]})", "application/json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->body, R"({"error":"printer name is required","ok":false})");
}

// Where a case sends the true session in its header, the rest of the request is as the door wants
// it but for the part the name tells. A refusal then points to the check of that part.
TEST(BrowserDoor, RefusesWhatAnotherSiteOrProgramCouldSend) {
    Door d;
    std::string session = d.launch();
    ASSERT_FALSE(session.empty());
    const std::string call = R"({"method":"Version","args":[]})";
    struct Case {
        const char* name;
        std::string method, path;
        httplib::Headers headers;
        std::string contentType;
    };
    std::string origin = "http://" + d.host;
    const std::string key(SessionHeader);
    // The prefix case sends 63 of the session's 64 digits, which a comparison over the shorter
    // length would let through. The localhost case reaches the same socket, but under a name the
    // door does not go by.
    const Case cases[] = {
        {"label without session", "GET", "/labels/7.png", {}, ""},
        {"events without session", "GET", "/api/events", {}, ""},
        {"call without session", "POST", "/api/call", {{"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"session as a cookie", "GET", "/labels/7.png", {{"Cookie", "ostrelle-session=" + session}}, ""},
        {"forged session", "GET", "/labels/7.png", {{key, std::string(64, 'a')}}, ""},
        {"session prefix", "GET", "/labels/7.png", {{key, session.substr(0, 63)}}, ""},
        {"foreign host", "GET", "/", {{key, session}, {"Host", "rebound.example:" + std::to_string(d.door->Port())}}, ""},
        {"localhost name", "GET", "/labels/7.png", {{key, session}, {"Host", "localhost:" + std::to_string(d.door->Port())}}, ""},
        {"launch on foreign host", "GET", "/launch?code=" + d.code(), {{"Host", "rebound.example"}}, ""},
        {"cross-origin call", "POST", "/api/call", {{key, session}, {"Origin", "http://evil.example"}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"call from another port", "POST", "/api/call", {{key, session}, {"Origin", "http://127.0.0.1:1"}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"call without origin", "POST", "/api/call", {{key, session}, {"X-Ostrelle-Call", "1"}}, "application/json"},
        {"form post", "POST", "/api/call", {{key, session}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "application/x-www-form-urlencoded"},
        {"text post", "POST", "/api/call", {{key, session}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, "text/plain"},
        {"no custom header", "POST", "/api/call", {{key, session}, {"Origin", origin}}, "application/json"},
        {"call by GET", "GET", "/api/call", {{key, session}, {"Origin", origin}, {"X-Ostrelle-Call", "1"}}, ""},
        {"post to a page", "POST", "/", {{"Origin", origin}}, "application/json"},
        {"label through a public folder", "GET", "/assets/../labels/7.png", {}, ""},
    };
    auto c = d.client();
    for (const auto& tc : cases) {
        httplib::Result res = tc.method == "GET" ? c.Get(tc.path.c_str(), tc.headers)
                                                 : c.Post(tc.path.c_str(), tc.headers, call, tc.contentType.c_str());
        ASSERT_TRUE(res) << tc.name;
        // A 404 is accepted only for the path under /assets/, where the door may take the path for
        // an unknown page and need not refuse it.
        EXPECT_TRUE(res->status == 403 || (res->status == 404 && tc.path.starts_with("/assets/")))
            << tc.name << ": " << res->status;
        // The status alone does not show what was sent, so the body is searched for the label's
        // bytes as well.
        EXPECT_EQ(res->body.find("PNG"), std::string::npos) << tc.name;
        EXPECT_TRUE(res->get_header_value("Access-Control-Allow-Origin").empty()) << tc.name;
    }
    // The refusals must come before the service: a call that ran and was then answered with 403
    // would show up here.
    EXPECT_EQ(d.svc.calls(), std::vector<std::string>{});
}

TEST(BrowserDoor, ServesTheFrontEndToAllAndLabelsOnlyWithTheSession) {
    Door d;
    std::string session = d.launch();
    auto c = d.client();
    // The page itself is loaded by navigation, which carries no header of ours; it holds nothing
    // of the user's.
    for (const char* path : {"/", "/appicon.svg", "/assets/app.js"}) {
        auto page = c.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_EQ(page->body, "<p>hi</p>");
        EXPECT_EQ(page->get_header_value("Content-Security-Policy"), std::string(ContentSecurityPolicy));
        EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    }
    const httplib::Headers auth = {{std::string(SessionHeader), session}};
    auto label = c.Get("/labels/7.png", auth);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->status, 200);
    EXPECT_EQ(label->body, "\x89PNG fake");
    EXPECT_EQ(label->get_header_value("Content-Type"), "image/png");
    // Never stored: the browser's cache is shared by every port of 127.0.0.1.
    EXPECT_EQ(label->get_header_value("Cache-Control"), "no-store");
    // With the session, a label that was not added is reported as missing and not as refused.
    auto missing = c.Get("/labels/8.png", auth);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "404 page not found\n");
    // HEAD has to pass the same session check as GET and give its status, but no label bytes.
    auto head = c.Head("/labels/7.png", auth);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
}

TEST(BrowserDoor, CapsTheSizeOfACallBeforeReadingIt) {
    Door d;
    std::string session = d.launch();
    const std::string auth = std::string(SessionHeader) + ": " + session + "\r\nOrigin: http://" + d.host +
                             "\r\nX-Ostrelle-Call: 1\r\nContent-Type: application/json\r\n";
    {
        Raw r(d.door->Port());
        // The length is 64 MiB plus one byte (67108864 + 1). No body follows, so the 413 can rest
        // only on the announced number.
        ASSERT_TRUE(r.send(d.rawHead("POST", "/api/call", auth + "Content-Length: 67108865\r\n\r\n")));
        std::string res = r.readAll();
        EXPECT_EQ(statusOf(res), 413) << res;
        EXPECT_TRUE(r.closed());
    }
    {
        Raw r(d.door->Port());
        // A chunked body announces no total, so there is nothing to hold against the cap
        // beforehand; the door asks for a length with 411.
        ASSERT_TRUE(r.send(d.rawHead("POST", "/api/call", auth + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n")));
        EXPECT_EQ(statusOf(r.readAll()), 411);
    }
    EXPECT_EQ(d.svc.calls(), std::vector<std::string>{});
    // A call at the limit is read and answered.
    auto c = d.client();
    // The argument is 1 << 20 = 1048576 characters. Its echo is measured below, which shows that
    // the body came through whole.
    std::string big = R"({"method":"PrintZPL","args":[")" + std::string(1 << 20, 'x') + "\"]}";
    auto res = c.Post("/api/call", d.callHeaders(session), big, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["result"]["args"][0].get<std::string>().size(), size_t{1} << 20);
}

TEST(BrowserDoor, RefusesWithoutASessionBeforeReadingTheBody) {
    Door d;
    Raw r(d.door->Port());
    // Only the head is sent: the refusal must not wait for the 60 MiB it announces.
    ASSERT_TRUE(r.send(d.rawHead("POST", "/api/call",
                                 "Origin: http://" + d.host +
                                     "\r\nX-Ostrelle-Call: 1\r\nContent-Type: application/json\r\nContent-Length: 62914560\r\n\r\n")));
    std::string res = r.readAll();
    // The announced 60 MiB lie under the 64 MiB cap, so the answer has to be the 403 for the
    // missing session and not a 413.
    EXPECT_EQ(statusOf(res), 403) << res;
    EXPECT_TRUE(r.closed()) << "the unread body ends the connection";
}

TEST(BrowserDoor, CapsTheRequestHeadForEveryone) {
    Door d;
    std::string session = d.launch();
    std::string many;
    // These 65 headers are short but many, while the long one is a single header with a value of
    // 17408 bytes, so count and size are tried apart.
    for (int i = 0; i < 65; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    std::string longOne = "X-Long: " + std::string(17 * 1024, 'v') + "\r\n";
    const std::string auth = std::string(SessionHeader) + ": " + session + "\r\n";
    // Each head is sent with and without the session, as holding one must not loosen the caps.
    for (const auto& extra : {many, auth + many, longOne, auth + longOne}) {
        Raw r(d.door->Port());
        ASSERT_TRUE(r.send(d.rawHead("GET", "/labels/7.png", extra + "\r\n")));
        std::string res = r.readAll();
        EXPECT_EQ(statusOf(res), 431) << res.substr(0, 200);
    }
    // A million headers are never held: the door answers and closes while they still arrive.
    Raw r(d.door->Port());
    // No blank line follows, so this head never ends and the door cannot wait for its end before
    // it acts.
    ASSERT_TRUE(r.send(d.rawHead("GET", "/")));
    std::string block;
    for (int i = 0; i < 1000; ++i) block += "X-A: b\r\n";
    bool cut = false;
    // A block is 1000 headers of 8 bytes, so the full run would be a million headers in 8 MB. The
    // kernel buffers some of it, so a send may fail only a few blocks after the door has closed.
    for (int i = 0; i < 1000 && !cut; ++i) cut = !r.send(block);
    std::string res = r.readAll(5s);
    // Either sign is enough: a reset can throw away the 431 before it is read, and the failed send
    // is then the only trace of the cut.
    EXPECT_TRUE(cut || statusOf(res) == 431) << res.substr(0, 200);
    // The door still serves.
    auto page = d.client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST(BrowserDoor, CutsIdleAndTricklingConnectionsAndServesOthersMeanwhile) {
    Door d(DoorTimeouts{1s, 1500ms});
    Raw idle(d.door->Port());
    Raw slow(d.door->Port());
    ASSERT_TRUE(idle.ok() && slow.ok());
    std::atomic<bool> slowCut{false};
    // Declared after `slow` and `slowCut`, so the thread is stopped and joined before either goes
    // away. The head has over 200 bytes at 200 ms each, more than 40 seconds, while its 1500 ms
    // deadline falls after about 8 bytes.
    std::jthread trickle([&](std::stop_token st) {
        std::string head = d.rawHead("GET", "/") + "X-Pad: " + std::string(200, 'p') + "\r\n\r\n";
        for (char ch : head) {
            if (st.stop_requested()) return;
            if (!slow.send(std::string_view(&ch, 1))) {
                slowCut = true;
                return;
            }
            std::this_thread::sleep_for(200ms);  // well inside the idle limit: only the head's deadline ends it
        }
    });
    // Asked while the two other connections have been opened and left unfinished, to show that
    // neither holds up a normal request.
    auto page = d.client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    idle.readAll(20s);
    EXPECT_TRUE(idle.closed()) << "a silent connection is closed";
    // Waits up to 20 seconds (400 times 50 ms), since the cut is noticed only when the trickling
    // thread's next send fails.
    for (int i = 0; i < 400 && !slowCut; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(slowCut) << "a head sent a byte at a time is cut at its deadline";
}

// A crowd of heads that trickle in, more than the door lets arrive at once, with deadlines far
// beyond the test's patience: only making room for new connections lets the user in.
TEST(BrowserDoor, TricklingHeadsGiveWayToThePageAndCallsOldestFirst) {
    // 256 + 44 = 300 connections, so 44 of them have to give way before any request of the user's
    // arrives.
    constexpr size_t kSlow = MaxArrivingHeads + 44;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4 * kSlow + 256) {  // both ends of every connection are in this process
        // A process may raise its soft limit up to the hard one without special rights. 300
        // connections take 600 descriptors here, and 4 * 300 + 256 = 1456 leaves room for the
        // rest.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kSlow + 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    Door d(DoorTimeouts{120s, 120s});
    // The session is taken before the crowd arrives, so the launch has no part in the count of
    // connections cut.
    std::string session = d.launch();
    ASSERT_FALSE(session.empty());
    std::vector<std::unique_ptr<Raw>> slow;
    const std::string head = d.rawHead("GET", "/") + "X-Pad: " + std::string(4000, 'p') + "\r\n\r\n";
    // Connections are opened one after another, so the index is the age: slow[0] is the oldest.
    // Three bytes are enough to begin a head.
    for (size_t i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<Raw>(d.door->Port()));
        ASSERT_TRUE(slow.back()->ok());
        (void)slow.back()->send(head.substr(0, 3));
    }
    std::jthread trickle([&](std::stop_token st) {
        // The loop stops short of the last byte, so no head is ever complete and none of these
        // connections turns into a request.
        for (size_t at = 3; at < head.size() - 1 && !st.stop_requested(); ++at) {
            // Failed sends are ignored, as the oldest connections are expected to be cut while
            // this runs.
            for (auto& r : slow) (void)r->send(head.substr(at, 1));
            std::this_thread::sleep_for(100ms);
        }
    });

    auto c = d.client();
    auto page = c.Get("/");
    ASSERT_TRUE(page) << "the page was not answered";
    EXPECT_EQ(page->status, 200);
    auto call = c.Post("/api/call", d.callHeaders(session), R"({"method":"Version","args":[]})", "application/json");
    ASSERT_TRUE(call) << "the call was not answered";
    EXPECT_EQ(call->status, 200);
    trickle.request_stop();
    // The sender has to be finished before the connections are looked at, so that nothing is still
    // writing to them.
    trickle.join();

    // The oldest gave way (and one more for each connection of the page and the call): the ones
    // cut are the oldest, the rest are open.
    const size_t gaveWay = kSlow - MaxArrivingHeads;
    for (size_t i = 0; i < gaveWay; ++i) {
        slow[i]->readAll();
        EXPECT_TRUE(slow[i]->closed()) << "connection " << i << " of the oldest is still open";
    }
    // Counts on from the 44 known cuts to the first connection that is still quiet. Two more are
    // allowed, one for the page's connection and one for the call's, so `cut` is at most 46.
    size_t cut = gaveWay;
    while (cut < kSlow && slow[cut]->pending()) ++cut;
    EXPECT_LE(cut, gaveWay + 2);
    // All the younger ones must be untouched; a cut here would mean that the door did not choose
    // by age.
    for (size_t i = cut; i < kSlow; ++i) EXPECT_FALSE(slow[i]->pending()) << "connection " << i << " was cut before older ones";
}

TEST(BrowserDoor, ASlowCallHoldsNeitherPagesNorOtherCalls) {
    Door d;
    std::string session = d.launch();
    std::jthread blocked([&] {
        auto c = d.client();
        auto res = c.Post("/api/call", d.callHeaders(session), R"({"method":"Block","args":[]})", "application/json");
        EXPECT_TRUE(res && res->status == 200);
    });
    // The other requests count only once the service really holds the first call, so the test
    // waits for that, up to 4 seconds.
    for (int i = 0; i < 400 && d.svc.blocked() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(d.svc.blocked(), 1);
    auto c = d.client();
    auto v = c.Post("/api/call", d.callHeaders(session), R"({"method":"Version","args":[]})", "application/json");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, 200);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The blocked thread is joined when the test ends. Without the release it would wait out its
    // client's 20 second limit and then fail its own check.
    d.svc.Release();
}

TEST(BrowserDoor, DeeplyNestedCallIsAnsweredWithAnError) {
    Door d;
    std::string session = d.launch();
    auto c = d.client();
    // 250000 levels against a limit of 64: code that went down one function call per level could
    // run out of stack and take the program with it.
    std::string deep = R"({"method":"Version","args":)" + std::string(250000, '[') + std::string(250000, ']') + "}";
    auto res = c.Post("/api/call", d.callHeaders(session), deep, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"error":"the call is nested more than 64 levels deep","ok":false})");
    // A second, ordinary call shows that the door and its service survived the first one.
    auto after = c.Post("/api/call", d.callHeaders(session), R"({"method":"Version","args":[]})", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(nlohmann::json::parse(after->body)["ok"], true);
}

TEST(BrowserDoor, EventsArriveInOrderOnEveryStream) {
    Door d;
    std::string session = d.launch();
    constexpr int kEvents = 300;
    // Blocks in Get until kEvents events have come, so it runs on a thread of its own. `ready`
    // tells the test that the stream is open; events emitted earlier could be missed.
    auto listen = [&](std::vector<int>& got, std::atomic<bool>& ready) {
        auto c = d.client();
        std::string buf;
        c.Get("/api/events", {{std::string(SessionHeader), session}}, [&](const char* data, size_t n) {
            // A piece from the network may end in the middle of an event, so pieces are gathered
            // and only blocks closed by a blank line are taken out.
            buf.append(data, n);
            // The greeting is looked for before the loop below, which takes it out of the buffer
            // like any other block.
            if (buf.find(": ok\n\n") != std::string::npos) ready = true;
            size_t pos;
            while ((pos = buf.find("\n\n")) != std::string::npos) {
                std::string block = buf.substr(0, pos);
                buf.erase(0, pos + 2);
                auto at = block.find("data: ");
                // Blocks without data, such as the greeting, which is a comment in the event
                // stream format, carry no event.
                if (at == std::string::npos) continue;
                auto msg = nlohmann::json::parse(block.substr(at + 6));
                EXPECT_EQ(msg["name"], "job:done");
                got.push_back(msg["payload"]["id"].get<int>());
            }
            // Returning false makes the client drop the connection, which is how Get ends after
            // the last expected event.
            return got.size() < kEvents;
        });
    };
    std::vector<int> a, b;
    std::atomic<bool> readyA{false}, readyB{false};
    std::thread ta([&] { listen(a, readyA); });
    std::thread tb([&] { listen(b, readyB); });
    for (int i = 0; i < 6000 && !(readyA && readyB); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(readyA && readyB);
    std::thread emitter([&] {
        for (int i = 1; i <= kEvents; ++i) d.door->Emit("job:done", {{"id", i}});
    });
    emitter.join();
    ta.join();
    tb.join();
    std::vector<int> want(kEvents);
    for (int i = 0; i < kEvents; ++i) want[i] = i + 1;
    // One comparison with 1 to 300 catches a lost, a doubled and a misplaced event alike.
    EXPECT_EQ(a, want);
    EXPECT_EQ(b, want);
}

TEST(BrowserDoor, StopAnswersWaitingCallsEndsStreamsAndRemovesTheLaunchPage) {
    Door d;
    std::string session = d.launch();
    std::atomic<bool> ended{false}, greeted{false};
    // The callback always asks for more, so Get can return only when the door ends the stream, and
    // `ended` is set only after that.
    std::thread stream([&] {
        auto c = d.client();
        c.Get("/api/events", {{std::string(SessionHeader), session}}, [&](const char*, size_t) {
            greeted = true;
            return true;
        });
        ended = true;
    });
    std::string answer;
    std::thread call([&] {
        auto c = d.client();
        auto res = c.Post("/api/call", d.callHeaders(session), R"({"method":"Block","args":[]})", "application/json");
        if (res) answer = res->body;
    });
    // Stop has to meet both an open stream and a call held in the service, so the test waits for
    // the two, up to 10 seconds.
    for (int i = 0; i < 1000 && !(greeted && d.svc.blocked() == 1); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(greeted);
    ASSERT_EQ(d.svc.blocked(), 1);
    // A call that still waits on the outside at the quit's end is not waited for: the door says
    // so, and the program ends without tearing down what it uses.
    EXPECT_EQ(d.door->Stop(std::chrono::steady_clock::now() + 300ms), 1u);
    stream.join();
    // The call is joined before the service is released, so its answer must have come from Stop
    // and not from the method finishing.
    call.join();
    d.svc.Release();
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer, R"({"error":"the program is quitting","ok":false})");
    struct stat st {};
    // stat fails once the file is gone, so no page is left that points to a door which no longer
    // listens.
    EXPECT_NE(stat(d.door->LaunchFile().c_str(), &st), 0);
}

TEST(BrowserDoor, ConstantTimeEqual) {
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    // Inputs of different length are never equal, even when one begins the other or is empty, so a
    // cut-off secret cannot match.
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

}  // namespace
}  // namespace ostrelle::shell

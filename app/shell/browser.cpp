#include "app/shell/browser.h"

#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/shell/bridge.h"
#include "app/shell/paths.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

namespace {

constexpr size_t kMaxCallBytes = 64 * 1024 * 1024;  // an editor job may be as large as a print job
constexpr size_t kMaxQueuedEvents = 4096;           // a stream further behind is closed; it reconnects
constexpr int kServerThreads = 64;                  // event streams and long PrintZPL calls each hold one
constexpr auto kKeepAliveComment = std::chrono::seconds(15);

struct Subscriber {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
    bool greeted = false;
};

std::string mediaType(std::string_view v) {
    auto semi = v.find(';');
    std::string t(v.substr(0, semi));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Result<std::string> RandomHex(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("no random source");
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

struct BrowserDoor::State {
    Service* svc = nullptr;
    http::Handler router;
    httplib::Server srv;
    std::thread listener;
    int port = 0;
    std::string host;    // "127.0.0.1:<port>", the only Host header served
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string cookie;  // the session cookie's name
    std::string launchFile;

    std::mutex mu;
    std::string code;  // the unspent launch code, or empty
    std::vector<std::string> sessions;
    std::vector<std::shared_ptr<Subscriber>> subs;
    bool stopping = false;

    bool hasSession(const httplib::Request& req) {
        std::string cookies = req.get_header_value("Cookie");
        std::string_view header = cookies;
        std::string value;
        bool found = false;
        while (!header.empty()) {
            auto semi = header.find(';');
            std::string_view part = header.substr(0, semi);
            header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            auto eq = part.find('=');
            if (eq != std::string_view::npos && part.substr(0, eq) == cookie) {
                value = std::string(part.substr(eq + 1));
                found = true;
            }
        }
        if (!found || value.empty()) return false;
        std::lock_guard lk(mu);
        bool ok = false;
        for (const auto& s : sessions) ok |= ConstantTimeEqual(s, value);
        return ok;
    }

    Status writeLaunch() {
        auto c = RandomHex(32);
        if (!c) return fail(c.error());
        std::string url = format("%s/launch?code=%s", origin, *c);
        std::string page = format(
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Ostrelle</title>\n"
            "<meta http-equiv=\"refresh\" content=\"0; url=%s\"></head>\n"
            "<body><p><a href=\"%s\">Open Ostrelle</a></p></body></html>\n",
            url, url);
        {
            std::lock_guard lk(mu);
            code = *c;
        }
        return WriteFileAtomic(launchFile, page, 0600);
    }

    std::shared_ptr<Subscriber> subscribe() {
        auto s = std::make_shared<Subscriber>();
        std::lock_guard lk(mu);
        if (stopping) s->closed = true;
        else subs.push_back(s);
        return s;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& s) {
        std::lock_guard lk(mu);
        std::erase(subs, s);
    }
};

namespace {

void securityHeaders(httplib::Response& res) {
    res.set_header("Content-Security-Policy", std::string(ContentSecurityPolicy));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
}

httplib::Server::HandlerResponse forbid(httplib::Response& res, std::string_view text = "403 forbidden\n") {
    res.status = 403;
    securityHeaders(res);
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(text), "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

Result<std::unique_ptr<BrowserDoor>> BrowserDoor::Start(Service& svc, http::Handler router, const std::string& dir,
                                                        int port) {
    auto st = std::make_shared<State>();
    st->svc = &svc;
    st->router = std::move(router);
    st->launchFile = dir + "/ostrelle-open.html";
    auto& srv = st->srv;
    srv.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    srv.set_payload_max_length(kMaxCallBytes);
    srv.set_keep_alive_timeout(2);
    State* s = st.get();

    srv.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
        // Only our own name: a page of another site resolved to 127.0.0.1 (DNS rebinding) is refused.
        if (req.get_header_value("Host") != s->host) return forbid(res);
        if (req.path == "/launch") return httplib::Server::HandlerResponse::Unhandled;
        if (!s->hasSession(req)) return forbid(res);
        if (req.path == "/api/call") {
            if (req.method != "POST" || req.get_header_value("Origin") != s->origin ||
                mediaType(req.get_header_value("Content-Type")) != "application/json" ||
                req.get_header_value("X-Ostrelle-Call") != "1")
                return forbid(res);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    srv.Get("/launch", [s](const httplib::Request& req, httplib::Response& res) {
        std::string given = req.get_param_value("code");
        std::string session;
        {
            std::lock_guard lk(s->mu);
            bool ok = !s->code.empty() && ConstantTimeEqual(s->code, given);
            if (ok) {
                s->code.clear();  // one use only
                auto token = RandomHex(32);
                if (token) {
                    session = *token;
                    s->sessions.push_back(session);
                }
            }
        }
        if (session.empty()) {
            forbid(res, "403 forbidden: this launch link is not valid any more. Start Ostrelle again to get a new one.\n");
            return;
        }
        securityHeaders(res);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Set-Cookie", s->cookie + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
        // Forwarded by the page itself, not by a redirect: the navigation to "/" then starts on
        // this site, so the strict cookie goes with it.
        res.set_content(
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Ostrelle</title>"
            "<meta http-equiv=\"refresh\" content=\"0; url=/\"></head>"
            "<body><p><a href=\"/\">Open Ostrelle</a></p></body></html>\n",
            "text/html; charset=utf-8");
    });

    srv.Post("/api/call", [s](const httplib::Request& req, httplib::Response& res) {
        securityHeaders(res);
        res.set_header("Cache-Control", "no-store");
        res.set_content(HandleCall(*s->svc, req.body), "application/json");
    });

    srv.Get("/api/events", [s](const httplib::Request&, httplib::Response& res) {
        securityHeaders(res);
        res.set_header("Cache-Control", "no-store");
        auto sub = s->subscribe();
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](size_t, httplib::DataSink& sink) {
                std::unique_lock lk(sub->mu);
                std::string out;
                if (!sub->greeted) {
                    sub->greeted = true;
                    out = "retry: 1000\n: ok\n\n";
                } else {
                    sub->cv.wait_for(lk, kKeepAliveComment, [&] { return sub->closed || !sub->queue.empty(); });
                    if (sub->queue.empty() && !sub->closed) out = ": keep-alive\n\n";
                    while (!sub->queue.empty()) {
                        out += "data: " + sub->queue.front() + "\n\n";
                        sub->queue.pop_front();
                    }
                }
                bool closed = sub->closed;
                lk.unlock();
                if (!out.empty() && !sink.write(out.data(), out.size())) return false;
                if (closed) sink.done();
                return true;
            },
            [s, sub](bool) { s->unsubscribe(sub); });
    });

    auto serve = [s](const httplib::Request& req, httplib::Response& res) {
        http::Response r = s->router(http::Request{req.method, req.path});
        res.status = r.status;
        for (const auto& [k, v] : r.headers)
            if (k != "Content-Length") res.set_header(k, v);
        securityHeaders(res);
        std::string type(r.header("Content-Type"));
        if (r.body) res.set_content(*r.body, type.empty() ? "application/octet-stream" : type);
    };
    srv.Get(R"(/.*)", serve);

    int bound = port == 0 ? srv.bind_to_any_port("127.0.0.1") : (srv.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail(format("listen on 127.0.0.1:%d: the address is not free", static_cast<int64_t>(port)));
    st->port = bound;
    st->host = format("127.0.0.1:%d", static_cast<int64_t>(bound));
    st->origin = "http://" + st->host;
    st->cookie = format("ostrelle-%d", static_cast<int64_t>(bound));
    if (auto w = st->writeLaunch(); !w) return fail(w.error());
    st->listener = std::thread([s] { s->srv.listen_after_bind(); });
    // A stop before the server runs would be lost and leave it listening for ever.
    while (!st->srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<BrowserDoor>(new BrowserDoor(std::move(st)));
}

BrowserDoor::~BrowserDoor() { Stop(); }

int BrowserDoor::Port() const { return st_->port; }
const std::string& BrowserDoor::LaunchFile() const { return st_->launchFile; }
Status BrowserDoor::Relaunch() { return st_->writeLaunch(); }

void BrowserDoor::Emit(std::string_view name, const nlohmann::json& payload) {
    std::string msg = EventMessage(name, payload);
    std::lock_guard lk(st_->mu);
    for (auto& sub : st_->subs) {
        std::lock_guard sl(sub->mu);
        if (sub->closed) continue;
        if (sub->queue.size() >= kMaxQueuedEvents) sub->closed = true;
        else sub->queue.push_back(msg);
        sub->cv.notify_all();
    }
}

void BrowserDoor::Stop() {
    {
        std::lock_guard lk(st_->mu);
        if (st_->stopping) return;
        st_->stopping = true;
        for (auto& sub : st_->subs) {
            std::lock_guard sl(sub->mu);
            sub->closed = true;
            sub->cv.notify_all();
        }
    }
    st_->srv.stop();
    if (st_->listener.joinable()) st_->listener.join();
    ::unlink(st_->launchFile.c_str());
}

}  // namespace ostrelle::shell

#include "app/shell/browser.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/paths.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::shell {

using zpl::base::fail;
using zpl::base::format;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxCallBytes = 64 * 1024 * 1024;  // an editor job may be as large as a print job
constexpr size_t kMaxHeaders = 64;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Each connection reads its request head and writes its response head within this much memory;
// a longer head is answered 431 by the server library.
constexpr size_t kConnectionMemory = 32 * 1024;
// The server library stops taking connections at its limit, and then a new one waits in the
// kernel's queue behind every slow one: the door keeps the heads still arriving under
// MaxArrivingHeads itself, and the library's limit leaves room above that for requests under way.
constexpr unsigned kMaxConnections = 2 * MaxArrivingHeads;
constexpr size_t kCallThreads = 16;                // calls running at once; PrintZPL holds one until its job ends
constexpr size_t kMaxQueuedEvents = 4096;          // a stream further behind is closed; it reconnects
constexpr size_t kMaxQueuedEventBytes = 16 * 1024 * 1024;
constexpr auto kKeepAliveComment = std::chrono::seconds(15);

// A spent or unknown launch link: a page of the program's own look, in the light or dark scheme
// of the browser, that says what to do.
constexpr std::string_view kSpentLinkPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Ostrelle</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="/appicon.svg">
<style>
:root { color-scheme: light dark; --bg: #f5f4f9; --card: #ffffff; --text: #1a1625; --border: rgba(26, 22, 37, 0.12); }
@media (prefers-color-scheme: dark) { :root { --bg: #15121e; --card: #1e1a2a; --text: #f2f0f7; --border: rgba(255, 255, 255, 0.1); } }
html, body { margin: 0; height: 100%; }
body { display: flex; flex-direction: column; background: var(--bg); color: var(--text);
  font: 15px/1.5 Roboto, -apple-system, "Segoe UI", "Helvetica Neue", Arial, sans-serif; }
header { display: flex; align-items: center; gap: 10px; height: 50px; padding: 0 16px; background: #1a1625; color: #fff; }
header img { width: 30px; height: 30px; }
header b { font-size: 16px; }
main { margin: 64px auto; max-width: 460px; padding: 24px 28px; background: var(--card); border: 1px solid var(--border); border-radius: 12px; }
p { margin: 0; }
</style></head>
<body><header><img src="/appicon.svg" alt=""><b>Ostrelle</b></header>
<main><p>403 forbidden: this launch link is not valid any more. Start Ostrelle again to get a new one.</p></main>
</body></html>
)";

// The launch answer hands the session to this script, which keeps it in the tab's own storage.
constexpr std::string_view kLaunchScript =
    "// Keeps the session for this tab only and opens the program; the spent link leaves the history.\n"
    "try {\n"
    "  sessionStorage.setItem('ostrelle-session',\n"
    "    document.querySelector('meta[name=\"ostrelle-session\"]').getAttribute('content'))\n"
    "} catch (e) {}\n"
    "location.replace('/')\n";

std::string mediaType(std::string_view v) {
    auto semi = v.find(';');
    std::string t(v.substr(0, semi));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

std::string_view headerOf(MHD_Connection* c, const char* name) {
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? std::string_view(v) : std::string_view();
}

// The files of the front end itself, which hold nothing of the user's: the page at "/", the
// bundle under "/assets/" and the top-level files (icons). A browser loads them by navigation
// and by tags, which carry no header of ours. Everything else needs the session.
bool isPublic(std::string_view path) {
    if (path == "/" || path.starts_with("/assets/")) return true;
    return path.size() > 1 && path.front() == '/' && path.find('/', 1) == std::string_view::npos;
}

struct Subscriber {
    std::mutex mu;
    MHD_Connection* conn = nullptr;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    std::string pending;  // of the current message, what the connection has not taken yet
    bool greeted = false;
    bool closed = false;
    bool suspended = false;  // waiting in the server library for the next message
};

// One call: its body, then its reply, handed between the server's task and a call task.
struct Call {
    std::mutex mu;
    MHD_Connection* conn = nullptr;
    size_t length = 0;
    std::string body;
    bool started = false;
    bool resumed = false;  // the connection was given back to the server; only once
    bool quitting = false;  // answered by Stop
    unsigned status = MHD_HTTP_OK;
    std::string reply;
};

// What the server keeps of a request between the calls of the access handler.
struct RequestState {
    std::shared_ptr<Call> call;
};

// What the door keeps of a connection, for the deadline of its request head.
struct ConnInfo {
    int fd = -1;
    Clock::time_point since;  // the start of the request being read
    bool headDone = false;
    bool cut = false;
};

// A few tasks that run calls, so a slow call never holds the server's own task.
class CallTasks {
public:
    // Waits for calls left running by a Stop with a deadline, which the program does not when it
    // leaves them at its end.
    ~CallTasks() { Stop(std::chrono::steady_clock::time_point::max()); }
    void Submit(std::function<void()> fn) {
        std::lock_guard lk(mu_);
        tasks_.push_back(std::move(fn));
        if (idle_ == 0 && threads_.size() < kCallThreads) threads_.emplace_back([this] { run(); });
        else cv_.notify_one();
    }
    // Stop drops the calls not yet started (the door has answered them) and waits for those
    // still running until `deadline`; it says how many still run then, and leaves their tasks.
    size_t Stop(std::chrono::steady_clock::time_point deadline) {
        std::vector<std::thread> ts;
        {
            std::unique_lock lk(mu_);
            stop_ = true;
            tasks_.clear();
            cv_.notify_all();
            auto through = [&] { return running_ == 0; };
            if (deadline == std::chrono::steady_clock::time_point::max()) ended_.wait(lk, through);
            else if (!ended_.wait_until(lk, deadline, through)) return running_;
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
        return 0;
    }

private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            ++idle_;
            cv_.wait(lk, [&] { return stop_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;
            auto fn = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lk.unlock();
            fn();
            lk.lock();
            if (--running_ == 0) ended_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_, ended_;
    size_t running_ = 0;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stop_ = false;
};

// The headers every answer of the door carries.
void securityHeaders(MHD_Response* r) {
    MHD_add_response_header(r, "Content-Security-Policy", std::string(ContentSecurityPolicy).c_str());
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
}

MHD_Response* bufferResponse(std::shared_ptr<const std::string> body) {
    if (!body) body = std::make_shared<const std::string>();
    auto* keep = new std::shared_ptr<const std::string>(std::move(body));
    return MHD_create_response_from_buffer_with_free_callback_cls(
        (*keep)->size(), const_cast<char*>((*keep)->data()),
        [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, keep);
}

MHD_Result answer(MHD_Connection* c, unsigned status, std::string body, const char* type,
                std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
    MHD_Response* r = bufferResponse(std::make_shared<const std::string>(std::move(body)));
    if (!r) return MHD_NO;
    securityHeaders(r);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    for (const auto& [k, v] : headers) MHD_add_response_header(r, k, v);
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result forbid(MHD_Connection* c, std::string text = "403 forbidden\n") {
    return answer(c, MHD_HTTP_FORBIDDEN, std::move(text), "text/plain; charset=utf-8");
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
    MHD_Daemon* daemon = nullptr;
    int port = 0;
    std::string host;    // "127.0.0.1:<port>", the only Host header served
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string launchFile;
    CallTasks tasks;
    std::jthread ticker;  // keep-alive comments and the deadline of request heads
    DoorTimeouts timeouts;

    std::mutex mu;
    std::string code;  // the unspent launch code, or empty
    std::vector<std::string> sessions;
    std::vector<std::shared_ptr<Subscriber>> subs;
    std::set<std::shared_ptr<Call>> calls;  // waiting for their reply
    bool stopping = false;
    int answering = 0;  // calls Stop answered that have not been sent yet
    std::condition_variable answered;

    std::mutex connMu;
    std::set<ConnInfo*> conns;

    bool hasSession(MHD_Connection* c) {
        std::string_view given = headerOf(c, SessionHeader.data());
        if (given.empty()) return false;
        std::lock_guard lk(mu);
        bool ok = false;
        for (const auto& s : sessions) ok |= ConstantTimeEqual(s, given);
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
            // A launch page written after Stop removed it would lead nowhere.
            if (stopping) return fail("the program is quitting");
            code = *c;
        }
        return WriteFileAtomic(launchFile, page, 0600);
    }

    // ---- requests ----

    MHD_Result access(MHD_Connection* c, std::string_view path, std::string_view method, const char* upload,
                      size_t* uploadSize, void** reqCls) {
        if (auto* rs = static_cast<RequestState*>(*reqCls)) return continueCall(c, *rs, upload, uploadSize);
        headComplete(c);
        if (auto too = headersTooLarge(c)) return answer(c, 431, *too, "text/plain; charset=utf-8");
        {
            std::lock_guard lk(mu);
            if (stopping) return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the program is quitting\n", "text/plain; charset=utf-8");
        }
        // Only our own name: a page of another site resolved to 127.0.0.1 (DNS rebinding) is refused.
        if (headerOf(c, "Host") != host) return forbid(c);
        const bool get = method == "GET" || method == "HEAD";
        if (path == "/api/call") return startCall(c, method, reqCls);
        if (!get) return forbid(c);
        if (path == "/launch") return launch(c);
        if (path == "/launch.js")
            return answer(c, MHD_HTTP_OK, std::string(kLaunchScript), "text/javascript; charset=utf-8");
        const bool open = isPublic(path);
        if (!open && !hasSession(c)) return forbid(c);
        if (path == "/api/events") return events(c);
        return serve(c, method, path, !open);
    }

    std::optional<std::string> headersTooLarge(MHD_Connection* c) {
        struct Count {
            size_t n = 0, bytes = 0;
        } count;
        MHD_get_connection_values_n(
            c, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char*, size_t keySize, const char*, size_t valueSize) {
                auto* k = static_cast<Count*>(cls);
                ++k->n;
                k->bytes += keySize + valueSize;
                return MHD_YES;
            },
            &count);
        if (count.n > kMaxHeaders) return format("431 more than %d request headers\n", static_cast<int64_t>(kMaxHeaders));
        if (count.bytes > kMaxHeaderBytes)
            return format("431 request headers longer than %d bytes\n", static_cast<int64_t>(kMaxHeaderBytes));
        return std::nullopt;
    }

    MHD_Result launch(MHD_Connection* c) {
        const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "code");
        std::string_view given = v ? v : "";
        std::string session;
        {
            std::lock_guard lk(mu);
            if (!code.empty() && ConstantTimeEqual(code, given)) {
                code.clear();  // one use only
                if (auto token = RandomHex(32)) {
                    session = *token;
                    sessions.push_back(session);
                }
            }
        }
        if (session.empty()) return answer(c, MHD_HTTP_FORBIDDEN, std::string(kSpentLinkPage), "text/html; charset=utf-8");
        return answer(c, MHD_HTTP_OK,
                    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Ostrelle</title>\n"
                    "<meta name=\"ostrelle-session\" content=\"" + session + "\">\n"
                    "<script src=\"/launch.js\"></script></head>\n"
                    "<body><noscript>Ostrelle needs JavaScript.</noscript></body></html>\n",
                    "text/html; charset=utf-8");
    }

    // serve answers from the router. What only the session may see is never stored by the browser:
    // its cache is shared by every port of 127.0.0.1, so a stored label would be shown to any page.
    MHD_Result serve(MHD_Connection* c, std::string_view method, std::string_view path, bool private_) {
        http::Response res = router(http::Request{std::string(method), std::string(path)});
        MHD_Response* r = bufferResponse(res.body);
        if (!r) return MHD_NO;
        for (const auto& [k, v] : res.headers)
            if (k != "Content-Length" && !(private_ && k == "Cache-Control")) MHD_add_response_header(r, k.c_str(), v.c_str());
        if (private_) MHD_add_response_header(r, "Cache-Control", "no-store");
        securityHeaders(r);
        if (res.header("Content-Type").empty()) MHD_add_response_header(r, "Content-Type", "application/octet-stream");
        MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    // startCall checks a call's head; its body is read only for a call that passes.
    MHD_Result startCall(MHD_Connection* c, std::string_view method, void** reqCls) {
        if (method != "POST" || !hasSession(c) || headerOf(c, "Origin") != origin ||
            mediaType(headerOf(c, "Content-Type")) != "application/json" || headerOf(c, "X-Ostrelle-Call") != "1")
            return forbid(c);
        std::string_view lengthText = headerOf(c, "Content-Length");
        size_t length = 0;
        auto [end, ec] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
        if (lengthText.empty() || ec != std::errc() || end != lengthText.data() + lengthText.size() ||
            !headerOf(c, "Transfer-Encoding").empty())
            return answer(c, 411, "411 a call needs a Content-Length\n", "text/plain; charset=utf-8");
        if (length > kMaxCallBytes)
            return answer(c, 413, "413 the call is too large\n", "text/plain; charset=utf-8");
        auto call = std::make_shared<Call>();
        call->conn = c;
        call->length = length;
        call->body.reserve(length);
        *reqCls = new RequestState{std::move(call)};
        return MHD_YES;
    }

    MHD_Result continueCall(MHD_Connection* c, RequestState& rs, const char* upload, size_t* uploadSize) {
        Call& call = *rs.call;
        if (*uploadSize > 0) {
            size_t n = std::min(*uploadSize, call.length - std::min(call.length, call.body.size()));
            call.body.append(upload, n);
            *uploadSize = 0;
            return MHD_YES;
        }
        {
            std::unique_lock lk(call.mu);
            if (call.resumed) {
                std::string reply = std::move(call.reply);
                unsigned status = call.status;
                lk.unlock();
                return answer(c, status, std::move(reply), "application/json");
            }
            if (call.started) return MHD_YES;  // woken early; the reply is not there yet
            call.started = true;
        }
        {
            std::lock_guard lk(mu);
            if (stopping)
                return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, R"({"error":"the program is quitting","ok":false})",
                            "application/json");
            calls.insert(rs.call);
            // Suspended before the task or Stop can answer, so that their resume finds it suspended.
            MHD_suspend_connection(c);
        }
        tasks.Submit([this, call = rs.call] {
            // No window and so no tray: the page runs in a browser.
            std::string reply = HandleCall(*svc, call->body, DesktopInfo{});
            call->body = std::string();
            finishCall(call, MHD_HTTP_OK, std::move(reply));
        });
        return MHD_YES;
    }

    // finishCall hands the reply to the connection, unless Stop has already answered it.
    void finishCall(const std::shared_ptr<Call>& call, unsigned status, std::string reply) {
        {
            std::lock_guard lk(mu);
            calls.erase(call);
        }
        MHD_Connection* conn = nullptr;
        {
            std::lock_guard lk(call->mu);
            if (call->resumed) return;
            call->resumed = true;
            call->status = status;
            call->reply = std::move(reply);
            conn = call->conn;
        }
        MHD_resume_connection(conn);
    }

    // ---- events ----

    MHD_Result events(MHD_Connection* c) {
        auto sub = std::make_shared<Subscriber>();
        sub->conn = c;
        {
            std::lock_guard lk(mu);
            if (stopping) sub->closed = true;
            else subs.push_back(sub);
        }
        struct Held {
            State* st;
            std::shared_ptr<Subscriber> sub;
        };
        auto* held = new Held{this, sub};
        MHD_Response* r = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 16 * 1024,
            [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
                return static_cast<Held*>(cls)->st->nextEvents(*static_cast<Held*>(cls)->sub, buf, max);
            },
            held,
            [](void* cls) {
                auto* h = static_cast<Held*>(cls);
                h->st->unsubscribe(h->sub);
                delete h;
            });
        if (!r) {
            unsubscribe(sub);
            delete held;
            return MHD_NO;
        }
        securityHeaders(r);
        MHD_add_response_header(r, "Content-Type", "text/event-stream");
        MHD_add_response_header(r, "Cache-Control", "no-store");
        MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return ok;
    }

    // nextEvents gives the server what the stream has to send; with nothing to send it parks the
    // connection until an event, a keep-alive comment or the end wakes it.
    ssize_t nextEvents(Subscriber& sub, char* buf, size_t max) {
        std::lock_guard lk(sub.mu);
        if (!sub.greeted) {
            sub.greeted = true;
            sub.pending = "retry: 1000\n: ok\n\n";
        }
        if (sub.pending.empty() && !sub.queue.empty()) {
            sub.pending = std::move(sub.queue.front());
            sub.queue.pop_front();
            sub.queuedBytes -= sub.pending.size();
        }
        if (!sub.pending.empty()) {
            size_t n = std::min(max, sub.pending.size());
            std::memcpy(buf, sub.pending.data(), n);
            sub.pending.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (sub.closed) return MHD_CONTENT_READER_END_OF_STREAM;
        sub.suspended = true;
        MHD_suspend_connection(sub.conn);
        return 0;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& s) {
        std::lock_guard lk(mu);
        std::erase(subs, s);
    }

    // push queues one message (or closes the stream, when close is set or it is too far behind)
    // on every stream, and wakes those that wait.
    void push(const std::string& msg, bool close) {
        std::vector<MHD_Connection*> wake;
        {
            std::lock_guard lk(mu);
            for (auto& sub : subs) {
                std::lock_guard sl(sub->mu);
                if (sub->closed) continue;
                if (close || sub->queue.size() >= kMaxQueuedEvents || sub->queuedBytes + msg.size() > kMaxQueuedEventBytes) {
                    sub->closed = true;
                } else if (!msg.empty()) {
                    sub->queue.push_back(msg);
                    sub->queuedBytes += msg.size();
                }
                if (sub->suspended) {
                    sub->suspended = false;
                    wake.push_back(sub->conn);
                }
            }
        }
        // Outside the locks: a parked connection stays parked (and alive) until it is resumed.
        for (auto* c : wake) MHD_resume_connection(c);
    }

    // ---- connections ----

    ConnInfo* infoOf(MHD_Connection* c) {
        const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return i ? static_cast<ConnInfo*>(i->socket_context) : nullptr;
    }

    void headComplete(MHD_Connection* c) {
        ConnInfo* info = infoOf(c);
        std::lock_guard lk(connMu);
        if (info) info->headDone = true;
    }

    void requestDone(MHD_Connection* c) {
        ConnInfo* info = infoOf(c);
        std::lock_guard lk(connMu);
        if (info) {
            info->headDone = false;  // the next request on this connection starts its clock now
            info->since = Clock::now();
        }
    }

    void connectionEvent(MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
        std::lock_guard lk(connMu);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* info = new ConnInfo;
            const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            info->fd = i ? i->connect_fd : -1;
            info->since = Clock::now();
            makeRoomLocked();
            conns.insert(info);
            *socketContext = info;
        } else if (auto* info = static_cast<ConnInfo*>(*socketContext)) {
            conns.erase(info);
            delete info;
            *socketContext = nullptr;
        }
    }

    static bool arriving(const ConnInfo* info) { return !info->headDone && !info->cut && info->fd >= 0; }

    static void cut(ConnInfo* info) {
        info->cut = true;
        ::shutdown(info->fd, SHUT_RDWR);  // the server sees the end and closes it itself
    }

    // makeRoomLocked keeps a new connection's place: with MaxArrivingHeads heads still arriving,
    // the one that has taken longest is cut. A browser sends its head at once, so it is never
    // the oldest for long; a keep-alive connection waiting for its next request may be cut, and
    // the browser opens another.
    void makeRoomLocked() {
        size_t n = 0;
        ConnInfo* oldest = nullptr;
        for (auto* info : conns) {
            if (!arriving(info)) continue;
            ++n;
            if (!oldest || info->since < oldest->since) oldest = info;
        }
        if (n >= MaxArrivingHeads && oldest) cut(oldest);
    }

    // cutSlowHeads ends connections that trickle a request head: the idle limit alone would let a
    // byte every few seconds hold a connection for ever.
    void cutSlowHeads() {
        auto now = Clock::now();
        std::lock_guard lk(connMu);
        for (auto* info : conns)
            if (arriving(info) && now - info->since >= timeouts.head) cut(info);
    }

    void tick(std::stop_token st) {
        std::mutex m;
        std::condition_variable_any cv;
        auto nextComment = Clock::now() + kKeepAliveComment;
        std::unique_lock lk(m);
        while (!st.stop_requested()) {
            cv.wait_for(lk, st, std::min<Clock::duration>(std::chrono::seconds(1), timeouts.head / 4), [] { return false; });
            if (st.stop_requested()) return;
            cutSlowHeads();
            if (Clock::now() >= nextComment) {
                nextComment = Clock::now() + kKeepAliveComment;
                push(": keep-alive\n\n", false);
            }
        }
    }
};

namespace {

MHD_Result onAccess(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                    const char* upload, size_t* uploadSize, void** reqCls) {
    return static_cast<BrowserDoor::State*>(cls)->access(c, url ? url : "", method ? method : "", upload, uploadSize,
                                                         reqCls);
}

void onCompleted(void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode) {
    auto* st = static_cast<BrowserDoor::State*>(cls);
    if (auto* rs = static_cast<RequestState*>(*reqCls)) {
        bool quitting = false;
        {
            std::lock_guard cl(rs->call->mu);
            quitting = rs->call->quitting;
        }
        if (quitting) {
            std::lock_guard lk(st->mu);
            --st->answering;
            st->answered.notify_all();
        }
        delete rs;
    }
    *reqCls = nullptr;
    st->requestDone(c);
}

void onConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
    static_cast<BrowserDoor::State*>(cls)->connectionEvent(c, socketContext, code);
}

}  // namespace

Result<std::unique_ptr<BrowserDoor>> BrowserDoor::Start(Service& svc, http::Handler router, const std::string& dir,
                                                        int port, DoorTimeouts timeouts) {
    auto st = std::make_shared<State>();
    st->timeouts = timeouts;
    st->svc = &svc;
    st->router = std::move(router);
    st->launchFile = dir + "/ostrelle-open.html";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    State* s = st.get();
    s->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &onAccess, s,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&addr),
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(timeouts.idle.count()),
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, s,
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, s,
        MHD_OPTION_END);
    if (!s->daemon) return fail(format("listen on 127.0.0.1:%d: the address is not free", static_cast<int64_t>(port)));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(s->daemon, MHD_DAEMON_INFO_BIND_PORT);
    st->port = info ? info->port : port;
    st->host = format("127.0.0.1:%d", static_cast<int64_t>(st->port));
    st->origin = "http://" + st->host;
    std::unique_ptr<BrowserDoor> door(new BrowserDoor(st));
    if (auto w = st->writeLaunch(); !w) return fail(w.error());
    st->ticker = std::jthread([s](std::stop_token t) { s->tick(t); });
    return door;
}

BrowserDoor::~BrowserDoor() { Stop(); }

int BrowserDoor::Port() const { return st_->port; }
const std::string& BrowserDoor::LaunchFile() const { return st_->launchFile; }
Status BrowserDoor::Relaunch() { return st_->writeLaunch(); }

void BrowserDoor::Emit(std::string_view name, const nlohmann::json& payload) {
    st_->push("data: " + EventMessage(name, payload) + "\n\n", false);
}

size_t BrowserDoor::Stop(std::chrono::steady_clock::time_point callsBy) {
    std::vector<MHD_Connection*> wake;
    {
        std::lock_guard lk(st_->mu);
        if (st_->stopping) return 0;
        st_->stopping = true;
        for (const auto& call : st_->calls) {
            std::lock_guard cl(call->mu);
            if (call->resumed) continue;
            call->resumed = true;
            call->quitting = true;
            ++st_->answering;
            call->status = MHD_HTTP_SERVICE_UNAVAILABLE;
            call->reply = R"({"error":"the program is quitting","ok":false})";
            wake.push_back(call->conn);
        }
        st_->calls.clear();
    }
    for (auto* c : wake) MHD_resume_connection(c);
    {
        // A moment for those answers to go out before the server closes their connections.
        std::unique_lock lk(st_->mu);
        st_->answered.wait_for(lk, std::chrono::seconds(1), [&] { return st_->answering <= 0; });
    }
    st_->push("", true);  // ends every stream
    st_->ticker.request_stop();
    if (st_->ticker.joinable()) st_->ticker.join();
    if (st_->daemon) {
        // Closes every connection; none is parked any more, and none parks again once stopping.
        MHD_stop_daemon(st_->daemon);
        st_->daemon = nullptr;
    }
    ::unlink(st_->launchFile.c_str());
    return st_->tasks.Stop(callsBy);
}

}  // namespace ostrelle::shell

#include "app/forward.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/pdf.h"
#include "app/sockets.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/base/utf8.h"

namespace ostrelle {

using zpl::base::Error;
using zpl::base::ErrKind;
using zpl::base::errorf;
using zpl::base::fail;
using zpl::base::format;
using zpl::base::Result;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDialTimeout = ForwardLimits{}.connect;

Deadline within(Deadline deadline, Clock::duration limit) { return std::min(deadline, Clock::now() + limit); }

// seconds writes a time limit as a person reads it: "30 s", "0.5 s".
std::string seconds(long millis) {
    if (millis >= 10000) return format("%d s", (millis + 500) / 1000);
    const long tenths = (millis + 50) / 100;
    if (tenths % 10 == 0) return format("%d s", tenths / 10);
    return format("%d.%d s", tenths / 10, tenths % 10);
}

// pauseFor waits the time out; false when asked to stop first.
bool pauseFor(Clock::duration d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait_for(lk, stop, d, [] { return false; });
    return !stop.stop_requested();
}

// BusyWait is the patience with a printer that is there but cannot take a job yet (an IPP
// printer that answers busy, a raw one whose backlog is full while it prints): it is tried again
// after a pause that doubles from 100 ms up to 2 s, until the limit has passed since the first
// try, or without a limit for as long as it keeps saying so.
class BusyWait {
public:
    BusyWait(Clock::time_point start, std::optional<Clock::duration> limit) : start_(start), limit_(limit) {}
    // again: the pause after a try that found the printer busy at `now`; none once the limit has passed.
    std::optional<Clock::duration> again(Clock::time_point now) {
        if (limit_ && now - start_ >= *limit_) return std::nullopt;
        Clock::duration p = pause_;
        pause_ = std::min<Clock::duration>(pause_ * 2, std::chrono::seconds(2));
        return p;
    }
    // until: when the limit passes.
    Clock::time_point until() const { return limit_ ? start_ + *limit_ : Clock::time_point::max(); }

private:
    Clock::time_point start_;
    std::optional<Clock::duration> limit_;
    Clock::duration pause_ = std::chrono::milliseconds(100);
};

// A reset is the printer throwing away what it had not read, whenever it comes.
int asReset(int err) { return err == EPIPE ? ECONNRESET : err; }

// sendFailure names a failed hand-over. A printer that resets is there and answers: each job
// is tried on its own. One that took nothing in time is not.
Error sendFailure(const std::string& addr, int err) {
    err = asReset(err);
    const ErrKind kind = err == ECANCELED    ? ErrKind::Canceled
                         : err == ECONNRESET ? ErrKind::None
                                             : ErrKind::Unreachable;
    return Error(format("send to %s: %s", addr, net::errnoText(err)), kind);
}

// pendingError takes the connection's error the system holds (a reset that came), 0 for none.
int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
    return err;
}

// awaitEnd ends our side of a raw job and waits for the printer's end: 0 when it closed after
// taking everything, or when `until` passed with the connection still open (it has every byte
// and keeps its side open); ECONNRESET when it reset the connection. What it sends meanwhile
// (the answer to a forwarded ~HS) is read and dropped: closing on it unread would reset the
// connection and could lose the job's tail still in the printer's buffers. A stop request ends
// the wait as the limit does.
int awaitEnd(int fd, Deadline until, std::stop_token stop) {
    std::stop_callback wake(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    // Fails only on a connection that is over already; what ended it is read below.
    (void)::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (;;) {
        int w = net::waitFor(fd, POLLIN, until);
        if (w == 0 || stop.stop_requested()) return 0;
        if (w < 0) return asReset(-w);
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return stop.stop_requested() ? 0 : asReset(errno);
        break;
    }
    // The printer ended its side. One that had closed before our bytes came answers them with a
    // reset, a round trip later: the end is clean once the system has every byte acknowledged.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (int err = pendingError(fd); err != 0) return asReset(err);
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return 0;
        if (Clock::now() + pause > until || stop.stop_requested()) return 0;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// handOver writes the job on a connection the printer took and waits for the printer's end.
Status handOver(const net::Socket& conn, std::string_view data, const std::string& addr, Deadline deadline,
                const ForwardLimits& limits, std::stop_token stop) {
    if (int err = net::sendAll(conn.fd(), data, within(deadline, limits.rawWrite), stop); err != 0) {
        return fail(sendFailure(addr, err));
    }
    if (int err = awaitEnd(conn.fd(), within(deadline, limits.rawEnd), stop); err != 0) {
        return fail(sendFailure(addr, err));
    }
    return {};
}

}  // namespace

Status SendRaw(std::chrono::milliseconds limit, std::string_view data, const Printer& printer,
               const ForwardLimits& limits, std::stop_token stop, bool tookLast) {
    const std::string addr = Address(printer);
    BusyWait busy(Clock::now(), limits.busy);
    for (bool again = false;; again = true) {
        const Deadline deadline = Clock::now() + limit;
        Deadline connectBy = within(deadline, limits.connect);
        if (again) connectBy = std::min(connectBy, busy.until());
        auto conn = net::dial(addr, connectBy, stop);
        if (conn) return handOver(*conn, data, addr, deadline, limits, stop);
        const Error& why = conn.error();
        // Taken and reset at once: it answers, and threw the job away.
        if (net::isSystemError(why, ECONNRESET)) return fail(sendFailure(addr, ECONNRESET));
        if (why.is(ErrKind::Canceled)) {
            return fail(Error(format("connect to %s: %s", addr, why.message()), ErrKind::Canceled));
        }
        // One that took the job before and answers no connect now is printing, its backlog
        // full: it is waited for. One that refuses is not.
        if (!tookLast || !net::isSystemError(why, ETIMEDOUT)) {
            return fail(Error(format("connect to %s: %s", addr, why.message()), ErrKind::Unreachable));
        }
        auto pause = busy.again(Clock::now());
        if (!pause) {
            return fail(Error(format("connect to %s: no answer for %s", addr, seconds(limits.busy.count())),
                              ErrKind::Unreachable));
        }
        if (!pauseFor(*pause, stop)) return fail(Error(format("connect to %s: cancelled", addr), ErrKind::Canceled));
    }
}


namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr size_t kIdleHandles = 8;
constexpr long kIdleConnectionsPerHandle = 2;
constexpr size_t kMaxResponseBody = 64 << 10;
constexpr size_t kKeptAnswer = 4096;  // of a response body, what is kept to be read

// Request ids start at 1 at every start of the program and wrap like a signed 32-bit number.
std::atomic<int32_t> ippRequestCounter{0};

// pathEscape percent-encodes every byte a URL path may not hold as it is; "%" stays only where it
// already starts an escape.
std::string pathEscape(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                                           std::string_view::npos;
        if (c == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2])) keep = true;
        if (c >= 0x80) keep = false;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void appendU16(std::string& b, size_t v) {
    b += static_cast<char>((v >> 8) & 0xFF);
    b += static_cast<char>(v & 0xFF);
}

// ippAttr appends one attribute: tag, name length, name, value length, value.
Status ippAttr(std::string& b, uint8_t tag, std::string_view name, std::string_view value) {
    if (value.size() > 0xFFFF) {
        return fail(format("IPP: attribute %s is %d bytes long; at most 65535 fit", name, value.size()));
    }
    b += static_cast<char>(tag);
    appendU16(b, name.size());
    b += name;
    appendU16(b, value.size());
    b += value;
    return {};
}

Result<std::string> ippPrintJobRequest(std::string_view docFormat, std::string_view jobName, const Printer& p) {
    std::string b = {0x02, 0x00, 0x00, 0x02};
    auto id = static_cast<uint32_t>(ippRequestCounter.fetch_add(1) + 1u);
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((id >> shift) & 0xFF);
    b += '\x01';
    const std::string uri = "ipp://" + Address(p) + pathEscape(p.ippEndpoint);
    const std::pair<uint8_t, std::pair<std::string_view, std::string_view>> attrs[] = {
        {0x47, {"attributes-charset", "utf-8"}},
        {0x48, {"attributes-natural-language", "en-us"}},
        {0x45, {"printer-uri", uri}},
        {0x42, {"requesting-user-name", "Ostrelle"}},
        {0x42, {"job-name", jobName}},
        {0x49, {"document-format", docFormat}},
    };
    for (const auto& [tag, nv] : attrs) {
        if (auto st = ippAttr(b, tag, nv.first, nv.second); !st) return fail(st.error());
    }
    b += '\x02';
    [[maybe_unused]] auto copies = ippAttr(b, 0x21, "copies", std::string_view("\x00\x00\x00\x01", 4));
    b += '\x03';
    return b;
}

void curlInitOnce() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// Easy handles kept for reuse: each keeps its own idle connections, so the labels of one job
// (sent one after another by one delivery task) travel over one connection.
class HandlePool {
public:
    CURL* take() {
        {
            std::lock_guard lk(mu_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                curl_easy_reset(h);  // keeps the live connections
                return h;
            }
        }
        curlInitOnce();
        return curl_easy_init();
    }
    void give(CURL* h) {
        std::lock_guard lk(mu_);
        if (idle_.size() < kIdleHandles) {
            idle_.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }
private:
    std::mutex mu_;
    std::vector<CURL*> idle_;
};

HandlePool& handles() {
    // Never destroyed: a request may still be under way while the program's statics go.
    static HandlePool* pool = new HandlePool;
    return *pool;
}

struct Exchange {
    CURL* handle = nullptr;
    std::stop_token stop;
    std::string statusText;  // "404 Not Found" of the final response
    long status = 0;
    bool headersDone = false;
    std::string body;  // the first bytes only
    size_t bodyBytes = 0;
};

uint16_t u16At(std::string_view b, size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1]));
}

unsigned ippStatus(std::string_view answer) { return u16At(answer, 2); }

bool success(unsigned status) { return status <= 0x00FF; }

// The printer's own words about its status: "status-message" among the operation attributes
// of its answer (RFC 8011), which come first. `settled`: the answer holds no more of them, so
// what is still to come cannot add one.
struct StatusMessage {
    std::string text;
    bool settled = false;
};

StatusMessage statusMessage(std::string_view answer) {
    constexpr uint8_t kOperationGroup = 0x01, kTextWithLanguage = 0x35, kTextWithoutLanguage = 0x41;
    bool inOperation = false;
    size_t i = 8;
    while (i < answer.size()) {
        const auto tag = static_cast<uint8_t>(answer[i]);
        if (tag < 0x10) {  // a group begins, or the attributes end
            if (tag != kOperationGroup || inOperation) return {"", true};
            inOperation = true;
            ++i;
            continue;
        }
        if (!inOperation) return {"", true};  // not an answer of this shape
        if (i + 3 > answer.size()) return {};
        const size_t nameLen = u16At(answer, i + 1);
        const size_t valueAt = i + 3 + nameLen + 2;
        if (valueAt > answer.size()) return {};
        const std::string_view name = answer.substr(i + 3, nameLen);
        const size_t valueLen = u16At(answer, valueAt - 2);
        if (valueAt + valueLen > answer.size()) return {};
        std::string_view value = answer.substr(valueAt, valueLen);
        i = valueAt + valueLen;
        if (name != "status-message") continue;
        if (tag == kTextWithLanguage) {  // the language's length and name, then the text's
            if (value.size() < 2 || 2 + size_t{u16At(value, 0)} + 2 > value.size()) return {"", true};
            value.remove_prefix(2 + u16At(value, 0));
            value = value.substr(2, u16At(value, 0));
        } else if (tag != kTextWithoutLanguage) {
            return {"", true};
        }
        return {std::string(value), true};
    }
    return {};
}

// printerWords is the printer's text as a reason may carry it: quoted, at most 255 bytes (the
// most the attribute may hold), cut where a character begins.
std::string printerWords(std::string_view text) {
    constexpr size_t kMost = 255;
    if (text.size() <= kMost) return format("%q", text);
    size_t end = 0;
    while (end < kMost) {
        const size_t n = std::max<size_t>(zpl::base::decodeUTF8(text.substr(end)).second, 1);
        if (end + n > kMost) break;
        end += n;
    }
    return format("%q\u2026", text.substr(0, end));
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        ex.headersDone = false;
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
            rest.remove_suffix(1);
        }
        ex.statusText = std::string(rest);
        ex.status = 0;
        std::from_chars(rest.data(), rest.data() + rest.size(), ex.status);
    } else if ((line == "\r\n" || line == "\n") && ex.status >= 200) {
        ex.headersDone = true;
    }
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    size_t len = size * n;
    if (ex.body.size() < kKeptAnswer) ex.body.append(data, std::min(len, kKeptAnswer - ex.body.size()));
    ex.bodyBytes += len;
    if (ex.body.size() < 8) return len;
    // A reply that ends here keeps its connection for the next label. Of a longer one, a success
    // needs no more than its status, and a refusal no more than the printer's reason: the rest
    // is not waited for (a printer may stall it).
    curl_off_t length = -1;
    curl_easy_getinfo(ex.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    bool complete = length >= 0 && ex.bodyBytes >= static_cast<size_t>(length);
    if (ex.bodyBytes > kMaxResponseBody) return 0;
    if (complete) return len;
    const bool reasonToCome = ex.status == 200 && !success(ippStatus(ex.body)) && ex.body.size() < kKeptAnswer &&
                              !statusMessage(ex.body).settled;
    return reasonToCome ? len : 0;
}

// A request asked to stop ends at libcurl's next progress call (at least once a second).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

namespace {

long millisAtLeastOne(Clock::duration d) {
    return std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

// setSecurity: what every connection to a printer shares, the jobs and the connection check alike.
void setSecurity(CURL* h) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Straight to the printer, whatever proxy the environment names.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

// requestFailure says why a request got no answer in the raw path's words: what was tried with
// which printer, and the system's or the HTTP client's reason only where it adds to that.
std::string requestFailure(CURL* h, CURLcode rc, const std::string& clientError, const std::string& addr, bool tls,
                           long requestLimit) {
    // A reused connection has no connect time of its own, but the request began on it.
    curl_off_t connected = 0, began = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &began);
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    // Known once the TCP connection stands: a TLS connection that times out after it, timed out
    // in its handshake.
    char* ip = nullptr;
    curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
    const bool reached = ip && *ip;
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
            return format("connect to %s: %s", addr, osErrno ? net::errnoText(static_cast<int>(osErrno)) : clientError);
        case CURLE_OPERATION_TIMEDOUT:
            if (connected == 0 && began == 0) {
                return format(tls && reached ? "TLS handshake with %s: timed out" : "connect to %s: timed out", addr);
            }
            return format("no answer from %s within %s", addr, seconds(requestLimit));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return format("TLS handshake with %s: %s", addr, clientError);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
            return format("no answer from %s: %s", addr, osErrno ? net::errnoText(static_cast<int>(osErrno)) : clientError);
        case CURLE_SEND_ERROR:
            return format("send to %s: %s", addr, osErrno ? net::errnoText(static_cast<int>(osErrno)) : clientError);
        default:
            return format("IPP request to %s: %s", addr, clientError);
    }
}

struct Answer {
    unsigned status = 0;
    std::string message;  // the printer's status-message, when it sent one
};

// printJob sends one Print-Job and gives the IPP status of the answer. `silent` is set when
// a printer took the connection and did not answer in time: it may be printing what it got.
// printJob's limit counts from its own start; the one it names is the one it was given.
Result<Answer> printJob(std::chrono::milliseconds limit, std::string_view docFormat, std::string_view jobName,
                        std::string_view document, const Printer& printer, std::stop_token stop, bool& silent) {
    auto header = ippPrintJobRequest(docFormat, jobName, printer);
    if (!header) return fail(header.error());
    std::string body = std::move(*header);
    body += document;
    const std::string url =
        format("%s://%s%s", printer.useTLS ? "https" : "http", Address(printer), pathEscape(printer.ippEndpoint));

    CURL* h = handles().take();
    if (!h) return fail("IPP: cannot create an HTTP client");
    auto ms = millisAtLeastOne;
    const auto now = Clock::now();
    const auto deadline = now + limit;
    Exchange ex;
    ex.handle = h;
    ex.stop = stop;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/ipp");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    setSecurity(h);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kIdleConnectionsPerHandle);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(std::min(deadline, now + kDialTimeout) - now));
    const long requestLimit = ms(std::min<Clock::duration>(limit, kRequestTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, requestLimit);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    CURLcode rc = Clock::now() >= deadline ? CURLE_OPERATION_TIMEDOUT
                  : stop.stop_requested()  ? CURLE_ABORTED_BY_CALLBACK
                                           : curl_easy_perform(h);
    std::string clientError = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    std::string failure = ex.headersDone ? "" : requestFailure(h, rc, clientError, Address(printer), printer.useTLS, requestLimit);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    handles().give(h);

    if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
        return fail(Error(format("IPP request to %s: cancelled", Address(printer)), ErrKind::Canceled));
    }
    if (!ex.headersDone) {
        silent = rc == CURLE_OPERATION_TIMEDOUT;
        return fail(Error(failure, ErrKind::Unreachable));
    }
    if (ex.status != 200) return fail(format("IPP: HTTP %s", ex.statusText));
    if (ex.body.size() < 8) {
        std::string cause = rc != CURLE_OK ? clientError : ex.body.empty() ? "EOF" : "unexpected EOF";
        return fail(format("IPP: short response: %s", cause));
    }
    return Answer{ippStatus(ex.body), statusMessage(ex.body).text};
}

// tlsHandshake connects to the printer over HTTPS as printJob does, with the same certificate and
// host checks, and stops once the handshake is done.
Status tlsHandshake(Deadline deadline, const Printer& printer, const ForwardLimits& limits) {
    const std::string url = format("https://%s/", Address(printer));
    curlInitOnce();
    CURL* h = curl_easy_init();
    if (!h) return fail("IPP: cannot create an HTTP client");
    auto now = Clock::now();
    char errbuf[CURL_ERROR_SIZE] = {};
    setSecurity(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millisAtLeastOne(within(deadline, limits.connect) - now));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millisAtLeastOne(deadline - now));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = now >= deadline ? CURLE_OPERATION_TIMEDOUT : curl_easy_perform(h);
    std::string clientError = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) return fail(format("TLS handshake with %s: %s", Address(printer), clientError));
    return {};
}

// A printer answers these while it cannot take a job yet (printing the previous one, say).
bool temporary(unsigned status) { return status == 0x0502 || status == 0x0507; }

// The status codes of the IPP standard that are not successes.
constexpr std::pair<unsigned, std::string_view> kStatusNames[] = {
    {0x0400, "client-error-bad-request"},
    {0x0401, "client-error-forbidden"},
    {0x0402, "client-error-not-authenticated"},
    {0x0403, "client-error-not-authorized"},
    {0x0404, "client-error-not-possible"},
    {0x0405, "client-error-timeout"},
    {0x0406, "client-error-not-found"},
    {0x0407, "client-error-gone"},
    {0x0408, "client-error-request-entity-too-large"},
    {0x0409, "client-error-request-value-too-long"},
    {0x040A, "client-error-document-format-not-supported"},
    {0x040B, "client-error-attributes-or-values-not-supported"},
    {0x040C, "client-error-uri-scheme-not-supported"},
    {0x040D, "client-error-charset-not-supported"},
    {0x040E, "client-error-conflicting-attributes"},
    {0x040F, "client-error-compression-not-supported"},
    {0x0410, "client-error-compression-error"},
    {0x0411, "client-error-document-format-error"},
    {0x0412, "client-error-document-access-error"},
    {0x0500, "server-error-internal-error"},
    {0x0501, "server-error-operation-not-supported"},
    {0x0502, "server-error-service-unavailable"},
    {0x0503, "server-error-version-not-supported"},
    {0x0504, "server-error-device-error"},
    {0x0505, "server-error-temporary-error"},
    {0x0506, "server-error-not-accepting-jobs"},
    {0x0507, "server-error-busy"},
    {0x0508, "server-error-job-canceled"},
    {0x0509, "server-error-multiple-document-jobs-not-supported"},
};

}  // namespace

Status CheckPrinter(Deadline deadline, const Printer& printer, const ForwardLimits& limits) {
    if (TypeOf(printer) == PrinterType::IPP && printer.useTLS) return tlsHandshake(deadline, printer, limits);
    auto conn = net::dial(Address(printer), within(deadline, limits.connect));
    if (!conn) return fail(conn.error());
    if (int err = conn->reset(); err != 0) return fail(net::errnoText(err));
    return {};
}

std::string IPPStatusName(unsigned status) {
    for (const auto& [code, name] : kStatusNames) {
        if (code == status) return std::string(name);
    }
    return format("0x%04x", status);
}

namespace {

Status sendDocument(std::chrono::milliseconds requestLimit, std::string_view docFormat, std::string_view jobName,
                    std::string_view document, const Printer& printer, std::stop_token stop, bool& silent) {
    // It answered, so it is there: however long it stays busy, it is waited for.
    BusyWait busy(Clock::now(), std::nullopt);
    for (;;) {
        auto answer = printJob(requestLimit, docFormat, jobName, document, printer, stop, silent);
        if (!answer) return fail(answer.error());
        if (success(answer->status)) return {};
        if (!temporary(answer->status)) {
            const std::string status = IPPStatusName(answer->status);
            if (answer->message.empty()) return fail(format("IPP: printer returned status %s", status));
            return fail(format("IPP: printer returned status %s: %s", status, printerWords(answer->message)));
        }
        if (!pauseFor(*busy.again(Clock::now()), stop)) {
            return fail(Error(format("IPP request to %s: cancelled", Address(printer)), ErrKind::Canceled));
        }
    }
}

// labelForms sends one label: the PDF, else the PNG. A printer that did not answer the PDF in
// time is not asked for the PNG: it would wait out a second limit, and the PDF may be printing.
Status labelForms(std::chrono::milliseconds requestLimit, const RenderedLabel& label, int64_t dpmm,
                  const std::string& jobName, const Printer& printer, std::stop_token stop) {
    bool silent = false;
    auto pdf = sendDocument(requestLimit, "application/pdf", jobName, LabelPDF(label.Image, dpmm), printer, stop, silent);
    if (pdf || pdf.error().is(ErrKind::Canceled) || silent) return pdf;
    std::string_view png = label.PNG ? std::string_view(*label.PNG) : std::string_view();
    auto fallback = sendDocument(requestLimit, "image/png", jobName, png, printer, stop, silent);
    if (fallback) return {};
    // A printer that failed the fallback the same way is said once. Of the kinds, the fallback's
    // counts: it is what the printer did last.
    const std::string& first = pdf.error().message();
    const std::string& second = fallback.error().message();
    if (first == second && !first.starts_with("IPP: ")) {
        return fail(Error(format("%v (PNG fallback: the same)", first), fallback.error().kind()));
    }
    return fail(Error(format("%v (PNG fallback: %v)", first, second), fallback.error().kind()));
}

}  // namespace

Status SendIPPDocument(std::chrono::milliseconds requestLimit, std::string_view docFormat, std::string_view jobName,
                       std::string_view document, const Printer& printer, std::stop_token stop) {
    bool silent = false;
    return sendDocument(requestLimit, docFormat, jobName, document, printer, stop, silent);
}

Status SendIPP(std::chrono::milliseconds requestLimit, std::span<const RenderedLabel> labels, int64_t dpmm,
               const Printer& printer, std::stop_token stop) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string jobName = format("ZPL-Label-%s-%d", stamp, i + 1);
        auto sent = labelForms(requestLimit, labels[i], dpmm, jobName, printer, stop);
        if (sent) continue;
        // The labels before it are printed: a user who sends the job again needs to know.
        if (labels.size() == 1) return sent;
        return fail(Error(format("%s; %d of %d labels reached the printer", sent.error().message(), i, labels.size()),
                          sent.error().kind()));
    }
    return {};
}

}  // namespace ostrelle

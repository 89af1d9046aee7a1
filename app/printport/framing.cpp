#include "app/printport/framing.h"

#include <array>

#include "zpl/internal/base/utf8.h"

namespace ostrelle::printport {

namespace {

// A buffer whose handed-on front is this large is moved down, and one that held a large job gives
// its room back once it holds a quarter of it.
constexpr size_t kCompactAt = 64 * 1024;
constexpr size_t kLargeJob = 1 << 20;

// blankAt: the length of the white-space character at the start of p, or 0.
size_t blankAt(std::string_view p) {
    auto c = static_cast<unsigned char>(p.front());
    if (c < 0x80) return zpl::base::isSpace(c) ? 1 : 0;
    auto [r, n] = zpl::base::decodeUTF8(p);
    return n != 0 && zpl::base::isSpace(r) ? n : 0;
}

// The openings of a request a browser sends: a method, a space and the start of a target.
const std::array<std::string, 21>& httpOpenings() {
    static const std::array<std::string, 21> all = [] {
        std::array<std::string, 21> out;
        size_t i = 0;
        for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
            for (const char* target : {"/", "http://", "https://"}) out[i++] = std::string(method) + " " + target;
        return out;
    }();
    return all;
}

}  // namespace

bool BlankJob(std::string_view data) {
    while (!data.empty()) {
        size_t n = blankAt(data);
        if (n == 0) return false;
        data.remove_prefix(n);
    }
    return true;
}

Opening OpeningOf(std::string_view s) {
    // A page that loads https:// from the print port sends a handshake whose server name is its
    // own to choose, "~" and all.
    constexpr std::string_view tls = "\x16\x03";
    if (s.size() >= 3 && s.starts_with(tls) && static_cast<unsigned char>(s[2]) <= 0x04) return Opening::TLS;
    if (s.size() < 3 && tls.starts_with(s) && !s.empty()) return Opening::Undecided;
    // However long the target, the opening tells: a browser's request is refused whatever it holds.
    bool undecided = false;
    for (const auto& o : httpOpenings()) {
        if (s.size() >= o.size()) {
            if (s.starts_with(o)) return Opening::HTTP;
        } else if (std::string_view(o).starts_with(s)) {
            undecided = true;
        }
    }
    return undecided ? Opening::Undecided : Opening::Print;
}

std::string_view QueryAt(std::string_view p) {
    if (p.size() < 3 || p[0] != '~' || (p[1] | 0x20) != 'h') return {};
    if ((p[2] | 0x20) == 'i') return "~HI";
    if ((p[2] | 0x20) == 's') return "~HS";
    return {};
}

bool HoldsQuery(std::string_view p) {
    for (size_t i = p.find('~'); i != std::string_view::npos; i = p.find('~', i + 1))
        if (!QueryAt(p.substr(i)).empty()) return true;
    return false;
}

bool QueriesOnly(std::string_view p) {
    while (!p.empty()) {
        if (size_t n = blankAt(p)) {
            p.remove_prefix(n);
        } else if (!QueryAt(p).empty()) {
            p.remove_prefix(3);
        } else {
            return false;
        }
    }
    return true;
}

void Stream::Append(std::string_view bytes) {
    // A job past a mebibyte takes room for the most a job can be at once: growing by doubling
    // would copy it again at every step and touch twice its pages. Untouched room costs nothing.
    if (buf_.size() + bytes.size() > buf_.capacity() && buf_.size() >= kLargeJob)
        buf_.reserve(std::max(buf_.size() + bytes.size(), MaxPendingJob + kCompactAt));
    buf_.append(bytes);
}

bool Stream::cut(size_t end) {
    const bool job = !QueriesOnly(std::string_view(buf_).substr(start_, end - start_));
    if (job) jobs_.emplace_back(start_, end);
    start_ = lastEnd_ = end;
    formats_ = 0;
    // Compacting waits for the scan's end: it moves what the scan points into.
    if (jobs_.empty()) head_ = start_;
    return job;
}

void Stream::CutRest() {
    if (blocked_) return;
    scanned_ = buf_.size();
    cut(buf_.size());
    compact();
}

std::string_view Stream::FirstJob() const {
    if (jobs_.empty()) return {};
    auto [from, to] = jobs_.front();
    return std::string_view(buf_).substr(from, to - from);
}

void Stream::PopJob() {
    if (jobs_.empty()) return;
    jobs_.pop_front();
    head_ = jobs_.empty() ? start_ : jobs_.front().first;
    compact();
}

void Stream::compact() {
    if (head_ == 0) return;
    if (head_ < buf_.size() && (head_ < kCompactAt || head_ * 2 < buf_.size())) return;
    buf_.erase(0, head_);
    for (auto& [from, to] : jobs_) {
        from -= head_;
        to -= head_;
    }
    scanned_ -= head_;
    start_ -= head_;
    lastEnd_ -= head_;
    if (plainStart_ >= head_) {
        plainStart_ -= head_;
        plainTo_ -= head_;
    } else {
        plainStart_ = plainTo_ = start_;
        unplain_ = false;
    }
    head_ = 0;
    if (buf_.capacity() > 4 * kCompactAt && buf_.capacity() > 4 * buf_.size()) buf_.shrink_to_fit();
}

bool Stream::RestHoldsFormat() const {
    if (plainStart_ != start_ || plainTo_ < start_) {
        plainStart_ = plainTo_ = start_;
        unplain_ = false;
    }
    const std::string_view b(buf_);
    while (!unplain_ && plainTo_ < b.size()) {
        std::string_view p = b.substr(plainTo_);
        if (size_t n = blankAt(p)) {
            plainTo_ += n;
            continue;
        }
        if (!QueryAt(p).empty()) {
            plainTo_ += 3;
            continue;
        }
        // "~" or "~H" may still become a query.
        if (p[0] == '~' && p.size() < 3 && (p.size() == 1 || (p[1] | 0x20) == 'h')) break;
        unplain_ = true;
    }
    return unplain_;
}

bool Stream::RestQueriesOnly() const { return QueriesOnly(Rest()); }

}  // namespace ostrelle::printport

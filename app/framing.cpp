#include "app/framing.h"

#include "zpl/internal/base/utf8.h"

namespace ostrelle {

namespace {

bool isX(char c) { return c == 'X' || c == 'x'; }
bool isZ(char c) { return c == 'Z' || c == 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Longer than any method or request target a browser sends; past it a stream is print data.
constexpr size_t kMaxMethod = 24;
constexpr size_t kMaxRequestLine = 8192;

}  // namespace

bool BlankJob(std::string_view data) {
    while (!data.empty()) {
        auto c = static_cast<unsigned char>(data.front());
        if (c < 0x80) {
            if (!zpl::base::isSpace(c)) return false;
            data.remove_prefix(1);
            continue;
        }
        auto [r, n] = zpl::base::decodeUTF8(data);
        if (n == 0 || !zpl::base::isSpace(r)) return false;
        data.remove_prefix(n);
    }
    return true;
}

size_t NextFormatEnd(std::string_view p, size_t from) {
    while (from + 3 <= p.size()) {
        const void* hit = memchr(p.data() + from, '^', p.size() - 2 - from);
        if (!hit) break;
        size_t i = static_cast<const char*>(hit) - p.data();
        if (isX(p[i + 1]) && isZ(p[i + 2])) return i + 3;
        from = i + 1;
    }
    return std::string_view::npos;
}

Opening OpeningOf(std::string_view s) {
    // Print data opens with "^", "~", white space or anything but a capital, so it is told at its
    // first byte; only a stream that keeps looking like a request line waits for more.
    size_t i = 0;
    while (i < s.size() && isUpper(s[i])) ++i;
    if (i == s.size()) return i > kMaxMethod ? Opening::Print : Opening::Undecided;
    if (i == 0 || i > kMaxMethod || s[i] != ' ') return Opening::Print;
    size_t target = ++i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) > ' ' && s[i] != 0x7f) ++i;
    if (i > kMaxRequestLine) return Opening::Print;
    if (i == s.size()) return Opening::Undecided;
    if (i == target || s[i] != ' ') return Opening::Print;
    std::string_view rest = s.substr(i + 1);
    constexpr std::string_view version = "HTTP/1.";
    if (rest.size() < version.size()) return version.starts_with(rest) ? Opening::Undecided : Opening::Print;
    if (!rest.starts_with(version)) return Opening::Print;
    rest.remove_prefix(version.size());
    if (rest.empty()) return Opening::Undecided;
    if (rest[0] < '0' || rest[0] > '9') return Opening::Print;
    rest.remove_prefix(1);
    if (rest.starts_with("\r\n") || rest.starts_with("\n")) return Opening::HTTP;
    return rest.empty() || rest == "\r" ? Opening::Undecided : Opening::Print;
}

}  // namespace ostrelle

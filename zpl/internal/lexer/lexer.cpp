#include "zpl/internal/lexer/lexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zpl::lexer {

namespace {

bool isCRLF(unsigned char b) { return b == '\r' || b == '\n'; }

// findEither returns the first position in [p, e) holding a or b, or e; eight bytes at a time, since
// payloads of hundreds of kilobytes pass through here.
const char* findEither(const char* p, const char* e, unsigned char a, unsigned char b) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t ma = ones * a, mb = ones * b;
    auto hasZero = [&](uint64_t v) { return (v - ones) & ~v & highs; };
    while (e - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (hasZero(w ^ ma) | hasZero(w ^ mb)) break;
        p += 8;
    }
    while (p < e && static_cast<unsigned char>(*p) != a && static_cast<unsigned char>(*p) != b) ++p;
    return p;
}

bool asciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Length of the UTF-8 space sequence that starts s, or 0.
size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (asciiSpace(b(0))) return 1;
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        const unsigned c0 = b(0), c1 = b(1), c2 = b(2);
        if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
        if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A && c2 >= 0x80)) return 3;  // U+2000..U+200A
        if (c0 == 0xE2 && c1 == 0x80 && (c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
        if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Length of the UTF-8 space sequence that ends s, or 0. The lead bytes of these sequences never
// occur as continuation bytes, so finding one at the right distance from the end is enough.
size_t trailingSpace(std::string_view s) {
    if (s.empty()) return 0;
    if (asciiSpace(static_cast<unsigned char>(s.back()))) return 1;
    for (size_t n : {size_t{2}, size_t{3}}) {
        if (s.size() >= n && leadingSpace(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

// A trimmed field is a usable byte count: an optional sign, then only decimal digits, 0 or more,
// within 64 bits.
std::optional<int64_t> countOf(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > uint64_t(INT64_MAX)) return std::nullopt;
    if (neg && v != 0) return std::nullopt;
    return static_cast<int64_t>(v);
}

}  // namespace

std::string_view trim(std::string_view s) {
    // Most parameters start and end in printable ASCII: no space sequence can touch them.
    auto plain = [](char b) { return static_cast<unsigned char>(b) > ' ' && static_cast<unsigned char>(b) < 0x80; };
    if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
    while (size_t n = leadingSpace(s)) s.remove_prefix(n);
    while (size_t n = trailingSpace(s)) s.remove_suffix(n);
    return s;
}

std::string Command::Key() const {
    std::string k;
    k.reserve(1 + Name.size());
    k.push_back(Control ? '~' : '^');
    k += Name;
    return k;
}

std::vector<std::string> Command::Split() const {
    std::vector<std::string> out;
    if (Params.empty()) return out;
    out.reserve(static_cast<size_t>(std::count(Params.begin(), Params.end(), Delim)) + 1);
    size_t start = 0;
    for (;;) {
        size_t at = Params.find(Delim, start);
        if (at == std::string::npos) {
            out.emplace_back(Params, start);
            return out;
        }
        out.emplace_back(Params, start, at - start);
        start = at + 1;
    }
}

void Lexer::skipToPrefix() {
    const char* base = data_.data();
    pos_ = static_cast<size_t>(findEither(base + pos_, base + data_.size(), caret_, tilde_) - base);
}

int Lexer::nextRaw() {
    while (pos_ < data_.size()) {
        unsigned char b = data_[pos_++];
        if (!isCRLF(b)) return b;
    }
    return -1;
}

std::string Lexer::readText() {
    const size_t start = pos_;
    skipToPrefix();
    std::string_view span = data_.substr(start, pos_ - start);
    std::string out;
    out.reserve(span.size());
    // Copy the runs between line breaks in one piece each.
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* q = findEither(p, e, '\r', '\n');
        out.append(p, q);
        if (q == e) break;
        p = q + 1;
    }
    return out;
}

void Lexer::apply(const std::string& name, unsigned char b) {
    if (name == "CC") caret_ = b;
    else if (name == "CT") tilde_ = b;
    else delim_ = b;
}

// Reads the leading fields of a payload command; a B or C kind with a usable count is followed by
// exactly that many bytes taken as they are, anything else by ordinary text.
void Lexer::readBinary(Command& c, size_t fields, size_t kindField, size_t countField) {
    std::string raw;
    std::vector<std::string> got(1);
    size_t complete = 0;
    while (complete < fields && pos_ < data_.size()) {
        unsigned char b = data_[pos_];
        if (isPrefix(b)) break;
        ++pos_;
        if (isCRLF(b)) continue;
        raw.push_back(static_cast<char>(b));
        if (b == delim_) {
            ++complete;
            if (complete < fields) got.emplace_back();
        } else {
            got.back().push_back(static_cast<char>(b));
        }
    }
    c.Params = std::move(raw);
    if (complete < fields) return;
    std::string kind(trim(got[kindField]));
    for (auto& ch : kind) ch = static_cast<char>(upper(static_cast<unsigned char>(ch)));
    auto count = countOf(got[countField]);
    if ((kind == "B" || kind == "C") && count) {
        const size_t left = data_.size() - pos_;
        const size_t take = static_cast<uint64_t>(*count) < left ? static_cast<size_t>(*count) : left;
        c.Params.append(data_.substr(pos_, take));
        pos_ += take;
        return;
    }
    c.Params += readText();
}

bool Lexer::next(Command& c) {
    skipToPrefix();
    if (pos_ >= data_.size()) return false;
    const unsigned char prefix = data_[pos_];
    c.Offset = static_cast<int64_t>(pos_);
    c.Control = prefix == tilde_ && tilde_ != caret_;
    c.Delim = static_cast<char>(delim_);
    ++pos_;

    char buf[2];
    size_t len = 0;
    while (len < 2 && pos_ < data_.size()) {
        unsigned char b = data_[pos_];
        if (isCRLF(b)) {
            ++pos_;
            continue;
        }
        if (isPrefix(b)) break;
        ++pos_;
        buf[len++] = static_cast<char>(upper(b));
        if (len == 1 && buf[0] == 'A') break;
    }
    std::string name(buf, len);
    c.ParamStart = static_cast<int64_t>(pos_);

    const bool two = len == 2;
    if (two && buf[0] == 'C' && (buf[1] == 'C' || buf[1] == 'D' || buf[1] == 'T')) {
        int b = nextRaw();
        if (b >= 0) {
            apply(name, static_cast<unsigned char>(b));
            c.Params.assign(1, static_cast<char>(b));
        }
        skipToPrefix();
    } else if (two && buf[0] == 'G' && buf[1] == 'F' && !c.Control) {
        readBinary(c, 4, 0, 1);
    } else if (two && buf[0] == 'D' && buf[1] == 'Y' && c.Control) {
        readBinary(c, 5, 1, 3);
    } else {
        c.Params = readText();
    }
    c.Name = std::move(name);
    return true;
}

std::optional<Command> Lexer::Next() {
    Command c;
    if (!next(c)) return std::nullopt;
    c.End = static_cast<int64_t>(pos_);
    return c;
}

std::vector<Command> All(std::string_view data) {
    std::vector<Command> out;
    Lexer lx(data);
    while (auto c = lx.Next()) out.push_back(std::move(*c));
    return out;
}

}  // namespace zpl::lexer

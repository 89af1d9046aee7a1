// Command parameters: the one way every handler reads and bounds its parameters. Nothing is ever
// rejected: a missing, blank or unreadable parameter takes the handler's default.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/lexer/lexer.h"

namespace zpl::engine {

// clamp raises v to lo, then lowers it to hi: with lo above hi the result is hi.
constexpr int64_t clamp(int64_t v, int64_t lo, int64_t hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// An inclusive range for the clamping forms of the accessors.
struct Range {
    int64_t lo, hi;
};
struct FRange {
    double lo, hi;
};

// The parameters of one command as Command::Split cut them; element i is parameter i.
class params {
public:
    params() = default;
    explicit params(std::vector<std::string> list) : list_(std::move(list)), size_(list_.size()), owned_(true) {}
    // Views of c's parameter bytes, cut as Split cuts them without copying them: every command of
    // a job is read this way. c must outlive the params; a copy or a move owns its parameters,
    // so it may be kept after c is gone.
    explicit params(const lexer::Command& c);
    params(const params& o) : list_(o.strings()), size_(o.size_), owned_(true) {}
    params(params&& o) : list_(o.owned_ ? std::move(o.list_) : o.strings()), size_(o.size_), owned_(true) {}
    params& operator=(const params& o) {
        if (this != &o) *this = params(o);
        return *this;
    }
    params& operator=(params&& o) {
        list_ = o.owned_ ? std::move(o.list_) : o.strings();
        size_ = o.size_;
        owned_ = true;
        more_.clear();
        return *this;
    }

    size_t size() const { return size_; }

    // raw is element i as cut; empty when there is none.
    std::string_view raw(size_t i) const {
        if (i >= size_) return {};
        if (owned_) return list_[i];
        return i < kInline ? inline_[i] : more_[i - kInline];
    }
    // str is raw(i) trimmed of white space.
    std::string_view str(size_t i) const { return lexer::trim(raw(i)); }
    // has: the parameter is present and not blank.
    bool has(size_t i) const { return !str(i).empty(); }

    // intAt is the leading integer of str(i), else def.
    int64_t intAt(size_t i, int64_t def) const;
    int64_t intAt(size_t i, int64_t def, Range r) const { return clamp(intAt(i, def), r.lo, r.hi); }
    // floatAt is str(i) read whole as a floating-point number, else def (NaN counts as unreadable).
    double floatAt(size_t i, double def) const;
    double floatAt(size_t i, double def, FRange r) const;
    // charAt is the first byte of str(i), a-z upper-cased; def when blank.
    unsigned char charAt(size_t i, unsigned char def) const;
    // yes: "Y" gives true, "N" false, anything else def.
    bool yes(size_t i, bool def) const;

    bool operator==(const params& o) const;

private:
    std::vector<std::string> strings() const {
        if (owned_) return list_;
        std::vector<std::string> out;
        out.reserve(size_);
        for (size_t i = 0; i < size_; ++i) out.emplace_back(raw(i));
        return out;
    }

    static constexpr size_t kInline = 12;
    std::vector<std::string> list_;  // the parameters, when given as a list
    std::string_view inline_[kInline];
    std::vector<std::string_view> more_;  // views past the first kInline
    size_t size_ = 0;
    bool owned_ = false;
};

// parseInt reads an optional sign and the digits that follow; the rest is ignored. No digit, or a
// value beyond 64 bits, fails.
std::optional<int64_t> parseInt(std::string_view s);

// parseFloat reads s as a whole as a decimal or hexadecimal floating-point number, "inf" or
// "infinity"; NaN, trailing text and overflow fail, underflow gives 0.
std::optional<double> parseFloat(std::string_view s);

// parseRotation maps N, R, I, B to their rotations; any other byte fails.
std::optional<bitmap::Rotation> parseRotation(unsigned char c);

// upperByte maps a-z to A-Z and leaves every other byte unchanged.
constexpr unsigned char upperByte(unsigned char c) { return lexer::upper(c); }

// equalFold compares a and b byte by byte, a-z and A-Z alike.
inline bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperByte(static_cast<unsigned char>(x)) == upperByte(static_cast<unsigned char>(y));
           });
}

}  // namespace zpl::engine

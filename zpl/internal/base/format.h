// The one message formatter of the system: printf-like verbs plus %q (quoted), %v (plain value)
// and %w (a wrapped error, whose kind the result keeps). Numbers always use the C locale.
#pragma once
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "zpl/internal/base/error.h"

namespace zpl::base {

// One formatting argument. Bytes (char, unsigned char) and code points (char32_t) quote as
// characters with %q; strings quote as strings; integers and reals print as numbers.
struct Arg {
    enum class Type { Str, Int, Uint, Real, Byte, Rune, Err, Bool };
    Type type;
    std::string_view str;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const Error* err = nullptr;

    Arg(std::string_view s) : type(Type::Str), str(s) {}
    Arg(const std::string& s) : type(Type::Str), str(s) {}
    Arg(const char* s) : type(Type::Str), str(s) {}
    Arg(char c) : type(Type::Byte), u(static_cast<unsigned char>(c)) {}
    Arg(unsigned char c) : type(Type::Byte), u(c) {}
    Arg(char32_t r) : type(Type::Rune), u(r) {}
    Arg(bool b) : type(Type::Bool), u(b) {}
    Arg(const Error& e) : type(Type::Err), err(&e) {}
    template <std::signed_integral T>
        requires(!std::same_as<T, char>)
    Arg(T v) : type(Type::Int), i(v) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, unsigned char> && !std::same_as<T, bool> && !std::same_as<T, char32_t>)
    Arg(T v) : type(Type::Uint), u(v) {}
    template <std::floating_point T>
    Arg(T v) : type(Type::Real), d(static_cast<double>(v)) {}
};

std::string vformat(std::string_view fmt, std::span<const Arg> args);

// format("%s at byte %d: %s", cmd, off, msg)
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg("")};
    return vformat(fmt, std::span<const Arg>(list, sizeof...(A)));
}

// errorf builds an Error; its kind is that of the first %w argument, and a second, different
// kind among the %w arguments becomes its `also` kind ("%w: %w" of two errors is both).
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg("")};
    ErrKind kinds[2] = {ErrKind::None, ErrKind::None};
    for (size_t i = 0; i < sizeof...(A); ++i) {
        if (list[i].type != Arg::Type::Err) continue;
        for (ErrKind k : {list[i].err->kind(), list[i].err->also()}) {
            if (k == ErrKind::None || k == kinds[0] || k == kinds[1]) continue;
            if (kinds[0] == ErrKind::None) kinds[0] = k;
            else if (kinds[1] == ErrKind::None) kinds[1] = k;
        }
    }
    return Error(vformat(fmt, std::span<const Arg>(list, sizeof...(A))), kinds[0], kinds[1]);
}

// wrap("engine: ", cause): the prefix followed by the cause's text, keeping its kinds.
inline Error wrap(std::string_view prefix, const Error& cause) {
    return Error(std::string(prefix) + cause.message(), cause.kind(), cause.also());
}

// quote(s) is %q of a string; quoteByte(b) and quoteRune(r) are %q of one character.
std::string quote(std::string_view s);
std::string quoteByte(unsigned char b);
std::string quoteRune(char32_t r);
// quoteHead is quote(s) for up to 64 bytes; of a longer s it quotes the first 64 (fewer where a
// character would be cut), then adds "…" and the whole length, so that a message about a field
// of megabytes stays one short line.
std::string quoteHead(std::string_view s);

// isPrintRune: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintRune(char32_t r);

}  // namespace zpl::base

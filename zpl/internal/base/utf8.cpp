/*
 * Converts between UTF-8 bytes and 32-bit code points, and classifies white space. decodeUTF8 and
 * appendUTF8 handle one character each; the whole-string functions loop over them and differ in
 * what they do with invalid input. Nothing here reports an error: decoding signals failure by a
 * length of 0, which the callers turn into a substitute value before stepping on by one byte.
 */
#include "zpl/internal/base/utf8.h"

namespace zpl::base {

std::pair<char32_t, size_t> decodeUTF8(std::string_view s) {
    // Empty input gives the same length 0 as an invalid byte, so a loop has to test for the end of
    // its input itself.
    if (s.empty()) return {0, 0};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t n;
    char32_t r;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (s.size() < n) return {0, 0};
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        r = (r << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below its
    // minimum of 0x800, and F4 90 80 80 to 0x110000, past the last code point.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
    return {r, n};
}

void appendUTF8(std::string& out, char32_t r) {
    // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

std::u32string toUTF32(std::string_view s) {
    std::u32string out;
    // A code point uses at least one byte, so the byte count is enough room for the result.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto [r, n] = decodeUTF8(s.substr(i));
        if (n == 0) {
            out += U'\uFFFD';
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still found.
            ++i;
        } else {
            out += r;
            i += n;
        }
    }
    return out;
}

std::u32string runesKeepingBytes(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    while (!s.empty()) {
        auto [r, n] = decodeUTF8(s);
        if (n == 0) {
            out.push_back(0x110000 + static_cast<unsigned char>(s[0]));
            s.remove_prefix(1);
            continue;
        }
        out.push_back(r);
        s.remove_prefix(n);
    }
    return out;
}

std::string toUTF8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t r : s) appendUTF8(out, r);
    return out;
}

bool isSpace(char32_t r) {
    switch (r) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

}  // namespace zpl::base

// Small UTF-8 helpers shared by the formatter and the text packages.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace zpl::base {

// decodeUTF8 returns the first code point of s and its length in bytes; a length of 0 means the
// first byte does not start a valid sequence (overlong forms and surrogates are invalid).
std::pair<char32_t, size_t> decodeUTF8(std::string_view s);

// appendUTF8 appends r encoded as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void appendUTF8(std::string& out, char32_t r);

// toUTF32 decodes s, each invalid byte becoming U+FFFD.
std::u32string toUTF32(std::string_view s);
std::string toUTF8(std::u32string_view s);

// runesKeepingBytes decodes s for matching: a byte that is not valid UTF-8 stands for itself
// above the Unicode range (0x110000 + byte), so it only ever equals the same byte.
std::u32string runesKeepingBytes(std::string_view s);

// isSpace: white space as Unicode has it (the ASCII controls, NEL, no-break and the wide spaces).
bool isSpace(char32_t r);

}  // namespace zpl::base

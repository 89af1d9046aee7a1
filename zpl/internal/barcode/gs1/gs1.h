// GS1 element strings: reading one bracketed application identifier, the table of element
// strings with a predefined length, and the GS1 Mod 10 check digit.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zpl::barcode::gs1 {

// The application identifier at the very start of s, brackets excluded, and the bytes it
// occupies with both brackets; n is 0 when s does not start with one.
struct AIResult {
    std::string ai;
    int64_t n = 0;
};
AIResult AI(std::string_view s);

// First two digits of an identifier -> total length of its element string, identifier included.
extern const std::map<std::string, int64_t, std::less<>> PredefinedLengths;

// The predefined length for the identifier's first two digits, or none.
std::optional<int64_t> PredefinedLength(std::string_view ai);

// The Mod 10 check digit of the digits in s (others skipped), weights 3, 1, 3 ... from the right.
char CheckDigit(std::string_view s);

}  // namespace zpl::barcode::gs1

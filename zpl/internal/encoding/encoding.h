// Character sets of field data: the ^CI number (with its byte substitutions) decides how a field's
// bytes become code points. National 7-bit sets, UTF-8 and code page 850 are decoded here; other
// code pages and the multi-byte sets go through ICU converters. Decoding never fails.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zpl::encoding {

// Charset is the ^CI state of a printer: a set number (any integer may arrive) and the byte
// substitutions applied before decoding.
struct Charset {
    int64_t ID = 0;
    std::map<uint8_t, uint8_t> Remap;  // input byte -> replacement byte; empty when none

    // Decode returns data as text under this set; surrogates never appear in the result.
    std::u32string Decode(std::string_view data) const;

    bool operator==(const Charset&) const = default;
};

// IsMultiByte tells whether a ^SE table maps two-byte codes under the set: 14, 15, 16, 17, 26,
// 29 and 30.
bool IsMultiByte(int64_t id);

// decodeUTF8 reads UTF-8; a byte that starts no valid sequence reads as code page 850.
std::u32string decodeUTF8(std::string_view data);

// decodeNational reads a national 7-bit set (0 to 12): the twelve national positions take the
// set's characters and bytes 0x80 to 0xFF read as code page 850.
std::u32string decodeNational(int64_t set, std::string_view data);

}  // namespace zpl::encoding

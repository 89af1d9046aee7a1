// The decoders of our own: national 7-bit sets and UTF-8, both with code page 850 for high bytes.
#include <array>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/encoding/encoding.h"
#include "zpl/internal/encoding/tables.h"

namespace zpl::encoding {
namespace {

// The order here is the column order of kNational, so the two must change together: column 1 is
// 0x24, which puts set 5's 0xA4 in place of the dollar sign.
constexpr std::array<unsigned char, 12> kPositions = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D,
                                                      0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// The national sets by ^CI number; 0 in a cell keeps the byte as it is.
constexpr char32_t kNational[13][12] = {
    /* 0 */ {},
    /* 1 */ {},
    /* 2 */ {0xA3},
    /* 3 */ {0xA3, 0, 0xBE, 0x133, 0xBD, 0x7C, 0, 0, 0xA8, 0x192, 0xBC, 0xB4},
    /* 4 */ {0, 0, 0, 0xC6, 0xD8, 0xC5, 0, 0, 0xE6, 0xF8, 0xE5, 0},
    /* 5 */ {0, 0xA4, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},
    /* 6 */ {0, 0, 0xA7, 0xC4, 0xD6, 0xDC, 0, 0, 0xE4, 0xF6, 0xFC, 0xDF},
    /* 7 */ {0xA3, 0, 0xE0, 0xB0, 0xE7, 0xA7, 0, 0, 0xE9, 0xF9, 0xE8, 0xA8},
    /* 8 */ {0, 0, 0xE0, 0xE2, 0xE7, 0xEA, 0xEE, 0xF4, 0xE9, 0xF9, 0xE8, 0xFB},
    /* 9 */ {0xA3, 0, 0xA7, 0xB0, 0xE7, 0xE9, 0, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},
    /* 10 */ {0x20A7, 0, 0, 0xA1, 0xD1, 0xBF, 0, 0, 0xA8, 0xF1, 0, 0},
    /* 11 */ {},
    /* 12 */ {0, 0, 0, 0, 0xA5},
};

}  // namespace

// The local static is built on the first call, even one made during static initialization, and
// concurrent callers wait for it. buildTables must therefore not call tables() itself.
const Tables& tables() {
    static const Tables t = buildTables();
    return t;
}

Tables buildNationalTables(const std::array<char32_t, 128>& cp850High) {
    Tables t;
    for (int b = 0; b < 256; ++b) t.cp850[b] = b < 0x80 ? static_cast<char32_t>(b) : cp850High[b - 0x80];
    for (int set = 0; set < 13; ++set) {
        // Starting from a full copy lets zero cells and high bytes fall through to code page 850;
        // set 2 then differs only at 0x23, which becomes 0xA3.
        t.national[set] = t.cp850;
        for (size_t k = 0; k < kPositions.size(); ++k) {
            if (kNational[set][k] != 0) t.national[set][kPositions[k]] = kNational[set][k];
        }
    }
    return t;
}

std::u32string decodeNational(int64_t set, std::string_view data) {
    // The unsigned cast turns a negative number into a huge one, so -1 selects set 0 just as 13
    // does and the index stays in range.
    const auto& table = tables().national[static_cast<uint64_t>(set) <= 12 ? set : 0];
    std::u32string out(data.size(), U'\0');
    for (size_t i = 0; i < data.size(); ++i) out[i] = table[static_cast<unsigned char>(data[i])];
    return out;
}

std::u32string decodeUTF8(std::string_view data) {
    const auto& cp850 = tables().cp850;
    std::u32string out;
    out.reserve(data.size());
    while (!data.empty()) {
        const auto [r, n] = base::decodeUTF8(data);
        // A zero length, not the code point, marks a bad start, so a properly encoded U+FFFD is
        // kept. Only one byte is consumed: in C3 28, C3 reads as U+251C and 28 is then decoded
        // afresh as a parenthesis.
        if (n == 0) {
            out.push_back(cp850[static_cast<unsigned char>(data[0])]);
            data.remove_prefix(1);
        } else {
            out.push_back(r);
            data.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace zpl::encoding

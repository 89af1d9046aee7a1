/*
 * Turns digit strings into rows of bar states by two separate routes. encode5 looks each digit up
 * in Patterns, appends a check digit and frames the row with two full bars. EncodeIMb first has
 * imbSteps pack the digits into one large integer, take its crc11, split it into ten codewords and
 * map those to 13-bit characters, then scatters the character bits over 65 bars. The character
 * tables are built on first use and shared afterwards.
 */
#include "zpl/internal/barcode/postal/postal.h"

namespace zpl::barcode::postal {

// Each pattern has exactly two '1's, which sit at the weights 7, 4, 2, 1, 0 and add up to the
// digit, except that 0 uses 7 + 4.
const std::array<std::string_view, 10> Patterns = {
    "11000", "00011", "00101", "00110", "01001", "01010", "01100", "10001", "10010", "10100",
};

namespace {

// Character and bit of each slot: position (1-130) of character c's bit b is
// kPositions[13 * c + b]; 1-65 descenders, 66-130 ascenders of bars 1-65.
constexpr uint8_t kPositions[130] = {
    67,  6,   78,  16,  86,  95,  34,  40,  45,  113, 117, 121, 62,  87,  18,  104, 41,  76,  57,  119, 115, 72,
    97,  2,   127, 26,  105, 35,  122, 52,  114, 7,   24,  82,  68,  63,  94,  44,  77,  112, 70,  100, 39,  30,
    107, 15,  125, 85,  10,  65,  54,  88,  20,  106, 46,  66,  8,   116, 29,  61,  99,  80,  90,  37,  123, 51,
    25,  84,  129, 56,  4,   109, 96,  28,  36,  47,  11,  71,  33,  102, 21,  9,   17,  49,  124, 79,  64,  91,
    42,  69,  53,  60,  14,  1,   27,  103, 126, 75,  89,  50,  120, 19,  32,  110, 92,  111, 130, 59,  31,  12,
    81,  43,  55,  5,   74,  22,  101, 128, 58,  118, 48,  108, 38,  98,  93,  23,  83,  13,  73,  3,
};

uint16_t reverse13(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 13; ++i)
        if (v & (1u << i)) r |= static_cast<uint16_t>(1u << (12 - i));
    return r;
}

// size must equal the number of 13-bit values with that many set bits, 1287 for five and 78 for
// two, so that front and back meet exactly. Mirrored pairs fill from the front, palindromes from
// the back: for two bits t[0] = 0x0003, t[1] = 0x1800 and t[77] = 0x00A0.
std::vector<uint16_t> nOf13(int bits, size_t size) {
    std::vector<uint16_t> t(size);
    size_t front = 0, back = size;
    for (uint32_t v = 0; v < (1u << 13); ++v) {
        if (__builtin_popcount(v) != bits) continue;
        const uint16_t r = reverse13(static_cast<uint16_t>(v));
        // The pair was already stored when the loop reached its smaller member.
        if (r < v) continue;
        if (r == v) {
            t[--back] = static_cast<uint16_t>(v);
        } else {
            t[front++] = static_cast<uint16_t>(v);
            t[front++] = r;
        }
    }
    return t;
}

}  // namespace

const std::vector<uint16_t>& table5of13() {
    static const std::vector<uint16_t> t = nOf13(5, 1287);
    return t;
}

const std::vector<uint16_t>& table2of13() {
    static const std::vector<uint16_t> t = nOf13(2, 78);
    return t;
}

Result<Bars> encode5(std::string_view name, std::string_view data, char full) {
    if (data.empty()) return std::unexpected(invalidData("%s: empty data", name));
    int64_t sum = 0;
    for (char c : data) {
        if (c < '0' || c > '9') return std::unexpected(invalidData("%s: character %q not encodable", name, c));
        sum += c - '0';
    }
    // The outer % 10 turns 10 into 0 when the sum is already a multiple of ten; 12345 sums to 15
    // and gets check digit 5.
    const char check = static_cast<char>('0' + (10 - sum % 10) % 10);
    Bars out;
    out.states.reserve((data.size() + 1) * 5 + 2);
    out.states.push_back(BarFull);
    // With full '0' the same patterns come out inverted, three full bars per digit instead of two.
    auto put = [&](char d) {
        for (char p : Patterns[d - '0']) out.states.push_back(p == full ? BarFull : BarTracker);
    };
    for (char c : data) put(c);
    put(check);
    out.states.push_back(BarFull);
    // The check digit appears in the bars only, not in the text.
    out.text = std::string(data);
    return out;
}

// Works on the low 102 bits, highest first, with the value laid out as 13 big-endian bytes.
uint32_t crc11(U128 value) {
    uint8_t bytes[13];
    for (int i = 12; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    uint32_t reg = 0x7FF;
    auto feed = [&](uint32_t bit) {
        const uint32_t out = (reg >> 10) & 1;
        reg = (reg << 1) & 0x7FF;
        // The constant includes the x^11 term, so bit 11 has to be masked off again below.
        if (out != bit) reg ^= 0xF35;
        reg &= 0x7FF;
    };
    // The first byte gives only six bits: 6 + 12 x 8 = 102.
    for (int b = 5; b >= 0; --b) feed((bytes[0] >> b) & 1);
    for (int i = 1; i < 13; ++i)
        for (int b = 7; b >= 0; --b) feed((bytes[i] >> b) & 1);
    return reg;
}

Result<IMbSteps> imbSteps(std::string_view data) {
    std::string digits;
    for (char c : data) {
        if (c == ' ' || c == '-') continue;
        if (c < '0' || c > '9') return std::unexpected(invalidData("imb: character %q not encodable", c));
        digits += c;
    }
    if (digits.size() < 20) return std::unexpected(invalidData("imb: tracking code needs 20 digits"));
    // This digit is packed in base 5 below, so a larger one would collide with another value.
    if (digits[1] > '4') return std::unexpected(invalidData("imb: second barcode ID digit must be 0-4"));
    const size_t nr = digits.size() - 20;
    if (nr != 0 && nr != 5 && nr != 9 && nr != 11)
        return std::unexpected(invalidData("imb: routing code must have 0, 5, 9 or 11 digits"));

    U128 v = 0;
    for (size_t i = 20; i < digits.size(); ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');
    // The offsets keep routing codes of different lengths apart: none is 0, five digits give 1 to
    // 100000, nine start at 100001 and eleven at 1000100001. Thus "00000" differs from no routing
    // code.
    if (nr == 5) v += 1;
    if (nr == 9) v += 100001;
    if (nr == 11) v += 1000100001;
    v = v * 10 + static_cast<unsigned>(digits[0] - '0');
    v = v * 5 + static_cast<unsigned>(digits[1] - '0');
    for (size_t i = 2; i < 20; ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');

    IMbSteps s;
    s.value = v;
    s.fcs = crc11(v);
    // Codewords are peeled off from the least significant end, the last in base 636 and the eight
    // before it in base 1365.
    s.codewords[9] = static_cast<uint32_t>(v % 636);
    v /= 636;
    for (int k = 8; k >= 1; --k) {
        s.codewords[k] = static_cast<uint32_t>(v % 1365);
        v /= 1365;
    }
    s.codewords[0] = static_cast<uint32_t>(v);
    s.codewords[9] *= 2;
    // The quotient left for the first codeword is at most 658, so adding 659 records the top check
    // bit without ambiguity. The other ten bits go into the characters below.
    if (s.fcs & (1u << 10)) s.codewords[0] += 659;

    const auto& t5 = table5of13();
    const auto& t2 = table2of13();
    for (int k = 0; k < 10; ++k) {
        const uint32_t cw = s.codewords[k];
        // The two tables together cover 0 to 1364; codeword 1364 takes entry 77, the last of the
        // second.
        uint32_t ch = cw < 1287 ? t5[cw] : t2[(cw - 1287) % t2.size()];
        // Inverting gives 8 or 11 set bits instead of 5 or 2, so the check bit stays recognisable
        // in the character.
        if (s.fcs & (1u << k)) ch = ~ch & 0x1FFF;
        s.characters[k] = ch;
    }
    return s;
}

Result<Bars> EncodeIMb(std::string_view data) {
    auto s = imbSteps(data);
    if (!s) return std::unexpected(s.error());
    bool desc[65] = {}, asc[65] = {};
    for (int c = 0; c < 10; ++c) {
        for (int b = 0; b < 13; ++b) {
            if (!((s->characters[c] >> b) & 1)) continue;
            // Bit 0 of character 0 has position 67, which is asc[1], the ascender of the second
            // bar.
            const int p = kPositions[13 * c + b];
            if (p <= 65)
                desc[p - 1] = true;
            else
                asc[p - 66] = true;
        }
    }
    Bars out;
    out.states.resize(65);
    for (int i = 0; i < 65; ++i)
        out.states[i] = asc[i] && desc[i] ? BarFull : asc[i] ? BarAscender : desc[i] ? BarDescender : BarTracker;
    out.text = std::string(data);
    return out;
}

}  // namespace zpl::barcode::postal

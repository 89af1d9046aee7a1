/*
 * Turns data into a row of bar and space widths by way of a list of values from 0 to 46. Encode
 * walks the input once, giving each byte one value if it is native and otherwise a shift value
 * plus a native value, taken from kPairs or written out in the input with a marker. Both check
 * values are then computed over that list and appended to it, so the first must be in place before
 * the second is worked out. Only after that are values replaced by widths, framed by the start and
 * stop patterns.
 */
#include "zpl/internal/barcode/code93/code93.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zpl::barcode::code93 {

const std::array<std::string_view, 47> Patterns = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211",
};

namespace {

constexpr std::string_view kNative = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// The order is the mapping: a marker's index is added to kDollar, so & gives 43, ' gives 44, (
// gives 45 and ) gives 46. checkChar reads the same string backwards from value to marker.
constexpr std::string_view kMarkers = "&'()";
constexpr int kDollar = 43, kPercent = 44, kSlash = 45, kPlus = 46;

int native(unsigned char b) {
    const auto p = kNative.find(static_cast<char>(b));
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

int letter(char c) { return native(static_cast<unsigned char>(c)); }

// Bytes not assigned here keep shift 0: space, - and ., the digits and A-Z. The native $ % + / do
// have pairs, but Encode tries native() first and so uses those pairs only when the input spells
// them with a marker.
const std::array<Pair, 128> kPairs = [] {
    std::array<Pair, 128> t{};
    t[0] = {kPercent, letter('U')};
    for (int b = 1; b <= 26; ++b) t[b] = {kDollar, letter(static_cast<char>('A' + b - 1))};
    for (int b = 27; b <= 31; ++b) t[b] = {kPercent, letter(static_cast<char>('A' + b - 27))};
    for (int b = 33; b <= 44; ++b) t[b] = {kSlash, letter(static_cast<char>('A' + b - 33))};
    t[47] = {kSlash, letter('O')};
    t[58] = {kSlash, letter('Z')};
    for (int b = 59; b <= 63; ++b) t[b] = {kPercent, letter(static_cast<char>('F' + b - 59))};
    t[64] = {kPercent, letter('V')};
    for (int b = 91; b <= 95; ++b) t[b] = {kPercent, letter(static_cast<char>('K' + b - 91))};
    t[96] = {kPercent, letter('W')};
    for (int b = 97; b <= 122; ++b) t[b] = {kPlus, letter(static_cast<char>('A' + b - 97))};
    for (int b = 123; b <= 127; ++b) t[b] = {kPercent, letter(static_cast<char>('P' + b - 123))};
    return t;
}();

// The first ASCII byte whose pair this is, or -1.
int decodePair(int shift, int value) {
    for (int b = 0; b < 128; ++b)
        if (kPairs[b].shift == shift && kPairs[b].value == value) return b;
    return -1;
}

// Weights run from the right, starting at 1 and restarting after maxWeight. For TEST93 the first
// sum is 3*1 + 9*2 + 29*3 + 28*4 + 14*5 + 29*6 = 464, and 464 % 47 = 41, shown as +.
int check(const std::vector<uint8_t>& vals, int maxWeight) {
    int64_t sum = 0;
    int w = 1;
    for (size_t i = vals.size(); i-- > 0;) {
        sum += static_cast<int64_t>(vals[i]) * w;
        w = w == maxWeight ? 1 : w + 1;
    }
    return static_cast<int>(sum % 47);
}

char checkChar(int v) { return v < 43 ? kNative[v] : kMarkers[v - 43]; }

}  // namespace

Pair FullASCII(unsigned char b) { return b < 128 ? kPairs[b] : Pair{}; }

Result<Linear> Encode(std::string_view data, bool showCheck, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("code93: no data"));
    std::vector<uint8_t> vals;  // every value is below 48
    vals.reserve(data.size() * 2 + 2);
    std::string text;
    text.reserve(data.size() + 2);
    for (size_t i = 0; i < data.size(); ++i) {
        const char ch = data[i];
        const auto b = static_cast<unsigned char>(ch);
        if (int n = native(b); n >= 0) {
            vals.push_back(static_cast<uint8_t>(n));
            text += ch;
        } else if (auto m = kMarkers.find(ch); m != std::string_view::npos) {
            // A marker in last place has no partner, and -1 makes it fail the same way as a
            // partner outside the native set, such as a lowercase letter.
            const int n2 = i + 1 < data.size() ? native(static_cast<unsigned char>(data[i + 1])) : -1;
            if (n2 < 0) return std::unexpected(invalidData("code93: shift %q must be followed by A-Z or a native character", ch));
            const int shift = kDollar + static_cast<int>(m);
            const int byte = decodePair(shift, n2);
            if (byte < 0) return std::unexpected(invalidData("code93: %q%q is not a full-ASCII pair", ch, data[i + 1]));
            vals.push_back(static_cast<uint8_t>(shift));
            vals.push_back(static_cast<uint8_t>(n2));
            // The text gets the one byte the pair stands for, while vals gets both values.
            text += static_cast<char>(byte);
            ++i;
        } else if (b < 128) {
            // Every ASCII byte that is neither native nor a marker has an entry in kPairs, so the
            // shift here is never 0.
            vals.push_back(static_cast<uint8_t>(kPairs[b].shift));
            vals.push_back(static_cast<uint8_t>(kPairs[b].value));
            text += ch;
        } else {
            return std::unexpected(invalidData("code93: character %q not encodable", ch));
        }
    }
    const int c = check(vals, 20);
    vals.push_back(static_cast<uint8_t>(c));
    // The second check covers the first one too, so c must already be in vals.
    const int k = check(vals, 15);
    vals.push_back(static_cast<uint8_t>(k));
    if (showCheck) {
        text += checkChar(c);
        text += checkChar(k);
    }

    // Nine modules a value, the start and the stop, and the termination bar: every element is at
    // least a module wide.
    if (static_cast<int64_t>(vals.size() + 2) * 9 + 1 > maxElements) return tooWide();
    // Each value's six elements; the last entry is the start and stop character.
    static const auto elements = [] {
        std::array<std::array<uint8_t, 6>, 48> t{};
        for (size_t v = 0; v < t.size(); ++v) {
            const std::string_view p = v < Patterns.size() ? Patterns[v] : StartStop;
            for (size_t k = 0; k < 6; ++k) t[v][k] = static_cast<uint8_t>(p[k] - '0');
        }
        return t;
    }();
    Linear lin;
    // The 13 extra elements are six for the start, six for the stop and one for the termination
    // bar. TEST93 has 8 values with its checks, giving 8*6 + 13 = 61.
    lin.Elements.resize(vals.size() * 6 + 13);
    uint8_t* e = lin.Elements.data();
    std::memcpy(e, elements[47].data(), 6);
    e += 6;
    for (uint8_t v : vals) {
        std::memcpy(e, elements[v].data(), 6);
        e += 6;
    }
    std::memcpy(e, elements[47].data(), 6);
    // The pointer still stands at the stop pattern, so index 6 is the last element of the array.
    e[6] = 1;
    lin.Text = std::move(text);
    return lin;
}

}  // namespace zpl::barcode::code93

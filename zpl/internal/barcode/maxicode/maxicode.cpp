/*
 * Turns ^BD field data into a module grid in three steps: ParseZPL splits the data into a Message,
 * Codewords makes 144 codewords of it, and Place maps their bits to modules. Encode runs all
 * three, while EncodeMessage starts from a ready Message. The codewords lie in a fixed order: ten
 * primary, their ten correction codewords, then the secondary data and their correction from
 * position 20, interleaved from two blocks. Failures come back as errors prefixed "maxicode: ",
 * and the first one ends the run.
 */
#include "zpl/internal/barcode/maxicode/maxicode.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "zpl/internal/barcode/maxicode/placement.h"

namespace zpl::barcode::maxicode {

namespace {

template <class... A>
Error errf(std::string_view fmt, const A&... args) {
    return invalidData(std::string("maxicode: ") + std::string(fmt), args...);
}

// Seven bytes long, so the two digits that follow it are at indexes 7 and 8. The literal is split
// because a hex escape would otherwise take in the digits "01" after it.
constexpr std::string_view carrierHeader = "[)>\x1e" "01\x1d";
constexpr char GS = 29;
constexpr Codeword PAD = 33, LatchPad = 63;

// No text of more bytes can fit 93 codewords (nine digits take six), so past this size only the
// codeword count is needed, for the message that says how far over the data are.
constexpr size_t textSearchLimit = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The fixed dark modules: two at the top right and the dark orientation modules.
constexpr std::pair<int, int> fixedDark[] = {
    {0, 28},  {0, 29},  {9, 10},  {9, 11},  {10, 11}, {15, 7},  {16, 8},
    {16, 20}, {17, 20}, {22, 10}, {23, 10}, {22, 17}, {23, 17},
};

// Each module's bit as codeword x 8 + shift (codeword 144, always 0, for a module without a data
// bit), from the placement table at compile time.
constexpr auto moduleBits = [] {
    std::array<std::array<uint16_t, Columns>, Rows> at{};
    for (int i = 0; i < Rows; ++i) {
        for (int j = 0; j < Columns; ++j) {
            const int v = Placement[i][j];
            // Entries count bits from 1, six to a codeword, the most significant first. Entry 31
            // gives codeword 30 / 6 = 5 and shift 5, stored as 45. The factor 8 lets Place split
            // the number with a shift and a mask.
            at[i][j] = static_cast<uint16_t>(v == 0 ? 144 * 8 : (v - 1) / 6 * 8 + 5 - (v - 1) % 6);
        }
    }
    return at;
}();

// The rings divide the band from 2/sqrt(3) to 9 module pitches into five equal bands.
constexpr double ringBand = 1.5690598923241497;
constexpr double ringHole = 1.1547005383792515;

}  // namespace

// True for an empty string, so callers that need at least one digit check the size themselves.
bool isDigits(std::string_view s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

Result<int64_t> threeDigits(std::string_view s) {
    if (s.size() != 3 || !isDigits(s)) return std::unexpected(errf("%q is not three digits", s));
    return (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
}

// Modes 4 to 6 take the data whole. Modes 2 and 3 read either the structured carrier form, with
// fields split by GS, or the high priority form, with fixed columns. Postal code content is not
// checked here but in primarySCM.
Result<Message> ParseZPL(int64_t mode, std::string_view data) {
    if (mode == 0) mode = 2;
    if (mode < 2 || mode > 6) return std::unexpected(errf("mode %d out of range 2-6", mode));
    Message m;
    m.Mode = mode;
    if (mode >= 4) {
        m.Secondary = std::string(data);
        return m;
    }
    // Without two digits after the header the data fall through to the fixed columns, where the
    // header's first three bytes then fail as a class of service.
    if (data.size() >= 9 && data.starts_with(carrierHeader) && isDigit(data[7]) && isDigit(data[8])) {
        std::vector<std::string_view> fields;
        std::string_view rest = data.substr(9);
        // Splitting stops after three separators, so a fourth field keeps its own: "TRACK", GS,
        // "MORE" stays one piece.
        while (fields.size() < 3) {
            const size_t gs = rest.find(GS);
            if (gs == std::string_view::npos) break;
            fields.push_back(rest.substr(0, gs));
            rest = rest.substr(gs + 1);
        }
        fields.push_back(rest);
        if (fields.size() < 3)
            return std::unexpected(errf("structured carrier message lacks postal code, country and class fields"));
        m.Postal = std::string(fields[0]);
        auto country = threeDigits(fields[1]);
        if (!country) return std::unexpected(errf("country code %s: must be 3 digits", base::quoteHead(fields[1])));
        auto cls = threeDigits(fields[2]);
        if (!cls) return std::unexpected(errf("class of service %s: must be 3 digits", base::quoteHead(fields[2])));
        m.Country = *country;
        m.Class = *cls;
        // The secondary message keeps the nine header bytes but not postal code, country and
        // class, which travel in the primary message.
        m.Secondary = std::string(data.substr(0, 9));
        if (fields.size() == 4) m.Secondary += fields[3];
        // "12345" becomes "123450000" under these conditions; mode 3 leaves it at five.
        if (mode == 2 && m.Country == 840 && m.Postal.size() == 5) m.Postal += "0000";
        return m;
    }
    // Three digits of class, three of country, then nine postal characters in mode 2 or six in
    // mode 3. Class comes before country here, the reverse of the structured form.
    const size_t h = mode == 3 ? 12 : 15;
    if (data.size() < h)
        return std::unexpected(
            errf("mode %d high priority message needs %d characters, have %d", mode, h, data.size()));
    auto cls = threeDigits(data.substr(0, 3));
    if (!cls) return std::unexpected(errf("class of service %q: must be 3 digits", data.substr(0, 3)));
    auto country = threeDigits(data.substr(3, 3));
    if (!country) return std::unexpected(errf("country code %q: must be 3 digits", data.substr(3, 3)));
    m.Class = *cls;
    m.Country = *country;
    m.Postal = std::string(data.substr(6, h - 6));
    m.Secondary = std::string(data.substr(h));
    return m;
}

// Fills cw[0] to cw[9] and leaves the rest alone. Fields are packed from their low bits up, and
// the low four bits of cw[0] hold the mode. On an error cw is untouched.
base::Status primarySCM(Symbol& cw, const Message& m) {
    if (m.Country < 0 || m.Country > 999) return std::unexpected(errf("country code %d out of range", m.Country));
    if (m.Class < 0 || m.Class > 999) return std::unexpected(errf("class of service %d out of range", m.Class));
    const int64_t c = m.Country, s = m.Class;
    if (m.Mode == 2) {
        if (m.Postal.empty() || m.Postal.size() > 9 || !isDigits(m.Postal))
            return std::unexpected(errf("mode 2 postal code %s must be 1-9 digits", base::quoteHead(m.Postal)));
        int64_t p = 0;
        for (char d : m.Postal) p = p * 10 + (d - '0');
        const int64_t l = static_cast<int64_t>(m.Postal.size());
        // Nine digits stay below 2^30, so p splits into 2 + 4 * 6 + 4 bits. For 152382802 the low
        // two bits are 2, which gives 2 << 4 | 2 = 34. The length is stored beside it because the
        // number alone loses leading zeros: "012" and "12" are both 12.
        const int64_t v[10] = {
            (p & 3) << 4 | 2,
            (p >> 2) & 63,
            (p >> 8) & 63,
            (p >> 14) & 63,
            (p >> 20) & 63,
            (l & 3) << 4 | ((p >> 26) & 15),
            (c & 3) << 4 | ((l >> 2) & 15),
            (c >> 2) & 63,
            (s & 15) << 2 | ((c >> 8) & 3),
            (s >> 4) & 63,
        };
        for (int i = 0; i < 10; ++i) cw[i] = static_cast<Codeword>(v[i]);
        return {};
    }
    if (m.Mode != 3) return std::unexpected(errf("mode %d out of range 2-6", m.Mode));
    if (m.Postal.size() > 6) return std::unexpected(errf("mode 3 postal code %s longer than 6 characters", base::quoteHead(m.Postal)));
    int64_t x[7] = {};  // x[1] ... x[6], x[1] from the first character
    // The loop runs over six places whatever the length, so a short or empty code is filled with
    // spaces. Lower case is folded to upper case, and bytes below 32 are refused without a lookup
    // in set A.
    for (size_t i = 0; i < 6; ++i) {
        const char ch = i < m.Postal.size() ? m.Postal[i] : ' ';
        uint8_t b = static_cast<uint8_t>(ch);
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
        const uint8_t v = b < 32 ? 255 : valueIn(SetA, b);
        if (v == 255) return std::unexpected(errf("mode 3 postal code %q: invalid character %q", m.Postal, ch));
        x[i + 1] = v;
    }
    // The last character goes in first: its low two bits sit above the mode, its next four at the
    // bottom of the following codeword, and so on back to x[1].
    const int64_t v[10] = {
        (x[6] & 3) << 4 | 3,
        (x[5] & 3) << 4 | ((x[6] >> 2) & 15),
        (x[4] & 3) << 4 | ((x[5] >> 2) & 15),
        (x[3] & 3) << 4 | ((x[4] >> 2) & 15),
        (x[2] & 3) << 4 | ((x[3] >> 2) & 15),
        (x[1] & 3) << 4 | ((x[2] >> 2) & 15),
        (c & 3) << 4 | ((x[1] >> 2) & 15),
        (c >> 2) & 63,
        (s & 15) << 2 | ((c >> 8) & 3),
        (s >> 4) & 63,
    };
    for (int i = 0; i < 10; ++i) cw[i] = static_cast<Codeword>(v[i]);
    return {};
}

// Text is counted first, then the primary message is checked and the capacity compared, so a bad
// postal code is reported ahead of data that are too long. Later steps rely on count <= capacity
// to stay inside msg.
Result<Symbol> Codewords(const Message& m, int64_t number, int64_t total) {
    if (number == 0) number = 1;
    if (total == 0) total = 1;
    if (total < 1 || total > 8 || number < 1 || number > total)
        return std::unexpected(errf("structured append symbol %d of %d out of range (1-8)", number, total));

    const int64_t header = total > 1 ? 2 : 0;
    int64_t count = header;
    Text t;
    // A long text is only measured; should it ever fit after all, it is encoded as any other.
    const bool measureOnly = m.Secondary.size() > textSearchLimit;
    const int64_t cost = measureOnly ? textCost(m.Secondary) : 0;
    if (!measureOnly || header + cost <= 93) {
        t = encodeText(m.Secondary);
        count += static_cast<int64_t>(t.codewords.size());
    } else {
        count += cost;
    }

    Symbol cw{};
    // Modes 4 to 6 have nine message codewords in the primary part besides the mode. Modes 4 and 6
    // thus hold 9 + 84 and mode 5 holds 9 + 68, while modes 2 and 3 have just the 84.
    int64_t capacity = 0;
    switch (m.Mode) {
        case 2:
        case 3:
            if (auto st = primarySCM(cw, m); !st) return std::unexpected(st.error());
            capacity = 84;
            break;
        case 4:
        case 6: capacity = 93; break;
        case 5: capacity = 77; break;
        default: return std::unexpected(errf("mode %d out of range 2-6", m.Mode));
    }
    if (count > capacity)
        return std::unexpected(errf("data needs %d codewords, mode %d holds %d", count, m.Mode, capacity));

    std::array<Codeword, 93> msg;
    size_t used = 0;
    if (header > 0) {
        msg[used++] = PAD;
        // Symbol 3 of 8 is written as 2 * 8 + 7 = 23.
        msg[used++] = static_cast<Codeword>((number - 1) * 8 + (total - 1));
    }
    for (Codeword c : t.codewords) msg[used++] = c;
    // A full message gets neither latch nor pad. With one place left the latch takes it and the
    // fill below covers nothing.
    if (static_cast<int64_t>(used) < capacity) {
        if (m.LatchPad) {
            msg[used++] = LatchPad;
        } else if (t.set == SetC || t.set == SetD) {
            msg[used++] = fval(t.set, FnLatchA);
        }
        // Set E pads with its own PAD value and needs no latch, unless LatchPad asks for the
        // common form.
        const Codeword pad = !m.LatchPad && t.set == SetE ? fval(SetE, FnPAD) : PAD;
        std::fill(msg.begin() + static_cast<std::ptrdiff_t>(used), msg.begin() + capacity, pad);
    }

    size_t first = 0;  // the first message codeword of the secondary data
    if (m.Mode >= 4) {
        cw[0] = static_cast<Codeword>(m.Mode);
        for (int i = 0; i < 9; ++i) cw[1 + i] = msg[i];
        first = 9;
    }
    rsEncodeInto(std::span<const Codeword>(cw.data(), 10), std::span<Codeword>(cw.data() + 10, 10));

    const size_t d = m.Mode == 5 ? 68 : 84;
    // Data and correction share 124 codewords: 84 leave 20 for each block, 68 leave 28. The arrays
    // below are sized for the larger case of each.
    const size_t e = (124 - d) / 2;
    for (size_t i = 0; i < d; ++i) cw[20 + i] = msg[first + i];
    for (size_t k = 0; k < 2; ++k) {
        std::array<Codeword, 42> block;
        std::array<Codeword, 28> ec;
        // Even positions form block 0 and odd ones block 1; the correction codewords are
        // interleaved the same way.
        for (size_t i = k; i < d; i += 2) block[i / 2] = cw[20 + i];
        rsEncodeInto(std::span<const Codeword>(block.data(), d / 2), std::span<Codeword>(ec.data(), e));
        for (size_t j = 0; j < e; ++j) cw[20 + d + 2 * j + k] = ec[j];
    }
    return cw;
}

Matrix Place(const Symbol& cw) {
    std::array<Codeword, 145> words{};  // codeword 144 is always 0
    std::copy(cw.begin(), cw.end(), words.begin());
    uint32_t dark[Rows];
    for (int i = 0; i < Rows; ++i) {
        uint32_t bits = 0;
#pragma GCC unroll 30
        for (int j = 0; j < Columns; ++j) {
            const unsigned at = moduleBits[i][j];
            // at >> 3 picks the codeword and at & 7 the bit. Modules without data point at word
            // 144 and so stay light.
            bits |= uint32_t{(words[at >> 3] >> (at & 7)) & 1u} << j;
        }
        dark[i] = bits;
    }
    for (auto [r, c] : fixedDark) dark[r] |= uint32_t{1} << c;
    // The rows are made before the list that holds them: its one larger allocation then finds
    // no freed small blocks for the allocator to sort first.
    std::array<std::vector<bool>, Rows> rows;
    for (int i = 0; i < Rows; ++i) {
        rows[i] = std::vector<bool>(Columns, false);
        // bits & (bits - 1) clears the lowest set bit, so the loop runs once for each dark module.
        for (uint32_t bits = dark[i]; bits != 0; bits &= bits - 1) rows[i][std::countr_zero(bits)] = true;
    }
    Matrix m;
    m.Rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return m;
}

Result<Matrix> EncodeMessage(const Message& m, int64_t number, int64_t total) {
    auto cw = Codewords(m, number, total);
    if (!cw) return std::unexpected(cw.error());
    return Place(*cw);
}

Result<Matrix> Encode(std::string_view data, int64_t mode, int64_t number, int64_t total, bool latchPad) {
    auto m = ParseZPL(mode, data);
    if (!m) return std::unexpected(m.error());
    // ParseZPL leaves the flag false, so it has to be set before the message is encoded.
    m->LatchPad = latchPad;
    return EncodeMessage(*m, number, total);
}

std::array<std::pair<double, double>, 3> FinderRings() {
    std::array<std::pair<double, double>, 3> rings;
    // Dark and light bands alternate from the hole outwards, so ring k starts 2k bands out. Ring 2
    // ends at 5 * ringBand + ringHole = 9.
    for (int k = 0; k < 3; ++k) rings[k] = {2 * k * ringBand + ringHole, (2 * k + 1) * ringBand + ringHole};
    return rings;
}

}  // namespace zpl::barcode::maxicode

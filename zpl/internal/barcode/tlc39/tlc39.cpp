/*
 * Checks the input and turns it into drawable parts: the six leading digits become Code 39
 * elements, and what follows the comma becomes codewords for a four-column MicroPDF417 matrix.
 * Encode runs that whole path and stops at the first fault. FlagExtension stands apart from it,
 * because it depends on the bar height and ratio, known only when the symbol is drawn.
 */
#include "zpl/internal/barcode/tlc39/tlc39.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "zpl/internal/barcode/code39/code39.h"
#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::tlc39 {

namespace {

constexpr int kStartStop = 43;
// Codeword that opens the MicroPDF417 part: linked to a symbol other than an EAN.UCC one.
constexpr int kLinkage = 918;

struct FlagPoint {
    double ratio, factor;
};
// Must stay sorted by ratio, since FlagExtension interpolates between neighbouring entries.
constexpr std::array<FlagPoint, 4> kFlag = {{{2.0, 0.214}, {2.2, 0.2075}, {2.5, 0.2025}, {3.0, 0.1975}}};

template <class... A>
std::unexpected<Error> fail(std::string_view fmt, const A&... args) {
    return std::unexpected(invalidData(std::string("tlc39: ") + std::string(fmt), args...));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<uint8_t> code39Elements(std::string_view text) {
    std::vector<uint8_t> out;
    // Nine elements a character plus the space that joins it to the next.
    out.reserve(text.size() * 10);
    for (char c : text) {
        const size_t v = c == '*' ? kStartStop : code39::Charset.find(c);
        if (v == std::string_view::npos) continue;
        if (!out.empty()) out.push_back(Narrow);
        for (char e : code39::Patterns[v]) out.push_back(e == '1' ? Wide : Narrow);
    }
    return out;
}

// With a comma, six bytes count as five codewords and each leftover byte as one; without, two
// bytes share a codeword. Both add 2: "ABCDEF,GHIJKL" gives 10 + 1 + 2 = 13, "ABC" gives 2 + 2 =
// 4.
int64_t sizeEstimate(std::string_view text) {
    const auto n = static_cast<int64_t>(text.size());
    if (text.find(',') != std::string_view::npos) return n / 6 * 5 + n % 6 + 2;
    return (n + 1) / 2 + 2;
}

// Ratio 2.1 lies halfway between 2.0 and 2.2, so the factor is 0.21075 and 1000 dots give 210, the
// fraction being cut off. Below 2.0 the max() holds the first factor; above 3.0 no entry matches
// and the last one stays.
int64_t FlagExtension(int64_t h, double ratio) {
    double factor = kFlag.back().factor;
    for (size_t i = 1; i < kFlag.size(); ++i) {
        if (kFlag[i].ratio < ratio) continue;
        const FlagPoint& a = kFlag[i - 1];
        const FlagPoint& b = kFlag[i];
        factor = a.factor + std::max(ratio - a.ratio, 0.0) / (b.ratio - a.ratio) * (b.factor - a.factor);
        break;
    }
    return static_cast<int64_t>(factor * static_cast<double>(h));
}

Result<Parts> Encode(std::string_view data, char separator, bool pad) {
    if (data.size() < 6) return fail("ECI number must be 6 digits");
    const std::string_view eci = data.substr(0, 6);
    if (!std::all_of(eci.begin(), eci.end(), isDigit)) return fail("ECI number %q must be 6 digits", eci);

    Parts p;
    p.Code39.Ratio = true;
    p.Code39.Elements = code39Elements("*" + std::string(eci) + "*");
    p.Code39.Text = std::string(eci);
    p.Flag.Ratio = true;
    p.Flag.Elements = code39Elements("T");
    // Micro stays empty here, and raster::TLC39 then leaves out the flag as well, although Flag is
    // filled.
    if (data.size() == 6) return p;
    if (data[6] != ',') return fail("ECI number must be exactly 6 digits followed by a comma, got %s", base::quoteHead(data));

    const std::string_view rest = data.substr(7);
    if (static_cast<int64_t>(rest.size()) > MaxData)
        return fail("data after the ECI number exceeds %d characters", MaxData);
    // One pass in byte order, so that the first fault of the first bad field is the one reported.
    int64_t field = 1, length = 0;
    for (char c : rest) {
        if (c == ',') {
            ++field;
            length = 0;
            continue;
        }
        // Tested before the character itself, so a bad 26th byte is reported as an overlong field.
        if (++length > MaxField) return fail("field %d longer than %d characters", field, MaxField);
        if (!isAlnum(c)) return fail("field %d: character %q is not alphanumeric", field, c);
    }
    if (rest.empty() || rest.front() == ',') return fail("missing serial number");

    std::string text(rest);
    if (separator != 0) std::replace(text.begin(), text.end(), ',', separator);
    std::vector<int> cw{kLinkage};
    const auto compacted = pdf417::CompactMicro(text);
    cw.insert(cw.end(), compacted.begin(), compacted.end());

    // Never the 4 by 4 size: its capacity of 8 is below 12.
    const int64_t need = std::max({int64_t{12}, static_cast<int64_t>(cw.size()), sizeEstimate(rest)});
    // need is estimated from rest, not text, because the estimate looks for commas that text may
    // have lost: "ABCDEF,GHIJKL" would drop from 13 to 9 and get a smaller symbol.
    const auto v = micropdf::Smallest(4, need);
    // Reachable within MaxData: 150 bytes need commas to keep fields short, so they are estimated
    // at 127, above the largest capacity of 126.
    if (!v) return fail("data too long for MicroPDF417");
    if (pad) cw = micropdf::PadZPL(std::move(cw), *v);
    auto m = micropdf::EncodeCodewords(std::move(cw), *v);
    if (!m) return std::unexpected(m.error());
    p.Micro = std::move(*m);
    return p;
}

}  // namespace zpl::barcode::tlc39

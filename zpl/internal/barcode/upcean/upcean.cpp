/*
 * Encodes retail digit strings as lists of module widths that alternate bar and space, starting
 * with a bar. The main symbols bring the input to a fixed length, compute the check digit, then
 * let a Builder append guards and digits from left to right while it flags guard bars. Add-ons
 * skip the Builder's methods and append widths directly, with no guard flags. The order of
 * appending matters, because an element's index decides whether it is a bar. Text groups carry
 * start and end positions in modules, and these may lie outside the bars.
 */
#include "zpl/internal/barcode/upcean/upcean.h"

#include <string>

namespace zpl::barcode::upcean {

const std::array<std::string_view, 10> DigitPatterns = {
    "3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112",
};
const std::array<std::string_view, 10> EAN13Parity = {
    "LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL",
};
const std::array<std::string_view, 10> UPCEParity = {
    "GGGLLL", "GGLGLL", "GGLLGL", "GGLLLG", "GLGGLL", "GLLGGL", "GLLLGG", "GLGLGL", "GLGLLG", "GLLGLG",
};
const std::array<std::string_view, 10> EAN5Parity = {
    "GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL", "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG",
};
const std::array<std::string_view, 4> EAN2Parity = {"LL", "LG", "GL", "GG"};

namespace {

// Brings data to exactly n digits: longer input loses its tail, shorter input gets leading zeros.
// All characters are checked first, so a bad one is an error even in the part that would be cut.
// Empty input becomes n zeros.
Result<std::string> normalize(std::string_view name, std::string_view data, size_t n) {
    for (char c : data)
        if (c < '0' || c > '9') return std::unexpected(invalidData("%s: character %q not encodable", name, c));
    if (data.size() >= n) return std::string(data.substr(0, n));
    return std::string(n - data.size(), '0') + std::string(data);
}

// Weights run 3, 1, 3, 1 from the rightmost digit. For 590123412345 the sum is 83, so the check
// digit is 10 - 3 = 7. The outer modulo turns 10 into 0 when the sum is already a multiple of ten.
char checkDigit(std::string_view digits) {
    int64_t sum = 0, w = 3;
    for (size_t i = digits.size(); i-- > 0;) {
        sum += (digits[i] - '0') * w;
        w = 4 - w;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

struct Builder {
    Linear lin;

    // Even element indexes are bars, so the spaces within a guard stay unflagged. Guards grows in
    // step with Elements.
    void guard(std::initializer_list<uint8_t> widths, bool flagBars = true) {
        for (uint8_t w : widths) {
            lin.Guards.push_back(flagBars && lin.Elements.size() % 2 == 0);
            lin.Elements.push_back(w);
        }
    }
    // A digit in parity 'L', 'G' or 'R' (right-hand: set A order, starting on a bar).
    void digit(char d, char parity, bool guardBars = false) {
        const auto p = DigitPatterns[d - '0'];
        for (int k = 0; k < 4; ++k) {
            const char w = parity == 'G' ? p[3 - k] : p[k];
            lin.Guards.push_back(guardBars && lin.Elements.size() % 2 == 0);
            lin.Elements.push_back(static_cast<uint8_t>(w - '0'));
        }
    }
};

// Needs one parity letter per digit. Two digits give 4 + 7 + 2 + 7 = 20 modules, five give 47, and
// the text group spans that whole width.
Linear addOn(const std::string& digits, std::string_view parity) {
    Builder b;
    b.lin.Elements = {1, 1, 2};
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0) b.lin.Elements.insert(b.lin.Elements.end(), {1, 1});
        const auto p = DigitPatterns[digits[i] - '0'];
        for (int k = 0; k < 4; ++k) b.lin.Elements.push_back(static_cast<uint8_t>((parity[i] == 'G' ? p[3 - k] : p[k]) - '0'));
    }
    b.lin.Guards.clear();
    b.lin.Text = digits;
    b.lin.TextGroups = {{digits, 0, b.lin.Width(0), false}};
    return b.lin;
}

// Takes five manufacturer and five product digits and returns the six printed ones. The rules
// overlap, so their order decides: 12000 / 00005 meets the first three, and the first gives
// 120050. Other examples are 12000 / 00345 to 123450, 12300 / 00045 to 123453, 12340 / 00005 to
// 123454 and 12345 / 00007 to 123457.
Result<std::string> suppress(std::string_view m, std::string_view p) {
    auto ends = [&](std::string_view s) { return m.substr(2) == s; };
    if ((ends("000") || ends("100") || ends("200")) && p.substr(0, 2) == "00")
        return std::string(m.substr(0, 2)) + std::string(p.substr(2, 3)) + m[2];
    if (m.substr(3) == "00" && p.substr(0, 3) == "000") return std::string(m.substr(0, 3)) + std::string(p.substr(3, 2)) + "3";
    if (m[4] == '0' && p.substr(0, 4) == "0000") return std::string(m.substr(0, 4)) + p[4] + "4";
    if (m[4] != '0' && p.substr(0, 4) == "0000" && p[4] >= '5') return std::string(m) + p[4];
    return std::unexpected(
        invalidData("upce: manufacturer %s / product %s cannot be zero-suppressed", std::string(m), std::string(p)));
}

}  // namespace

Result<Linear> EncodeEAN13(std::string_view data) {
    auto d = normalize("ean13", data, 12);
    if (!d) return std::unexpected(d.error());
    std::string s = *d + checkDigit(*d);
    Builder b;
    b.guard({1, 1, 1});
    // The leading digit gets no bars of its own; it is carried by the parity of the next six. A
    // leading 5 selects LGGLLG.
    const auto parity = EAN13Parity[s[0] - '0'];
    for (int i = 1; i <= 6; ++i) b.digit(s[i], parity[i - 1]);
    b.guard({1, 1, 1, 1, 1});
    for (int i = 7; i <= 12; ++i) b.digit(s[i], 'R');
    b.guard({1, 1, 1});
    b.lin.Text = s;
    // The left half covers modules 3 to 3 + 6 * 7 = 45, and the right half starts after the
    // five-module middle guard at 50. The leading digit sits left of the symbol, hence the
    // negative positions.
    b.lin.TextGroups = {{s.substr(0, 1), -7, -1, false}, {s.substr(1, 6), 3, 45, false}, {s.substr(7, 6), 50, 92, false}};
    return b.lin;
}

Result<Linear> EncodeEAN8(std::string_view data) {
    auto d = normalize("ean8", data, 7);
    if (!d) return std::unexpected(d.error());
    std::string s = *d + checkDigit(*d);
    Builder b;
    b.guard({1, 1, 1});
    for (int i = 0; i < 4; ++i) b.digit(s[i], 'L');
    b.guard({1, 1, 1, 1, 1});
    for (int i = 4; i < 8; ++i) b.digit(s[i], 'R');
    b.guard({1, 1, 1});
    b.lin.Text = s;
    b.lin.TextGroups = {{s.substr(0, 4), 3, 31, false}, {s.substr(4, 4), 36, 64, false}};
    return b.lin;
}

Result<Linear> EncodeUPCA(std::string_view data, bool printCheck) {
    auto d = normalize("upca", data, 11);
    if (!d) return std::unexpected(d.error());
    std::string s = *d + checkDigit(*d);
    Builder b;
    b.guard({1, 1, 1});
    // The bars of the first and last digit are flagged like guards, and their text moves outside
    // the symbol. That is why the inner group starts at 10, one digit after the start guard.
    for (int i = 0; i < 6; ++i) b.digit(s[i], 'L', i == 0);
    b.guard({1, 1, 1, 1, 1});
    for (int i = 6; i < 12; ++i) b.digit(s[i], 'R', i == 11);
    b.guard({1, 1, 1});
    b.lin.Text = printCheck ? s : s.substr(0, 11);
    b.lin.TextGroups = {{s.substr(0, 1), -7, -1, true}, {s.substr(1, 5), 10, 45, false}, {s.substr(6, 5), 50, 85, false}};
    if (printCheck) b.lin.TextGroups.push_back({s.substr(11, 1), 96, 102, true});
    return b.lin;
}

Result<Linear> EncodeUPCE(std::string_view data, bool printCheck) {
    std::string d;
    // Short data is padded to ten digits here and gets its number system 0 below, so "1" ends up
    // as eleven digits. Data of eleven or more keeps its own first digit as the number system.
    if (data.size() < 10) {
        auto n = normalize("upce", data, 10);
        if (!n) return std::unexpected(n.error());
        d = *n;
    } else {
        for (char c : data)
            if (c < '0' || c > '9') return std::unexpected(invalidData("upce: character %q not encodable", c));
        d = std::string(data);
    }
    if (d.size() == 10) d.insert(d.begin(), '0');
    if (d.size() > 11) d.resize(11);
    const char ns = d[0];
    if (ns != '0' && ns != '1') return std::unexpected(invalidData("upce: number system %c not supported", ns));
    auto six = suppress(std::string_view(d).substr(1, 5), std::string_view(d).substr(6, 5));
    if (!six) return std::unexpected(six.error());
    // Computed over all eleven digits, not over the six suppressed ones.
    const char check = checkDigit(d);

    Builder b;
    b.guard({1, 1, 1});
    // Neither the check digit nor the number system has bars; the parity row carries the first,
    // and complementing it carries the second.
    const auto parity = UPCEParity[check - '0'];
    for (int i = 0; i < 6; ++i) {
        char p = parity[i];
        if (ns == '1') p = p == 'G' ? 'L' : 'G';
        b.digit((*six)[i], p);
    }
    // This guard starts at index 27, a space, so its flagged bars are 28, 30 and 32.
    b.guard({1, 1, 1, 1, 1, 1});
    b.lin.Text = std::string(1, ns) + *six;
    if (printCheck) b.lin.Text += check;
    b.lin.TextGroups = {{std::string(1, ns), -7, -1, true}, {*six, 3, 45, false}};
    if (printCheck) b.lin.TextGroups.push_back({std::string(1, check), 52, 58, true});
    return b.lin;
}

Result<Linear> EncodeEAN2(std::string_view data) {
    auto d = normalize("ean2", data, 2);
    if (!d) return std::unexpected(d.error());
    return addOn(*d, EAN2Parity[std::stoi(*d) % 4]);
}

Result<Linear> EncodeEAN5(std::string_view data) {
    auto d = normalize("ean5", data, 5);
    if (!d) return std::unexpected(d.error());
    const auto& s = *d;
    auto v = [&](int i) { return s[i] - '0'; };
    // For 52495 this is 3 * 14 + 9 * 11 = 141, so the value is 1 and the parity GLGLL. The value
    // shows in the parity alone, not in the text.
    const int check = (3 * (v(0) + v(2) + v(4)) + 9 * (v(1) + v(3))) % 10;
    return addOn(s, EAN5Parity[check]);
}

Result<Linear> EncodeAddOn(std::string_view data) { return data.size() > 2 ? EncodeEAN5(data) : EncodeEAN2(data); }

}  // namespace zpl::barcode::upcean

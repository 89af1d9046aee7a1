/*
 * Turns a digit string into the wide and narrow elements of an MSI symbol. Encode refuses empty or
 * non-digit data first, because Mod10 and Mod11 subtract '0' without a check. It then appends
 * their check digits, holds the lengthened string against the element limit, and emits a start
 * pair, eight elements per digit and a three-element stop.
 */
#include "zpl/internal/barcode/msi/msi.h"

namespace zpl::barcode::msi {

// The rightmost digit is doubled first, and a product above 9 loses 9: "5" gives 10, then 1, so
// the check digit is 9.
std::string Mod10(std::string_view s) {
    int64_t sum = 0;
    bool dbl = true;
    for (size_t i = s.size(); i-- > 0;) {
        int d = s[i] - '0';
        if (dbl) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        dbl = !dbl;
    }
    return std::string(1, static_cast<char>('0' + (10 - sum % 10) % 10));
}

std::string Mod11(std::string_view s) {
    int64_t sum = 0;
    int w = 2;
    for (size_t i = s.size(); i-- > 0;) {
        sum += (s[i] - '0') * w;
        w = w == 7 ? 2 : w + 1;
    }
    // A remainder of 1 yields "10", two characters that both enter the symbol; the outer modulo
    // turns 11 into 0.
    return std::to_string((11 - sum % 11) % 11);
}

Result<Linear> Encode(std::string_view data, char check, bool showCheck, int64_t maxElements) {
    if (data.empty()) return std::unexpected(invalidData("msi: empty data"));
    for (char c : data)
        if (c < '0' || c > '9') return std::unexpected(invalidData("msi: character %q not encodable", c));
    std::string s(data);
    switch (check) {
        case 'A': break;
        case 0:
        case 'B': s += Mod10(s); break;
        case 'C':
            s += Mod10(s);
            s += Mod10(s);
            break;
        case 'D':
            s += Mod11(s);
            s += Mod10(s);
            break;
        default: return std::unexpected(invalidData("msi: unknown check option %q", check));
    }

    if (static_cast<int64_t>(s.size()) * 8 + 5 > maxElements) return tooWide();
    Linear lin;
    lin.Ratio = true;
    lin.Elements.reserve(s.size() * 8 + 5);
    lin.Elements.insert(lin.Elements.end(), {Wide, Narrow});
    for (char c : s) {
        const int d = c - '0';
        for (int bit = 3; bit >= 0; --bit) {
            if ((d >> bit) & 1)
                lin.Elements.insert(lin.Elements.end(), {Wide, Narrow});
            else
                lin.Elements.insert(lin.Elements.end(), {Narrow, Wide});
        }
    }
    lin.Elements.insert(lin.Elements.end(), {Narrow, Wide, Narrow});
    lin.Text = showCheck ? s : std::string(data);
    return lin;
}

}  // namespace zpl::barcode::msi

/*
 * Computes element widths in whole dots or modules, dropping fractions after the ratio is rounded
 * to tenths, and upper-cases text one code point at a time.
 */
#include "zpl/internal/barcode/barcode.h"

#include <unicode/uchar.h>

#include <cmath>

#include "zpl/internal/base/utf8.h"

namespace zpl::barcode {

const Error ErrInvalidData("barcode: invalid data", ErrKind::InvalidData);

int64_t ElementWidth(int64_t kind, int64_t module, double ratio) {
    // The nearest tenth with exact halves going down; the tiny bias absorbs products such as
    // 2.3 * 10 that land just above their decimal value.
    const auto t = static_cast<int64_t>(std::ceil(ratio * 10 - 0.5 - 0.000000001));
    switch (kind) {
        case Wide: return module * t / 10;
        case NarrowPlusWide: return module + module * t / 10;
        // Multiplying before dividing keeps precision: module 1 at ratio 2 gives 20 * 5 / 30 = 3.
        case DashBar: return module * t * 5 / 30;
        default: return module;
    }
}

int64_t Linear::Width(int64_t ratio) const {
    int64_t w = 0;
    if (!Ratio) {
        for (uint8_t e : Elements) w += e;
        return w;
    }
    const double r = static_cast<double>(ratio);
    // The widths are worked out once per kind, so long symbols need only a lookup per element;
    // values outside the table count as one module.
    int64_t perKind[5] = {};
    for (int k = 0; k < 5; ++k) perKind[k] = ElementWidth(k, 1, r);
    for (uint8_t e : Elements) w += e < 5 ? perKind[e] : 1;
    return w;
}

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
            ++i;
            continue;
        }
        auto [r, n] = base::decodeUTF8(s.substr(i));
        // A decoded length of 0 still moves on by one byte, or the loop would never end.
        if (n == 0) {
            r = 0xFFFD;
            n = 1;
        }
        base::appendUTF8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))));
        i += n;
    }
    return out;
}

}  // namespace zpl::barcode

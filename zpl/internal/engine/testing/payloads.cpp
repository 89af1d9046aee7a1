/*
 * Turns raw bytes into Base64 text or a zlib stream, each returned as a string, with the input
 * read as bytes of any value.
 */
#include "zpl/internal/engine/testing/payloads.h"

#include <zlib.h>

#include <cstdint>

namespace zpl::engine::testdata {

std::string base64(std::string_view in) {
    static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // Without the uint8_t casts a negative char would spread its sign bits over the
        // neighbouring bytes.
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(tbl[(v >> k) & 63]);
    }
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {tbl[(v >> 18) & 63], tbl[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {tbl[(v >> 18) & 63], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], '='};
    }
    return out;
}

std::string zlibOf(std::string_view in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
    // The buffer was sized for the worst case; compress2 has set n to the length really written.
    out.resize(n);
    return out;
}

}  // namespace zpl::engine::testdata

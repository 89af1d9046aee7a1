// The graphic and download payload decoders: run-length hex, plain hex, ":B64:" and ":Z64:" with
// their CRC, and the inflater. The first byte picks the row width and the declared total.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zpl/internal/compress/compress.h"

using namespace zpl;

namespace {

void bounded(const compress::Decoded& d) {
    if (static_cast<int64_t>(d.bytes.size()) > compress::kMaxBytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    static constexpr int64_t rows[] = {1, 2, 3, 4, 8, 13, 100, 0, -1, 8192, 1 << 20, compress::kMaxBytes,
                                       compress::kMaxBytes + 1, INT64_MAX, INT64_MIN, 125};
    static constexpr int64_t totals[] = {0, 1, 16, 1000, 65536, -1, 1 << 20, compress::kMaxBytes + 1};
    const int64_t bpr = rows[pick & 15];
    const int64_t total = totals[(pick >> 4) & 7];

    auto g = compress::DecodeGraphic(in, bpr, total);
    bounded(g);
    if (!g.err && total > 0 && total <= compress::kMaxBytes && static_cast<int64_t>(g.bytes.size()) != total) abort();
    auto acs = compress::DecodeACS(in, bpr);
    if (static_cast<int64_t>(acs.size()) > compress::kMaxBytes) abort();
    // The graphic decoder stops at its total: what it keeps must be what decoding everything keeps.
    std::string_view trimmed = in;
    while (!trimmed.empty() && std::string_view(" \t\n\r\v\f").find(trimmed.front()) != std::string_view::npos)
        trimmed.remove_prefix(1);
    if (!compress::base64Payload(trimmed) && total > 0 && total <= compress::kMaxBytes && bpr >= 0 &&
        bpr <= compress::kMaxBytes) {
        std::string whole = acs;
        whole.resize(static_cast<size_t>(total));
        if (g.bytes != whole) abort();
    }
    auto hex = compress::DecodeHex(in);
    if (hex.size() > in.size() / 2) abort();
    if (auto b = compress::base64Payload(in)) {
        bounded(b->decode());
        bounded(b->decode(total));
    }
    if (pick & 0x80) {
        bounded(compress::inflate(in));
        bounded(compress::inflate(in, total));
    }
    (void)compress::CRC16(in);
    return 0;
}

// ":B64:" and ":Z64:" payloads with their CRC, and the graphic entry point over all forms.
#include <algorithm>
#include <array>
#include <cstring>

#include "zpl/internal/base/format.h"
#include "zpl/internal/compress/compress.h"

namespace zpl::compress {
namespace {

// Alphabet values run from 0 to 63, so a set bit among the top two can only come from this marker.
// The four-at-a-time check in decodeBase64 relies on that.
constexpr uint8_t kBad = 0xFF;

constexpr std::array<uint8_t, 256> makeBase64Table() {
    std::array<uint8_t, 256> t{};
    t.fill(kBad);
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<uint8_t>(i);
        t['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr auto kBase64 = makeBase64Table();

constexpr std::array<uint16_t, 256> makeCRCTable() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        // Each entry is the CRC of one byte value, worked out bit by bit from the top. For i = 1,
        // seven shifts take 0x0100 to 0x8000 and the eighth drops that bit and leaves 0x1021.
        for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kCRC = makeCRCTable();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

base::Error corrupt(size_t at) { return base::errorf("illegal base64 data at input byte %d", static_cast<int64_t>(at)); }

// Packs four 6-bit values into 24 bits and writes the leading `bytes` of them. A short group
// leaves zeros in q: "QQ" is 16, 16, 0, 0, so v is 0x410000 and one byte gives "A".
void put(std::string& out, const uint8_t* q, int bytes) {
    const uint32_t v = uint32_t{q[0]} << 18 | uint32_t{q[1]} << 12 | uint32_t{q[2]} << 6 | q[3];
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (16 - 8 * k)));
}

// decodeBase64 reads the standard alphabet, with "=" padding required when padded and refused
// when not. Line breaks are skipped, as base64 decoders commonly do: long payloads arrive wrapped.
base::Result<std::string> decodeBase64(std::string_view s, bool padded) {
    std::string out;
    out.reserve(s.size() / 4 * 3 + 3);
    const size_t n = s.size();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    for (;;) {
        // Whole quanta of valid characters, the usual case, need no bookkeeping.
        while (i + 4 <= n) {
            const uint8_t a = kBase64[p[i]], b = kBase64[p[i + 1]], c = kBase64[p[i + 2]], d = kBase64[p[i + 3]];
            // A line break, "=", bad character or short tail leaves i at the start of the group,
            // so the loop below reads it again one character at a time.
            if ((a | b | c | d) & 0xC0) break;
            const uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
            const char three[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
            out.append(three, 3);
            i += 4;
        }
        uint8_t q[4] = {0, 0, 0, 0};
        int j = 0;
        while (j < 4) {
            if (i == n) {
                if (j == 0) return out;
                // One leftover character carries just 6 bits, too few for a byte, so it fails in
                // both modes. Two or three leftovers give one or two bytes, but only when
                // unpadded.
                if (j == 1 || padded) return std::unexpected(corrupt(i));
                put(out, q, j - 1);
                return out;
            }
            const unsigned char c = p[i++];
            if (c == '\r' || c == '\n') continue;
            if (kBase64[c] != kBad) {
                q[j++] = kBase64[c];
                continue;
            }
            // Padding can only follow two or three characters of a group. The index has already
            // moved past c, hence i - 1 as the reported position.
            if (c != '=' || !padded || j < 2) return std::unexpected(corrupt(i - 1));
            auto skipBreaks = [&] {
                while (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;
            };
            if (j == 2) {
                skipBreaks();
                if (i == n || p[i] != '=') return std::unexpected(corrupt(i));
                ++i;
            }
            skipBreaks();
            // Padding ends the text: anything but line breaks after it is an error, so two padded
            // payloads joined together are refused.
            if (i < n) return std::unexpected(corrupt(i));
            put(out, q, j - 1);
            return out;
        }
        put(out, q, 3);
    }
}

// parseCRC reads a CRC text: hexadecimal digits only, at most 16 bits.
std::optional<uint16_t> parseCRC(std::string_view s) {
    s = trimSpace(s);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    for (const char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        v = v << 4 | static_cast<uint32_t>(d);
        // Testing after each digit keeps v from overflowing on long input, while leading zeros
        // stay harmless: "05CF6" is read as 0x5CF6 and "15CF6" gives no value.
        if (v > 0xFFFF) return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

uint16_t CRC16(std::string_view text) {
    uint16_t crc = 0;
    // The top byte of the running CRC, combined with the next character, picks the table entry,
    // which stands in for eight single-bit steps.
    for (const char c : text) crc = static_cast<uint16_t>(crc << 8) ^ kCRC[((crc >> 8) ^ static_cast<uint8_t>(c)) & 0xFF];
    return crc;
}

std::optional<b64payload> base64Payload(std::string_view data) {
    const bool z = data.starts_with(":Z64:");
    if (!z && !data.starts_with(":B64:")) return std::nullopt;
    b64payload p;
    p.compressed = z;
    const std::string_view rest = data.substr(5);
    // The base64 alphabet has no colon, so the last one separates the CRC. Both parts are views
    // into data, which must outlive the payload.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        p.text = rest;
    } else {
        p.text = rest.substr(0, colon);
        p.crc = rest.substr(colon + 1);
    }
    return p;
}

Decoded b64payload::decode(int64_t sizeHint) const {
    std::string_view text = this->text;
    // Declared outside the block because text may end up viewing it until the function returns.
    // Line breaks stay in, and so count towards the CRC.
    std::string cleaned;
    if (text.find_first_of(" \t") != std::string_view::npos) {
        cleaned.reserve(text.size());
        for (const char c : text) {
            if (c != ' ' && c != '\t') cleaned.push_back(c);
        }
        text = cleaned;
    }
    // Checked before decodeBase64 reserves its output. For ":Z64:" this bounds the compressed
    // bytes, and inflate applies the limit to the expanded ones.
    if (text.size() / 4 * 3 > static_cast<size_t>(kMaxBytes)) return {{}, base::Error(std::string(kErrTooLarge))};

    auto bytes = decodeBase64(text, true);
    if (!bytes) {
        // Second try for missing or miscounted padding: "QQ=" fails as padded text, then decodes
        // as "QQ" to "A". If this fails too, its error is the one reported.
        std::string_view unpadded = text;
        while (unpadded.ends_with('=')) unpadded.remove_suffix(1);
        bytes = decodeBase64(unpadded, false);
        if (!bytes) return {{}, base::errorf("compress: base64: %w", bytes.error())};
    }

    std::optional<base::Error> crcErr;
    // The CRC covers the base64 characters, not the decoded bytes. A CRC text that parseCRC cannot
    // read counts as absent, and a mismatch still lets decoding go on.
    if (const auto want = parseCRC(crc); want && CRC16(text) != *want) crcErr = base::Error(std::string(kErrCRCMismatch));

    if (!compressed) return {std::move(*bytes), crcErr};
    Decoded d = inflate(*bytes, sizeHint);
    if (d.err && !d.err->is(base::ErrKind::Truncated)) return d;  // no bytes: replaces the CRC error
    // A mismatch explains a broken stream better than the stream's own complaint does.
    if (crcErr) d.err = crcErr;
    return d;
}

Decoded DecodeGraphic(std::string_view data, int64_t bytesPerRow, int64_t total) {
    // The unsigned cast turns a negative row width into a huge number, so one comparison refuses
    // both -1 and widths over the limit. A negative total passes and, like 0, means no declared
    // size.
    if (static_cast<uint64_t>(bytesPerRow) > static_cast<uint64_t>(kMaxBytes) || total > kMaxBytes) {
        return {{}, base::Error(std::string(kErrTooLarge))};
    }
    data = trimSpace(data);
    Decoded d;
    if (const auto p = base64Payload(data)) {
        d = p->decode(total > 0 ? total : 0);
    } else {
        // Bytes past the declared total are cut below: decoding them would only cost time.
        d.bytes = DecodeACS(data, bytesPerRow, total > 0 ? total : kMaxBytes);
    }
    // This also runs after a soft error: a failed base64 payload with total 5 returns five zero
    // bytes along with its error.
    if (total > 0) d.bytes.resize(static_cast<size_t>(total));
    return d;
}

}  // namespace zpl::compress

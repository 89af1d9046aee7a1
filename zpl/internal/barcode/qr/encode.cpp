// The data bit stream: segment checks, the cheapest automatic segmentation, segment headers and
// payloads, the version search and the terminator and pads.
#include <algorithm>
#include <array>
#include <limits>

#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

// One run of source bytes in one mode (1-4); it points into the caller's segments.
struct Piece {
    int mode = ModeByte;
    std::string_view data;
};
using Pieces = std::vector<Piece>;

// Indexed by mode. Slot 0 is filler for ModeAuto, which resolve must have turned into concrete
// modes before writeSegment looks up an indicator here.
constexpr int indicatorOf[5] = {0, 1, 2, 4, 8};

// Bits of d characters of a mode, headers excluded.
int64_t payloadBits(int mode, int64_t d) {
    switch (mode) {
        // Three digits share 10 bits; a remainder of two takes 7 and of one takes 4. So 8 digits
        // need 10 * 2 + 7 = 27 bits.
        case ModeNumeric: return 10 * (d / 3) + (d % 3 == 2 ? 7 : d % 3 == 1 ? 4 : 0);
        case ModeAlphanumeric: return 11 * (d / 2) + 6 * (d % 2);
        case ModeByte: return 8 * d;
        // Kanji: d counts characters, so each 13 bits cover two source bytes.
        default: return 13 * d;
    }
}

// Bits a piece takes in a version, with one header per count field's worth of characters.
int64_t pieceBits(const Piece& p, int64_t version) {
    // This must split exactly as writeSegment does, because fit compares this sum with the
    // capacity before any bit is written. With an 8-bit count field, 300 bytes become runs of 255
    // and 45: (4 + 8 + 2040) + (4 + 8 + 360) = 2424 bits.
    const int64_t b = charCountBits(p.mode, version);
    const int64_t most = (int64_t{1} << b) - 1;
    int64_t chars = static_cast<int64_t>(p.data.size()) / (p.mode == ModeKanji ? 2 : 1);
    const int64_t full = chars / most;
    const int64_t rest = chars % most;
    int64_t bits = full * (4 + b + payloadBits(p.mode, most));
    if (rest > 0) bits += 4 + b + payloadBits(p.mode, rest);
    return bits;
}

enum : uint8_t { isDigit = 1, isAlnum = 2 };
// A digit carries both flags, as it also stands in the alphanumeric set, so the path search may
// put it in either mode.
constexpr std::array<uint8_t, 256> classes = [] {
    std::array<uint8_t, 256> t{};
    constexpr std::string_view alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    for (char c : alnum) t[static_cast<unsigned char>(c)] |= isAlnum;
    for (int c = '0'; c <= '9'; ++c) t[c] |= isDigit;
    return t;
}();

// The cheapest split of data into modes, by a shortest path over positions and five states
// (numeric, alphanumeric, byte, Kanji, start), in sixths of a bit. Costs roll over three
// positions; only the predecessors are kept for every position, packed three bits a mode.
Pieces autoPieces(std::string_view data, int64_t version, bool kanji) {
    const size_t n = data.size();
    if (n == 0) return {};
    // A quarter of the maximum leaves room to add costs without overflow.
    constexpr int64_t inf = std::numeric_limits<int64_t>::max() / 4;
    // Sixths keep every cost a whole number: a digit is 10/3 bits (20), an alphanumeric character
    // 5.5 (33), a byte 8 (48) and a Kanji pair 13 (78).
    constexpr int64_t charCost[4] = {20, 33, 48, 78};
    int64_t switchCost[4];
    for (int k = 0; k < 4; ++k) switchCost[k] = 6 * (4 + charCountBits(k + 1, version));

    // Indexed by position modulo 3. Three rows are enough because a step reaches at most two
    // positions ahead, by a Kanji pair.
    std::array<std::array<int64_t, 5>, 3> cost;
    for (auto& c : cost) c.fill(inf);
    // The path begins in state 4, which differs from every mode, so the first run pays for its
    // header like any later switch.
    cost[0][4] = 0;
    std::vector<uint16_t> prev(n + 1, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

    for (size_t i = 0; i < n; ++i) {
        // This row last held position i - 1 and now stands for i + 2. It has to be cleared before
        // this step's Kanji move writes to it. Row i + 1 is left alone, since the previous step
        // may have stored a Kanji arrival there.
        cost[(i + 2) % 3].fill(inf);
        const auto& here = cost[i % 3];
        const uint8_t cls = classes[bytes[i]];
        // Byte mode takes anything, so every position stays reachable and the final row has at
        // least one finite cost.
        const bool allowed[4] = {(cls & isDigit) != 0, (cls & isAlnum) != 0, true,
                                 kanji && i + 1 < n && kanjiPair(bytes[i], bytes[i + 1])};
        for (int j = 0; j < 5; ++j) {
            const int64_t c = here[j];
            if (c >= inf) continue;
            for (int k = 0; k < 4; ++k) {
                if (!allowed[k]) continue;
                const int64_t v = c + charCost[k] + (k != j ? switchCost[k] : 0);
                const size_t t = i + (k == 3 ? 2 : 1);
                auto& target = cost[t % 3][k];
                // The strict comparison keeps the first predecessor found on a tie, which makes
                // the split deterministic.
                if (v < target) {
                    target = v;
                    // Replaces only mode k's three bits; the other modes' predecessors at position
                    // t stay. Three bits hold states 0 to 4, and four modes use 12 of the 16 bits.
                    prev[t] = static_cast<uint16_t>((prev[t] & ~(7u << (3 * k))) | (static_cast<unsigned>(j) << (3 * k)));
                }
            }
        }
    }

    // A tie at the end goes to the lower mode number.
    const auto& last = cost[n % 3];
    int state = 0;
    for (int k = 1; k < 4; ++k)
        if (last[k] < last[state]) state = k;

    Pieces out;
    size_t end = n;
    // Walks back from the end; the predecessor becomes state 4 when position 0 is reached.
    while (end > 0 && state < 4) {
        const size_t step = state == 3 ? 2 : 1;
        const size_t start = end - step;
        const int mode = state + 1;
        // Pieces are collected last to first, so out.back() is the run just to the right. A step
        // in the same mode extends that view leftwards instead of opening a new piece.
        if (!out.empty() && out.back().mode == mode) {
            out.back().data = data.substr(start, out.back().data.size() + step);
        } else {
            out.push_back(Piece{mode, data.substr(start, step)});
        }
        state = prev[end] >> (3 * state) & 7;
        end = start;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The segments as pieces for a version's count widths.
Pieces resolve(std::span<const Segment> segments, int64_t version, bool kanji) {
    // Pieces hold views into the segments' strings, so the segments must outlive them. Empty
    // segments vanish and get no header, while an explicit mode is kept as one piece whatever its
    // neighbours are.
    Pieces out;
    for (const auto& s : segments) {
        if (s.Data.empty()) continue;
        if (s.Mode != ModeAuto) {
            out.push_back(Piece{s.Mode, s.Data});
            continue;
        }
        // Each automatic segment is split on its own; runs are not joined across a segment
        // boundary.
        for (const auto& p : autoPieces(s.Data, version, kanji)) out.push_back(p);
    }
    return out;
}

int64_t headerBits(int64_t model, const Options& opt) {
    // These sums must match writeHeaders bit for bit, or fit would accept a stream of another
    // length. Structured append is 4 + 4 + 4 + 8 = 20 bits, and an ECI of 26 costs 4 + 8 = 12.
    int64_t bits = model == 1 ? 4 : 0;
    if (opt.StructuredAppend) bits += 20;
    if (opt.ECI > 0) bits += 4 + (opt.ECI <= 127 ? 8 : opt.ECI <= 16383 ? 16 : 24);
    if (opt.GS1) bits += 4;
    return bits;
}

void writeHeaders(bitBuf& b, int64_t model, const Options& opt) {
    if (model == 1) b.put(0, 4);
    if (const auto& sa = opt.StructuredAppend) {
        b.put(3, 4);
        // The 1-based numbers are stored less one, so symbol 3 of 16 writes 2 and 15. That is how
        // 16 fits in four bits.
        b.put(static_cast<uint32_t>(sa->Position - 1), 4);
        b.put(static_cast<uint32_t>(sa->Total - 1), 4);
        b.put(sa->Parity, 8);
    }
    if (opt.ECI > 0) {
        const auto v = static_cast<uint32_t>(opt.ECI);
        b.put(7, 4);
        if (v <= 127) {
            b.put(v, 8);
        } else if (v <= 16383) {
            // The top bits tell the length: 10 marks two bytes and 110 below marks three. ECI 1000
            // (0x3E8) is written as 0x83E8.
            b.put(v | 0x8000, 16);
        } else {
            b.put(v | 0xC00000, 24);
        }
    }
    if (opt.GS1) b.put(5, 4);
}

int kanjiValue(unsigned char hi, unsigned char lo) {
    // Both ranges are moved down to one dense numbering with 0xC0 values per lead byte. For
    // 0x935F: less 0x8140 is 0x121F, then 0x12 * 0xC0 + 0x1F = 3487. The highest pair, 0xEBBF,
    // gives 8191, which just fills 13 bits.
    int v = hi << 8 | lo;
    if (v >= 0x8140 && v <= 0x9FFC) {
        v -= 0x8140;
    } else if (v >= 0xE040 && v <= 0xEBBF) {
        v -= 0xC140;
    } else {
        return 0;
    }
    return (v >> 8) * 0xC0 + (v & 0xFF);
}

size_t dataBytes(std::span<const Segment> segments) {
    size_t n = 0;
    for (const auto& s : segments) n += s.Data.size();
    return n;
}

Result<bitBuf> streamOf(const Pieces& pieces, int64_t model, int64_t version, const Options& opt) {
    bitBuf b;
    writeHeaders(b, model, opt);
    for (const auto& p : pieces)
        if (auto st = writeSegment(b, p.mode, p.data, version); !st) return std::unexpected(st.error());
    return b;
}

}  // namespace

void bitBuf::put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // A byte is opened only when a bit needs it, so bytes always holds len / 8 rounded up.
        // Putting 5 in four bits into an empty buffer leaves one byte, 0x50, and len 4.
        if ((len & 7) == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (len & 7)));
        ++len;
    }
}

base::Status validateSegment(int mode, std::string_view data) {
    switch (mode) {
        case ModeAuto:
        // Any bytes pass in these two modes. An empty segment passes in every known mode.
        case ModeByte: return {};
        case ModeNumeric:
            for (char c : data)
                if (c < '0' || c > '9') return std::unexpected(invalid("non-digit %q in numeric segment", c));
            return {};
        case ModeAlphanumeric:
            for (char c : data)
                if (alphanumericValue(static_cast<unsigned char>(c)) < 0)
                    return std::unexpected(invalid("character %q not allowed in alphanumeric segment", c));
            return {};
        case ModeKanji:
            // Tested before the loop, which reads bytes two at a time and would otherwise run past
            // the end.
            if (data.size() % 2 != 0) return std::unexpected(invalid("Kanji segment has an odd byte count"));
            for (size_t i = 0; i < data.size(); i += 2) {
                const auto hi = static_cast<unsigned char>(data[i]), lo = static_cast<unsigned char>(data[i + 1]);
                if (!kanjiPair(hi, lo))
                    return std::unexpected(invalid("invalid Shift-JIS Kanji %02X%02X", int{hi}, int{lo}));
            }
            return {};
        // Rejecting other numbers here also keeps the later lookup in indicatorOf within its five
        // entries.
        default: return std::unexpected(invalid("unknown mode %d", mode));
    }
}

base::Status writeSegment(bitBuf& b, int mode, std::string_view data, int64_t version) {
    const int bits = static_cast<int>(charCountBits(mode, version));
    const size_t per = mode == ModeKanji ? 2 : 1;
    // The largest count the field can hold; longer data goes round the loop again under a fresh
    // header.
    const size_t most = (size_t{1} << bits) - 1;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        const size_t d = std::min(left / per, most);
        // Segments are checked before they get here; a stray odd Kanji byte must not spin.
        if (d == 0) return std::unexpected(Error("qr: Kanji segment with an odd byte count reached the writer",
                                                 base::ErrKind::Internal));
        b.put(static_cast<uint32_t>(indicatorOf[mode]), 4);
        b.put(static_cast<uint32_t>(d), bits);
        switch (mode) {
            case ModeNumeric: {
                size_t i = 0;
                // "12345" becomes 123 in 10 bits and then 45 in 7. The count in the header tells a
                // reader how long the last group is.
                for (; i + 3 <= d; i += 3) b.put(static_cast<uint32_t>((p[i] - '0') * 100 + (p[i + 1] - '0') * 10 + (p[i + 2] - '0')), 10);
                if (d - i == 2) b.put(static_cast<uint32_t>((p[i] - '0') * 10 + (p[i + 1] - '0')), 7);
                if (d - i == 1) b.put(static_cast<uint32_t>(p[i] - '0'), 4);
                break;
            }
            case ModeAlphanumeric: {
                size_t i = 0;
                // A pair is one base-45 number: "AB" is 45 * 10 + 11 = 461.
                for (; i + 2 <= d; i += 2)
                    b.put(static_cast<uint32_t>(45 * alphanumericValue(p[i]) + alphanumericValue(p[i + 1])), 11);
                if (i < d) b.put(static_cast<uint32_t>(alphanumericValue(p[i])), 6);
                break;
            }
            case ModeByte:
                for (size_t i = 0; i < d; ++i) b.put(p[i], 8);
                break;
            default:
                for (size_t i = 0; i < d; ++i) b.put(static_cast<uint32_t>(kanjiValue(p[2 * i], p[2 * i + 1])), 13);
                break;
        }
        // Advances in bytes, not characters: a Kanji run of d characters consumes 2 * d bytes.
        p += d * per;
        left -= d * per;
    }
    return {};
}

std::vector<Segment> autoSegments(std::string_view data, int64_t version, bool kanji) {
    std::vector<Segment> out;
    // Copies each view into a string, so the result does not depend on data staying alive.
    for (const auto& p : autoPieces(data, version, kanji)) out.push_back(Segment{p.mode, std::string(p.data)});
    return out;
}

Result<bitBuf> buildBits(std::span<const Segment> segments, int64_t model, int64_t version, const Options& opt) {
    if (dataBytes(segments) == 0) return std::unexpected(invalid("no data"));
    return streamOf(resolve(segments, version, !opt.NoKanji), model, version, opt);
}

std::vector<uint8_t> finishBits(bitBuf b, int64_t capacityBits) {
    // The terminator is four zeros, or fewer when the stream nearly fills the symbol. At capacity
    // 152 and length 140 it ends at 144, and one pad byte completes the stream.
    if (b.len < capacityBits) b.put(0, static_cast<int>(std::min<int64_t>(4, capacityBits - b.len)));
    if (b.len % 8 != 0) b.put(0, static_cast<int>(8 - b.len % 8));
    // The XOR flips the pad between 0xEC and 0x11, starting with 0xEC.
    for (uint32_t pad = 0xEC; b.len < capacityBits; pad ^= 0xEC ^ 0x11) b.put(pad, 8);
    // The caller must have made sure the stream fits: a longer one would be cut here.
    b.bytes.resize(static_cast<size_t>(capacityBits / 8));
    return std::move(b.bytes);
}

Result<Fitted> fit(std::span<const Segment> segments, int64_t model, int64_t highest, const Options& opt) {
    const size_t n = dataBytes(segments);
    if (n == 0) return std::unexpected(invalid("no data"));
    // A requested version makes the loop below try that one alone, with no fallback to a larger
    // one.
    int64_t first = opt.Version, last = opt.Version;
    if (opt.Version <= 0) {
        // Numeric is the cheapest mode at 10 bits per 3 bytes: no smaller version can hold the
        // data, so a field of megabytes costs one segmentation, not forty.
        const int64_t atLeast = (10 * static_cast<int64_t>(n) + 2) / 3;
        // Stays when even the largest version is too small, so the loop still runs once and has
        // real numbers for its error.
        first = highest;
        for (int64_t v = 1; v <= highest; ++v) {
            if (dataCodewords(model, v, opt.Level) * 8 >= atLeast) {
                first = v;
                break;
            }
        }
        last = highest;
    }
    const int64_t head = headerBits(model, opt);
    // The segmentation only depends on the count widths, which change at versions 10 and 27.
    int cached = -1;
    Pieces pieces;
    int64_t bits = 0, capacity = 0;
    for (int64_t v = first; v <= last; ++v) {
        const int cls = v <= 9 ? 0 : v <= 26 ? 1 : 2;
        // Splitting again only on a class change keeps an automatic search to at most three
        // segmentations.
        if (cls != cached) {
            pieces = resolve(segments, v, !opt.NoKanji);
            cached = cls;
        }
        bits = head;
        for (const auto& p : pieces) bits += pieceBits(p, v);
        capacity = dataCodewords(model, v, opt.Level) * 8;
        // Versions rise, so the first that fits is the smallest. The stream is built only now,
        // from the same pieces that were measured.
        if (bits <= capacity) {
            auto b = streamOf(pieces, model, v, opt);
            if (!b) return std::unexpected(b.error());
            return Fitted{v, std::move(*b)};
        }
    }
    return std::unexpected(invalid("data too long for QR Model %d version %d-%s (%d bits, capacity %d)", model, last,
                                   String(opt.Level), bits, capacity));
}

}  // namespace zpl::barcode::qr

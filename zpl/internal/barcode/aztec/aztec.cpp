// The ZPL front end, input items, structured append and the choice of symbol size.
#include "zpl/internal/barcode/aztec/aztec.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "zpl/internal/lexer/lexer.h"

namespace zpl::barcode::aztec {

const std::array<candidate, 36> candidates = [] {
    std::array<candidate, 36> list{};
    const candidate first[] = {{true, 1}, {true, 2}, {false, 1}, {true, 3}, {false, 2}, {true, 4}, {false, 3}};
    size_t k = 0;
    for (const candidate& c : first) list[k++] = c;
    for (int64_t l = 4; l <= 32; ++l) list[k++] = candidate{false, l};
    return list;
}();

namespace {

// No symbol holds more than 1663 codewords of 12 bits, and no item costs less than 2.5 bits (a
// two-character Punct code): data of more items fits no symbol, so no more than one item past
// this is ever read, and its error counts the bits (or codewords) of what was read.
constexpr size_t itemLimit = 8000;
// An item takes at most seven bytes (an ECI escape), so the items read lie within this many.
constexpr size_t byteLimit = (itemLimit + 1) * 7;

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole decimal integer with an optional sign; anything else, or a value beyond 64 bits, fails.
std::optional<int64_t> wholeInteger(std::string_view s) {
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !allDigits(digits)) return std::nullopt;
    std::string text = negative ? "-" : "";
    text += digits;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

void appendBits(Bits& out, int64_t value, int64_t n) {
    for (int64_t i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>((value >> i) & 1));
}

int64_t dataLimit(bool compact, bool menu) {
    const int64_t limit = compact ? 64 : 2048;
    return menu ? limit / 2 : limit;
}

bool menuSizeAllowed(bool compact, int64_t layers) { return compact ? layers == 1 : layers <= 22; }

constexpr std::string_view menuMessage = "menu symbols must be compact 1-layer or full-range up to 22 layers";

// The size tests of tryBuild on codewords already stuffed; the symbol is built only on success,
// and the reason for a failure is written out only when asked for.
built tryWords(const std::vector<int>& words, bool compact, int64_t layers, bool menu, int64_t ecPercent,
               bool explain) {
    built out;
    if (menu && !menuSizeAllowed(compact, layers)) {
        if (explain) out.msg = menuMessage;
        return out;
    }
    const int64_t w = wordSize(layers);
    const auto n = static_cast<int64_t>(words.size());
    const int64_t total = totalBits(compact, layers);
    const int64_t capacity = total / w;
    const int64_t checks = ecPercent > 0 ? (ecPercent * capacity + 99) / 100 + 3 : 1;
    if (n > dataLimit(compact, menu) || n + checks > capacity) {
        if (explain) out.msg = base::format("data (%d codewords) does not fit %d-layer symbol", n, layers);
        return out;
    }
    const std::vector<int> ec = rsEncode(static_cast<int>(w), words, static_cast<int>(capacity - n));
    out.m = buildWords(compact, layers, words, ec, static_cast<int>(w), modeMessage(compact, layers, n, menu));
    out.ok = true;
    return out;
}

Result<Matrix> encodeItems(std::vector<item> items, const Options& o) {
    Bits bits;
    if (o.Count >= 2) {
        if (o.Count > 26 || o.Index < 1 || o.Index > o.Count)
            return std::unexpected(invalidData("aztec: structured append %d of %d", o.Index, o.Count));
        if (o.ID.size() > 24 || o.ID.find(' ') != std::string::npos)
            return std::unexpected(invalidData("aztec: structured append ID %s", base::quoteHead(o.ID)));
        appendBits(bits, 29, 5);  // M/L
        appendBits(bits, 29, 5);  // U/L
        std::vector<item> head;
        auto byte = [&](char c) { head.push_back(item{static_cast<uint8_t>(c), false, 0}); };
        if (!o.ID.empty()) {
            byte(' ');
            for (char c : o.ID) byte(c);
            byte(' ');
        }
        byte(static_cast<char>('A' + o.Index - 1));
        byte(static_cast<char>('A' + o.Count - 1));
        items.insert(items.begin(), head.begin(), head.end());
    } else if (items.empty()) {
        return std::unexpected(invalidData("aztec: empty data"));
    }

    const bool automatic = o.Layers <= 0;
    int64_t ec = o.ECPercent;
    if (automatic) {
        if (ec == 0) ec = 23;
        if (ec < 1 || ec > 99) return std::unexpected(invalidData("aztec: error correction %d%%", ec));
    } else if (o.Layers > (o.Compact ? 4 : 32)) {
        return std::unexpected(invalidData("aztec: %d layers out of range", o.Layers));
    }

    const bool cut = items.size() > itemLimit;
    if (cut) items.resize(itemLimit + 1);
    if (cut && automatic) {
        const int64_t n = static_cast<int64_t>(bits.size()) + highLevelBitCount(items);
        return std::unexpected(invalidData("aztec: data too long (%d bits)", n));
    }
    Bits stream = highLevelEncode(items);
    if (bits.empty()) {
        bits = std::move(stream);
    } else {
        bits.insert(bits.end(), stream.begin(), stream.end());
    }

    if (!automatic) {
        built b = tryBuild(bits, o.Compact, o.Layers, o.Menu, -1);
        if (!b.ok) return std::unexpected(invalidData("aztec: %s", b.msg));
        return std::move(b.m);
    }
    // Stuffing depends only on the codeword size: four sizes serve all 36 candidates. A codeword
    // takes at most w bits of the stream, so a size too small for bits / w codewords is passed
    // over without stuffing at all.
    std::array<std::optional<std::vector<int>>, 4> stuffed;
    const auto streamBits = static_cast<int64_t>(bits.size());
    for (const candidate& c : candidates) {
        const int64_t w = wordSize(c.layers);
        const int64_t capacity = totalBits(c.compact, c.layers) / w;
        const int64_t least = (streamBits + w - 1) / w;
        if (least + (ec * capacity + 99) / 100 + 3 > capacity) continue;
        auto& words = stuffed[static_cast<size_t>(w / 2 - 3)];
        if (!words) words = stuffBits(bits, static_cast<int>(w));
        built b = tryWords(*words, c.compact, c.layers, o.Menu, ec, false);
        if (b.ok) return std::move(b.m);
    }
    return std::unexpected(invalidData("aztec: data too long (%d bits)", static_cast<int64_t>(bits.size())));
}

}  // namespace

Result<Options> ZPLParams::Options() const {
    aztec::Options o;
    o.ECI = ECI;
    o.Menu = Menu;
    o.Count = Count;
    o.ID = ID;
    if (Value == 0) {
    } else if (Value >= 1 && Value <= 99) {
        o.ECPercent = Value;
    } else if (Value >= 101 && Value <= 104) {
        o.Compact = true;
        o.Layers = Value - 100;
    } else if (Value >= 201 && Value <= 232) {
        o.Layers = Value - 200;
    } else {
        return std::unexpected(invalidData("aztec: bad size/error control value %d", Value));
    }
    if (o.Count > 1) o.Index = 1;
    return o;
}

Result<Matrix> EncodeZPL(std::string_view data, const ZPLParams& p) {
    if (p.Value == 300) {
        const auto v = wholeInteger(lexer::trim(data));
        if (!v) return std::unexpected(invalidData("aztec rune: data %s is not a number 0-255", base::quoteHead(data)));
        return EncodeRune(*v);
    }
    auto o = p.Options();
    if (!o) return std::unexpected(o.error());
    return Encode(data, *o);
}

Result<Matrix> Encode(std::string_view data, const Options& o) {
    return encodeItems(parseItems(data.substr(0, std::min(data.size(), byteLimit)), o.ECI), o);
}

Result<Matrix> EncodeRune(int64_t value) {
    if (value < 0 || value > 255) return std::unexpected(invalidData("aztec rune value %d out of range 0-255", value));
    grid g(11);
    g.drawModeMessage(true, runeBits(static_cast<int>(value)));
    g.drawBullsEye(5, 5);
    return g.matrix();
}

std::vector<item> parseItems(std::string_view data, bool eci) {
    std::vector<item> items;
    items.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        if (eci && b == '\\') {
            if (i + 1 < data.size() && data[i + 1] == '\\') {
                items.push_back(item{b, false, 0});
                ++i;
                continue;
            }
            if (i + 6 < data.size() && allDigits(data.substr(i + 1, 6))) {
                uint32_t n = 0;
                for (char c : data.substr(i + 1, 6)) n = n * 10 + static_cast<uint32_t>(c - '0');
                items.push_back(item{0, true, n});
                i += 6;
                continue;
            }
        }
        items.push_back(item{b, false, 0});
    }
    return items;
}

built tryBuild(const Bits& bits, bool compact, int64_t layers, bool menu, int64_t ecPercent) {
    if (menu && !menuSizeAllowed(compact, layers)) return built{{}, false, std::string(menuMessage)};
    return tryWords(stuffBits(bits, static_cast<int>(wordSize(layers))), compact, layers, menu, ecPercent, true);
}

}  // namespace zpl::barcode::aztec

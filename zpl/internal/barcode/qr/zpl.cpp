// The ^BQ field data: an optional structured-append block, the level and input-mode letters, one
// separator, then the text to segment automatically or a list of manual segments.
#include "zpl/internal/barcode/qr/qr.h"

namespace zpl::barcode::qr {

namespace {

int decimal(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

Result<StructuredAppend> appendBlock(std::string_view d) {
    if (d.size() < 8 || d[7] != ',') return std::unexpected(invalid("mixed mode switch must be D<ii><jj><xx>,"));
    const int p1 = decimal(d[1]), p2 = decimal(d[2]), t1 = decimal(d[3]), t2 = decimal(d[4]);
    const int x1 = hex(d[5]), x2 = hex(d[6]);
    const int position = p1 * 10 + p2, total = t1 * 10 + t2;
    if (p1 < 0 || p2 < 0 || t1 < 0 || t2 < 0 || x1 < 0 || x2 < 0 || total < 2 || total > 16 || position < 1 ||
        position > total)
        return std::unexpected(invalid("invalid mixed mode switch %q", d.substr(0, 7)));
    return StructuredAppend{position, total, static_cast<uint8_t>(x1 * 16 + x2)};
}

// A segment takes at least 18 bits (a header, a 10-bit count and one digit) and the largest
// symbol holds 23,648: no version holds this many segments, so none after them is read.
constexpr size_t segmentLimit = 23648 / 18 + 1;

// The manual items: N, A and K run to the next comma, B carries a four-digit count of bytes that
// may include commas; one comma after each item is skipped.
Result<std::vector<Segment>> manualItems(std::string_view d) {
    std::vector<Segment> out;
    size_t i = 0;
    while (i < d.size() && out.size() < segmentLimit) {
        const char mode = d[i++];
        Segment s;
        switch (mode) {
            case 'N':
            case 'A':
            case 'K': {
                const size_t end = std::min(d.find(',', i), d.size());
                s.Mode = mode == 'N' ? ModeNumeric : mode == 'A' ? ModeAlphanumeric : ModeKanji;
                s.Data = std::string(d.substr(i, end - i));
                i = end;
                break;
            }
            case 'B': {
                if (d.size() - i < 4) return std::unexpected(invalid("byte mode needs a 4-digit count"));
                const std::string_view digits = d.substr(i, 4);
                int64_t count = 0;
                for (char c : digits) {
                    if (decimal(c) < 0) return std::unexpected(invalid("invalid byte count %q", digits));
                    count = count * 10 + decimal(c);
                }
                i += 4;
                const auto left = static_cast<int64_t>(d.size() - i);
                if (count > left)
                    return std::unexpected(invalid("byte count %d exceeds remaining data (%d bytes)", count, left));
                s.Mode = ModeByte;
                s.Data = std::string(d.substr(i, static_cast<size_t>(count)));
                i += static_cast<size_t>(count);
                break;
            }
            default: return std::unexpected(invalid("unknown character mode %q", mode));
        }
        if (auto st = validateSegment(s.Mode, s.Data); !st) return std::unexpected(st.error());
        if (!s.Data.empty()) out.push_back(std::move(s));
        if (i < d.size() && d[i] == ',') ++i;
    }
    if (out.empty()) return std::unexpected(invalid("no data"));
    return out;
}

}  // namespace

Result<FieldInput> ParseZPL(std::string_view d) {
    FieldInput in;
    if (!d.empty() && d[0] == 'D') {
        auto sa = appendBlock(d);
        if (!sa) return std::unexpected(sa.error());
        in.StructuredAppend = *sa;
        d.remove_prefix(8);
    }
    if (!d.empty()) {
        if (d[0] == 'H') in.Level = LevelH;
        if (d[0] == 'L') in.Level = LevelL;
        if (d[0] == 'Q') in.Level = LevelQ;
        d.remove_prefix(1);
    }
    if (!d.empty()) {
        in.Manual = d[0] == 'M';
        d.remove_prefix(1);
    }
    if (!d.empty()) d.remove_prefix(1);
    if (!in.Manual) {
        if (d.empty()) return std::unexpected(invalid("no data"));
        in.Segments.push_back(Segment{ModeAuto, std::string(d)});
        return in;
    }
    auto items = manualItems(d);
    if (!items) return std::unexpected(items.error());
    in.Segments = std::move(*items);
    return in;
}

}  // namespace zpl::barcode::qr

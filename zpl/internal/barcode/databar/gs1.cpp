// GS1 element strings for DataBar Expanded: bracketed application identifiers or raw data with
// GS separators, to the element string and the interpretation text.
#include "zpl/internal/barcode/gs1/gs1.h"

#include "zpl/internal/barcode/databar/internal.h"

namespace zpl::barcode::databar {

Result<ElementString> ParseElementString(std::string_view data) {
    if (data.empty()) return std::unexpected(invalid("empty GS1 element string"));
    ElementString out;
    // The first character alone picks the form, so a bracket later in raw data stays data.
    if (data[0] != '(' && data[0] != '[') {
        std::string_view s = data;
        // One GS at either end separates nothing and is dropped; a lone GS leaves an empty string,
        // refused below.
        if (!s.empty() && s.front() == GS) s.remove_prefix(1);
        if (!s.empty() && s.back() == GS) s.remove_suffix(1);
        if (s.empty()) return std::unexpected(invalid("empty GS1 element string"));
        out.element = std::string(s);
        for (char c : s)
            if (c != GS) out.text += c;
        return out;
    }
    size_t i = 0;
    while (i < data.size()) {
        const auto ai = gs1::AI(data.substr(i));
        if (ai.n == 0)
            return std::unexpected(invalid("expected (AI) at offset %d in %s", static_cast<int64_t>(i), base::quoteHead(data)));
        const size_t start = i + static_cast<size_t>(ai.n);
        // The value runs up to the next position that parses as an identifier.
        size_t end = start;
        while (end < data.size() && gs1::AI(data.substr(end)).n == 0) ++end;
        const std::string_view value = data.substr(start, end - start);
        if (value.empty()) return std::unexpected(invalid("AI (%s) has no data", ai.ai));
        const auto fixed = gs1::PredefinedLength(ai.ai);
        // The predefined length counts the identifier too: 16 for 01, which leaves 14 for the
        // value.
        if (fixed && static_cast<int64_t>(ai.ai.size() + value.size()) != *fixed)
            return std::unexpected(invalid("AI (%s) needs %d data characters, got %s", ai.ai,
                                           *fixed - static_cast<int64_t>(ai.ai.size()), base::quoteHead(value)));
        out.element += ai.ai;
        out.element += value;
        // Without GS a reader could not tell where a value of open length stops; at the end of the
        // data none is needed.
        if (!fixed && end < data.size()) out.element += GS;
        out.text += "(" + ai.ai + ")";
        out.text += value;
        // end is the end of the data or the start of an identifier, so a missing identifier can be
        // reported only at offset 0.
        i = end;
    }
    return out;
}

}  // namespace zpl::barcode::databar

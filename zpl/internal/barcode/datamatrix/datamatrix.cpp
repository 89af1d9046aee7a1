/*
 * Turns field data into a finished ECC 200 module matrix. Encode admits quality 200 alone and
 * hands the data to encode200, which parses the escapes into items and collects codewords in one
 * stream. The order of writes to that stream matters: structured append first, then a leading FNC1
 * or reader programming, then the macro codeword, then the encoded items. A size is chosen from
 * the complete stream, which is then padded to that size's capacity. Encode finally interleaves
 * the codewords and renders them as rows.
 */
#include "zpl/internal/barcode/datamatrix/datamatrix.h"

#include <algorithm>

namespace zpl::barcode::datamatrix {

const Error ErrECC000140("datamatrix: ECC 000-140 symbols are not supported", ErrKind::ECC000140);

namespace {

// Field data beyond this is never read, which bounds the quadratic Base256 search.
constexpr size_t kMaxData = 3072;

// The length test comes first, so a field cut short by the end of the data yields nullopt instead
// of a read past it. Signs and spaces fail as non-digits; leading zeros are fine, so "065" is 65.
std::optional<int> decimal(std::string_view data, size_t at, size_t count) {
    if (at + count > data.size()) return std::nullopt;
    int v = 0;
    for (size_t k = 0; k < count; ++k) {
        const char c = data[at + k];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

item dataItem(int v) { return item{itemKind::Data, v}; }

}  // namespace

Result<escapes> parseEscapes(std::string_view data, unsigned char e) {
    escapes out;
    out.items.reserve(data.size());
    size_t i = 0;
    const size_t n = data.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(data[i]);
        // An escape character in the last position has nothing to introduce and stays a data byte.
        if (e == 0 || b != e || i + 1 == n) {
            out.items.push_back(dataItem(b));
            ++i;
            continue;
        }
        const auto x = static_cast<unsigned char>(data[i + 1]);
        // The doubled escape comes first: with "_" the pair "__" is "_", never control character 31.
        if (x == e) {
            out.items.push_back(dataItem(e));
            i += 2;
            continue;
        }
        switch (x) {
            // Returning here discards the rest unparsed, so a malformed escape after the end mark
            // raises no error.
            case '0': return out;
            case '1':
                out.items.push_back(item{itemKind::FNC1, 0});
                i += 2;
                continue;
            case '2': {
                if (out.structuredAppend) return std::unexpected(errf("more than one structured append sequence"));
                std::array<int, 3> sa{};
                for (size_t k = 0; k < 3; ++k) {
                    auto v = decimal(data, i + 2 + 3 * k, 3);
                    if (!v || *v < 1 || *v > 254)
                        return std::unexpected(errf("structured append needs nine digits (three values 001-254)"));
                    sa[k] = *v;
                }
                out.structuredAppend = sa;
                // Two bytes of escape and nine digits.
                i += 11;
                continue;
            }
            case '3':
                out.items.push_back(item{itemKind::ReaderProgramming, 0});
                i += 2;
                continue;
            case '4': return std::unexpected(errf("explicit FNC4 is not allowed"));
            case '5': {
                auto v = decimal(data, i + 2, 3);
                if (!v) return std::unexpected(errf("ECI escape needs three digits"));
                out.items.push_back(item{itemKind::ECI, *v});
                i += 5;
                continue;
            }
            case 'd': {
                auto v = decimal(data, i + 2, 3);
                if (!v || *v > 255) return std::unexpected(errf("%cd escape needs a three-digit value 000-255", e));
                out.items.push_back(dataItem(*v));
                i += 5;
                continue;
            }
            default: break;
        }
        // The 32 characters from @ to _ map to control codes 0-31: G is 71 and gives 7.
        if (x >= 64 && x <= 95) {
            out.items.push_back(dataItem(x - 64));
            i += 2;
        } else {
            // An unknown escape yields its first byte alone; the next byte goes through the loop
            // again as ordinary data, so "_x" gives both characters.
            out.items.push_back(dataItem(e));
            ++i;
        }
    }
    return out;
}

std::vector<item> macro(stream& s, std::vector<item> items) {
    const size_t n = items.size();
    // Seven items of header and two of trailer make nine, which also keeps the fixed indices below
    // in range. An envelope of exactly nine returns an empty list.
    if (n < 9) return items;
    auto is = [&](size_t i, int v) { return items[i].kind == itemKind::Data && items[i].v == v; };
    if (!is(0, '[') || !is(1, ')') || !is(2, '>') || !is(3, 30) || !is(4, '0') || items[5].kind != itemKind::Data ||
        !is(6, 29) || !is(n - 2, 30) || !is(n - 1, 4))
        return items;
    const int d = items[5].v;
    if (d != '5' && d != '6') return items;
    s.add({d == '5' ? 236 : 237});
    return std::vector<item>(items.begin() + 7, items.end() - 2);
}

Result<encoded> encode200(std::string_view data, const Options& opt) {
    // The cut comes before parsing, so it can split an escape sequence.
    data = data.substr(0, std::min(data.size(), kMaxData));
    auto esc = parseEscapes(data, opt.Escape);
    if (!esc) return std::unexpected(esc.error());

    std::optional<std::array<int, 3>> sa = esc->structuredAppend;
    if (opt.StructuredAppend) {
        if (sa) return std::unexpected(errf("structured append given twice"));
        const auto& a = *opt.StructuredAppend;
        const bool valid = a.Count >= 2 && a.Count <= 16 && a.Index >= 1 && a.Index <= a.Count && a.FileID1 >= 1 &&
                           a.FileID1 <= 254 && a.FileID2 >= 1 && a.FileID2 <= 254;
        if (!valid)
            return std::unexpected(errf("invalid structured append {Index:%d Count:%d FileID1:%d FileID2:%d}", a.Index,
                                        a.Count, a.FileID1, a.FileID2));
        // Position and count share one codeword: symbol 2 of 3 gives 1 * 16 + 14 = 30. The checks
        // above keep the result within 1-241.
        sa = std::array<int, 3>{static_cast<int>((a.Index - 1) * 16 + (17 - a.Count)), static_cast<int>(a.FileID1),
                                static_cast<int>(a.FileID2)};
    }

    stream s;
    if (sa) s.add({233, (*sa)[0], (*sa)[1], (*sa)[2]});
    std::vector<item> items = std::move(esc->items);
    if (!items.empty() && items.front().kind == itemKind::FNC1) {
        s.add({232});
        // Removing the item lets macro find its envelope at the front of the list.
        items.erase(items.begin());
    } else if (!items.empty() && items.front().kind == itemKind::ReaderProgramming) {
        s.add({234});
        items.erase(items.begin());
    }
    items = macro(s, std::move(items));
    encodeItems(s, items);

    auto size = chooseSize(s, opt);
    if (!size) return std::unexpected(size.error());
    // A stream one codeword too long may still fit without its last unlatch. The drop must precede
    // finish, which would otherwise cut off the final codeword.
    if (size->dataWords < static_cast<int>(s.codewords.size())) s.drop();
    return encoded{*size, s.finish(size->dataWords)};
}

Result<Matrix> Encode(std::string_view data, Options opt) {
    switch (opt.Quality) {
        case 0:
        case 50:
        case 80:
        case 100:
        case 140: return std::unexpected(base::errorf("%w: %w (quality %d)", ErrInvalidData, ErrECC000140, opt.Quality));
        case 200: break;
        default: return std::unexpected(errf("invalid quality %d", opt.Quality));
    }
    auto enc = encode200(data, opt);
    if (!enc) return std::unexpected(enc.error());
    Matrix m;
    m.Rows = enc->size.render(enc->size.interleave(enc->codewords));
    return m;
}

}  // namespace zpl::barcode::datamatrix

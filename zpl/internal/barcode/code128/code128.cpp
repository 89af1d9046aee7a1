/*
 * Turns field data into Code 128 codewords and then into bar widths. Each mode has its own front
 * end: one follows the invocation codes in the data, while the others reduce the data to items
 * (bytes and FNC markers) and let autoEncodeTie choose the code sets. All of them yield a start
 * value followed by data values, together with the readable text. The check value and the stop are
 * added last, in assemble, so anything that must count in the check has to be in the codewords
 * before that call.
 */
#include "zpl/internal/barcode/code128/code128.h"

#include <cstring>
#include <optional>

#include "zpl/internal/barcode/gs1/gs1.h"

namespace zpl::barcode::code128 {

const std::array<std::string_view, 107> Patterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

namespace {

constexpr int A = 0, B = 1, C = 2;
// In set C the values 0 to 99 are digit pairs, so 98 and 99 mean Shift and Code C only while set A
// or B is active.
constexpr int kShift = 98, kCodeC = 99, kFNC1 = 102, kStop = 106;
// Entry s: FNC4 while in set s, and the switch to set s from the others.
constexpr int kSetValue[2] = {101, 100};

bool isDigit(int item) { return item >= '0' && item <= '9'; }

// The value of byte b in set A or B, or -1 when the set cannot carry it.
int valueIn(int set, int b) {
    // Bytes 32 to 95 have the same value in both sets; the sets differ from value 64 up. Byte 1 is
    // 65 in set A, and so is "a" in set B.
    if (set == A) {
        if (b < 32) return b + 64;
        if (b < 96) return b - 32;
        return -1;
    }
    if (b >= 32 && b < 128) return b - 32;
    return -1;
}

// Walks the data once, keeping the active set, a one-character shift and, in set C, a first digit
// waiting for its partner. What the active set cannot carry is dropped without an error, so the
// result may be the start value alone; Codewords turns that into the error. Text gets a character
// when its codeword is written, so dropped input does not show there either.
Codes encodeN(std::string_view data) {
    Codes out;
    out.codewords.reserve(2 * data.size() + 2);
    out.text.reserve(data.size());
    int set = B;
    size_t i = 0;
    if (data.size() >= 2 && data[0] == '>' && (data[1] == '9' || data[1] == ':' || data[1] == ';')) {
        set = data[1] == '9' ? A : data[1] == ':' ? B : C;
        i = 2;
    }
    // The start values 103, 104 and 105 follow the numbering of A, B and C.
    out.codewords.push_back(103 + set);
    int pending = -1;
    bool shift = false;
    auto& cw = out.codewords;
    while (i < data.size()) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == '>') {
            // A ">" with nothing after it ends the data.
            if (i + 1 >= data.size()) break;
            const char x = data[i + 1];
            i += 2;
            // Any escape in set C discards the waiting digit: ">;1>852" gives 105, 102, 52,
            // without the 1.
            if (set == C) pending = -1;
            const bool ab = set != C;
            switch (x) {
                case '<':
                    if (ab) cw.push_back(62), out.text += '^';
                    break;
                case '0':
                    if (ab) cw.push_back(30), out.text += '>';
                    break;
                case '=':
                    if (ab) cw.push_back(94);
                    // Value 94 is "~" in set B but control byte 30 in set A, so only B adds it to
                    // the text.
                    if (set == B) out.text += '~';
                    break;
                case '1':
                    if (ab) cw.push_back(95);
                    break;
                case '2':
                    if (ab) cw.push_back(96);
                    break;
                case '3':
                    if (ab) cw.push_back(97);
                    break;
                case '4':
                    if (ab) {
                        shift = true;
                        // Skips the reset below the switch, so that the shift lasts until the next
                        // character. A repeated ">4" changes nothing.
                        continue;
                    }
                    break;
                case '5':
                case ';':
                    if (ab) cw.push_back(kCodeC), set = C, pending = -1;
                    break;
                case '6':
                    // Written even when set B is already active, unlike ":" below; ">7" and ">9"
                    // differ in the same way for set A.
                    cw.push_back(100);
                    if (set != B) set = B;
                    break;
                case '7':
                    cw.push_back(101);
                    if (set != A) set = A;
                    break;
                case '8': cw.push_back(kFNC1); break;
                case '9':
                    if (set != A) cw.push_back(101), set = A;
                    break;
                case ':':
                    if (set != B) cw.push_back(100), set = B;
                    break;
                default: break;
            }
            shift = false;
            continue;
        }
        ++i;
        if (set == C) {
            if (b >= '0' && b <= '9') {
                const int d = b - '0';
                if (pending < 0) {
                    pending = d;
                } else {
                    // Both digits reach the text only once the pair is complete, so an unpaired
                    // last digit is missing from bars and text alike.
                    const int pair = pending * 10 + d;
                    cw.push_back(pair);
                    out.text += static_cast<char>('0' + pending);
                    out.text += static_cast<char>(b);
                    pending = -1;
                }
            } else {
                pending = -1;
            }
            shift = false;
            continue;
        }
        const int eff = shift ? 1 - set : set;
        if (const int v = valueIn(eff, b); v >= 0) {
            // The Shift value waits for a character that has a value in the other set; otherwise
            // neither is written.
            if (shift) cw.push_back(kShift);
            cw.push_back(v);
            if (b >= 32 && b <= 126) out.text += static_cast<char>(b);
        }
        shift = false;
    }
    return out;
}

// Takes the first 19 digits, ignoring everything else, pads them on the left with zeros to 19 and
// appends the check digit. The 20 digits after FNC1 fill ten set C pairs. The text leaves the
// padding out: "123" reads "1236" while the bars carry 00000000000000001236.
Codes encodeUCC(std::string_view data) {
    std::string digits;
    for (char c : data)
        if (c >= '0' && c <= '9' && digits.size() < 19) digits += c;
    std::string padded = std::string(19 - digits.size(), '0') + digits;
    const char check = gs1::CheckDigit(padded);
    padded += check;
    std::vector<int> items{FNC1};
    for (char c : padded) items.push_back(static_cast<unsigned char>(c));
    return {autoEncodeTie(items, B), digits + check};
}

// Data that opens with a bracket is encoded as it stands, brackets included, after a leading FNC1:
// "(01)" becomes 8, 16, 17, 9. Other data goes through parseGS1, which may add check digits and
// separators.
Result<Items> compositeItems(std::string_view data) {
    Items parsed;
    if (!data.empty() && data[0] == '(') {
        parsed.items.reserve(data.size() + 1);
        parsed.items.push_back(FNC1);
        for (char c : data) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 128) return std::unexpected(invalidData("code128: GS1 data must be ASCII"));
            parsed.items.push_back(b);
        }
        parsed.text = std::string(data);
    } else {
        parsed = parseGS1(data);
    }
    return parsed;
}

Result<Codes> compositeCodewords(std::string_view data, Items parsed) {
    Codes out{autoEncodeTie(parsed.items, A), std::move(parsed.text)};
    // The start value and the leading FNC1 are always there, so fewer than three codewords means
    // that the data added nothing.
    if (out.codewords.size() < 3) return std::unexpected(invalidData("code128: no encodable data in %s", base::quoteHead(data)));
    return out;
}

// Each value's six elements, the stop's seven.
const auto kElements = [] {
    // Ordinary values fill six of the seven places and leave the last at zero; assemble copies
    // seven only for the stop.
    std::array<std::array<uint8_t, 7>, 107> t{};
    for (size_t v = 0; v < Patterns.size(); ++v)
        for (size_t k = 0; k < Patterns[v].size(); ++k) t[v][k] = static_cast<uint8_t>(Patterns[v][k] - '0');
    return t;
}();

// The widest symbol of n codewords before the check and the stop, in modules: 11 a codeword,
// the stop 13.
int64_t modules(size_t n) { return 11 * (static_cast<int64_t>(n) + 1) + 13; }

// Needs at least the start value, which counts with weight 1 like the first data value. For 104,
// 33, 34, 35 the sum is 104 + 33 + 2*34 + 3*35 = 310, and the check is 1.
Linear assemble(std::vector<int> cw) {
    // Weights are the positions modulo 103, so the sum can be taken whole and reduced once.
    uint64_t sum = static_cast<uint64_t>(cw[0]);
    for (size_t i = 1; i < cw.size(); ++i) sum += static_cast<uint64_t>(i % 103) * static_cast<uint64_t>(cw[i]);
    cw.push_back(static_cast<int>(sum % 103));
    cw.push_back(kStop);
    Linear lin;
    lin.Elements.resize(cw.size() * 6 + 1);
    uint8_t* e = lin.Elements.data();
    for (size_t i = 0; i + 1 < cw.size(); ++i, e += 6) std::memcpy(e, kElements[static_cast<size_t>(cw[i])].data(), 6);
    std::memcpy(e, kElements[kStop].data(), 7);
    return lin;
}

}  // namespace

// Chooses code sets greedily from left to right. Set C is entered for runs of four or more digits
// and kept while pairs last; between A and B the current set stays until an item does not fit it.
// defaultSet decides when no item needs A or B in particular, and must be A or B because it
// indexes kSetValue. A set change consumes no item, but the next round then encodes one, so the
// loop ends. Empty items give just the start value.
std::vector<int> autoEncodeTie(const std::vector<int>& items, int defaultSet) {
    const size_t n = items.size();
    // The digit run starting at an item, and the set that the first deciding item from there
    // asks for (-1: none decides). Both are asked for items from left to right, so each is kept
    // for the stretch it holds over and found again past it: one pass, and no table of the
    // field's size.
    size_t runFrom = 0, runEnd = 0;  // items[runFrom, runEnd) are digits, and items[runEnd] is not
    auto runAt = [&](size_t i) -> int64_t {
        // Runs are measured from i, not from where they begin, so the length shrinks as digits are
        // consumed.
        if (i >= n || !isDigit(items[i])) return 0;
        if (i < runFrom || i >= runEnd) {
            runFrom = runEnd = i;
            while (runEnd < n && isDigit(items[runEnd])) ++runEnd;
        }
        return static_cast<int64_t>(runEnd - i);
    };
    // These bounds describe an empty stretch, so the first call has to scan.
    size_t decideFrom = 1, decideAt = 0;  // no item of [decideFrom, decideAt) decides
    int decided = -1;                    // what items[decideAt] asks for, -1 past the end
    auto setFrom = [&](size_t i) {
        if (i < decideFrom || i > decideAt) {
            decideFrom = i;
            decided = -1;
            for (decideAt = i; decideAt < n; ++decideAt) {
                const int it = items[decideAt];
                // FNC markers exist in both sets and say nothing about the choice.
                if (it < 0) continue;
                const int low = it & 127;
                // Low 7-bit values under 32 need set A and those from 96 need set B; 32 to 95 fit
                // both, so the scan goes on. Bytes above 127 are judged by their low seven bits,
                // as FNC4 carries the rest.
                if (low < 32 || low >= 96) {
                    decided = low < 32 ? A : B;
                    break;
                }
            }
        }
        return decided >= 0 ? decided : defaultSet;
    };

    size_t j = 0;
    while (j < n && items[j] == FNC1) ++j;
    int set;
    const int64_t r = runAt(j);
    // An odd run ending at FNC1 does not start in C. Its first digit is written alone and the
    // pairs then reach FNC1, which set C also carries: with default B, 12345 and FNC1 give 104,
    // 17, 99, 23, 45, 102.
    if (r >= 4 && !(r % 2 == 1 && j + r < n && items[j + r] == FNC1))
        set = C;
    else
        set = setFrom(j);

    std::vector<int> cw;
    // No item takes more than two codewords but a set change before it: pages reserved and
    // never touched cost nothing, a vector grown again copies all it holds.
    cw.reserve(3 * n + 2);
    cw.push_back(103 + set);
    size_t i = 0;
    while (i < n) {
        const int it = items[i];
        if (set == C) {
            if (it == FNC1) {
                cw.push_back(kFNC1);
                ++i;
            } else if (runAt(i) >= 2) {
                cw.push_back((items[i] - '0') * 10 + (items[i + 1] - '0'));
                i += 2;
            } else {
                // A lone digit or any item but FNC1 leaves set C. Going back needs four digits, so
                // a single one cannot bounce between the sets.
                set = setFrom(i);
                cw.push_back(kSetValue[set]);
            }
            continue;
        }
        if (const int64_t run = runAt(i); run >= 4) {
            // An odd run spends its first digit in the current set to leave whole pairs: "a12345b"
            // gives 65, 17, 99, 23, 45, 100, 66.
            if (run % 2 == 1) {
                cw.push_back(valueIn(set, it));
                ++i;
            }
            cw.push_back(kCodeC);
            set = C;
            continue;
        }
        if (it < 0) {
            cw.push_back(it == FNC1 ? kFNC1 : it == FNC2 ? 97 : 96);
            ++i;
            continue;
        }
        const int low = it & 127;
        const bool fits = set == A ? low < 96 : low >= 32;
        if (fits) {
            // A single FNC4 lifts one character by 128. Byte 0xC8 in set B becomes 100, then 40,
            // the value of 0x48.
            if (it > 127) cw.push_back(kSetValue[set]);
            cw.push_back(valueIn(set, low));
            ++i;
            continue;
        }
        // Shift pays when the item after this one needs the current set again: "a", 1, "b" gives
        // 65, 98, 65, 66. If the next item fits both sets, is a marker or is missing, the set
        // changes for good. Bytes above 127 are not shifted.
        if (it <= 127 && i + 1 < n && items[i + 1] >= 0) {
            const int next = items[i + 1] & 127;
            const bool nextHere = set == A ? next < 32 : next >= 96;
            if (nextHere) {
                cw.push_back(kShift);
                cw.push_back(valueIn(1 - set, it));
                ++i;
                continue;
            }
        }
        set = 1 - set;
        cw.push_back(kSetValue[set]);
    }
    return cw;
}

// Splits the data into fields, completes check digits, then writes items and text. The first field
// has no identifier and holds whatever precedes the first bracketed one; a bracket that gs1::AI
// does not accept stays as plain data. Items begin with FNC1 even for empty data.
Items parseGS1(std::string_view data) {
    struct Field {
        std::string ai, raw;
        bool isExplicit = false;
    };
    std::vector<Field> fields(1);
    for (size_t i = 0; i < data.size();) {
        const char c = data[i];
        if (c == '(') {
            if (auto r = gs1::AI(data.substr(i)); r.n > 0) {
                fields.push_back({r.ai, "", false});
                i += static_cast<size_t>(r.n);
                continue;
            }
        } else if (c == '>' && i + 1 < data.size()) {
            // The mark belongs to the whole field: the separator goes after the field, not where
            // ">8" stood. Other ">x" pairs are dropped, while a ">" at the very end stays data.
            if (data[i + 1] == '8') fields.back().isExplicit = true;
            i += 2;
            continue;
        }
        fields.back().raw += c;
        ++i;
    }

    for (auto& f : fields) {
        // Number of digits, check digit included, for identifiers whose check is computed here;
        // zero leaves the field alone.
        size_t want = 0;
        if (f.ai == "00" || f.ai == "8017" || f.ai == "8018")
            want = 18;
        else if (f.ai == "01" || f.ai == "02" || f.ai == "03")
            want = 14;
        else if (f.ai.size() == 3 && f.ai.compare(0, 2, "41") == 0 && f.ai[2] >= '0' && f.ai[2] <= '7')
            want = 13;
        if (want == 0) continue;
        size_t count = 0, last = 0;
        for (size_t k = 0; k < f.raw.size(); ++k)
            if (f.raw[k] >= '0' && f.raw[k] <= '9') ++count, last = k;
        // A full field has its last digit replaced and a field one short gains it, so under 01
        // both 12345678901234 and 1234567890123 end as 12345678901231. Any other count is left as
        // it is.
        if (count == want)
            f.raw[last] = gs1::CheckDigit(std::string_view(f.raw).substr(0, last));
        else if (count + 1 == want)
            f.raw += gs1::CheckDigit(f.raw);
    }

    Items out;
    out.items.reserve(data.size() + 2 * fields.size() + 1);
    out.text.reserve(data.size() + 2 * fields.size());
    out.items.push_back(FNC1);
    for (size_t k = 0; k < fields.size(); ++k) {
        const auto& f = fields[k];
        if (!f.ai.empty()) {
            out.text += "(" + f.ai + ")";
            for (char c : f.ai) out.items.push_back(static_cast<unsigned char>(c));
        }
        out.text += f.raw;
        // Spaces stay in the text but are not encoded.
        for (char c : f.raw)
            if (c != ' ') out.items.push_back(static_cast<unsigned char>(c));
        if (k + 1 == fields.size()) break;
        const bool variable = !f.ai.empty() && !gs1::PredefinedLength(f.ai);
        // The last field gets no separator. The test of the last item avoids doubling the leading
        // FNC1 when ">8" stands in an empty first field.
        if ((f.isExplicit || variable) && out.items.back() != FNC1) out.items.push_back(FNC1);
    }
    return out;
}

Result<Codes> Codewords(std::string_view data, int mode, bool ucc) {
    Codes out;
    // Declared outside the switch because used may view it until the error message at the end.
    std::string withCheck;
    std::string_view used = data;
    switch (mode) {
        case ModeNone:
            if (ucc) {
                std::string digits;
                for (size_t i = 0; i < data.size(); ++i) {
                    if (data[i] == '>') {
                        // Escapes take no part in the check digit, so the character after ">" is
                        // skipped too.
                        ++i;
                        continue;
                    }
                    digits += data[i];
                }
                withCheck = std::string(data) + gs1::CheckDigit(digits);
                used = withCheck;
            }
            out = encodeN(used);
            break;
        case ModeUCC: out = encodeUCC(data); break;
        case ModeAuto: {
            if (ucc) {
                withCheck = std::string(data) + gs1::CheckDigit(data);
                used = withCheck;
            }
            std::vector<int> items(used.begin(), used.end());
            // Where char is signed, bytes from 128 up arrive negative and would be taken for FNC
            // markers; 0xFF would be FNC1.
            for (auto& it : items) it &= 0xFF;
            out.codewords = autoEncodeTie(items, B);
            out.text.reserve(used.size());
            for (char c : used) {
                const auto b = static_cast<unsigned char>(c);
                if (b >= 32 && b != 127) out.text += c;
            }
            break;
        }
        case ModeGS1: {
            auto parsed = parseGS1(data);
            out.codewords = autoEncodeTie(parsed.items, B);
            out.text = std::move(parsed.text);
            break;
        }
        default: return std::unexpected(invalidData("code128: unknown mode %d", mode));
    }
    // A start value alone is refused. Mode D passes even with empty data, because its FNC1 is a
    // second codeword.
    if (out.codewords.size() < 2) return std::unexpected(invalidData("code128: no encodable data in %s", base::quoteHead(used)));
    return out;
}

Result<Linear> Encode(std::string_view data, int mode, bool ucc, int64_t maxElements) {
    auto codes = Codewords(data, mode, ucc);
    if (!codes) return std::unexpected(codes.error());
    // Every element is at least a module wide: a symbol of more modules than the caller can draw
    // elements is never drawn.
    if (modules(codes->codewords.size()) > maxElements) return tooWide();
    Linear lin = assemble(std::move(codes->codewords));
    lin.Text = std::move(codes->text);
    return lin;
}

// Encodes the data with set A as the default, then appends the link value. That value depends on
// the set active at the end, so the codewords are replayed to find it.
Result<Linear> EncodeComposite(std::string_view data, int link, int64_t maxElements) {
    auto items = compositeItems(data);
    if (!items) return std::unexpected(items.error());
    // No codeword carries more than two items: past this the bars are never drawn.
    if ((static_cast<int64_t>(items->items.size()) / 2 + 2) * 6 + 1 > maxElements) return tooWide();
    auto codes = compositeCodewords(data, std::move(*items));
    if (!codes) return std::unexpected(codes.error());
    auto& cw = codes->codewords;
    if (link != 0) {
        int set = cw[0] - 103;
        for (size_t i = 1; i < cw.size(); ++i) {
            const int v = cw[i];
            // The same number has different meanings in different sets: in C, 98 and 99 are pairs;
            // in B, 100 is FNC4, as is 101 in A. Only real set changes may move the tracker.
            if (set != C && v == kShift) {
                ++i;
            } else if (set != C && v == kCodeC) {
                set = C;
            } else if (v == 100 && set != B) {
                set = B;
            } else if (v == 101 && set != A) {
                set = A;
            }
        }
        // Rows are the final set, columns link 1 and any other nonzero link. Every entry names a
        // set other than the current one: ending in A, link 1 gives 100 and link 2 gives 99.
        static constexpr int kLink[3][2] = {{100, 99}, {99, 101}, {101, 100}};
        // Added before assemble so that the check value covers it.
        cw.push_back(kLink[set][link == 1 ? 0 : 1]);
    }
    if (modules(cw.size()) > maxElements) return tooWide();
    Linear lin = assemble(std::move(cw));
    lin.Text = std::move(codes->text);
    return lin;
}

}  // namespace zpl::barcode::code128

// Text, Byte and Numeric Compaction: a greedy left-to-right scan with fixed look-ahead thresholds.
#include <algorithm>
#include <array>

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::pdf417 {

namespace {

constexpr int Text = 0, Byte = 1, Numeric = 2;
// The numbers overlap because a value is read in the current sub-mode: 28 leads from alpha or
// lower to mixed, but from mixed to alpha.
constexpr int ctrlLL = 27, ctrlAS = 27, ctrlML = 28, ctrlAL = 28, ctrlPS = 29, ctrlPL = 25, ctrlPunctAL = 29;

using Table = std::array<int8_t, 128>;

// Inverts a list of characters: the position in chars becomes the value, and -1 marks a character
// the sub-mode lacks. A NUL uses up its position without getting an entry.
constexpr Table makeTable(std::string_view chars) {
    Table t{};
    t.fill(-1);
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i] != 0) t[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
    return t;
}

// Values 25 (a latch) and 27 to 29 of mixed are no characters: NUL holds their places.
constexpr Table mixedTable = makeTable(std::string_view("0123456789&\r\t,:#-.$/+%*=^\0 ", 27));
// The characters take values 0 to 28, which leaves 29 for the latch to alpha.
constexpr Table punctTable = makeTable(";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'");

int mixedValue(unsigned char c) { return c < 128 ? mixedTable[c] : -1; }
int punctValue(unsigned char c) { return c < 128 ? punctTable[c] : -1; }
bool isUpperAZ(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAZ(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isText(unsigned char c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126); }

// A result of -1 is what makes textValues shift or latch. A sub other than the first three is read
// as punctuation.
int valueIn(int sub, unsigned char c) {
    switch (sub) {
        case Alpha: return isUpperAZ(c) ? c - 'A' : c == ' ' ? 26 : -1;
        case Lower: return isLowerAZ(c) ? c - 'a' : c == ' ' ? 26 : -1;
        case Mixed: return mixedValue(c);
        default: return punctValue(c);
    }
}

// How many bytes from i on satisfy pred, counting no further than limit.
template <class P>
size_t countWhile(std::string_view s, size_t i, size_t limit, P pred) {
    size_t n = 0;
    while (i + n < s.size() && n < limit && pred(static_cast<unsigned char>(s[i + n]))) ++n;
    return n;
}

// The values of text from a sub-mode, each handed to put in order; returns the sub-mode the
// text ends in. The encoder pairs them as they come, never holding them all.
template <class Put>
int textValues(std::string_view text, int sub, Put&& put) {
    size_t i = 0;
    // A branch that latches leaves i alone, so the same character is tried again in the new
    // sub-mode. Values, shifts and the last fallback move i on.
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const int x = valueIn(sub, c); x >= 0) {
            put(x);
            ++i;
            continue;
        }
        // Punctuation has one way out, to alpha, so a small letter after it costs two latches:
        // this one and then LL.
        if (sub == Punct) {
            put(ctrlPunctAL);
            sub = Alpha;
            continue;
        }
        if (isUpperAZ(c) && sub == Lower) {
            // A shift costs one extra value per capital, the way to alpha costs two once. Four
            // capitals are shifted one by one, five take the latches.
            if (countWhile(text, i, 5, isUpperAZ) < 5) {
                put(ctrlAS);
                put(c - 'A');
                ++i;
            } else {
                // Lower reaches alpha through mixed: 28 is written twice, first read as ML and
                // then as AL, which pair into codeword 868 when they fall together.
                put(ctrlML);
                put(ctrlAL);
                sub = Alpha;
            }
            continue;
        }
        if (isUpperAZ(c)) {  // in mixed
            put(ctrlAL);
            sub = Alpha;
            continue;
        }
        if (isLowerAZ(c)) {  // in alpha or mixed
            put(ctrlLL);
            sub = Lower;
            continue;
        }
        const int pv = punctValue(c);
        // This test comes before the one for mixed, so a comma, which both tables hold, is taken
        // as punctuation from alpha or lower.
        if ((sub == Alpha || sub == Lower) && pv >= 0) {
            if (countWhile(text, i, 4, [](unsigned char b) { return punctValue(b) >= 0; }) < 4) {
                put(ctrlPS);
                put(pv);
                ++i;
            } else {
                put(ctrlML);
                put(ctrlPL);
                sub = Punct;
            }
            continue;
        }
        if ((sub == Alpha || sub == Lower) && mixedValue(c) >= 0) {
            put(ctrlML);
            sub = Mixed;
            continue;
        }
        if (pv >= 0) {  // in mixed, a character only punctuation holds
            // Characters that mixed holds too end the run, since they need no move to punctuation.
            const auto punctOnly = [](unsigned char b) {
                return punctValue(b) >= 0 && mixedValue(b) < 0 && !isUpperAZ(b) && !isLowerAZ(b) && b != ' ';
            };
            if (countWhile(text, i, 4, punctOnly) < 4) {
                put(ctrlPS);
                put(pv);
                ++i;
            } else {
                put(ctrlPL);
                sub = Punct;
            }
            continue;
        }
        ++i;  // not a text character: callers never pass one, and it must not stall the scan
    }
    return sub;
}

// A single pass over d that appends to cw. mode and sub follow the state a reader is in after the
// codewords so far, so a latch is written where the state changes; sub has a meaning only while
// mode is Text.
struct encoder {
    std::string_view d;
    size_t threshold;
    std::vector<int> cw{};
    int mode = Text;
    int sub = Alpha;
    size_t textCount = 0;  // text values since Text mode was last entered

    size_t digitRun(size_t p) const { return countWhile(d, p, d.size(), isDigit); }

    // Length of the stretch from p that Text mode can hold. A digit run below the threshold is
    // stepped over whole; one that reaches it ends the stretch, which leaves it to Numeric.
    size_t textRun(size_t p) const {
        size_t q = p;
        while (q < d.size()) {
            const size_t digits = digitRun(q);
            if (digits >= threshold) break;
            if (digits > 0) {
                q += digits;
            } else if (isText(static_cast<unsigned char>(d[q]))) {
                ++q;
            } else {
                break;
            }
        }
        return q - p;
    }

    // Length of the stretch from p for Byte mode. It ends at a digit run long enough for Numeric
    // or at five or more text bytes; shorter text is taken in, so "\xff" followed by "CD" counts
    // 3.
    size_t byteRun(size_t p) const {
        size_t q = p;
        while (q < d.size()) {
            if (digitRun(q) >= threshold) break;
            const size_t t = textRun(q);
            if (t >= 5) break;
            q += t > 0 ? t : 1;
        }
        return q - p;
    }

    void bytes(std::string_view b) {
        // The latch differs by length because it tells a reader whether single bytes follow the
        // groups of six.
        cw.push_back(b.size() % 6 == 0 ? LatchByte6 : LatchByte);
        AppendByteGroups(cw, b);
    }

    void encode() {
        cw.reserve(d.size());
        size_t p = 0;
        while (p < d.size()) {
            const size_t digits = digitRun(p);
            if (digits >= threshold) {
                cw.push_back(LatchNumeric);
                AppendNumeric(cw, d.substr(p, digits));
                mode = Numeric;
                p += digits;
                continue;
            }
            const size_t n = textRun(p);
            // Fewer than five text bytes do not justify leaving Byte or Numeric while more data
            // follows. At the end of the data they do, except for one or two bytes after Byte
            // mode: "CD" after 14 digits becomes 900, 63.
            const bool toBytes =
                n == 0 || (n < 5 && mode != Text && (p + n < d.size() || (mode == Byte && n < 3)));
            if (toBytes) {
                // The lower bound of one guarantees that p advances.
                const size_t c = std::max<size_t>(byteRun(p), 1);
                // The shift covers a single byte and leaves mode and sub as they were. After an
                // odd count the last codeword was filled up with 29, and the byte gets a full
                // latch instead.
                if (c == 1 && mode == Text && textCount % 2 == 0) {
                    cw.push_back(ShiftByte);
                    cw.push_back(static_cast<unsigned char>(d[p]));
                } else {
                    bytes(d.substr(p, c));
                    mode = Byte;
                    textCount = 0;
                }
                p += c;
                continue;
            }
            if (mode != Text) {
                cw.push_back(LatchText);
                mode = Text;
                // Text after a latch starts in alpha, so the sub-mode of an earlier text stretch
                // must not carry over.
                sub = Alpha;
                textCount = 0;
            }
            // Paired as they come, an odd last value with 29, as AppendTextPairs pairs them.
            int first = -1;
            size_t count = 0;
            sub = textValues(d.substr(p, n), sub, [&](int x) {
                ++count;
                if (first < 0) {
                    first = x;
                } else {
                    cw.push_back(30 * first + x);
                    first = -1;
                }
            });
            if (first >= 0) cw.push_back(30 * first + 29);
            // Odd exactly when a 29 was added above. The next pass tests this parity before it
            // uses a byte shift.
            textCount += count;
            p += n;
        }
    }
};

bool allDigits(std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return isDigit(static_cast<unsigned char>(c)); });
}

}  // namespace

TextValuesResult TextValues(std::string_view text, int sub) {
    TextValuesResult r;
    r.Values.reserve(text.size() * 2 + 4);  // a shift or latch before most characters at worst
    r.SubMode = textValues(text, sub, [&](int x) { r.Values.push_back(x); });
    return r;
}

void AppendTextPairs(std::vector<int>& out, std::span<const int> values) {
    size_t i = 0;
    // "ABC" has the values 0, 1, 2: the pair gives 30 * 0 + 1 = 1, and the lone 2 gives 30 * 2 +
    // 29 = 89.
    for (; i + 1 < values.size(); i += 2) out.push_back(30 * values[i] + values[i + 1]);
    if (i < values.size()) out.push_back(30 * values[i] + 29);
}

void AppendByteGroups(std::vector<int>& out, std::string_view bytes) {
    size_t i = 0;
    // Six bytes fit five base-900 digits, since 2^48 is about 2.8e14 and 900^5 about 5.9e14. The
    // division yields the lowest digit first, so digits is filled from its end.
    for (; i + 6 <= bytes.size(); i += 6) {
        uint64_t v = 0;
        for (size_t j = 0; j < 6; ++j) v = v << 8 | static_cast<unsigned char>(bytes[i + j]);
        int digits[5];
        for (int j = 4; j >= 0; --j) {
            digits[j] = static_cast<int>(v % 900);
            v /= 900;
        }
        out.insert(out.end(), digits, digits + 5);
    }
    for (; i < bytes.size(); ++i) out.push_back(static_cast<unsigned char>(bytes[i]));
}

void AppendNumeric(std::vector<int>& out, std::string_view digits) {
    for (size_t i = 0; i < digits.size(); i += 44) {
        // The leading 1 preserves zeros at the front of a group; without it "05" and "5" would
        // give the same number. A last group "5" becomes 15.
        BigUint v(1);
        const std::string_view group = digits.substr(i, 44);
        // Nine digits at a time keep the limb arithmetic in 64 bits.
        for (size_t j = 0; j < group.size(); j += 9) {
            const std::string_view part = group.substr(j, 9);
            // mul reaches at most 10^9, which fits 32 bits; a shorter last part gets its own
            // smaller power of ten.
            uint32_t mul = 1, add = 0;
            for (char c : part) {
                mul *= 10;
                add = add * 10 + static_cast<uint32_t>(isDigit(static_cast<unsigned char>(c)) ? c - '0' : 0);
            }
            v.MulAdd(mul, add);
        }
        const std::vector<int> d = v.Digits(900);
        out.insert(out.end(), d.begin(), d.end());
    }
}

std::vector<int> Compact(std::string_view data) {
    // The lower threshold matters for data of exactly 13 digits. Longer all-digit data reaches 14
    // anyway, and 13 digits among other characters do not switch to Numeric.
    encoder e{data, data.size() >= 13 && allDigits(data) ? size_t{13} : size_t{14}};
    e.encode();
    return std::move(e.cw);
}

std::vector<int> CompactMicro(std::string_view data) {
    encoder e{data, allDigits(data) ? size_t{1} : size_t{14}};
    e.encode();
    auto& cw = e.cw;
    // The encoder assumes a start in Text and writes no latch for it, so text or a byte shift at
    // the front gets one here. A text pair is at most 30 * 29 + 29 = 899 and cannot be mistaken
    // for a latch.
    if (!cw.empty() && cw[0] != LatchText && cw[0] != LatchByte && cw[0] != LatchNumeric && cw[0] != LatchByte6)
        cw.insert(cw.begin(), LatchText);
    return std::move(cw);
}

std::vector<int> ByteCompact(std::string_view data) {
    std::vector<int> out;
    out.reserve(data.size() + 1);
    // Empty data counts as a multiple of six and yields this one codeword.
    out.push_back(data.size() % 6 == 0 ? LatchByte6 : LatchByte);
    AppendByteGroups(out, data);
    return out;
}

// ---- BigUint

BigUint::BigUint(uint64_t v) {
    // Limbs run from low to high, and zero is held as no limbs at all.
    while (v != 0) {
        limbs_.push_back(static_cast<uint32_t>(v));
        v >>= 32;
    }
}

BigUint BigUint::FromDecimal(std::string_view digits) {
    BigUint v;
    for (char c : digits) v.MulAdd(10, isDigit(static_cast<unsigned char>(c)) ? static_cast<uint32_t>(c - '0') : 0);
    return v;
}

BigUint BigUint::FromBits(std::span<const uint8_t> bits) {
    BigUint v;
    for (uint8_t b : bits) v.MulAdd(2, b != 0 ? 1 : 0);
    return v;
}

// Multiplies by m and adds a, in place. The product of two 32-bit numbers plus a 32-bit carry
// stays below 2^64. With no limbs, a nonzero a becomes the first one.
void BigUint::MulAdd(uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& limb : limbs_) {
        const uint64_t t = static_cast<uint64_t>(limb) * m + carry;
        limb = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
    trim();
}

// Divides in place from the top limb down and returns the remainder. rem stays below d, so each
// partial quotient fits one limb. A divisor of 0 counts as 1.
uint32_t BigUint::DivMod(uint32_t d) {
    if (d == 0) d = 1;
    uint64_t rem = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
        const uint64_t cur = rem << 32 | limbs_[i];
        limbs_[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
}

// Divides a copy until it is zero, gathering the lowest digit first, then pads and reverses: 5 in
// base 928 with minDigits 2 gives 0, 5. A longer result is not cut, and zero gives a single 0.
std::vector<int> BigUint::Digits(uint32_t base, size_t minDigits) const {
    if (base < 2) base = 2;
    std::vector<int> out;
    BigUint v = *this;
    while (!v.IsZero()) out.push_back(static_cast<int>(v.DivMod(base)));
    if (minDigits < 1) minDigits = 1;
    while (out.size() < minDigits) out.push_back(0);
    std::reverse(out.begin(), out.end());
    return out;
}

void BigUint::trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

}  // namespace zpl::barcode::pdf417

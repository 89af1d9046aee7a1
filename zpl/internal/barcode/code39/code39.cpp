#include "zpl/internal/barcode/code39/code39.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zpl::barcode::code39 {

const std::array<std::string_view, 44> Patterns = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000", "000100101",
    "100100100", "001100100", "100001001", "001001001", "101001000", "000011001", "100011000", "001011000",
    "000001101", "100001100", "001001100", "000011100", "100000011", "001000011", "101000010", "000010011",
    "100010010", "001010010", "000000111", "100000110", "001000110", "000010110", "110000001", "011000001",
    "111000000", "010010001", "110010000", "011010000", "010000101", "110000100", "011000100", "010101000",
    "010100010", "010001010", "000101010", "010010100",
};

namespace {

constexpr int kStartStop = 43;

const std::array<std::string, 128> kFullASCII = [] {
    std::array<std::string, 128> t;
    auto pair = [](char shift, char c) { return std::string{shift, c}; };
    t[0] = "%U";
    for (int b = 1; b <= 26; ++b) t[b] = pair('$', static_cast<char>('A' + b - 1));
    for (int b = 27; b <= 31; ++b) t[b] = pair('%', static_cast<char>('A' + b - 27));
    for (int b = 33; b <= 44; ++b) t[b] = pair('/', static_cast<char>('A' + b - 33));
    t[47] = "/O";
    t[58] = "/Z";
    for (int b = 59; b <= 63; ++b) t[b] = pair('%', static_cast<char>('F' + b - 59));
    t[64] = "%V";
    for (int b = 91; b <= 95; ++b) t[b] = pair('%', static_cast<char>('K' + b - 91));
    t[96] = "%W";
    for (int b = 97; b <= 122; ++b) t[b] = pair('+', static_cast<char>('A' + b - 97));
    for (int b = 123; b <= 127; ++b) t[b] = pair('%', static_cast<char>('P' + b - 123));
    // Natives are encoded as themselves and never use the table.
    for (char c : Charset) t[static_cast<unsigned char>(c)].clear();
    return t;
}();

const std::array<int8_t, 256> kNative = [] {
    std::array<int8_t, 256> t;
    t.fill(-1);
    for (size_t i = 0; i < Charset.size(); ++i) t[static_cast<unsigned char>(Charset[i])] = static_cast<int8_t>(i);
    return t;
}();

int native(unsigned char b) { return kNative[b]; }

int64_t elementCount(const std::vector<uint8_t>& vals) { return (static_cast<int64_t>(vals.size()) + 2) * 10 - 1; }

// The number of symbol characters of data, or the error of its first byte Code 39 cannot encode.
Result<int64_t> valueCount(std::string_view data) {
    int64_t n = 0;
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        if (native(b) >= 0) {
            ++n;
        } else if (b < 128) {
            n += static_cast<int64_t>(kFullASCII[b].size());
        } else {
            return std::unexpected(invalidData("code39: character %q not encodable", ch));
        }
    }
    return n;
}

// The symbol characters of data that valueCount has passed.
// Values are below 44: a byte each keeps fields of megabytes small.
std::vector<uint8_t> values(std::string_view data, int64_t count) {
    std::vector<uint8_t> v;
    v.reserve(static_cast<size_t>(count) + 1);
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        if (int n = native(b); n >= 0) {
            v.push_back(static_cast<uint8_t>(n));
        } else {
            for (char c : kFullASCII[b]) v.push_back(static_cast<uint8_t>(native(static_cast<unsigned char>(c))));
        }
    }
    return v;
}

Linear assemble(const std::vector<uint8_t>& vals) {
    Linear lin;
    lin.Ratio = true;
    // Each character's gap before it and its nine elements.
    static const auto elements = [] {
        std::array<std::array<uint8_t, 10>, 44> t{};
        for (size_t v = 0; v < t.size(); ++v) {
            t[v][0] = Narrow;
            for (size_t k = 0; k < 9; ++k) t[v][k + 1] = Patterns[v][k] == '1' ? Wide : Narrow;
        }
        return t;
    }();
    lin.Elements.resize((vals.size() + 2) * 10 - 1);
    uint8_t* e = lin.Elements.data();
    std::memcpy(e, elements[kStartStop].data() + 1, 9);
    e += 9;
    for (uint8_t v : vals) {
        std::memcpy(e, elements[v].data(), 10);
        e += 10;
    }
    std::memcpy(e, elements[kStartStop].data(), 10);
    return lin;
}

int mod43(const std::vector<uint8_t>& vals) {
    int64_t sum = 0;
    for (int v : vals) sum += v;
    return static_cast<int>(sum % 43);
}

}  // namespace

std::string_view FullASCII(unsigned char b) { return b < 128 ? std::string_view(kFullASCII[b]) : std::string_view(); }

Result<Linear> Encode(std::string_view data, bool check, int64_t maxElements) {
    const auto count = valueCount(data);
    if (!count) return std::unexpected(count.error());
    // Three of a character's nine elements are wide, at least two modules at any ratio from 2 up,
    // and a narrow gap parts characters: 13 modules a character.
    if ((*count + (check ? 1 : 0) + 2) * 13 - 1 > maxElements) return tooWide();
    std::vector<uint8_t> vals = values(data, *count);
    std::string text;
    text.reserve(data.size() + 3);
    text += '*';
    text += data;
    if (check) {
        const int c = mod43(vals);
        vals.push_back(static_cast<uint8_t>(c));
        text += Charset[c];
    }
    text += '*';
    Linear lin = assemble(vals);
    lin.Text = std::move(text);
    return lin;
}

Result<Linear> EncodeLOGMARS(std::string_view data, int64_t maxElements) {
    // Only ASCII is encodable, so a failing byte is quoted as the data holds it (upper-casing
    // other bytes as UTF-8 would quote a character the data does not have).
    std::string up;
    up.reserve(data.size());
    std::vector<uint8_t> vals;
    vals.reserve(data.size() + 1);
    for (char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        const char u = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : ch;
        const int n = b < 0x80 ? native(static_cast<unsigned char>(u)) : -1;
        if (n < 0) return std::unexpected(invalidData("logmars: character %q not encodable", u));
        vals.push_back(static_cast<uint8_t>(n));
        up += u;
    }
    const int c = mod43(vals);
    vals.push_back(static_cast<uint8_t>(c));
    if (elementCount(vals) > maxElements) return tooWide();
    Linear lin = assemble(vals);
    lin.Text = up + Charset[c];
    return lin;
}

}  // namespace zpl::barcode::code39

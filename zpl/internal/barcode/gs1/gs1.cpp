/*
 * Reads a bracketed identifier from the front of a string, looks up a predefined length by its
 * first two digits, and computes a check digit. The three functions do not call each other and
 * share only the constant table, so they can be used in any order.
 */
#include "zpl/internal/barcode/gs1/gs1.h"

namespace zpl::barcode::gs1 {

const std::map<std::string, int64_t, std::less<>> PredefinedLengths = {
    {"00", 20}, {"01", 16}, {"02", 16}, {"03", 16}, {"04", 18}, {"11", 8}, {"12", 8}, {"13", 8},
    {"14", 8},  {"15", 8},  {"16", 8},  {"17", 8},  {"18", 8},  {"19", 8}, {"20", 4}, {"31", 10},
    {"32", 10}, {"33", 10}, {"34", 10}, {"35", 10}, {"36", 10}, {"41", 16},
};

AIResult AI(std::string_view s) {
    if (s.empty() || (s[0] != '(' && s[0] != '[')) return {};
    const char close = s[0] == '(' ? ')' : ']';
    std::string digits;
    // Spaces count towards the limit: the closing bracket may stand at index 9 at the latest, so
    // "( 0 1 2 3)" is read with n = 10.
    for (size_t i = 1; i < s.size() && i <= 9; ++i) {
        const char c = s[i];
        if (c == close) {
            if (digits.size() >= 2 && digits.size() <= 4) return {digits, static_cast<int64_t>(i + 1)};
            return {};
        }
        if (c == ' ') continue;
        if (c < '0' || c > '9') return {};
        digits += c;
    }
    return {};
}

// "3103" is found through "31" and gives 10; fewer than two characters give none.
std::optional<int64_t> PredefinedLength(std::string_view ai) {
    if (ai.size() < 2) return std::nullopt;
    auto it = PredefinedLengths.find(ai.substr(0, 2));
    if (it == PredefinedLengths.end()) return std::nullopt;
    return it->second;
}

char CheckDigit(std::string_view s) {
    int64_t sum = 0;
    int64_t weight = 3;
    for (size_t i = s.size(); i-- > 0;) {
        const char c = s[i];
        if (c < '0' || c > '9') continue;
        sum += (c - '0') * weight;
        // 4 - weight swaps 3 and 1; skipped characters never reach it.
        weight = 4 - weight;
    }
    // The outer % 10 turns 10 into 0 when the sum is a multiple of ten.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace zpl::barcode::gs1

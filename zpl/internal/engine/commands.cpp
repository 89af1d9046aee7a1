// The command table: every command key the engine serves and its handler. Each command family
// registers its own handlers; keys of a real printer that change nothing on the image map to noop.
#include <algorithm>
#include <array>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

constexpr std::string_view noopKeys[] = {
    "^XA", "^XZ", "^CC", "~CC", "^CT", "~CT", "^CD", "~CD", "^PQ", "^FX", "^MA", "^MD", "~SD", "^MF", "^MI",
    "^ML", "^MM", "^MN", "^MP", "^MT", "^MU", "^MW", "^PF", "^PH", "~PH", "~PL", "^PN", "^PP", "~PP", "^PR",
    "~PR", "~PS", "~PM", "~RO", "~TA", "^XB", "^XS", "^ZZ", "^CN", "^CO", "^CP", "^SC", "^SS", "^SI", "^SL",
    "^SP", "^SQ", "^SR", "^SX", "^SZ", "^JB", "~JB", "~JA", "~JC", "~JD", "~JE", "~JF", "~JG", "^JH", "^JI",
    "~JI", "^JJ", "~JL", "~JN", "~JO", "~JP", "~JQ", "~JR", "^JS", "~JS", "^JT", "^JU", "^JW", "~JX", "^JZ",
    "~KB", "^KC", "^KD", "^KL", "^KN", "^KP", "^KV", "^LF", "~HB", "~HD", "^HF", "^HG", "^HH", "~HI", "~HM",
    "~HQ", "~HS", "^HT", "~HU", "^HV", "^HW", "^HY", "^HZ", "~HL", "^HL", "~WC", "^WD", "~WQ", "~WL", "~WR",
    "~WS", "^NB", "^NC", "~NC", "^ND", "^NI", "^NN", "^NP", "~NR", "^NS", "^NT", "~NT", "^NW", "^WA", "^WE",
    "^WF", "^WI", "^WL", "^WN", "^WP", "^WR", "^WS", "^WT", "^WX", "^HR", "^RA", "^RB", "^RE", "^RF", "^RI",
    "^RL", "^RM", "^RN", "^RQ", "^RR", "^RS", "^RT", "^RU", "~RV", "^RW", "^RZ", "~DN",
};
static_assert(std::size(noopKeys) == 147);

commandTable build() {
    commandTable t;
    for (auto k : noopKeys) t[std::string(k)] = noop;
    registerFieldCommands(t);
    registerFontCommands(t);
    registerLayoutCommands(t);
    registerGraphicCommands(t);
    registerStoreCommands(t);
    registerFieldDataCommands(t);
    registerDownloadCommands(t);
    registerBarcodeCommands(t);
    return t;
}

}  // namespace

Status noop(format&, const lexer::Command&, const params&) { return {}; }

const commandTable& commands() {
    static const commandTable table = build();
    return table;
}

namespace {

constexpr std::string_view rawKeys[] = {"^FD", "^FV", "^GB", "^GF", "~DG", "~DY", "~DS", "~DE", "~DB"};

// Names of one or two letters or digits, the ones jobs use, index a flat table; the rest go
// through the map.
constexpr int kSymbols = 36;
int symbol(char b) {
    if (b >= 'A' && b <= 'Z') return b - 'A';
    if (b >= '0' && b <= '9') return 26 + (b - '0');
    return -1;
}
// The slot of a prefix and name, or -1.
int slotOf(bool control, std::string_view name) {
    if (name.empty() || name.size() > 2) return -1;
    const int a = symbol(name[0]), b = name.size() == 2 ? symbol(name[1]) : kSymbols;
    if (a < 0 || b < 0) return -1;
    return ((control ? kSymbols : 0) + a) * (kSymbols + 1) + b;
}

struct commandIndex {
    std::array<command, 2 * kSymbols * (kSymbols + 1)> flat{};
    std::map<std::string, command, std::less<>> rest;
};

commandIndex buildIndex() {
    commandIndex ix;
    for (const auto& [key, fn] : commands()) {
        command c{fn, std::find(std::begin(rawKeys), std::end(rawKeys), key) != std::end(rawKeys)};
        const std::string_view name = std::string_view(key).substr(1);
        if (const int s = slotOf(key[0] == '~', name); s >= 0) ix.flat[static_cast<size_t>(s)] = c;
        else ix.rest[key] = c;
    }
    return ix;
}

}  // namespace

const command* findCommand(const lexer::Command& c) {
    static const commandIndex ix = buildIndex();
    if (const int s = slotOf(c.Control, c.Name); s >= 0) {
        const command& found = ix.flat[static_cast<size_t>(s)];
        return found.fn ? &found : nullptr;
    }
    auto it = ix.rest.find(c.Key());
    return it == ix.rest.end() ? nullptr : &it->second;
}

}  // namespace zpl::engine

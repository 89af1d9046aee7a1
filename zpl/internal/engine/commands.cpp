// The command table: every command key the engine serves and its handler. Each command family
// registers its own handlers; keys of a real printer that change nothing on the image map to noop.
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

}  // namespace zpl::engine

// Font and character-set commands: they record selections on the field, the format's defaults and
// the printer's persistent state; faces are chosen when a field is drawn.
#include <algorithm>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// The font letter has no comma after it, so the first byte is cut off and the rest split again:
// 0N,30,20 gives the parameters N, 30 and 20.
Status cmdA(format& f, const lexer::Command& c, const params&) {
    if (c.Params.empty()) return {};
    lexer::Command rest = c;
    rest.Params = c.Params.substr(1);
    const params p(rest);
    fontSel sel;
    sel.name = upperByte(static_cast<unsigned char>(c.Params[0]));
    if (p.has(0)) {
        // An unknown rotation letter leaves rotSet false, as if none were given.
        if (auto r = parseRotation(static_cast<unsigned char>(p.str(0)[0]))) {
            sel.rot = *r;
            sel.rotSet = true;
        }
    }
    sel.h = clamp(p.intAt(1, 0), 0, f.maxDim());
    sel.w = clamp(p.intAt(2, 0), 0, f.maxDim());
    // A font given by path has the name 0. Without a path the last one used in this format
    // applies, and failing that the ^CF letter.
    if (sel.name == '@') {
        sel.name = 0;
        sel.path.assign(p.str(3));
        if (sel.path.empty()) sel.path = f.lastA;
        f.lastA = sel.path;
        if (sel.path.empty()) sel.name = f.st.cf.font;
    }
    f.fld.font = std::move(sel);
    return {};
}

Status cmdCF(format& f, const lexer::Command&, const params& p) {
    if (p.has(0)) f.st.cf.font = p.charAt(0, 'A');
    const bool hh = p.has(1), hw = p.has(2);
    if (hh || hw) {
        // Giving one size resets the other to 0. With neither given, both stay.
        f.st.cf.h = hh ? clamp(p.intAt(1, 0), 0, f.maxDim()) : 0;
        f.st.cf.w = hw ? clamp(p.intAt(2, 0), 0, f.maxDim()) : 0;
    }
    f.pr.p.cf = f.st.cf;
    return {};
}

Status cmdCW(format& f, const lexer::Command&, const params& p) {
    if (!p.has(0) || !p.has(1)) return {};
    f.pr.p.cwAlias[p.charAt(0, 0)] = std::string(p.str(1));
    return {};
}

Status cmdFL(format& f, const lexer::Command&, const params& p) {
    const std::string_view link = p.str(0), base = p.str(1);
    if (link.empty() || base.empty()) return {};
    auto& list = f.pr.p.links[f.pr.st.normalize(base, "")];
    // Removing the old entry first moves a repeated link to the end and frees its place before the
    // limit of five is checked. A last value other than 1 just removes.
    std::erase_if(list, [&](const std::string& e) { return equalFold(e, link); });
    if (p.intAt(2, -1) == 1 && list.size() < 5) list.emplace_back(link);
    return {};
}

Status cmdPA(format& f, const lexer::Command&, const params& p) {
    auto on = [&](size_t k) { return p.intAt(k, 0) == 1; };
    f.pr.p.pa = advancedLayout{on(0), on(1), on(2), on(3)};
    return {};
}

Status cmdCI(format& f, const lexer::Command&, const params& p) {
    encoding::Charset cs;
    cs.ID = p.intAt(0, 0);
    // A last value without a partner is ignored, and so is a pair with a value outside 0 to 255.
    for (size_t i = 1; i + 1 < p.size(); i += 2) {
        const int64_t from = p.intAt(i, -1), to = p.intAt(i + 1, -1);
        if (from >= 0 && from <= 255 && to >= 0 && to <= 255) {
            cs.Remap[static_cast<uint8_t>(from)] = static_cast<uint8_t>(to);
        }
    }
    f.pr.p.charset = std::move(cs);
    return {};
}

Status cmdSE(format& f, const lexer::Command& c, const params& p) {
    const std::string_view name = p.str(0);
    const object* o = f.pr.st.get(name, "DAT");
    // A missing table leaves the current selection in force.
    if (o == nullptr || !o->raw) {
        f.warn(c, "encoding table %s not found", name);
        return {};
    }
    storage& st = f.pr.st;
    // The parsed table is reused while the stored data is the same object. A replaced object fails
    // this comparison and is parsed again.
    if (!st.encParsed || st.encFrom.lock() != o->raw) {
        st.encParsed = std::make_shared<const std::map<uint16_t, char32_t>>(parseDAT(*o->raw));
        st.encFrom = o->raw;
    }
    f.pr.p.encTable = st.encParsed;
    return {};
}

}  // namespace

std::map<uint16_t, char32_t> parseDAT(std::string_view data) {
    std::map<uint16_t, char32_t> table;
    // Going through unsigned char keeps a byte such as 0x82 from being sign-extended and spoiling
    // the OR.
    auto at = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(data[i])); };
    // A record is four bytes, high byte first: the character, then its code. 30 00 82 A0 maps
    // 0x82A0 to U+3000.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        const auto ch = static_cast<char32_t>(at(i) << 8 | at(i + 1));
        table[static_cast<uint16_t>(at(i + 2) << 8 | at(i + 3))] = ch;
    }
    return table;
}

void registerFontCommands(commandTable& t) {
    t["^A"] = cmdA;
    t["^CF"] = cmdCF;
    t["^CW"] = cmdCW;
    t["^FL"] = cmdFL;
    t["^PA"] = cmdPA;
    t["^CI"] = cmdCI;
    t["^SE"] = cmdSE;
}

}  // namespace zpl::engine

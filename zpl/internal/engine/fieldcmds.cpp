// Handlers of the commands that open, fill, shape and close a field. They only record.
#include <algorithm>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// A field with an origin and content ends when the next origin comes.
void startField(format& f) {
    // A field that has only an origin stays open, so a second origin command merely replaces the
    // position and settings recorded before it, such as ^FB or ^FR, still apply.
    if (f.fld.originSet && !f.fld.empty()) f.endField();
}

// Without the third parameter both just and justSet keep what they had; a given value is clamped
// to 0..2 and marked as explicit.
void justification(field& fl, const params& p) {
    if (!p.has(2)) return;
    fl.just = clamp(p.intAt(2, 0), 0, 2);
    fl.justSet = true;
}

Status cmdFO(format& f, const lexer::Command& c, const params& p) {
    startField(f);
    auto& fl = f.fld;
    fl.originSet = true;
    fl.originAt = c.Offset;
    // A ^FT may already have marked this still open field, so both of its flags are cleared here.
    fl.typeset = false;
    fl.ftNoPos = false;
    // The label home is added now, so a later change of it does not move this field.
    fl.x = satAdd(p.intAt(0, 0), f.pr.p.lhX);
    fl.y = satAdd(p.intAt(1, 0), f.pr.p.lhY);
    justification(fl, p);
    return {};
}

Status cmdFT(format& f, const lexer::Command& c, const params& p) {
    startField(f);
    auto& fl = f.fld;
    fl.originSet = true;
    fl.originAt = c.Offset;
    fl.typeset = true;
    // True only when both coordinates are missing. With one given, just the other axis comes from
    // nextFT, which is used without adding the label home.
    fl.ftNoPos = !p.has(0) && !p.has(1);
    fl.x = p.has(0) ? satAdd(p.intAt(0, 0), f.pr.p.lhX) : f.nextFT.X;
    fl.y = p.has(1) ? satAdd(p.intAt(1, 0), f.pr.p.lhY) : f.nextFT.Y;
    // There is no position to continue from while hasFT is false, so the field starts at the label
    // home.
    if (fl.ftNoPos && !f.hasFT) {
        fl.x = f.pr.p.lhX;
        fl.y = f.pr.p.lhY;
    }
    justification(fl, p);
    return {};
}

Status cmdFD(format& f, const lexer::Command& c, const params&) {
    // The parameters are recorded undecoded and replace earlier data; serial numbers, ^FN
    // references, hexadecimal escapes and clock codes are resolved later in fieldData.
    f.fld.data = c.Params;
    f.fld.hasData = true;
    f.fld.dataCmd = c.Key();
    f.fld.dataAt = c.Offset;
    return {};
}

Status cmdFV(format& f, const lexer::Command& c, const params& p) {
    cmdFD(f, c, p);
    f.fld.variable = true;
    return {};
}

Status cmdFS(format& f, const lexer::Command&, const params&) {
    f.endField();
    return {};
}

Status cmdFH(format& f, const lexer::Command& c, const params&) {
    f.fld.hexInd = '_';
    // A delimiter in first place means the parameter was left empty, so '_' stays. A nonzero
    // hexInd is what makes fieldData call decodeFH.
    if (!c.Params.empty() && c.Params[0] != c.Delim) f.fld.hexInd = static_cast<unsigned char>(c.Params[0]);
    return {};
}

Status cmdFB(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    // Built from scratch, so parameters omitted here get their defaults and not the values of an
    // earlier ^FB.
    blockSpec b;
    b.width = p.intAt(0, 0, {0, md});
    b.lines = p.intAt(1, 1, {1, 9999});
    b.spacing = p.intAt(2, 0, {-9999, md});
    b.just = p.charAt(3, 'L');
    b.indent = p.intAt(4, 0);
    f.fld.block = b;
    return {};
}

Status cmdTB(format& f, const lexer::Command&, const params& p) {
    const int64_t md = f.maxDim();
    tbSpec t;
    // If no rotation can be parsed, rotSet keeps its default, which tells it apart from a rotation
    // given explicitly.
    if (auto r = parseRotation(p.charAt(0, 0))) {
        t.rot = *r;
        t.rotSet = true;
    }
    t.width = p.intAt(1, 1, {1, md});
    t.height = p.intAt(2, 1, {1, md});
    f.fld.tb = t;
    return {};
}

Status cmdFP(format& f, const lexer::Command&, const params& p) {
    const unsigned char d = p.charAt(0, 'H');
    // Any letter other than V or R falls back to H, and a negative gap becomes 0.
    f.fld.dir = (d == 'V' || d == 'R') ? d : 'H';
    f.fld.gap = std::max<int64_t>(p.intAt(1, 0), 0);
    return {};
}

Status cmdFR(format& f, const lexer::Command&, const params&) {
    f.fld.reverse = true;
    return {};
}

Status cmdFW(format& f, const lexer::Command&, const params& p) {
    if (auto r = parseRotation(p.charAt(0, 0))) f.st.fw.rot = *r;
    if (p.has(1)) f.st.fw.just = p.intAt(1, 0, {0, 2});
    // f.st and f.pr.p each hold these defaults; copying the whole value keeps the two equal even
    // when just one part was given.
    f.pr.p.fw = f.st.fw;
    return {};
}

Status cmdFN(format& f, const lexer::Command& c, const params&) {
    // An unreadable number counts as 0, and the field is still marked as having one.
    f.fld.fn = parseInt(lexer::trim(c.Params)).value_or(0);
    f.fld.hasFN = true;
    return {};
}

Status cmdFC(format& f, const lexer::Command&, const params& p) {
    // Zero means no indicator, and clockText skips it. Setting clock at all is what enables clock
    // codes, so '%' is plain text in a field without ^FC.
    std::array<unsigned char, 3> clock{'%', 0, 0};
    for (size_t k = 0; k < 3; ++k) {
        if (!p.raw(k).empty()) clock[k] = static_cast<unsigned char>(p.raw(k)[0]);
    }
    f.fld.clock = clock;
    return {};
}

Status cmdFE(format& f, const lexer::Command& c, const params&) {
    f.st.fePos = c.Params.empty() ? '#' : static_cast<unsigned char>(c.Params[0]);
    return {};
}

Status cmdFM(format& f, const lexer::Command&, const params& p) {
    auto& fl = f.fld;
    fl.fm.clear();
    fl.fmSkip.clear();
    auto skip = [&](size_t i) { return p.str(i) == "e" || p.str(i) == "E"; };
    // Parameters are taken in pairs and a leftover one is dropped: five parameters give two
    // points. A skipped position still adds an entry to both lists, so fm and fmSkip share their
    // indexes.
    for (size_t k = 0; 2 * k + 1 < p.size(); ++k) {
        fl.fmSkip.push_back(skip(2 * k) || skip(2 * k + 1));
        fl.fm.push_back(Point{satAdd(p.intAt(2 * k, 0), f.pr.p.lhX), satAdd(p.intAt(2 * k + 1, 0), f.pr.p.lhY)});
    }
    return {};
}

Status cmdRFID(format& f, const lexer::Command&, const params&) {
    f.fld.rfid = true;
    return {};
}

}  // namespace

void registerFieldCommands(commandTable& t) {
    t["^FO"] = cmdFO;
    t["^FT"] = cmdFT;
    t["^FD"] = cmdFD;
    t["^FV"] = cmdFV;
    t["^FS"] = cmdFS;
    t["^FH"] = cmdFH;
    t["^FB"] = cmdFB;
    t["^TB"] = cmdTB;
    t["^FP"] = cmdFP;
    t["^FR"] = cmdFR;
    t["^FW"] = cmdFW;
    t["^FN"] = cmdFN;
    t["^FC"] = cmdFC;
    t["^FE"] = cmdFE;
    t["^FM"] = cmdFM;
    t["^RF"] = cmdRFID;
    t["^HV"] = cmdRFID;
}

}  // namespace zpl::engine

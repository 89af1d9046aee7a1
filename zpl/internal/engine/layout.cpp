// Handlers of the label layout and printer-state commands. They change settings that outlive the
// format; placement, composition and the barcode path read them.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// Both coordinates are replaced on every call, so a missing one falls back to 0, not to its former
// value: "^LH30" after "^LH10,20" leaves 30,0.
Status cmdLH(format& f, const lexer::Command&, const params& p) {
    f.pr.p.lhX = p.intAt(0, 0);
    f.pr.p.lhY = p.intAt(1, 0);
    return {};
}

Status cmdLL(format& f, const lexer::Command&, const params& p) {
    // Zero, a negative number, a blank or unreadable text leaves the former length in force; a
    // larger number is cut to MaxLength.
    if (int64_t v = p.intAt(0, 0); v > 0) f.pr.p.ll = std::min(v, MaxLength);
    return {};
}

Status cmdPW(format& f, const lexer::Command&, const params& p) {
    if (int64_t v = p.intAt(0, 0); v > 0) f.pr.p.pw = std::min(v, MaxLength);
    return {};
}

Status cmdLS(format& f, const lexer::Command&, const params& p) {
    f.pr.p.ls = p.intAt(0, 0, {-9999, 9999});
    return {};
}

Status cmdLT(format& f, const lexer::Command&, const params& p) {
    // The current value is the default, so text with no number in it changes nothing either; "300"
    // is stored as 240.
    if (p.has(0)) f.pr.p.lt = p.intAt(0, f.pr.p.lt, {-240, 240});
    return {};
}

Status cmdLR(format& f, const lexer::Command&, const params& p) {
    f.pr.p.reverse = p.yes(0, false);
    return {};
}

Status cmdPO(format& f, const lexer::Command&, const params& p) {
    f.pr.p.invert = p.charAt(0, 'N') == 'I';
    return {};
}

Status cmdPM(format& f, const lexer::Command&, const params& p) {
    f.pr.p.mirror = p.yes(0, false);
    return {};
}

Status cmdJM(format& f, const lexer::Command&, const params& p) {
    f.pr.p.halfDense = p.charAt(0, 'A') == 'B';
    return {};
}

Status cmdMC(format& f, const lexer::Command&, const params& p) {
    // The sense is reversed: just N sets the flag, while Y, a blank or any other letter clears it.
    f.pr.p.keepImage = p.charAt(0, 'Y') == 'N';
    return {};
}

Status cmdCV(format& f, const lexer::Command&, const params& p) {
    f.pr.p.validate = p.yes(0, false);
    return {};
}

Status cmdBY(format& f, const lexer::Command&, const params& p) {
    // The reference changes the running format at once; the copy into the printer state below is
    // what newFormat hands to later formats.
    auto& by = f.st.by;
    // A blank part keeps its former value, but a present and unreadable one takes the default
    // given here. "^BY,5" leaves the module alone and sets the ratio to 3.0, the upper bound.
    if (p.has(0)) by.module = p.intAt(0, 2, {1, 10});
    if (p.has(1)) by.ratio = p.floatAt(1, 3.0, {2.0, 3.0});
    if (p.has(2)) by.height = p.intAt(2, 10, {1, f.maxDim()});
    f.pr.p.by = by;
    return {};
}

Status cmdCM(format& f, const lexer::Command&, const params& p) {
    static constexpr unsigned char devices[4] = {'B', 'E', 'R', 'A'};
    for (size_t k = 0; k < 4; ++k) {
        const unsigned char letter = p.charAt(k, 0);
        // The parameter's position picks the real device and its letter becomes the alias:
        // "^CME,B" stores E for device B and B for device E. charAt gives 0 for a blank, which is
        // skipped.
        if (letter != 0 && letter != devices[k]) f.pr.st.alias[letter] = devices[k];
    }
    return {};
}

}  // namespace

void registerLayoutCommands(commandTable& t) {
    t["^LH"] = cmdLH;
    t["^LL"] = cmdLL;
    t["^PW"] = cmdPW;
    t["^LS"] = cmdLS;
    t["^LT"] = cmdLT;
    t["^LR"] = cmdLR;
    t["^PO"] = cmdPO;
    t["^PM"] = cmdPM;
    t["^JM"] = cmdJM;
    t["^MC"] = cmdMC;
    t["^CV"] = cmdCV;
    t["^BY"] = cmdBY;
    t["^CM"] = cmdCM;
}

}  // namespace zpl::engine

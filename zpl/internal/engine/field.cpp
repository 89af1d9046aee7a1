// Fields: how a field ends, how an ended field is drawn, and placement of every shape.
#include <algorithm>
#include <cstdint>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

field newField() { return field{}; }

void addGraphic(std::vector<graphic>& gs, graphic g) {
    if (!gs.empty()) {
        graphic& last = gs.back();
        // Masks built anew for each command (^GF, ^XG) are compared by their pixels: no more work
        // than building the new one was.
        const bool sameMask = last.mask == g.mask || (last.mask && g.mask && *last.mask == *g.mask);
        if (sameMask && last.white == g.white && last.w == g.w && last.h == g.h && last.refused == g.refused &&
            last.rects == g.rects && last.times < INT64_MAX) {
            ++last.times;
            return;
        }
    }
    gs.push_back(std::move(g));
}

bool field::empty() const {
    return !hasData && !hasFN && !barcode && graphics.empty() && !symbol && !serial;
}

void format::endField() {
    field f = std::move(fld);
    fld = newField();
    struct Release {
        int64_t& pending;
        ~Release() { pending = 0; }
    } release{pending};
    if (global || f.empty()) return;
    if (f.rfid && pr.opt.RFIDEncoder) return;
    const fieldState s = st;
    if (!f.hasFN) {
        renderField(f, s);
        return;
    }
    if (f.hasData) fnData[f.fn] = f.data;
    if (!f.originSet && f.graphics.empty()) return;
    if (f.hasData) {
        renderField(f, s);
        return;
    }
    field waiting = f;
    waiting.graphics.clear();
    templates.push_back(fieldTemplate{f.fn, [waiting = std::move(waiting), s](format& fm, std::string_view data) {
                                          field g = waiting;
                                          g.data.assign(data);
                                          g.hasData = true;
                                          fm.renderField(g, s);
                                      }});
    if (!f.graphics.empty()) {
        field g = std::move(f);
        g.barcode.reset();
        g.symbol.reset();
        g.data.clear();
        g.hasData = false;
        renderField(g, s);
    }
}

namespace {

// asIs: fieldData would hand back the field's data unchanged (no serial number, ^FN insertion,
// ^FH escapes or clock), so a field of megabytes is not copied once more.
bool asIs(const field& f, const fieldState& s) { return !f.serial && s.fePos == 0 && f.hexInd == 0 && !f.clock; }

}  // namespace

void format::renderField(const field& f, const fieldState& s) {
    std::string changed;
    if (!asIs(f, s)) changed = fieldData(f, s);
    const std::string_view data = asIs(f, s) ? std::string_view(f.data) : std::string_view(changed);
    const int64_t seq = fieldSeq++;
    const bool memoise = memo != nullptr && !f.noMemo;
    fieldKey key;
    if (memoise) {
        key = fieldKey{seq, std::string(data), f.x, f.y, f.originSet, f.typeset, f.ftNoPos, nextFT.X, nextFT.Y, hasFT};
        if (auto it = memo->fields.find(key); it != memo->fields.end()) {
            for (const auto& o : it->second.ops) addOp(o);
            nextFT = it->second.nextFT;
            hasFT = it->second.hasFT;
            return;
        }
    }
    const size_t before = ops.size();
    const bool fullBefore = opsFull;

    for (const auto& g : f.graphics) {
        if (g.refused > 0) {
            chargeRefused(satMul(g.refused, g.times));
            continue;
        }
        shape sh;
        if (g.mask) {
            sh.mask = g.mask;
            sh.size = Point{g.mask->W, g.mask->H};
        } else {
            sh.rects = g.rects;
            sh.size = Point{g.w, g.h};
        }
        sh.box = Rect{{std::min<int64_t>(0, sh.size.X), std::min<int64_t>(0, sh.size.Y)},
                      {std::max<int64_t>(0, sh.size.X), std::max<int64_t>(0, sh.size.Y)}};
        sh.anchor = Point{0, sh.size.Y};
        sh.ranchor = sh.size;
        sh.white = g.white;
        for (int64_t k = 0; k < g.times; ++k) {
            const bool full = opsFull;
            const int64_t wasPixels = opPixels, wasPending = pending;
            place(f, Rotation::N, s, sh);
            if (full && k + 1 < g.times) {
                // Past the budget a placement only counts its pixels (and gives back its
                // reservation), the same amounts every time: the rest at once.
                const int64_t rest = g.times - k - 1;
                opPixels = satAdd(opPixels, satMul(opPixels - wasPixels, rest));
                pending = std::max<int64_t>(0, pending - satMul(wasPending - pending, rest));
                break;
            }
        }
    }
    if (f.barcode) {
        if (f.hasData || f.serial) drawBarcode(f, data, s);
    } else if (f.symbol) {
        drawSymbol(f, data, s);
    } else if (f.hasData || f.serial) {
        drawText(f, data, s);
    }
    noteOffLabel(f, before);

    // A field that lost operations to the budget is not kept: its copies are drawn again.
    if (!memoise || opsFull != fullBefore || static_cast<int64_t>(memo->fields.size()) >= MemoEntries) return;
    int64_t px = 0;
    for (size_t i = before; i < ops.size(); ++i) {
        if (ops[i].mask) px = satAdd(px, satMul(ops[i].mask->W, ops[i].mask->H));
    }
    if (satAdd(memo->pixels, px) > MemoPixels) return;
    memo->pixels += px;
    fieldResult r;
    r.ops.assign(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end());
    r.nextFT = nextFT;
    r.hasFT = hasFT;
    memo->fields.emplace(std::move(key), std::move(r));
}

void format::noteOffLabel(const field& f, size_t from) {
    if (ops.size() == from) return;
    const Point size = composedSize();
    for (size_t i = from; i < ops.size(); ++i)
        if (ops[i].reaches(size)) return;
    // Drawing without ink (spaces, an empty serial number) is empty, not misplaced.
    if (std::none_of(ops.begin() + static_cast<std::ptrdiff_t>(from), ops.end(), [](const op& o) { return o.inked(); }))
        return;
    // The warning names the command that placed the field, else the one that gave it content, and
    // the point where the label shifts put its origin: the origin as written may lie on the label.
    const Point origin = f.originSet ? Point{f.x, f.y} : Point{pr.p.lhX, pr.p.lhY};
    offField off{from, ops.size(), 0, "", Point{satSub(origin.X, pr.p.ls), satAdd(origin.Y, pr.p.lt)}};
    if (f.originSet) {
        off.at = f.originAt;
        off.cmd = f.typeset ? "^FT" : "^FO";
    } else if (f.hasData) {
        off.at = f.dataAt;
        off.cmd = f.dataCmd;
    } else if (f.barcode) {
        off.at = f.barcode->offset;
        off.cmd = f.barcode->cmd;
    }
    offLabel.push_back(std::move(off));
}

namespace {

// turnedPart is the part `part` of mask turned by turn quarter turns, without turning the rest.
Bitmap turnedPart(const Bitmap& mask, int turn, Rect part) {
    const int64_t tw = turn == 2 ? mask.W : mask.H, th = turn == 2 ? mask.H : mask.W;
    if (part == Rect{{0, 0}, {tw, th}}) return mask.Rotate(turn);
    if (part.Empty()) return Bitmap{};
    const Point a = bitmap::RotatePoint(part.Min, tw, th, 4 - turn), b = bitmap::RotatePoint(part.Max, tw, th, 4 - turn);
    const Point from{std::min(a.X, b.X), std::min(a.Y, b.Y)};
    Bitmap cut = bitmap::New(std::max(a.X, b.X) - from.X, std::max(a.Y, b.Y) - from.Y);
    cut.Draw(mask, -from.X, -from.Y, Mode::Set);
    return std::move(cut).Rotate(turn);
}

}  // namespace

void format::place(const field& f, Rotation rot, const fieldState& s, const shape& sh) {
    int turn = 0;
    int64_t W = 0, H = 0;
    if (sh.mask) {
        W = sh.mask->W;
        H = sh.mask->H;
        turn = static_cast<int>(rot) & 3;
    } else if (sh.rects) {
        W = sh.size.X;
        H = sh.size.Y;
    } else {
        return;
    }
    auto turned = [&](Point p) { return bitmap::RotatePoint(p, W, H, turn); };
    const Point b0 = turned(sh.box.Min), b1 = turned(sh.box.Max);
    const int64_t left = std::min(b0.X, b1.X), right = std::max(b0.X, b1.X), top = std::min(b0.Y, b1.Y);
    const bool rightJust = (f.justSet ? f.just : s.fw.just) == 1;

    Point origin = f.originSet ? Point{f.x, f.y} : Point{pr.p.lhX, pr.p.lhY};
    if (f.typeset && f.ftNoPos && hasFT) origin = nextFT;
    Point pos;
    if (f.typeset) {
        const Point a = turned(rightJust ? sh.ranchor : sh.anchor);
        pos = Point{satSub(origin.X, a.X), satSub(origin.Y, a.Y)};
    } else {
        pos = Point{satSub(origin.X, rightJust ? right : left), satSub(origin.Y, top)};
    }
    if (sh.advance != Point{0, 0}) {
        const Point e = turned(Point{satAdd(sh.anchor.X, sh.advance.X), satAdd(sh.anchor.Y, sh.advance.Y)});
        nextFT = Point{satAdd(pos.X, e.X), satAdd(pos.Y, e.Y)};
        hasFT = true;
    }
    const Mode mode = (f.reverse || pr.p.reverse) ? Mode::Invert : sh.white ? Mode::Clear : Mode::Set;
    const int64_t x = satSub(pos.X, pr.p.ls), y = satAdd(pos.Y, pr.p.lt);

    if (sh.mask) {
        if (W == 0 || H == 0) return;
        const int64_t px = satMul(W, H);
        if (opsFull || satAdd(opPixels, px) > OpsBudget) {
            // Dropped anyway: count it without turning it.
            opPixels = satAdd(opPixels, px);
            pending = std::max<int64_t>(0, pending - px);
            overBudget();
            return;
        }
        std::shared_ptr<const Bitmap> m = sh.mask;
        int64_t at = x, down = y;
        bool cut = false;
        if (turn != 0) {
            // A turned mask keeps only what a label can show: the turn of a symbol millions of
            // dots long would cost a word a row for rows no label has. The position may be anything
            // 64 bits hold, so it is negated with saturation.
            const int64_t tw = turn == 2 ? W : H, th = turn == 2 ? H : W;
            const Point bound = labelBound();
            const Rect part{{std::clamp<int64_t>(satNeg(x), 0, tw), std::clamp<int64_t>(satNeg(y), 0, th)},
                            {std::clamp<int64_t>(satSub(bound.X, x), 0, tw), std::clamp<int64_t>(satSub(bound.Y, y), 0, th)}};
            if (turnedFrom_ != sh.mask || turnedBy_ != turn || turnedPart_ != part) {
                turned_ = std::make_shared<const Bitmap>(turnedPart(*sh.mask, turn, part));
                turnedFrom_ = sh.mask;
                turnedBy_ = turn;
                turnedPart_ = part;
            }
            m = turned_;
            cut = part != Rect{{0, 0}, {tw, th}};
            at = satAdd(x, part.Min.X);
            down = satAdd(y, part.Min.Y);
        }
        addOp(op{std::move(m), Rect{}, at, down, mode, f.variable, px, cut});
        return;
    }
    for (const Rect& r : *sh.rects) {
        const Rect moved{{satAdd(r.Min.X, x), satAdd(r.Min.Y, y)}, {satAdd(r.Max.X, x), satAdd(r.Max.Y, y)}};
        addOp(op{nullptr, moved, 0, 0, mode, f.variable});
    }
}

}  // namespace zpl::engine

// Format execution and label composition.
#include <algorithm>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

// An operation is either a mask drawn at x, y or, without one, a filled rectangle.
void op::apply(Bitmap& dst) const {
    if (mask) {
        dst.Draw(*mask, x, y, mode);
    } else {
        dst.FillMode(rect, mode);
    }
}

namespace {

// inkWithin: a black pixel of m inside r (a non-empty part of m).
bool inkWithin(const Bitmap& m, Rect r) {
    // A row is stored in words of 64 pixels with the leftmost in the highest bit. For columns 70
    // to 129 the words are 1 and 2: first clears the top 6 bits of word 1 and last keeps the top 2
    // of word 2.
    const int64_t w0 = r.Min.X >> 6, w1 = (r.Max.X - 1) >> 6;
    const uint64_t first = ~uint64_t{0} >> (r.Min.X & 63), last = ~uint64_t{0} << (63 - ((r.Max.X - 1) & 63));
    for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
        const uint64_t* row = m.Row(y);
        for (int64_t j = w0; j <= w1; ++j) {
            uint64_t w = row[j];
            // Both masks apply when the part lies within a single word.
            if (j == w0) w &= first;
            if (j == w1) w &= last;
            if (w != 0) return true;
        }
    }
    return false;
}

}  // namespace

bool op::reaches(Point label) const {
    // Saturating sums keep a position near the integer limit from wrapping round to the other side
    // of the label.
    const Rect r = mask ? Rect{{x, y}, {satAdd(x, mask->W), satAdd(y, mask->H)}} : rect;
    if (r.Empty() || r.Max.X <= 0 || r.Max.Y <= 0 || r.Min.X >= label.X || r.Min.Y >= label.Y) return false;
    if (!mask) return true;
    // Text and symbols carry margins: only their ink counts.
    const Rect part{{std::max<int64_t>(0, satNeg(x)), std::max<int64_t>(0, satNeg(y))},
                    {std::min(mask->W, satSub(label.X, x)), std::min(mask->H, satSub(label.Y, y))}};
    // The part is the label seen from the mask: a mask 50 wide at x = -10 on a label 30 wide is
    // searched from column 10 to 40. The early return above makes sure that it is not empty.
    return inkWithin(*mask, part);
}

bool op::inked() const {
    if (!mask) return !rect.Empty();
    // A mask with cut set counts as inked even when it is blank.
    return cut || (!mask->Empty() && inkWithin(*mask, Rect{{0, 0}, {mask->W, mask->H}}));
}

Status format::exec(const lexer::Command& c) {
    // While a format is being captured, commands are stored and not run. An ^FS that comes before
    // anything else is dropped.
    if (capturing) {
        if (captured.empty() && c.Control == false && c.Name == "FS") return {};
        captured.push_back(c);
        return {};
    }
    if (const command* cmd = findCommand(c)) {
        // Raw commands get no split parameters and must read the command's own text.
        if (cmd->raw) return cmd->fn(*this, c, params());
        const params ps(c);
        return cmd->fn(*this, c, ps);
    }
    const std::string key = c.Key();
    if (pr.opt.Strict) return base::fail(unknownCommand(key, c.Offset));
    warn(c, "unknown command ignored");
    return {};
}

void format::overBudget() {
    // The flag makes the warning appear once per format.
    if (opsFull) return;
    opsFull = true;
    pr.warnAt(0, "", "format too large: remaining fields dropped");
}

void format::addOp(op o) {
    int64_t px = 0;
    // A mask built under a reservation that a later refusal did not cancel.
    bool reserved = false;
    if (o.mask) {
        // A charge given with the mask replaces its area, so the cost can differ from the size.
        px = o.charge > 0 ? o.charge : satMul(o.mask->W, o.mask->H);
        if (px == 0) return;
        // Read before pending is reduced. Such a mask was counted when it was reserved, so it may
        // still be placed after a later field has filled the budget.
        reserved = pending > 0;
        pending = std::max<int64_t>(0, pending - px);
    } else {
        if (o.rect.Empty()) return;
        px = std::min(satMul(satSub(o.rect.Max.X, o.rect.Min.X), satSub(o.rect.Max.Y, o.rect.Min.Y)), RectOpCap);
    }
    // Dropped operations are counted too, so the total does not depend on whether they were kept.
    opPixels = satAdd(opPixels, px);
    if (opsFull && !reserved) return;
    if (opPixels <= OpsBudget) {
        ops.push_back(std::move(o));
    } else {
        overBudget();
    }
}

bool format::reserve(int64_t px) {
    if (px <= 0) return true;
    // Asked before a mask is built, so that a refusal saves the work. Reservations not yet used
    // count as well: with a budget of 100, 60 placed and 30 pending, a request for 20 is refused.
    if (opsFull || satAdd(satAdd(opPixels, pending), px) > OpsBudget) {
        // The operation would be offered and dropped: count it as that would, without the work.
        opPixels = satAdd(opPixels, px);
        overBudget();
        return false;
    }
    pending += px;
    return true;
}

bool format::reserveGraphic(int64_t w, int64_t h) {
    // Tested first, so the product below is formed only for sizes that Fits accepts.
    if (w <= 0 || h <= 0 || !bitmap::Fits(w, h)) return false;
    const int64_t px = w * h;
    if (opsFull || satAdd(satAdd(opPixels, pending), px) > OpsBudget) {
        // A refusal leaves an entry among the field's graphics with the size it would have had.
        // Its pixels stay pending until chargeRefused turns them into a charge.
        graphic g;
        g.refused = px;
        addGraphic(fld.graphics, std::move(g));
        pending = satAdd(pending, px);
        return false;
    }
    pending += px;
    return true;
}

void format::chargeRefused(int64_t px) {
    // Offered and dropped at its place: the same charge and warning as addOp would give.
    opPixels = satAdd(opPixels, px);
    pending = std::max<int64_t>(0, pending - px);
    if (opsFull || opPixels > OpsBudget) overBudget();
}

// The key must cover everything that build depends on, since a hit returns the earlier mask
// without calling it. Once the entry or pixel limit is reached, new masks are still built and
// returned but not remembered.
std::shared_ptr<const Bitmap> format::sharedMask(std::string key, const std::function<Bitmap()>& build) {
    if (memo) {
        if (auto it = memo->masks.find(key); it != memo->masks.end()) return it->second;
    }
    auto m = std::make_shared<const Bitmap>(build());
    if (memo && static_cast<int64_t>(memo->masks.size()) < MemoEntries) {
        const int64_t px = satMul(m->W, m->H);
        if (satAdd(memo->pixels, px) <= MemoPixels) {
            memo->pixels += px;
            memo->masks.emplace(std::move(key), m);
        }
    }
    return m;
}

Point format::labelSize() const {
    const auto& o = pr.opt;
    // Options win over the stored width and length, and 4 by 6 inches applies when neither is set:
    // at 8 dots per millimetre 813 by 1219.
    int64_t w = o.Width > 0 ? o.Width : pr.p.pw;
    int64_t h = o.Height > 0 ? o.Height : pr.p.ll;
    if (w <= 0) w = static_cast<int64_t>(4 * 25.4 * static_cast<double>(o.DPMM) + 0.5);
    if (h <= 0) h = static_cast<int64_t>(6 * 25.4 * static_cast<double>(o.DPMM) + 0.5);
    return Point{w, h};
}

Point format::composedSize() const {
    const Point s = labelSize();
    if (!pr.p.halfDense) return s;
    // Rounds up, so an odd width loses no column: 813 becomes 407, and doubling it in finish gives
    // 814.
    return Point{(s.X + 1) / 2, (s.Y + 1) / 2};
}

Point format::labelBound() const {
    // ^PW and ^LL may change the size until the format ends, never beyond MaxLength.
    const Point s = labelSize();
    return Point{pr.opt.Width > 0 ? s.X : std::max(s.X, MaxLength), pr.opt.Height > 0 ? s.Y : std::max(s.Y, MaxLength)};
}

int64_t format::maxDim() const {
    const Point s = labelSize();
    return satMul(2, std::max(s.X, s.Y));
}

int64_t format::dpmm() const {
    if (!pr.p.halfDense) return pr.opt.DPMM;
    return std::max<int64_t>(pr.opt.DPMM / 2, 3);
}

// Limits a size so that the given number of units stays within maxDim, but returns at least 1 even
// when that is too large: 100 units with a maxDim of 2438 get at most 24.
int64_t format::fit(int64_t units, int64_t want) const {
    if (units < 1) units = 1;
    int64_t limit = maxDim() / units;
    if (limit < 1) limit = 1;
    if (want < 1) want = 1;
    return std::min(limit, want);
}

int64_t format::defaultMagnification() const {
    switch (pr.opt.DPMM) {
        case 6: return 1;
        case 12: return 3;
        case 24: return 6;
        default: return 2;
    }
}

Status format::recall(std::string_view name, const lexer::Command& c) {
    const object* o = pr.st.get(name, "ZPL");
    if (!o || !o->commands || o->commands->empty()) {
        warn(c, "format %s not found", name);
        return {};
    }
    if (recallDepth >= MaxRecallDepth) {
        warn(c, "format %s not recalled: ^XF nested more than %d deep", name, MaxRecallDepth);
        return {};
    }
    // Keep the commands alive: a replayed command may replace the stored object.
    const std::shared_ptr<const std::vector<lexer::Command>> cmds = o->commands;
    ++recallDepth;
    // Lowers the depth on each way out, including the return after a failed command.
    struct Leave {
        int64_t& d;
        ~Leave() { --d; }
    } leave{recallDepth};
    for (const auto& rc : *cmds) {
        // The recalled commands run inside the current format, so their own start and end must not
        // act on it.
        if (!rc.Control && (rc.Name == "XA" || rc.Name == "XZ")) continue;
        if (recalled >= MaxRecalled) {
            // The count covers the whole format, nested recalls included. Going one past the limit
            // after the warning keeps the outer recalls from repeating it.
            if (recalled == MaxRecalled) {
                warn(c, "format %s not fully recalled: more than %d recalled commands", name, MaxRecalled);
                ++recalled;
            }
            break;
        }
        ++recalled;
        if (auto s = exec(rc); !s) return s;
    }
    return {};
}

Result<std::optional<Bitmap>> format::finish() {
    // Closes a field that is still open before anything is stored or composed.
    endField();
    if (capturing) {
        object o;
        o.commands = std::make_shared<const std::vector<lexer::Command>>(std::move(captured));
        if (pr.st.put(capName, "ZPL", std::move(o)).empty()) {
            pr.warnAt(capAt, "^DF", base::format("object store full: %s not stored", pr.st.normalize(capName, "ZPL")));
        }
        return std::optional<Bitmap>();
    }
    for (size_t i = 0; i < templates.size(); ++i) {
        if (auto it = fnData.find(templates[i].n); it != fnData.end()) {
            // A copy, because render gets the whole format and could change the stored data while
            // using it.
            const std::string data = it->second;
            templates[i].render(*this, data);
            // Reservations left over from one template must not count against the next.
            pending = 0;
        }
    }

    const Point size = labelSize();
    int64_t w = size.X, h = size.Y;
    // Checked before the bitmaps are allocated.
    if (!bitmap::Fits(w, h)) {
        return base::fail(base::errorf("%w (%d\u00d7%d dots)", errLabelTooLarge(), w, h));
    }
    const int64_t factor = pr.p.halfDense ? 2 : 1;
    const Point composed = composedSize();
    w = composed.X;
    h = composed.Y;
    Bitmap label = bitmap::New(w, h);
    std::optional<Bitmap> nextBg;
    // The next background starts from the current one and takes just the operations not marked
    // variable, so changing data does not carry into later labels.
    if (pr.p.keepImage) nextBg = bitmap::New(w, h);
    if (pr.bg) {
        label.Draw(*pr.bg, 0, 0, Mode::Set);
        if (nextBg) nextBg->Draw(*pr.bg, 0, 0, Mode::Set);
    }
    for (const auto& o : ops) {
        o.apply(label);
        if (nextBg && !o.variable) o.apply(*nextBg);
        drew = drew || o.reaches(composed);
    }
    // An entry names a range of operations. One of them reaching the label is enough to keep the
    // field from being reported, and an empty range is reported.
    for (const offField& off : offLabel) {
        const auto from = ops.begin() + static_cast<std::ptrdiff_t>(off.from);
        const auto to = ops.begin() + static_cast<std::ptrdiff_t>(off.to);
        if (std::any_of(from, to, [&](const op& o) { return o.reaches(composed); })) continue;
        ++pr.outline.offLabel;
        pr.warnAt(off.at, off.cmd,
                  base::format("field lies outside the label (at %d,%d; the label is %d x %d dots)", off.origin.X,
                               off.origin.Y, size.X, size.Y));
    }
    if (nextBg) {
        pr.bg = std::make_shared<const Bitmap>(std::move(*nextBg));
    } else {
        pr.bg.reset();
    }
    if (!store.empty()) {
        object o;
        // The stored copy is taken at composed density, before scaling, mirroring and turning.
        o.graphic = std::make_shared<const Bitmap>(label);
        if (pr.st.put(store, "GRF", std::move(o)).empty()) {
            pr.warnAt(storeAt, "^IS", base::format("object store full: %s not stored", pr.st.normalize(store, "GRF")));
        }
        if (!storePrint) return std::optional<Bitmap>();
    }
    // Brings a half-density label back to full dots before it is mirrored and then turned by 180
    // degrees.
    Bitmap out = std::move(label).Scale(factor, factor);
    if (pr.p.mirror) out = out.MirrorX();
    if (pr.p.invert) out = std::move(out).Rotate(Rotation::I);
    return std::optional<Bitmap>(std::move(out));
}

}  // namespace zpl::engine

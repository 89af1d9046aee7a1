// The object store: keys, lookups, and the handlers of stored formats.
#include <unicode/uchar.h>

#include <algorithm>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/font.h"

namespace zpl::engine {

namespace {

// Upper-cases code point by code point; bytes that are not valid UTF-8 are kept as they are.
std::string upperName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        // A decoded length of zero marks a byte that is not UTF-8. It is copied and skipped on its
        // own, so the loop advances on each pass and "a\xff" becomes "A\xff".
        auto [r, n] = base::decodeUTF8(s);
        if (n == 0) {
            out.push_back(s[0]);
            s.remove_prefix(1);
            continue;
        }
        if (r < 0x80) {
            out.push_back(static_cast<char>(lexer::upper(static_cast<unsigned char>(r))));
        } else {
            // The ICU call maps one code point to one code point, so a letter whose capital form
            // is two letters, such as ß, stays as it is.
            base::appendUTF8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))));
        }
        s.remove_prefix(n);
    }
    return out;
}

// Cuts at the first colon and returns a view into the key, so the key must outlive the result. A
// key without a colon comes back whole.
std::string_view afterColon(std::string_view key) {
    const size_t at = key.find(':');
    return at == std::string_view::npos ? key : key.substr(at + 1);
}

}  // namespace

// Builds the DEVICE:NAME.EXT form under which objects are kept. " e:logo.png " gives "E:LOGO.PNG",
// and "logo" with default "GRF" gives "R:LOGO.GRF". Aliases are applied on each call, so passing a
// finished key through again can change its device.
std::string storage::normalize(std::string_view name, std::string_view defaultExt) const {
    const std::string text = upperName(lexer::trim(name));
    std::string device = "R", rest = text;
    if (const size_t at = text.find(':'); at != std::string::npos) {
        device = text.substr(0, at);
        if (device.empty()) device = "R";
        rest = text.substr(at + 1);
    }
    // R has been filled in by now, so an alias for R also moves names written without a device.
    // The table is read once, which lets two letters be swapped, and a longer device such as "BB"
    // is left alone.
    if (device.size() == 1) {
        if (auto it = alias.find(static_cast<unsigned char>(device[0])); it != alias.end()) {
            device.assign(1, static_cast<char>(it->second));
        }
    }
    // The placeholder name goes in before the extension, so an empty name becomes UNKNOWN.GRF and
    // not just ".GRF". A trailing dot counts as an extension: "LOGO." gets none added.
    if (rest.empty()) rest = "UNKNOWN";
    if (rest.find('.') == std::string::npos && !defaultExt.empty()) rest += "." + upperName(defaultExt);
    return device + ":" + rest;
}

// Estimates the bytes an object costs against the budget; callers add the key's length themselves.
// The same sum is added on storing and taken off on removal, so a stored object must not change
// size in between. Sums saturate instead of wrapping.
int64_t charged(const object& o) {
    int64_t n = static_cast<int64_t>(sizeof(object));
    auto bitmapBytes = [](const Bitmap& b) {
        return static_cast<int64_t>(sizeof(Bitmap) + b.Pix.size() * sizeof(uint64_t));
    };
    if (o.graphic) n = satAdd(n, bitmapBytes(*o.graphic));
    if (o.commands) {
        for (const auto& c : *o.commands) {
            n = satAdd(n, static_cast<int64_t>(sizeof(lexer::Command) + c.Name.size() + c.Params.size()));
        }
    }
    if (o.raw) n = satAdd(n, static_cast<int64_t>(o.raw->size()));
    if (o.bitmapFt) {
        for (const auto& [code, g] : o.bitmapFt->Glyphs) {
            n = satAdd(n, satAdd(static_cast<int64_t>(sizeof(font::DownloadedGlyph)), bitmapBytes(g.Bm)));
        }
    }
    return n;
}

// Returns the key used, or an empty string when the object does not fit. A real key contains at
// least a colon, so the two cannot be confused.
std::string storage::put(std::string_view name, std::string_view defaultExt, object o) {
    std::string key = normalize(name, defaultExt);
    const int64_t cost = satAdd(charged(o), static_cast<int64_t>(key.size()));
    int64_t freed = 0;
    auto it = objects.find(key);
    // What a replaced object frees is taken off before the budget test. With 900 bytes used of
    // 1000, swapping a 300-byte object for one of 350 gives 950 and fits, though 900 + 350 would
    // not.
    if (it != objects.end()) freed = satAdd(charged(it->second), static_cast<int64_t>(key.size()));
    const int64_t after = satAdd(satSub(bytes, freed), cost);
    // Nothing has been changed up to here, so a refused replacement leaves the old object and the
    // byte count as they were. Landing exactly on the budget is accepted.
    if (after > budget) return {};
    bytes = after;
    if (it != objects.end()) {
        it->second = std::move(o);
    } else {
        objects.emplace(key, std::move(o));
    }
    putThisJob.insert(key);
    return key;
}

// Tries the exact key, then the same name and extension on any device, even if the caller named
// one. The scan follows key order, so B: wins over E:. The result points into the store and must
// not be used once that object is erased; keyOut is left untouched when nothing is found.
const object* storage::find(std::string_view name, std::string_view defaultExt, std::string* keyOut) const {
    const std::string key = normalize(name, defaultExt);
    if (auto it = objects.find(key); it != objects.end()) {
        if (keyOut) *keyOut = it->first;
        return &it->second;
    }
    const std::string_view want = afterColon(key);
    for (const auto& [k, o] : objects) {
        if (afterColon(k) == want) {
            if (keyOut) *keyOut = k;
            return &o;
        }
    }
    return nullptr;
}

const object* storage::get(std::string_view name, std::string_view defaultExt) const {
    return find(name, defaultExt, nullptr);
}

std::vector<std::string> storage::sortedKeys() const {
    std::vector<std::string> out;
    out.reserve(objects.size());
    for (const auto& [k, o] : objects) out.push_back(k);
    return out;
}

// Unlike find, this has no fallback to other devices: "LOGO" with "GRF" selects R:LOGO.GRF alone.
// The keys are returned as copies, so callers may change the store while they walk the list.
std::vector<std::string> storage::match(std::string_view pattern, std::string_view defaultExt) const {
    const std::string pat = normalize(pattern, defaultExt);
    std::vector<std::string> out;
    // A literal device confines the search to that device's keys, which sort together.
    auto first = objects.begin(), last = objects.end();
    const std::string_view device = std::string_view(pat).substr(0, pat.find(':'));
    if (device.find_first_of("*?[\\") == std::string_view::npos) {
        // In ASCII ";" directly follows ":", so the range from "R:" up to "R;" holds exactly the
        // keys that begin with "R:".
        first = objects.lower_bound(std::string(device) + ":");
        last = objects.lower_bound(std::string(device) + ";");
    }
    for (auto it = first; it != last; ++it) {
        if (matchPattern(pat, it->first)) out.push_back(it->first);
    }
    return out;
}

void storage::erase(std::string_view pattern, std::string_view defaultExt) {
    for (const auto& k : match(pattern, defaultExt)) {
        auto it = objects.find(k);
        // The charge must be worked out while the object still exists, and with the same key
        // length that was added when it was stored.
        bytes = std::max<int64_t>(0, satSub(bytes, satAdd(charged(it->second), static_cast<int64_t>(k.size()))));
        objects.erase(it);
    }
}

namespace {

// Cuts at the first dot. No dot gives nullopt, while a trailing dot gives an empty extension;
// transfer needs the two apart when it builds the new key.
std::pair<std::string, std::optional<std::string>> splitExt(std::string_view s) {
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos) return {std::string(s), std::nullopt};
    return {std::string(s.substr(0, dot)), std::string(s.substr(dot + 1))};
}

}  // namespace

// Copies the matching objects and leaves the sources in place. The result counts matches,
// including those refused for lack of room, so zero means only that nothing matched.
int64_t storage::transfer(std::string_view source, std::string_view destination, std::vector<std::string>* refused) {
    std::string src(lexer::trim(source));
    // An empty source or a bare device selects everything there: "E:" becomes "E:*", and the
    // default extension in the match call makes it "E:*.*".
    if (src.empty() || src.back() == ':') src += "*";
    const std::string dst = upperName(lexer::trim(destination));
    // The destination does not go through normalize, because an empty name here means that the
    // source's name is kept, where normalize would put UNKNOWN.
    std::string device = "R", rest = dst;
    if (const size_t at = dst.find(':'); at != std::string::npos) {
        device = dst.substr(0, at);
        if (device.empty()) device = "R";
        rest = dst.substr(at + 1);
    }
    const auto [dName, dExt] = splitExt(rest);
    // The list is complete before the first copy is made, so new objects are not picked up as
    // sources when the pattern covers the destination too.
    const std::vector<std::string> keys = match(src, "*");
    for (const auto& k : keys) {
        auto [name, ext] = splitExt(afterColon(k));
        // An empty part or "*" keeps the source's own. E:FONT.FNT sent to "B:*.BAK" becomes
        // B:FONT.BAK, and R:LOGO.GRF sent to "B:NEW" becomes B:NEW.GRF. With both parts fixed,
        // several sources share one key and the last one that fits remains.
        if (!dName.empty() && dName != "*") name = dName;
        if (dExt && !dExt->empty() && *dExt != "*") ext = dExt;
        std::string key = device + ":" + name + "." + ext.value_or("");
        object copy = objects.at(k);
        // The new key is taken as written: normalising it again could move it to another device.
        const int64_t cost = satAdd(charged(copy), static_cast<int64_t>(key.size()));
        auto it = objects.find(key);
        const int64_t freed = it == objects.end() ? 0 : satAdd(charged(it->second), static_cast<int64_t>(key.size()));
        const int64_t after = satAdd(satSub(bytes, freed), cost);
        if (after > budget) {
            if (refused) refused->push_back(std::move(key));
            // One refusal does not end the transfer, since a smaller object later in the list may
            // still fit.
            continue;
        }
        bytes = after;
        objects[key] = std::move(copy);
        putThisJob.insert(key);
    }
    return static_cast<int64_t>(keys.size());
}

// Goes by the key's extension on all devices, not by whether the object holds a graphic. The
// iterator is taken from erase, as the old one is no longer valid, and k must not be read after
// that point.
void storage::deleteGraphics() {
    for (auto it = objects.begin(); it != objects.end();) {
        const std::string& k = it->first;
        if (k.size() >= 4 && k.ends_with(".GRF")) {
            bytes = std::max<int64_t>(0, satSub(bytes, satAdd(charged(it->second), static_cast<int64_t>(k.size()))));
            it = objects.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// A pattern as a list of tokens: a literal, "?", "*" or a class of ranges.
struct patToken {
    enum Kind { Lit, Any, Star, Class } kind = Lit;
    char32_t c = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// Returns nullopt for a malformed pattern: a trailing backslash, or a class that is empty,
// unterminated or has a misplaced "-". matchPattern then matches nothing.
std::optional<std::vector<patToken>> compile(const std::u32string& p) {
    std::vector<patToken> out;
    size_t i = 0;
    while (i < p.size()) {
        const char32_t c = p[i++];
        patToken t;
        if (c == '*') {
            t.kind = patToken::Star;
        } else if (c == '?') {
            t.kind = patToken::Any;
        } else if (c == '\\') {
            if (i >= p.size()) return std::nullopt;
            t.c = p[i++];
        } else if (c == '[') {
            t.kind = patToken::Class;
            if (i < p.size() && p[i] == '^') {
                t.negated = true;
                ++i;
            }
            // One class member: an escaped or plain character; "-" and "]" must be escaped.
            auto member = [&]() -> std::optional<char32_t> {
                if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
                if (p[i] == '\\') {
                    ++i;
                    if (i >= p.size()) return std::nullopt;
                }
                return p[i++];
            };
            for (;;) {
                // "]" closes the class only once it has a member. In "[]" it therefore reaches
                // member(), which rejects it. member() also fails at the end of the pattern, which
                // is what ends this loop for "[A-".
                if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
                    ++i;
                    break;
                }
                const auto lo = member();
                if (!lo) return std::nullopt;
                // A single character is stored as a range from itself to itself, "A-C" as (A, C).
                // A reversed range such as "C-A" is accepted but contains nothing.
                char32_t hi = *lo;
                if (i < p.size() && p[i] == '-') {
                    ++i;
                    const auto h = member();
                    if (!h) return std::nullopt;
                    hi = *h;
                }
                t.ranges.emplace_back(*lo, hi);
            }
        } else {
            t.c = c;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// "?" refuses "/", but a negated class accepts it unless it is listed. Stars are handled in
// matchPattern, because they can take more than one character.
bool matchOne(const patToken& t, char32_t c) {
    switch (t.kind) {
        case patToken::Lit: return t.c == c;
        case patToken::Any: return c != '/';
        case patToken::Class: {
            bool in = false;
            for (const auto& [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
            return in != t.negated;
        }
        case patToken::Star: break;
    }
    return false;
}

// Work beyond this many steps is refused: names of a real printer are a few characters long.
constexpr size_t MaxMatchSteps = size_t{1} << 26;

}  // namespace

// The pattern must cover the whole subject. Keeping one row of reachable positions per token
// avoids backtracking, so even "*A*B*C" costs no more than tokens times length.
bool matchPattern(std::string_view pattern, std::string_view subject) {
    const auto toks = compile(base::runesKeepingBytes(pattern));
    if (!toks) return false;
    const std::u32string s = base::runesKeepingBytes(subject);
    if ((toks->size() + 1) * (s.size() + 1) > MaxMatchSteps) return false;
    // cur[j]: the tokens so far match the first j code points.
    std::vector<char> cur(s.size() + 1, 0), next(s.size() + 1, 0);
    cur[0] = 1;
    for (const auto& t : *toks) {
        // The single-character branch below never writes next[0]. Without clearing, the 1 from the
        // starting row would return after a swap and let a later token match from the beginning
        // again.
        std::fill(next.begin(), next.end(), 0);
        if (t.kind == patToken::Star) {
            for (size_t j = 0; j <= s.size(); ++j) {
                // A star either takes nothing, cur[j], or extends by one character from next[j -
                // 1], so j must run upwards. For "A*" on "AXB" the row 0100 after "A" becomes
                // 0111, and the last entry reports a match.
                next[j] = cur[j] || (j > 0 && next[j - 1] && s[j - 1] != '/');
            }
        } else {
            for (size_t j = 0; j < s.size(); ++j) next[j + 1] = cur[j] && matchOne(t, s[j]);
        }
        std::swap(cur, next);
    }
    return cur[s.size()] != 0;
}

bool putObject(format& f, const lexer::Command& c, std::string_view name, std::string_view ext, object o) {
    if (!f.pr.st.put(name, ext, std::move(o)).empty()) return true;
    f.warn(c, "object store full: %s not stored", f.pr.st.normalize(name, ext));
    return false;
}

// Only a name without a dot is tried as PNG after GRF. Each lookup covers all devices, so
// E:LOGO.GRF is preferred to R:LOGO.PNG. An object that holds no graphic is reported as not found.
std::shared_ptr<const Bitmap> image(format& f, const lexer::Command& c, std::string_view name) {
    const std::string_view n = lexer::trim(name);
    std::string key;
    const object* o = f.pr.st.find(n, "GRF", &key);
    if (!o && n.find('.') == std::string_view::npos) o = f.pr.st.find(n, "PNG", &key);
    if (!o || !o->graphic) {
        f.warn(c, "image %s not found", n);
        return nullptr;
    }
    // Tests the key that was found, not the name that was asked for, because the lookup may have
    // ended on another device.
    if (f.pr.st.putThisJob.contains(key)) f.fld.noMemo = true;
    return o->graphic;
}

namespace {

void addImage(format& f, std::shared_ptr<const Bitmap> b, int64_t mx, int64_t my) {
    // The scaled size is reserved before the scaled bitmap is built, so a refused image costs no
    // memory. At 1 by 1 the stored bitmap itself is shared.
    if (!f.reserveGraphic(satMul(b->W, mx), satMul(b->H, my))) return;
    graphic g;
    g.mask = (mx == 1 && my == 1) ? std::move(b) : std::make_shared<const Bitmap>(b->Scale(mx, my));
    addGraphic(f.fld.graphics, std::move(g));
}

Status cmdXG(format& f, const lexer::Command& c, const params& p) {
    auto b = image(f, c, p.str(0));
    if (!b) return {};
    addImage(f, std::move(b), p.intAt(1, 1, {1, 10}), p.intAt(2, 1, {1, 10}));
    return {};
}

Status cmdIM(format& f, const lexer::Command& c, const params& p) {
    auto b = image(f, c, p.str(0));
    if (b) addImage(f, std::move(b), 1, 1);
    return {};
}

// Adds the image to the format directly instead of to the current field, so it is drawn without a
// closing ^FS.
Status cmdIL(format& f, const lexer::Command& c, const params& p) {
    auto b = image(f, c, p.str(0));
    if (b) f.addOp(op{std::move(b), Rect{}, 0, 0, Mode::Set, false});
    return {};
}

// Only notes the name, the print flag and the position; nothing is stored at this point. Printing
// stays on unless the second parameter turns it off.
Status cmdIS(format& f, const lexer::Command& c, const params& p) {
    f.store = p.has(0) ? std::string(p.str(0)) : std::string("R:UNKNOWN.GRF");
    f.storePrint = p.yes(1, true);
    f.storeAt = c.Offset;
    return {};
}

Status cmdID(format& f, const lexer::Command&, const params& p) {
    f.pr.st.erase(p.str(0), "GRF");
    return {};
}

Status cmdEG(format& f, const lexer::Command&, const params&) {
    f.pr.st.deleteGraphics();
    return {};
}

Status cmdTO(format& f, const lexer::Command& c, const params& p) {
    if (!p.has(1)) {
        f.warn(c, "missing destination");
        return {};
    }
    std::vector<std::string> refused;
    if (f.pr.st.transfer(p.str(0), p.str(1), &refused) == 0) f.warn(c, "no objects match %s", p.str(0));
    for (const auto& k : refused) f.warn(c, "object store full: %s not stored", k);
    return {};
}

// Replaces the field in progress, so anything set before ^DF is dropped, and empties the capture
// list so that the new format starts without earlier commands.
Status cmdDF(format& f, const lexer::Command& c, const params& p) {
    f.fld = newField();
    f.capturing = true;
    f.capAt = c.Offset;
    f.capName = std::string(p.str(0));
    f.captured.clear();
    return {};
}

Status cmdXF(format& f, const lexer::Command& c, const params& p) { return f.recall(p.str(0), c); }

}  // namespace

void registerStoreCommands(commandTable& t) {
    t["^XG"] = cmdXG;
    t["^IM"] = cmdIM;
    t["^IL"] = cmdIL;
    t["^IS"] = cmdIS;
    t["^ID"] = cmdID;
    t["~EG"] = cmdEG;
    t["^EG"] = cmdEG;
    t["^TO"] = cmdTO;
    t["^DF"] = cmdDF;
    t["^XF"] = cmdXF;
}

}  // namespace zpl::engine

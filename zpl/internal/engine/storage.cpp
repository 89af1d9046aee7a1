// The object store: keys, lookups, and the handlers of stored formats.
#include <unicode/uchar.h>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// Upper-cases code point by code point; bytes that are not valid UTF-8 are kept as they are.
std::string upperName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        auto [r, n] = base::decodeUTF8(s);
        if (n == 0) {
            out.push_back(s[0]);
            s.remove_prefix(1);
            continue;
        }
        if (r < 0x80) {
            out.push_back(static_cast<char>(lexer::upper(static_cast<unsigned char>(r))));
        } else {
            base::appendUTF8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))));
        }
        s.remove_prefix(n);
    }
    return out;
}

std::string_view afterColon(std::string_view key) {
    const size_t at = key.find(':');
    return at == std::string_view::npos ? key : key.substr(at + 1);
}

}  // namespace

std::string storage::normalize(std::string_view name, std::string_view defaultExt) const {
    const std::string text = upperName(lexer::trim(name));
    std::string device = "R", rest = text;
    if (const size_t at = text.find(':'); at != std::string::npos) {
        device = text.substr(0, at);
        if (device.empty()) device = "R";
        rest = text.substr(at + 1);
    }
    if (device.size() == 1) {
        if (auto it = alias.find(static_cast<unsigned char>(device[0])); it != alias.end()) {
            device.assign(1, static_cast<char>(it->second));
        }
    }
    if (rest.empty()) rest = "UNKNOWN";
    if (rest.find('.') == std::string::npos && !defaultExt.empty()) rest += "." + upperName(defaultExt);
    return device + ":" + rest;
}

std::string storage::put(std::string_view name, std::string_view defaultExt, object o) {
    std::string key = normalize(name, defaultExt);
    objects[key] = std::move(o);
    putThisJob.insert(key);
    return key;
}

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

namespace {

Status cmdDF(format& f, const lexer::Command&, const params& p) {
    f.fld = newField();
    f.capturing = true;
    f.capName = std::string(p.str(0));
    f.captured.clear();
    return {};
}

Status cmdXF(format& f, const lexer::Command& c, const params& p) { return f.recall(p.str(0), c); }

}  // namespace

void registerStoreCommands(commandTable& t) {
    t["^DF"] = cmdDF;
    t["^XF"] = cmdXF;
}

}  // namespace zpl::engine

/*
 * Turns call messages from the page into service calls and their results into reply text, and
 * builds the text of events going the other way. A call passes the sender check, the nesting
 * check, parsing and the shape checks in that order, and only then reaches the service. Everything
 * sent out is written by Dump.
 */
#include "app/shell/bridge.h"

#include <exception>

namespace ostrelle::shell {

std::string Dump(const nlohmann::json& j) {
    // -1 means no indentation. The library's default error handler throws on invalid UTF-8, which
    // would turn a bad byte in a result or an error text into an exception.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string errorReply(std::string_view text) {
    nlohmann::json r = {{"ok", false}, {"error", std::string(text)}};
    return Dump(r);
}

// tooDeep: the JSON text opens more than MaxCallDepth arrays and objects inside one another.
// Brackets in strings do not count; the text need not be valid.
bool tooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // A backslash covers exactly one character, so in \\" the second backslash is used up
            // and the quote does end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 64th open level passes and the 65th returns at once, without scanning the rest.
            if (++depth > MaxCallDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

// Braced pairs that each start with a string become a JSON object, not a list of lists.
nlohmann::json ToJSON(const DesktopInfo& d) { return {{"window", d.window}, {"trayHost", d.trayHost}}; }

std::string HandleCall(Service& svc, std::string_view message, const DesktopInfo& desktop) {
    if (tooDeep(message)) return errorReply("the call is nested more than 64 levels deep");
    // The last argument turns parse exceptions off; text that does not parse comes back as a
    // discarded value.
    nlohmann::json msg = nlohmann::json::parse(message, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return errorReply("the call is not a JSON object");
    auto m = msg.find("method");
    if (m == msg.end() || !m->is_string()) return errorReply("the call names no method");
    // Missing or null args stay this empty list, so the service is always given an array.
    nlohmann::json args = nlohmann::json::array();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_array()) return errorReply("the call's arguments are not a list");
        args = *a;
    }
    // Answered before the service is asked, so a service method of this name would never be
    // reached.
    if (*m == DesktopMethod) return Dump({{"ok", true}, {"result", ToJSON(desktop)}});
    try {
        auto res = svc.Call(m->get<std::string>(), args);
        if (!res) return errorReply(res.error().message());
        nlohmann::json r = {{"ok", true}, {"result", std::move(*res)}};
        return Dump(r);
    } catch (const std::exception& e) {
        return errorReply(std::string("internal error: ") + e.what());
    } catch (...) {
        return errorReply("internal error");
    }
}

std::string HandleCallFrom(Service& svc, const Sender& sender, std::string_view message, const DesktopInfo& desktop) {
    // This comes before any parsing, so a refused sender gets the same reply whatever it sent.
    if (!MayUseBridge(sender)) return errorReply("only Ostrelle's own page may call it");
    return HandleCall(svc, message, desktop);
}

std::string EventMessage(std::string_view name, const nlohmann::json& payload) {
    nlohmann::json e = {{"name", std::string(name)}, {"payload", payload}};
    return Dump(e);
}

std::string EventScript(std::string_view name, const nlohmann::json& payload) {
    // JSON text is a JavaScript expression; the name goes in as a JSON string too.
    return "window.__ostrelleEvent && window.__ostrelleEvent(" + Dump(nlohmann::json(std::string(name))) + ", " +
           Dump(payload) + ");";
}

}  // namespace ostrelle::shell

// The wire form of calls and events between the front end and the bound service, the same
// through both doors: a call {"method": "<Name>", "args": [...]} is answered
// {"ok": true, "result": ...} or {"ok": false, "error": "<text>"}.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/pages.h"
#include "app/shell/shell.h"

namespace ostrelle::shell {

// A call nested deeper than this (the message itself is the first level) is refused before it is
// read: copying or freeing a deep value would run out of stack.
inline constexpr int MaxCallDepth = 64;

// What the page is told of the desktop around it, by the shell's own method "Desktop" beside the
// service's: {"window": <shown in the program's window>, "trayHost": <a tray shows its icon>}.
// "desktop:changed" carries the same record when it changes.
struct DesktopInfo {
    bool window = false;
    bool trayHost = false;

    bool operator==(const DesktopInfo&) const = default;
};
inline constexpr std::string_view DesktopMethod = "Desktop";
inline constexpr std::string_view DesktopEvent = "desktop:changed";
nlohmann::json ToJSON(const DesktopInfo& d);

// HandleCall reads one call message, runs it on the service (or answers "Desktop" with `desktop`)
// and returns the reply text. It never throws; a message that does not read is answered with an
// error reply.
std::string HandleCall(Service& svc, std::string_view message, const DesktopInfo& desktop);

// HandleCallFrom is HandleCall for a call from `sender`, which is refused unread unless it is the
// program's own page in the main frame.
std::string HandleCallFrom(Service& svc, const Sender& sender, std::string_view message, const DesktopInfo& desktop);

// EventMessage is {"name": ..., "payload": ...}, the data of one server-sent event.
std::string EventMessage(std::string_view name, const nlohmann::json& payload);

// EventScript hands one event to the page's listener, when the page has one.
std::string EventScript(std::string_view name, const nlohmann::json& payload);

// Dump is compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string Dump(const nlohmann::json& j);

}  // namespace ostrelle::shell

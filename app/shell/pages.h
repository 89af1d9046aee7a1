// What the window's view may show: only the program's own pages, served by its app:// scheme, load.
// Plain decisions, with no WebKit in them.
#pragma once
#include <string_view>

namespace ostrelle::shell {

// The address the window opens: the front end's "/".
inline constexpr std::string_view StartPage = "app://ostrelle/";

// IsProgramPage: `uri` is app://ostrelle followed by nothing, a path, a query or a fragment. A
// user, a port or any other host is someone else's address.
bool IsProgramPage(std::string_view uri);

// What the view is about to do with an address.
enum class LoadKind {
    Navigation,  // a frame goes to it: the start, a link, a drop, a form, a redirect, a reload
    NewWindow,   // a page asks for a window of its own: window.open, a target, the context menu
    Response,    // a frame's answer has arrived from it
};

enum class LoadDecision { Load, Refuse };

// DecideLoad lets the program's own pages load in the window, and nothing else; no page gets a
// window of its own.
LoadDecision DecideLoad(LoadKind kind, std::string_view uri);

}  // namespace ostrelle::shell

// What the window's view may show and who in it may use the bridge: only the program's own pages,
// served by its app:// scheme, load; only such a page in the main frame calls the service and
// hears its events. Plain decisions, with no WebKit in them: the web process module shares them.
#pragma once
#include <string>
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

// Where a bridge call comes from, as WebKit knows it: the address of the calling frame's document
// and whether that frame is the page's main frame. A page cannot set either: its address changes
// only within its own origin.
struct Sender {
    std::string uri;
    bool mainFrame = false;

    bool operator==(const Sender&) const = default;
};

// MayUseBridge: the sender is the program's own page in the main frame.
bool MayUseBridge(const Sender& sender);

// The messages between the window and the module in its web process: a call carries
// (sender's address, main frame, call text) and is answered with the reply text; an event carries
// the script that hands it to the page.
inline constexpr std::string_view CallMessageName = "ostrelle-call";
inline constexpr std::string_view EventMessageName = "ostrelle-event";

}  // namespace ostrelle::shell

/*
 * Decides from an address's text alone whether it is the program's own page, and rests both
 * loading and bridge use on that answer. The address is matched as a prefix and not parsed, so any
 * unfamiliar spelling is refused.
 */
#include "app/shell/pages.h"

namespace ostrelle::shell {

namespace {

// Only `a` is folded, so `b` must be given in lower case.
bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool IsProgramPage(std::string_view uri) {
    // The scheme's case is not part of the address; the host's is, for a scheme of our own.
    constexpr std::string_view scheme = "app:", authority = "//ostrelle";
    if (uri.size() < scheme.size() || !equalFolded(uri.substr(0, scheme.size()), scheme)) return false;
    uri.remove_prefix(scheme.size());
    if (!uri.starts_with(authority)) return false;
    uri.remove_prefix(authority.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

LoadDecision DecideLoad(LoadKind kind, std::string_view uri) {
    if (kind == LoadKind::NewWindow) return LoadDecision::Refuse;
    return IsProgramPage(uri) ? LoadDecision::Load : LoadDecision::Refuse;
}

bool MayUseBridge(const Sender& sender) { return sender.mainFrame && IsProgramPage(sender.uri); }

}  // namespace ostrelle::shell

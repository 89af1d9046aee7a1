/*
 * Checks the page rules against one table of addresses, so loading and bridge use are held to the
 * same verdict for each address. A new kind of address needs only a new row to go through both
 * tests.
 */
#include "app/shell/pages.h"

#include <gtest/gtest.h>

namespace ostrelle::shell {
namespace {

// The addresses a view meets: its own pages, what a drop, a link or a redirect brings, and the
// near misses of the program's own address.
struct Address {
    std::string_view uri;
    bool programPage;
};
constexpr Address kAddresses[] = {
    {"app://ostrelle/", true},
    {"app://ostrelle", true},
    {"app://ostrelle/#/editor", true},
    {"app://ostrelle/?job=3#/editor", true},
    {"app://ostrelle/labels/7.png", true},
    {"APP://ostrelle/", true},
    {"http://127.0.0.1:4000/evil.html", false},
    {"https://example.invalid/", false},
    {"file:///home/user/label.zpl", false},
    {"about:blank", false},
    {"about:srcdoc", false},
    {"data:text/html,<script>1</script>", false},
    {"blob:app://ostrelle/5f0c", false},
    {"javascript:alert(1)", false},
    {"app://ostrelle.example/", false},
    {"app://ostrelle:80/", false},
    {"app://ostrelle@evil/", false},
    {"app://evil/ostrelle/", false},
    {"app://OSTRELLE/", false},
    {"app://ostrelle\\evil/", false},
    {"app:ostrelle/", false},
    {"app:///ostrelle/", false},
    {"ostrelle/", false},
    {"", false},
};

TEST(Pages, OnlyTheProgramsOwnPagesLoadAndNoPageGetsAWindow) {
    for (const auto& a : kAddresses) {
        EXPECT_EQ(IsProgramPage(a.uri), a.programPage) << a.uri;
        const LoadDecision own = a.programPage ? LoadDecision::Load : LoadDecision::Refuse;
        EXPECT_EQ(DecideLoad(LoadKind::Navigation, a.uri), own) << a.uri;
        EXPECT_EQ(DecideLoad(LoadKind::Response, a.uri), own) << a.uri;
        // The program's own pages are refused here too, so the kind must be tested before the
        // address.
        EXPECT_EQ(DecideLoad(LoadKind::NewWindow, a.uri), LoadDecision::Refuse) << a.uri;
    }
}

TEST(Pages, OnlyTheProgramsOwnPageInTheMainFrameMayUseTheBridge) {
    for (const auto& a : kAddresses) {
        EXPECT_EQ(MayUseBridge({std::string(a.uri), true}), a.programPage) << a.uri;
        // The right address is not enough: the same page inside a subframe gets no bridge.
        EXPECT_FALSE(MayUseBridge({std::string(a.uri), false})) << "a frame inside the page: " << a.uri;
    }
}

}  // namespace
}  // namespace ostrelle::shell

/*
 * Pins down the exact text of replies and events, and which calls reach the service. The tests
 * feed messages to HandleCall or HandleCallFrom with a recording service behind them, then compare
 * the reply and often the recorded calls. The JSON library writes object keys in sorted order,
 * which is why "error" stands before "ok" in the expected strings.
 */
#include "app/shell/bridge.h"

#include <gtest/gtest.h>

#include "app/shell/testing/fakes.h"

namespace ostrelle::shell {
namespace {

TEST(Bridge, AnswersCallsAndRefusesMalformedOnes) {
    struct Case {
        std::string message;
        std::string want;
    };
    // The service double echoes method and args as its result, so the replies also show what it
    // was given: absent and null args both arrive as []. "Fail" yields an error result and "Throw"
    // an exception, and both must come back as ordinary error replies.
    const Case cases[] = {
        {R"({"method":"Version","args":[]})", R"({"ok":true,"result":{"args":[],"method":"Version"}})"},
        {R"({"method":"PrintZPL","args":["^XA^XZ",true]})",
         R"({"ok":true,"result":{"args":["^XA^XZ",true],"method":"PrintZPL"}})"},
        {R"({"method":"Stats"})", R"({"ok":true,"result":{"args":[],"method":"Stats"}})"},
        {R"({"method":"Stats","args":null})", R"({"ok":true,"result":{"args":[],"method":"Stats"}})"},
        {R"({"method":"Fail","args":[]})", R"({"error":"printer name is required","ok":false})"},
        {R"({"method":"Throw","args":[]})", R"({"error":"internal error: boom","ok":false})"},
        {R"({"method":"Stats","args":{"a":1}})", R"({"error":"the call's arguments are not a list","ok":false})"},
        {R"({"args":[]})", R"({"error":"the call names no method","ok":false})"},
        {R"({"method":7})", R"({"error":"the call names no method","ok":false})"},
        {R"([1,2])", R"({"error":"the call is not a JSON object","ok":false})"},
        {R"({"method":)", R"({"error":"the call is not a JSON object","ok":false})"},
        {"", R"({"error":"the call is not a JSON object","ok":false})"},
    };
    testing::RecordingService svc;
    for (const auto& c : cases) EXPECT_EQ(HandleCall(svc, c.message, {}), c.want) << c.message;
}

TEST(Bridge, RefusesCallsNestedPastTheLimitBeforeReadingThem) {
    auto nested = [](int levels) {  // args at level 2, then levels - 2 lists inside
        // The message's own brace is level 1 and the lists add levels - 1 more, so nested(64)
        // opens one object and 63 lists and just fits.
        return R"({"method":"Version","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    testing::RecordingService svc;
    // The first 10 characters are exactly {"ok":true, enough to tell an answer from a refusal
    // without spelling out the echoed lists.
    EXPECT_EQ(HandleCall(svc, nested(MaxCallDepth), {}).substr(0, 10), R"({"ok":true)");
    const std::string refused = R"({"error":"the call is nested more than 64 levels deep","ok":false})";
    EXPECT_EQ(HandleCall(svc, nested(MaxCallDepth + 1), {}), refused);
    // Far past the limit, this must be turned away by the scan alone; parsing it first would build
    // the deep value that the limit exists to prevent.
    EXPECT_EQ(HandleCall(svc, nested(250000), {}), refused);
    // head stops inside an open string, so whatever is appended before the closing quote is text.
    const std::string head = "{\"method\":\"Version\",\"args\":[\"";
    EXPECT_EQ(HandleCall(svc, head + std::string(250000, '[') + "\"]}", {}).substr(0, 10), R"({"ok":true)")
        << "brackets in strings are text";
    // The appended text starts with \". If the scan took that quote as the end of the string, the
    // 100 brackets after it would count as levels and the call would be refused.
    EXPECT_EQ(HandleCall(svc, head + "\\\"" + std::string(100, '[') + "\"]}", {}).substr(0, 10), R"({"ok":true)")
        << "an escaped quote does not end the string";
    // The three answered calls were recorded; the two refused ones never got to the service.
    EXPECT_EQ(svc.calls().size(), 3u);
}

// "Desktop" is the shell's to answer, from what it knows of the desktop; the service never sees it.
TEST(Bridge, AnswersDesktopItself) {
    testing::RecordingService svc;
    const std::string call = R"({"method":"Desktop","args":[]})";
    EXPECT_EQ(HandleCall(svc, call, {}), R"({"ok":true,"result":{"trayHost":false,"window":false}})");
    EXPECT_EQ(HandleCall(svc, call, {true, true}), R"({"ok":true,"result":{"trayHost":true,"window":true}})");
    // Different values for the two fields would expose a mix-up between them, which the calls with
    // equal values cannot.
    EXPECT_EQ(HandleCall(svc, call, {true, false}), R"({"ok":true,"result":{"trayHost":false,"window":true}})");
    EXPECT_TRUE(svc.calls().empty());
}

// A call from any other page, or from a frame inside the program's own, is refused before the
// service sees it, whatever it asks for.
TEST(Bridge, AnswersOnlyTheProgramsOwnPageInTheMainFrame) {
    const std::string refused = R"({"error":"only Ostrelle's own page may call it","ok":false})";
    struct Case {
        Sender sender;
        bool answered;
    };
    // The flag says whether the call came from the main frame: the program's own address is
    // refused without it. A fragment such as #/settings does not make it another page.
    const Case cases[] = {
        {{"app://ostrelle/", true}, true},
        {{"app://ostrelle/#/settings", true}, true},
        {{"app://ostrelle/", false}, false},
        {{"http://127.0.0.1:4000/evil.html", true}, false},
        {{"file:///home/user/label.zpl", true}, false},
        {{"", true}, false},
    };
    // "not json" shows the order of the checks: a refused sender gets the refusal, not the
    // parser's complaint, which only the program's own page sees.
    const std::string calls[] = {R"({"method":"Settings","args":[]})", R"({"method":"Desktop","args":[]})",
                                 R"({"method":"PrintZPL","args":["^XA^XZ",false]})", "not json"};
    for (const auto& call : calls) {
        for (const auto& c : cases) {
            // Both services are new for each case. direct gets the same call through plain
            // HandleCall as the reference, but only when an answer is expected.
            testing::RecordingService svc, direct;
            const std::string got = HandleCallFrom(svc, c.sender, call, {true, true});
            EXPECT_EQ(got, c.answered ? HandleCall(direct, call, {true, true}) : refused)
                << c.sender.uri << " " << call;
            // For a refused sender direct was never called, so equality here means that svc
            // recorded nothing either.
            EXPECT_EQ(svc.calls(), direct.calls()) << c.sender.uri << " " << call;
        }
    }
}

TEST(Bridge, InvalidUTF8InResultsBecomesReplacementCharacter) {
    // The literal is split because b is a hex digit and would otherwise be read as part of \xff.
    // The bytes ef bf bd are U+FFFD in UTF-8.
    EXPECT_EQ(Dump(nlohmann::json(std::string("a\xff" "b"))), "\"a\xef\xbf\xbd" "b\"");
}

TEST(Bridge, EventsAsMessageAndScript) {
    // array() is spelled out so that the payload is a list holding one label object.
    nlohmann::json label = nlohmann::json::array({{{"id", 1}, {"url", "/labels/1.png"}}});
    EXPECT_EQ(EventMessage("labels:added", label), R"({"name":"labels:added","payload":[{"id":1,"url":"/labels/1.png"}]})");
    // nullptr becomes JSON null, and the payload key is still written.
    EXPECT_EQ(EventMessage("labels:cleared", nullptr), R"({"name":"labels:cleared","payload":null})");
    // Quotes and line breaks in a payload cannot end the script's string or statement early.
    EXPECT_EQ(EventScript("job:done", {{"error", "a\"b\n</script>"}}),
              "window.__ostrelleEvent && window.__ostrelleEvent(\"job:done\", {\"error\":\"a\\\"b\\n</script>\"});");
}

}  // namespace
}  // namespace ostrelle::shell

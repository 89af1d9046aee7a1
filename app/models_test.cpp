/*
 * Pins down how the records are repaired, checked and turned into JSON, mostly by tables of cases.
 * The settings tests start from DefaultSettings, change some fields and compare whole structs, so
 * a side effect on an untouched field fails too. The printer table checks the returned record
 * together with the exact error text. The record tests compare dumped JSON as text, which fixes
 * key order and number form along with the values. The tests share no state, so their order does
 * not matter.
 */
#include "app/models.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrelle {
namespace {

// A refused value goes back to its default, with one exception: a history limit above 2000 is cut
// to 2000, so 5000 gives 2000, while 0 and -1 give the default 200.
TEST(Settings, NormalizeRepairsEachKey) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        std::function<void(Settings&)> want;  // applied to the defaults-based expectation
    };
    // NaN compares false with every number, so a rule written as "too small or too large" would
    // let it pass. The NaN rows make sure it is replaced like any other bad value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows named "kept" expect the value back; an empty second function expects the plain
    // defaults. Limits are tested from both sides where it matters: width 30 stays and 30.01 goes,
    // height 60 stays and 60.5 goes. Modes and themes match by case, so "Forward" and "Dark" are
    // replaced.
    const Case cases[] = {
        {"width 30 kept", [](Settings& s) { s.labelWidth = 30; }, [](Settings& s) { s.labelWidth = 30; }},
        {"width 30.01", [](Settings& s) { s.labelWidth = 30.01; }, [](Settings&) {}},
        {"width 0", [](Settings& s) { s.labelWidth = 0; }, [](Settings&) {}},
        {"width negative", [](Settings& s) { s.labelWidth = -2; }, [](Settings&) {}},
        {"width NaN", [nan](Settings& s) { s.labelWidth = nan; }, [](Settings&) {}},
        {"width 2.25 kept", [](Settings& s) { s.labelWidth = 2.25; }, [](Settings& s) { s.labelWidth = 2.25; }},
        {"height 60 kept", [](Settings& s) { s.labelHeight = 60; }, [](Settings& s) { s.labelHeight = 60; }},
        {"height 60.5", [](Settings& s) { s.labelHeight = 60.5; }, [](Settings&) {}},
        {"height 0", [](Settings& s) { s.labelHeight = 0; }, [](Settings&) {}},
        {"height NaN", [nan](Settings& s) { s.labelHeight = nan; }, [](Settings&) {}},
        {"dpmm 203", [](Settings& s) { s.dpmm = 203; }, [](Settings&) {}},
        {"dpmm 12 kept", [](Settings& s) { s.dpmm = 12; }, [](Settings& s) { s.dpmm = 12; }},
        {"dpmm 24 kept", [](Settings& s) { s.dpmm = 24; }, [](Settings& s) { s.dpmm = 24; }},
        {"dpmm 6 kept", [](Settings& s) { s.dpmm = 6; }, [](Settings& s) { s.dpmm = 6; }},
        {"rotation 45", [](Settings& s) { s.rotation = 45; }, [](Settings&) {}},
        {"rotation 270 kept", [](Settings& s) { s.rotation = 270; }, [](Settings& s) { s.rotation = 270; }},
        {"rotation 360", [](Settings& s) { s.rotation = 360; }, [](Settings&) {}},
        {"port 0", [](Settings& s) { s.port = 0; }, [](Settings&) {}},
        {"port 70000", [](Settings& s) { s.port = 70000; }, [](Settings&) {}},
        {"port 65535 kept", [](Settings& s) { s.port = 65535; }, [](Settings& s) { s.port = 65535; }},
        {"port 1 kept", [](Settings& s) { s.port = 1; }, [](Settings& s) { s.port = 1; }},
        {"mode Forward", [](Settings& s) { s.mode = "Forward"; }, [](Settings&) {}},
        {"mode relay kept", [](Settings& s) { s.mode = "relay"; }, [](Settings& s) { s.mode = "relay"; }},
        {"mode forward kept", [](Settings& s) { s.mode = "forward"; }, [](Settings& s) { s.mode = "forward"; }},
        {"mode empty", [](Settings& s) { s.mode = ""; }, [](Settings&) {}},
        {"history 0", [](Settings& s) { s.historyLimit = 0; }, [](Settings&) {}},
        {"history -1", [](Settings& s) { s.historyLimit = -1; }, [](Settings&) {}},
        {"history 5000", [](Settings& s) { s.historyLimit = 5000; }, [](Settings& s) { s.historyLimit = 2000; }},
        {"history 2000 kept", [](Settings& s) { s.historyLimit = 2000; }, [](Settings& s) { s.historyLimit = 2000; }},
        {"history 1 kept", [](Settings& s) { s.historyLimit = 1; }, [](Settings& s) { s.historyLimit = 1; }},
        {"theme Dark", [](Settings& s) { s.theme = "Dark"; }, [](Settings&) {}},
        {"theme dark kept", [](Settings& s) { s.theme = "dark"; }, [](Settings& s) { s.theme = "dark"; }},
        {"theme light kept", [](Settings& s) { s.theme = "light"; }, [](Settings& s) { s.theme = "light"; }},
        {"password 1234 kept", [](Settings& s) { s.printerPassword = "1234"; },
         [](Settings& s) { s.printerPassword = "1234"; }},
        {"password 0000 kept", [](Settings& s) { s.printerPassword = "0000"; },
         [](Settings& s) { s.printerPassword = "0000"; }},
        {"password 5 digits", [](Settings& s) { s.printerPassword = "12345"; }, [](Settings&) {}},
        {"password 3 digits", [](Settings& s) { s.printerPassword = "123"; }, [](Settings&) {}},
        {"password letter", [](Settings& s) { s.printerPassword = "12a4"; }, [](Settings&) {}},
        {"password empty", [](Settings& s) { s.printerPassword = ""; }, [](Settings&) {}},
        {"password arabic digits", [](Settings& s) { s.printerPassword = "\u0661\u0662"; }, [](Settings&) {}},
        // Fields without a rule pass unchanged, identities included.
        {"free fields", [](Settings& s) {
             s.expandCopies = s.listenAll = s.autoStartServer = s.previewWhileForwarding = true;
             s.saveLabels = s.saveZPL = s.closeToTray = true;
             s.forwardPrinterID = 77;
             // A negative identity stays as it is; Normalize does not check whether a printer or
             // group exists.
             s.relayGroupID = -3;
             // The blanks around the folder must survive, unlike those around a printer's name or
             // address, which are trimmed.
             s.saveDir = " /tmp/x ";
         },
         [](Settings& s) {
             s.expandCopies = s.listenAll = s.autoStartServer = s.previewWhileForwarding = true;
             s.saveLabels = s.saveZPL = s.closeToTray = true;
             s.forwardPrinterID = 77;
             s.relayGroupID = -3;
             s.saveDir = " /tmp/x ";
         }},
    };
    for (const auto& c : cases) {
        // Input and expectation are built afresh for each row, so no row can influence the next.
        Settings in = DefaultSettings();
        c.set(in);
        Settings want = DefaultSettings();
        c.want(want);
        EXPECT_EQ(Normalize(in), want) << c.name;
        // A value is named exactly when it was replaced.
        std::vector<std::string> replaced;
        // The second run shows that asking for the list does not alter the repaired settings.
        EXPECT_EQ(Normalize(in, &replaced), want) << c.name;
        // If the input already equals the expectation, nothing was replaced and the list must be
        // empty. Otherwise exactly one entry is due, because each such row spoils a single field.
        // A NaN row counts as changed, since NaN is unequal to the default.
        EXPECT_EQ(replaced.size(), in == want ? 0u : 1u) << c.name;
    }
}

// Several bad fields at once: each gets its own entry, in the order the fields are declared,
// whatever the kind of value.
TEST(Settings, NormalizeNamesWhatItReplaced) {
    Settings in = DefaultSettings();
    in.labelWidth = 30.5;
    in.dpmm = 1000;
    in.port = 99999999;
    // The quote inside the value must appear escaped in the message, so that the end of the named
    // value stays clear.
    in.mode = "bo\"gus";
    // Larger than 32 bits can hold, so the message shows whether the number is carried and printed
    // in full.
    in.historyLimit = 1000000000000;
    // This text must not turn up in the list; the entry for the password only says what was wrong
    // with it.
    in.printerPassword = "secret";
    std::vector<std::string> replaced;
    Settings repaired = DefaultSettings();
    // The limit was too high rather than too low, so it becomes the maximum and not the default
    // 200.
    repaired.historyLimit = 2000;
    EXPECT_EQ(Normalize(in, &replaced), repaired);
    const std::vector<std::string> want = {
        R"("labelWidth" 30.5 (4 is used instead))",
        R"("dpmm" 1000 (8 is used instead))",
        R"("port" 99999999 (9100 is used instead))",
        R"("mode" "bo\"gus" ("preview" is used instead))",
        R"("historyLimit" 1000000000000 (2000 is used instead))",
        R"("printerPassword", not four digits (the default is used instead))",
    };
    EXPECT_EQ(replaced, want);
}

// Comparing text also pins the field types: the two sizes are doubles and print as 4.0 and 6.0,
// while integer fields such as dpmm print without a point.
TEST(Settings, DefaultsAreTheDocumentedValues) {
    // ordered_json keeps the keys as they were inserted; plain json would sort them by name and
    // the text below would not match.
    nlohmann::ordered_json j = DefaultSettings();
    EXPECT_EQ(j.dump(),
              R"({"labelWidth":4.0,"labelHeight":6.0,"dpmm":8,"rotation":0,"expandCopies":false,"port":9100,)"
              R"("listenAll":false,"autoStartServer":false,"mode":"preview","forwardPrinterID":0,"relayGroupID":0,)"
              R"("previewWhileForwarding":false,"saveLabels":false,"saveDir":"","saveZPL":false,"historyLimit":200,)"
              R"("closeToTray":false,"theme":"auto","printerPassword":"7490"})");
    // The defaults must pass their own rule, or a repair could put one bad value in place of
    // another.
    EXPECT_EQ(Normalize(DefaultSettings()), DefaultSettings());
}

TEST(Settings, DecodesOverTheDefaults) {
    struct Case {
        const char* doc;
        bool ok;
        // Left as nullptr for documents that must be refused; calling an empty std::function
        // throws, so the loop has to leave such rows before using it.
        std::function<void(Settings&)> want;
    };
    // A whole number is accepted for a double field, as in labelWidth 3, but 9200.5 is refused for
    // an integer one instead of being cut to 9200. 18446744073709551615 is refused because int64_t
    // ends at 9223372036854775807. Broken text and the empty text must come back as errors, not
    // exceptions.
    const Case cases[] = {
        {R"({"port":9200})", true, [](Settings& s) { s.port = 9200; }},
        {R"({})", true, [](Settings&) {}},
        {R"({"labelWidth":3})", true, [](Settings& s) { s.labelWidth = 3; }},
        {R"({"labelWidth":2.5,"theme":"dark","saveDir":"C:\\labels"})", true,
         [](Settings& s) { s.labelWidth = 2.5; s.theme = "dark"; s.saveDir = "C:\\labels"; }},
        {R"({"Port":9200,"unknown":[1,2]})", true, [](Settings&) {}},  // keys match exactly
        {R"({"port":null})", true, [](Settings&) {}},
        {R"({"printerPassword":"1111"})", true, [](Settings& s) { s.printerPassword = "1111"; }},
        {R"({"port":"9200"})", false, nullptr},
        {R"({"port":9200.5})", false, nullptr},
        {R"({"port":18446744073709551615})", false, nullptr},
        {R"({"listenAll":1})", false, nullptr},
        {R"({"mode":3})", false, nullptr},
        {R"({"labelWidth":"4"})", false, nullptr},
        {R"([1,2])", false, nullptr},
        {R"("text")", false, nullptr},
        {R"({"port":9200)", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        auto got = DecodeSettingsText(c.doc);
        // Ends the test on a mismatch, because the lines below read either the error or the value,
        // and only one of them exists.
        ASSERT_EQ(got.has_value(), c.ok) << c.doc;
        if (!c.ok) {
            // Only the presence of a message is required here; its wording is left free.
            EXPECT_FALSE(got.error().message().empty()) << c.doc;
            continue;
        }
        Settings want = DefaultSettings();
        c.want(want);
        EXPECT_EQ(*got, want) << c.doc;
    }
}

// Values that a careless encoding would damage: a quote and a non-ASCII letter in the folder, and
// a password whose leading zeros would be lost if it were written as the number 42.
TEST(Settings, DocumentRoundTrips) {
    Settings s = DefaultSettings();
    // 2.125 is exact in binary, so the comparison below needs no tolerance.
    s.labelWidth = 2.125;
    s.mode = "relay";
    s.saveDir = "/home/ü/labels \"x\"";
    s.historyLimit = 50;
    s.printerPassword = "0042";
    auto back = DecodeSettingsText(EncodeSettings(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
}

// JSON text has to be UTF-8, and the library's dump throws on a stray byte by default. The encoder
// must replace the byte instead, so one odd folder name cannot stop the settings from being
// stored.
TEST(Settings, InvalidUTF8FolderDoesNotBreakTheDocument) {
    Settings s = DefaultSettings();
    s.saveDir = "/tmp/\xff";
    auto back = DecodeSettingsText(EncodeSettings(s));
    ASSERT_TRUE(back);
    // The byte 0xFF comes back as U+FFFD, which is EF BF BD in UTF-8; for such a folder the round
    // trip is therefore not exact.
    EXPECT_EQ(back->saveDir, "/tmp/\xEF\xBF\xBD");
}

// Checks the record as well as the error, since a refused printer still carries the repairs made
// before the problem was found.
TEST(Printer, Normalize) {
    struct Case {
        Printer in;
        // A record with neither name nor address means that only the error is compared for that
        // row.
        Printer want;
        const char* err;  // empty when valid
    };
    // Port 0 becomes 9100 for ZPL and 631 for IPP. An IPP endpoint gains a leading slash, or
    // becomes /ipp/print when blank, while a ZPL one is only trimmed. The failing rows show the
    // order: with a blank name the port is still 0, and with port -1 the endpoint has already been
    // filled in. The type is matched exactly and not trimmed, so " IPP" is refused and returned as
    // sent.
    const Case cases[] = {
        {{0, "  Shelf  ", " 10.0.0.5 ", 0, "ZPL", "", false}, {0, "Shelf", "10.0.0.5", 9100, "ZPL", "", false}, ""},
        {{4, "A", "h", 0, "IPP", "ipp/print", true}, {4, "A", "h", 631, "IPP", "/ipp/print", true}, ""},
        {{0, "A", "h", 0, "IPP", "  ", false}, {0, "A", "h", 631, "IPP", "/ipp/print", false}, ""},
        {{0, "A", "h", 8631, "IPP", "/x", false}, {0, "A", "h", 8631, "IPP", "/x", false}, ""},
        {{0, "A", "h", 9101, "ZPL", " path ", false}, {0, "A", "h", 9101, "ZPL", "path", false}, ""},
        {{0, "\u00a0A\u3000", "h\t", 1, "ZPL", "", false}, {0, "A", "h", 1, "ZPL", "", false}, ""},
        {{0, "A", "::1", 65535, "ZPL", "", false}, {0, "A", "::1", 65535, "ZPL", "", false}, ""},
        {{0, "   ", "h", 0, "ZPL", "", false}, {0, "", "h", 0, "ZPL", "", false}, "printer name is required"},
        {{0, "A", " ", 0, "ZPL", "", false}, {0, "A", "", 0, "ZPL", "", false}, "IP address or host name is required"},
        {{0, "A", "10.0.0.5/24", 0, "ZPL", "", false}, {0, "A", "10.0.0.5/24", 0, "ZPL", "", false},
         "\"10.0.0.5/24\" is not a valid host"},
        {{0, "A", "my host", 0, "ZPL", "", false}, {0, "A", "my host", 0, "ZPL", "", false},
         "\"my host\" is not a valid host"},
        {{0, "A", "user@evil", 0, "ZPL", "", false}, {}, "\"user@evil\" is not a valid host"},
        {{0, "A", "h?x=1", 0, "ZPL", "", false}, {}, "\"h?x=1\" is not a valid host"},
        {{0, "A", "h#frag", 0, "ZPL", "", false}, {}, "\"h#frag\" is not a valid host"},
        {{0, "A", "h\r\nHost: x", 0, "ZPL", "", false}, {}, "\"h\\r\\nHost: x\" is not a valid host"},
        {{0, "A", "h\x7f", 0, "ZPL", "", false}, {}, "\"h\\x7f\" is not a valid host"},
        {{0, "A", "h", 0, "ipp", "", false}, {0, "A", "h", 0, "ipp", "", false}, "unknown printer type \"ipp\""},
        {{0, "A", "h", 0, " IPP", "", false}, {0, "A", "h", 0, " IPP", "", false}, "unknown printer type \" IPP\""},
        {{0, "A", "h", 0, "", "", false}, {}, "unknown printer type \"\""},
        {{0, "A", "h", 65536, "ZPL", "", false}, {0, "A", "h", 65536, "ZPL", "", false}, "port 65536 is out of range"},
        {{0, "A", "h", -1, "IPP", "", false}, {0, "A", "h", -1, "IPP", "/ipp/print", false}, "port -1 is out of range"},
    };
    for (const auto& c : cases) {
        auto [got, st] = Normalize(c.in);
        // Names the row in a failure message by its input, because the cases carry no title of
        // their own.
        const std::string label = c.in.printerName + "|" + c.in.ipAddress + "|" + c.in.printerType;
        if (*c.err == '\0') {
            EXPECT_TRUE(st) << label << ": " << st.error().message();
        } else {
            // The error is read on the next line, so a row that wrongly succeeds has to end the
            // test here.
            ASSERT_FALSE(st) << label;
            EXPECT_EQ(st.error().message(), c.err) << label;
        }
        if (!c.want.printerName.empty() || !c.want.ipAddress.empty()) {
            EXPECT_EQ(got, c.want) << label;
        }
    }
}

// A colon inside the host marks an IPv6 literal, which needs brackets to keep the port apart: ::1
// with 9100 gives [::1]:9100. A host that already has brackets must not get a second pair.
TEST(Printer, Address) {
    struct Case {
        const char* host;
        int64_t port;
        const char* want;
    };
    const Case cases[] = {
        {"10.0.0.5", 9100, "10.0.0.5:9100"},
        {"::1", 9100, "[::1]:9100"},
        {"fe80::1", 631, "[fe80::1]:631"},
        {"[::1]", 9100, "[::1]:9100"},
        {"printer.local", 515, "printer.local:515"},
    };
    for (const auto& c : cases) {
        Printer p{0, "A", c.host, c.port, "ZPL", "", false};
        EXPECT_EQ(Address(p), c.want) << c.host;
    }
}

// Empty lists must appear as [] and not as null or a missing key, so a reader can loop over them
// without a check. Keys follow the order of the struct's fields.
TEST(Records, JSONKeysAndEmptyLists) {
    // The mode is empty here, as a job has no default mode, whereas fresh settings start with
    // "preview".
    nlohmann::ordered_json job = Job{};
    EXPECT_EQ(job.dump(),
              R"({"id":0,"received":0,"source":"","bytes":0,"mode":"","labels":0,"renderMs":0.0,)"
              R"("deliveries":[],"sending":[],"error":"","refused":false,"warnings":[]})");
    Job j2;
    j2.deliveries.push_back({3, "Shelf", true, "", 12});
    EXPECT_EQ(nlohmann::ordered_json(j2)["deliveries"].dump(),
              R"([{"printerID":3,"printerName":"Shelf","ok":true,"error":"","millis":12}])");

    Label l;
    l.url = "/labels/1.png";
    EXPECT_EQ(nlohmann::ordered_json(l).dump(),
              R"({"id":0,"jobID":0,"index":0,"received":0,"width":0,"height":0,"dpmm":0,"source":"",)"
              R"("bytes":0,"url":"/labels/1.png","warnings":[]})");
    EXPECT_EQ(nlohmann::ordered_json(RelayGroup{}).dump(), R"({"groupID":0,"name":"","printerIDs":[]})");
    EXPECT_EQ(nlohmann::ordered_json(Printer{}).dump(),
              R"({"printerID":0,"printerName":"","ipAddress":"","printerPort":0,"printerType":"","ippEndpoint":"",)"
              R"("useTLS":false})");
    EXPECT_EQ(nlohmann::ordered_json(Stats{}).dump(), R"({"jobs":0,"labels":0,"failures":0,"avgRenderMs":0.0})");
    EXPECT_EQ(nlohmann::ordered_json(ServerStatus{}).dump(),
              R"({"running":false,"address":"","error":"","addresses":[]})");
    EXPECT_EQ(nlohmann::ordered_json(EditorPreview{}).dump(),
              R"({"images":[],"width":0,"height":0,"warnings":[],"millis":0.0})");
    // The unordered form carries the same content.
    EXPECT_EQ(nlohmann::json(Job{}), nlohmann::json::parse(job.dump()));
}

// Decoding does not apply the printer rules; it only fills fields from keys. The missing
// ippEndpoint keeps the empty text of the default base.
TEST(Records, DecodePrinterAndGroup) {
    auto p = DecodePrinter(nlohmann::json::parse(
        R"({"printerID":5,"printerName":"A","ipAddress":"h","printerPort":9100,"printerType":"ZPL","useTLS":true})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Printer{5, "A", "h", 9100, "ZPL", "", true}));
    EXPECT_FALSE(DecodePrinter(nlohmann::json::parse(R"({"printerPort":"9100"})")));
    // A null document is not an object and fails, while a null value for a single key, as with
    // printerIDs below, just leaves that field alone.
    EXPECT_FALSE(DecodePrinter(nlohmann::json::parse(R"(null)")));

    auto g = DecodeRelayGroup(nlohmann::json::parse(R"({"groupID":2,"name":"Dock","printerIDs":[3,1]})"));
    ASSERT_TRUE(g);
    // The identities keep the order of the document, 3 before 1; they are not sorted.
    EXPECT_EQ(*g, (RelayGroup{2, "Dock", {3, 1}}));
    auto none = DecodeRelayGroup(nlohmann::json::parse(R"({"name":"x","printerIDs":null})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->printerIDs.empty());
    // One element of the wrong type refuses the whole record rather than being skipped, and 1.5 is
    // not cut to 1.
    EXPECT_FALSE(DecodeRelayGroup(nlohmann::json::parse(R"({"printerIDs":[1,"2"]})")));
    EXPECT_FALSE(DecodeRelayGroup(nlohmann::json::parse(R"({"printerIDs":[1.5]})")));
}

}  // namespace
}  // namespace ostrelle

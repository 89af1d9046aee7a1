/*
 * Turns a method name and JSON arguments into a call on EmulatorService, and its outcome back into
 * JSON. CallMethod looks the name up in a table of handlers; a handler reads its arguments with
 * the typed readers, calls the service, its store or its history, and wraps the result. Failures
 * travel as the error side of Result, and a handler returns at the first one, so a bad argument
 * stops the call before the service acts on it. Exceptions that escape a handler are turned into
 * the same kind of error at the end.
 */
#include "app/calls.h"

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/printport/replies.h"
#include "app/service.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/base/utf8.h"

namespace ostrelle {

namespace {

using nlohmann::json;
using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;

// validUTF8 replaces every byte that starts no valid sequence with U+FFFD, so the text can go out
// as JSON.
std::string validUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        auto [r, n] = zpl::base::decodeUTF8(s);
        // A length of zero marks a bad byte. Only that byte is skipped, so decoding picks up again
        // at the next one: "a", 0xFF, "b" comes out as "a", U+FFFD, "b". The replacement takes
        // three bytes, so the result can outgrow the space reserved above.
        if (n == 0) {
            zpl::base::appendUTF8(out, U'\uFFFD');
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        }
    }
    return out;
}

// The pointer leads into args and is good only as long as args lives. Arguments that are not an
// array count as missing, and messages number from one: index 0 gives "missing argument 1".
Result<const json*> arg(const json& args, size_t i) {
    if (!args.is_array() || args.size() <= i) return fail(format("missing argument %d", int64_t(i + 1)));
    return &args[i];
}

Result<int64_t> intArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    const json& v = **a;
    if (v.is_number_integer()) return v.get<int64_t>();
    // A whole number may also arrive written as a float: 3.0 is taken as 3, while 3.5 becomes 3
    // when cut, no longer equals itself and is refused. The bounds lie just inside the 64-bit
    // range, about 9.22e18, and NaN fails both comparisons.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The range first: converting a double beyond 64 bits is undefined.
        if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d)))
            return static_cast<int64_t>(d);
    }
    return fail(format("argument %d: not an integer", int64_t(i + 1)));
}

Result<bool> boolArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    // Nothing is converted: 0, 1, "true" and null are all refused.
    if (!(*a)->is_boolean()) return fail(format("argument %d: not a boolean", int64_t(i + 1)));
    return (*a)->get<bool>();
}

Result<std::string> textArg(const json& args, size_t i) {
    auto a = arg(args, i);
    if (!a) return std::unexpected(a.error());
    if (!(*a)->is_string()) return fail(format("argument %d: not a text", int64_t(i + 1)));
    return (*a)->get<std::string>();
}

// For calls that only succeed or fail: success is answered with JSON null.
Result<json> none(const Status& s) {
    if (!s) return std::unexpected(s.error());
    return json(nullptr);
}

// Needs a T that the JSON library can convert, which is settled at compile time. The error passes
// through unchanged.
template <class T>
Result<json> value(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return json(*r);
}

// withID calls fn with the first argument as an integer.
template <class F>
Result<json> withID(const json& a, F fn) {
    // The id is read before fn runs, so with a bad one fn is not called at all. fn runs before
    // withID returns, which lets the handlers capture their service by reference.
    auto id = intArg(a, 0);
    if (!id) return std::unexpected(id.error());
    return fn(*id);
}

using Method = std::function<Result<json>(EmulatorService&, const json&)>;

// The table is built on the first call, once even if several threads arrive together, and is only
// read after that. The transparent std::less<> lets CallMethod search with a string_view without
// making a string. Handlers keep no state; the service comes in with each call.
const std::map<std::string, Method, std::less<>>& methods() {
    static const std::map<std::string, Method, std::less<>> table = {
        {"Version", [](EmulatorService&, const json&) -> Result<json> { return json(std::string(ProgramVersion)); }},
        {"Settings", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetSettings()); }},
        {"UpdateSettings",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             // Decoding also gets the settings now in force, and JSON it rejects never reaches
             // UpdateSettings.
             auto in = DecodeSettings(**v, s.GetSettings());
             if (!in) return std::unexpected(in.error());
             return value(s.UpdateSettings(*in));
         }},
        {"ChooseSaveDirectory", [](EmulatorService& s, const json&) { return value(s.ChooseSaveDirectory()); }},
        {"OpenSaveDirectory", [](EmulatorService& s, const json&) { return none(s.OpenSaveDirectory()); }},
        {"AutoStartEnabled", [](EmulatorService& s, const json&) -> Result<json> { return json(s.AutoStartEnabled()); }},
        {"SetAutoStart",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto on = boolArg(a, 0);
             if (!on) return std::unexpected(on.error());
             return none(s.SetAutoStart(*on));
         }},
        {"Status", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetStatus()); }},
        {"Start", [](EmulatorService& s, const json&) { return value(s.Start()); }},
        {"Stop", [](EmulatorService& s, const json&) -> Result<json> { return json(s.Stop()); }},
        {"Stats", [](EmulatorService& s, const json&) -> Result<json> { return json(s.GetStats()); }},
        {"Labels", [](EmulatorService& s, const json&) -> Result<json> { return json(s.History()->Labels()); }},
        {"Jobs", [](EmulatorService& s, const json&) -> Result<json> { return json(s.History()->Jobs()); }},
        {"RemoveLabel",
         [](EmulatorService& s, const json& a) {
             return withID(a, [&](int64_t id) -> Result<json> {
                 // The answer is null whether or not a label had this id.
                 s.History()->Remove(id);
                 return json(nullptr);
             });
         }},
        {"ClearLabels",
         [](EmulatorService& s, const json&) -> Result<json> {
             s.ClearLabels();
             return json(nullptr);
         }},
        {"JobZPL",
         [](EmulatorService& s, const json& a) {
             return withID(a, [&](int64_t id) -> Result<json> {
                 auto z = s.JobZPL(id);
                 if (!z) return std::unexpected(z.error());
                 // A job's bytes need not be UTF-8, and the JSON library by default throws when it
                 // writes out a string that isn't. The text returned can therefore differ from the
                 // job's own bytes.
                 return json(validUTF8(*z));
             });
         }},
        {"SaveLabelAs",
         [](EmulatorService& s, const json& a) { return withID(a, [&](int64_t id) { return value(s.SaveLabelAs(id)); }); }},
        {"ResendJob",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto job = intArg(a, 0);
             if (!job) return std::unexpected(job.error());
             // Both ids are read before anything is sent, so a bad printer id can't leave a job
             // half handled.
             auto printer = intArg(a, 1);
             if (!printer) return std::unexpected(printer.error());
             return value(s.ResendJob(*job, *printer));
         }},
        {"PrintZPL",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto text = textArg(a, 0);
             if (!text) return std::unexpected(text.error());
             bool preview = false;
             // The preview flag may be left out or null, and both mean false. Anything else must
             // be a boolean: a 1 here fails with "argument 2: not a boolean".
             if (a.is_array() && a.size() > 1 && !a[1].is_null()) {
                 auto p = boolArg(a, 1);
                 if (!p) return std::unexpected(p.error());
                 preview = *p;
             }
             return value(s.PrintZPL(*text, preview));
         }},
        {"PreviewZPL",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto text = textArg(a, 0);
             if (!text) return std::unexpected(text.error());
             auto [p, err] = s.PreviewZPL(*text);
             // err is true on success, as Status is elsewhere, so the negation is the failure
             // case; the preview beside it is then discarded.
             if (!err) return std::unexpected(err.error());
             return json(p);
         }},
        {"ResetPrinterMemory",
         [](EmulatorService& s, const json&) -> Result<json> {
             s.ResetPrinterMemory();
             return json(nullptr);
         }},
        {"Printers", [](EmulatorService& s, const json&) { return value(s.GetStore()->Printers()); }},
        {"SavePrinter",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto p = DecodePrinter(**v);
             if (!p) return std::unexpected(p.error());
             auto [saved, err] = s.GetStore()->SavePrinter(*p);
             if (!err) return std::unexpected(err.error());
             // Answers with the printer as the store returned it, not with the one decoded from
             // the argument.
             return json(saved);
         }},
        {"DeletePrinter",
         [](EmulatorService& s, const json& a) { return withID(a, [&](int64_t id) { return none(s.DeletePrinter(id)); }); }},
        {"TestPrinter",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             // The printer to test comes whole from the argument, so settings can be tried without
             // saving them first.
             auto p = DecodePrinter(**v);
             if (!p) return std::unexpected(p.error());
             return value(s.TestPrinter(*p));
         }},
        {"RelayGroups", [](EmulatorService& s, const json&) { return value(s.GetStore()->RelayGroups()); }},
        {"SaveRelayGroup",
         [](EmulatorService& s, const json& a) -> Result<json> {
             auto v = arg(a, 0);
             if (!v) return std::unexpected(v.error());
             auto g = DecodeRelayGroup(**v);
             if (!g) return std::unexpected(g.error());
             return value(s.SaveRelayGroup(*g));
         }},
        {"DeleteRelayGroup",
         [](EmulatorService& s, const json& a) {
             return withID(a, [&](int64_t id) { return none(s.DeleteRelayGroup(id)); });
         }},
    };
    return table;
}

}  // namespace

Result<json> CallMethod(EmulatorService& s, std::string_view method, const json& args) {
    const auto& table = methods();
    auto it = table.find(method);
    if (it == table.end()) return fail(format("unknown method %q", method));
    // Covers the handler's own conversions to JSON as well as the service call. Bad arguments
    // don't come this way: they are returned as ordinary errors, without the Internal kind.
    try {
        return it->second(s, args);
    } catch (const std::exception& e) {
        return fail(zpl::base::Error(e.what(), ErrKind::Internal));
    }
}

}  // namespace ostrelle

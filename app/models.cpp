/*
 * Holds the rules for the program's records: how they are checked, corrected and turned to and
 * from JSON. Decoding lays the fields of an object over a record the caller passes in, and Reader
 * keeps the first type error until the end, so a decoder is a plain list of fields. It checks
 * types alone; ranges and allowed values are the work of the two Normalize functions, which a
 * caller runs separately. Settings with bad values are repaired, whereas a bad printer is refused
 * with a reason. Encoding goes through one template per record, shared by the sorted and the
 * ordered JSON types.
 */
#include "app/models.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "zpl/internal/base/format.h"
#include "zpl/internal/base/utf8.h"

namespace ostrelle {

using zpl::base::errorf;
using zpl::base::fail;
using zpl::base::format;

namespace {

}  // namespace

// Walks the text character by character, noting where the first non-space starts and where the
// last one ends. For " a b " begin becomes 1 and end 4, which gives "a b". With nothing but
// spaces, begin stays at the size and end at 0, so the result is empty.
std::string TrimSpace(std::string_view s) {
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        auto [r, n] = zpl::base::decodeUTF8(s.substr(i));
        bool space = n > 0 && zpl::base::isSpace(r);
        // A decode that consumed nothing still moves on by one byte, or the loop would never end;
        // that byte counts as text and is kept.
        if (n == 0) n = 1;
        if (!space) {
            if (begin == s.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

namespace {

// A host with these would change where a request goes (user info, path, query, fragment, or a
// header split), so it is never dialled.
bool badHost(std::string_view host) {
    // The bytes are read as unsigned: where char is signed, the bytes of a non-ASCII name would be
    // negative and fall under the 0x20 test.
    for (unsigned char c : host) {
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '/' || c == '@' || c == '?' || c == '#') return true;
    }
    return false;
}

bool oneOf(int64_t v, std::initializer_list<int64_t> allowed) {
    for (int64_t a : allowed)
        if (v == a) return true;
    return false;
}

// Takes exactly four ASCII digits, leading zeros included: "0012" passes, "12" and "12a4" do not.
bool fourDigits(std::string_view s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads the fields of one record from a JSON object, stopping at the first value of the wrong type.
class Reader {
public:
    // Only a reference to the object and a view of the record's name are kept, so both must
    // outlive the reader. A value that is not an object sets the error at once, and the field
    // calls that follow then do nothing.
    Reader(const nlohmann::json& j, std::string_view record) : j_(j), record_(record) {
        if (!j.is_object()) err_ = errorf("%s: want a JSON object, got %s", record, std::string(j.type_name()));
    }

    void real(const char* key, double& out) {
        if (auto* v = find(key)) {
            // Whole numbers count too, so 4 is read as 4.0.
            if (v->is_number()) out = v->get<double>();
            else wrong(key, *v, "a number");
        }
    }
    void integer(const char* key, int64_t& out) {
        if (auto* v = find(key)) {
            // A number written with a fraction is refused even when it is whole: 8.0 is a
            // floating-point value in JSON, not an integer.
            if (auto i = asInt(*v)) out = *i;
            else wrong(key, *v, "an integer");
        }
    }
    void boolean(const char* key, bool& out) {
        if (auto* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else wrong(key, *v, "a boolean");
        }
    }
    void text(const char* key, std::string& out) {
        if (auto* v = find(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else wrong(key, *v, "a string");
        }
    }
    void integers(const char* key, std::vector<int64_t>& out) {
        if (auto* v = find(key)) {
            // The list is replaced as a whole or left as it was; one bad element never leaves it
            // half filled.
            if (auto list = asInts(*v)) out = std::move(*list);
            else wrong(key, *v, "a list of integers");
        }
    }

    template <class T>
    Result<T> result(T value) {
        // The fields read before an error are already in the value, so on failure it is dropped
        // and the caller gets the error alone.
        if (!err_) return value;
        return fail(*err_);
    }

    static std::optional<int64_t> asInt(const nlohmann::json& v) {
        // This has to come first, since is_number_integer is true for unsigned values as well.
        // 9223372036854775808 is one above the int64_t maximum and would turn negative in the
        // conversion, so it is refused.
        if (v.is_number_unsigned()) {
            auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        if (v.is_number_integer()) return v.get<int64_t>();
        return std::nullopt;
    }
    static std::optional<std::vector<int64_t>> asInts(const nlohmann::json& v) {
        if (!v.is_array()) return std::nullopt;
        std::vector<int64_t> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto i = asInt(e);
            if (!i) return std::nullopt;
            out.push_back(*i);
        }
        return out;
    }

private:
    const nlohmann::json* find(const char* key) {
        // After the first error no further key is looked up, so the error reported is that of the
        // first bad field in the decoder's order, not in the document's.
        if (err_) return nullptr;
        auto it = j_.find(key);
        // A null is treated like a missing key: the field keeps the value it came with.
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void wrong(const char* key, const nlohmann::json& v, const char* want) {
        // A text given for the port reads: settings: "port" must be an integer, got string.
        err_ = errorf("%s: %q must be %s, got %s", record_, key, want, std::string(v.type_name()));
    }

    const nlohmann::json& j_;
    std::string_view record_;
    std::optional<Error> err_;
};

template <class J>
void settingsJSON(J& j, const Settings& v) {
    // The library makes an object of a list whose entries are all pairs starting with a string.
    // The ordered type keeps the order written here, the plain one sorts by key. A key added here
    // needs its line in DecodeSettings, or it is written but not read back.
    j = J{
        {"labelWidth", v.labelWidth},
        {"labelHeight", v.labelHeight},
        {"dpmm", v.dpmm},
        {"rotation", v.rotation},
        {"expandCopies", v.expandCopies},
        {"port", v.port},
        {"listenAll", v.listenAll},
        {"autoStartServer", v.autoStartServer},
        {"mode", v.mode},
        {"forwardPrinterID", v.forwardPrinterID},
        {"relayGroupID", v.relayGroupID},
        {"previewWhileForwarding", v.previewWhileForwarding},
        {"saveLabels", v.saveLabels},
        {"saveDir", v.saveDir},
        {"saveZPL", v.saveZPL},
        {"historyLimit", v.historyLimit},
        {"closeToTray", v.closeToTray},
        {"theme", v.theme},
        {"printerPassword", v.printerPassword},
    };
}

template <class J>
void printerJSON(J& j, const Printer& v) {
    j = J{
        {"printerID", v.printerID},
        {"printerName", v.printerName},
        {"ipAddress", v.ipAddress},
        {"printerPort", v.printerPort},
        {"printerType", v.printerType},
        {"ippEndpoint", v.ippEndpoint},
        {"useTLS", v.useTLS},
    };
}

template <class J>
void groupJSON(J& j, const RelayGroup& v) {
    // The list starts as an explicit array so that a group without printers gives [] and not null.
    j = J{{"groupID", v.groupID}, {"name", v.name}, {"printerIDs", J::array()}};
    for (int64_t id : v.printerIDs) j["printerIDs"].push_back(id);
}

template <class J>
void deliveryJSON(J& j, const Delivery& v) {
    j = J{
        {"printerID", v.printerID}, {"printerName", v.printerName}, {"ok", v.ok},
        {"error", v.error},         {"millis", v.millis},
    };
}

template <class J>
J texts(const std::vector<std::string>& list) {
    // Without the explicit array, an empty list would be written as null.
    J out = J::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

template <class J>
void jobJSON(J& j, const Job& v) {
    J deliveries = J::array();
    for (const auto& d : v.deliveries) {
        J e;
        deliveryJSON(e, d);
        deliveries.push_back(std::move(e));
    }
    j = J{
        {"id", v.id},         {"received", v.received}, {"source", v.source},
        {"bytes", v.bytes},   {"mode", v.mode},         {"labels", v.labels},
        {"renderMs", v.renderMs},
    };
    // The lists are added after the plain fields, which also puts them behind those in ordered
    // output.
    j["deliveries"] = std::move(deliveries);
    j["sending"] = texts<J>(v.sending);
    j["error"] = v.error;
    j["refused"] = v.refused;
    j["warnings"] = texts<J>(v.warnings);
}

template <class J>
void labelJSON(J& j, const Label& v) {
    j = J{
        {"id", v.id},         {"jobID", v.jobID},   {"index", v.index},   {"received", v.received},
        {"width", v.width},   {"height", v.height}, {"dpmm", v.dpmm},     {"source", v.source},
        {"bytes", v.bytes},   {"url", v.url},
    };
    j["warnings"] = texts<J>(v.warnings);
}

template <class J>
void statsJSON(J& j, const Stats& v) {
    j = J{{"jobs", v.jobs}, {"labels", v.labels}, {"failures", v.failures}, {"avgRenderMs", v.avgRenderMs}};
}

template <class J>
void statusJSON(J& j, const ServerStatus& v) {
    j = J{{"running", v.running}, {"address", v.address}, {"error", v.error}};
    j["addresses"] = texts<J>(v.addresses);
}

template <class J>
void previewJSON(J& j, const EditorPreview& v) {
    j = J::object();
    j["images"] = texts<J>(v.images);
    j["width"] = v.width;
    j["height"] = v.height;
    j["warnings"] = texts<J>(v.warnings);
    j["millis"] = v.millis;
}

}  // namespace

Settings DefaultSettings() { return Settings{}; }

namespace {

// shown is a setting's value as a note names it: texts quoted, numbers as they read.
std::string shown(const std::string& v) { return zpl::base::quote(v); }
// Numbers come here; for a std::string the plain function above is the better match, so texts get
// their quotes.
template <class T>
std::string shown(T v) {
    return format("%v", v);
}

}  // namespace

Settings Normalize(Settings s, std::vector<std::string>* replaced) {
    const Settings d = DefaultSettings();
    // The note is made before the field is overwritten, as it shows the old value. A limit of 5000
    // gives: "historyLimit" 5000 (2000 is used instead). A null list means the caller wants no
    // notes; the repair is the same.
    auto put = [&](const char* key, auto& field, const auto& now) {
        if (replaced) replaced->push_back(format("%q %s (%s is used instead)", key, shown(field), shown(now)));
        field = now;
    };
    // Written so that a value that is not a number fails the test too.
    if (!(s.labelWidth > 0 && s.labelWidth <= 30)) put("labelWidth", s.labelWidth, d.labelWidth);
    if (!(s.labelHeight > 0 && s.labelHeight <= 60)) put("labelHeight", s.labelHeight, d.labelHeight);
    // Only these exact values pass; others are not rounded to a neighbour, so 10 becomes the
    // default.
    if (!oneOf(s.dpmm, {6, 8, 12, 24})) put("dpmm", s.dpmm, d.dpmm);
    if (!oneOf(s.rotation, {0, 90, 180, 270})) put("rotation", s.rotation, d.rotation);
    if (s.port < 1 || s.port > 65535) put("port", s.port, d.port);
    if (s.mode != ModePreview && s.mode != ModeForward && s.mode != ModeRelay) put("mode", s.mode, d.mode);
    if (s.historyLimit <= 0) put("historyLimit", s.historyLimit, d.historyLimit);
    // Too large a limit is cut to the maximum rather than reset to the default, unlike the other
    // settings.
    if (s.historyLimit > 2000) put("historyLimit", s.historyLimit, int64_t{2000});
    if (s.theme != "auto" && s.theme != "light" && s.theme != "dark") put("theme", s.theme, d.theme);
    if (!fourDigits(s.printerPassword)) {
        // The password answers the printer's status queries: a note does not show it.
        if (replaced) replaced->push_back(format("%q, not four digits (the default is used instead)", "printerPassword"));
        s.printerPassword = d.printerPassword;
    }
    return s;
}

// The comparison is exact, so "zpl" in lower case is Unknown.
PrinterType TypeOf(const Printer& p) {
    if (p.printerType == "ZPL") return PrinterType::ZPL;
    if (p.printerType == "IPP") return PrinterType::IPP;
    return PrinterType::Unknown;
}

// The record comes back even when it is refused, with its texts trimmed, so a caller must look at
// the status before using it. The first rule broken decides the message.
std::pair<Printer, Status> Normalize(Printer p) {
    p.printerName = TrimSpace(p.printerName);
    p.ipAddress = TrimSpace(p.ipAddress);
    p.ippEndpoint = TrimSpace(p.ippEndpoint);
    if (p.printerName.empty()) return {p, fail("printer name is required")};
    if (p.ipAddress.empty()) return {p, fail("IP address or host name is required")};
    // Spaces around the host were trimmed above; one inside it is still refused here.
    if (badHost(p.ipAddress)) return {p, fail(errorf("%q is not a valid host", p.ipAddress))};
    const PrinterType type = TypeOf(p);
    if (type == PrinterType::IPP) {
        // Port 0 stands for "not given" and takes the usual port of the printer's type.
        if (p.printerPort == 0) p.printerPort = 631;
        // The path always ends up with a leading slash: "printers/a" becomes "/printers/a".
        if (p.ippEndpoint.empty()) p.ippEndpoint = "/ipp/print";
        else if (p.ippEndpoint.front() != '/') p.ippEndpoint.insert(0, "/");
    } else if (type == PrinterType::ZPL) {
        if (p.printerPort == 0) p.printerPort = 9100;
    } else {
        return {p, fail(errorf("unknown printer type %q", p.printerType))};
    }
    // Comes after the defaults, so a port of 0 has been filled in by now, while -1 or 70000 is
    // refused.
    if (p.printerPort < 1 || p.printerPort > 65535)
        return {p, fail(errorf("port %d is out of range", p.printerPort))};
    return {p, Status{}};
}

std::string Address(const Printer& p) {
    const std::string& host = p.ipAddress;
    // The length is tested first because front and back need a character to read. An IPv6 address
    // needs brackets to keep its colons apart from the port's: "::1" with port 631 gives
    // "[::1]:631", and "[::1]" is not wrapped twice.
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (!bracketed && host.find(':') != std::string::npos) return format("[%s]:%d", host, p.printerPort);
    return format("%s:%d", host, p.printerPort);
}

// The library finds these by argument type when a record is assigned to a JSON value. The plain
// and the ordered JSON are different types, so a record needs an overload for both.
void to_json(nlohmann::json& j, const Settings& v) { settingsJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Settings& v) { settingsJSON(j, v); }
void to_json(nlohmann::json& j, const Printer& v) { printerJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Printer& v) { printerJSON(j, v); }
void to_json(nlohmann::json& j, const RelayGroup& v) { groupJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const RelayGroup& v) { groupJSON(j, v); }
void to_json(nlohmann::json& j, const Delivery& v) { deliveryJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Delivery& v) { deliveryJSON(j, v); }
void to_json(nlohmann::json& j, const Job& v) { jobJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Job& v) { jobJSON(j, v); }
void to_json(nlohmann::json& j, const Label& v) { labelJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Label& v) { labelJSON(j, v); }
void to_json(nlohmann::json& j, const Stats& v) { statsJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const Stats& v) { statsJSON(j, v); }
void to_json(nlohmann::json& j, const ServerStatus& v) { statusJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const ServerStatus& v) { statusJSON(j, v); }
void to_json(nlohmann::json& j, const EditorPreview& v) { previewJSON(j, v); }
void to_json(nlohmann::ordered_json& j, const EditorPreview& v) { previewJSON(j, v); }

// The settings passed in supply the value of each key the document lacks, so a partial document
// changes just what it names. The values are not range-checked: a port of 70000 decodes without
// error.
Result<Settings> DecodeSettings(const nlohmann::json& j, Settings s) {
    Reader r(j, "settings");
    r.real("labelWidth", s.labelWidth);
    r.real("labelHeight", s.labelHeight);
    r.integer("dpmm", s.dpmm);
    r.integer("rotation", s.rotation);
    r.boolean("expandCopies", s.expandCopies);
    r.integer("port", s.port);
    r.boolean("listenAll", s.listenAll);
    r.boolean("autoStartServer", s.autoStartServer);
    r.text("mode", s.mode);
    r.integer("forwardPrinterID", s.forwardPrinterID);
    r.integer("relayGroupID", s.relayGroupID);
    r.boolean("previewWhileForwarding", s.previewWhileForwarding);
    r.boolean("saveLabels", s.saveLabels);
    r.text("saveDir", s.saveDir);
    r.boolean("saveZPL", s.saveZPL);
    r.integer("historyLimit", s.historyLimit);
    r.boolean("closeToTray", s.closeToTray);
    r.text("theme", s.theme);
    r.text("printerPassword", s.printerPassword);
    return r.result(std::move(s));
}

// The printer is taken by value, so a failed decode leaves the caller's own copy unchanged.
Result<Printer> DecodePrinter(const nlohmann::json& j, Printer p) {
    Reader r(j, "printer");
    r.integer("printerID", p.printerID);
    r.text("printerName", p.printerName);
    r.text("ipAddress", p.ipAddress);
    r.integer("printerPort", p.printerPort);
    r.text("printerType", p.printerType);
    r.text("ippEndpoint", p.ippEndpoint);
    r.boolean("useTLS", p.useTLS);
    return r.result(std::move(p));
}

Result<RelayGroup> DecodeRelayGroup(const nlohmann::json& j, RelayGroup g) {
    Reader r(j, "relay group");
    r.integer("groupID", g.groupID);
    r.text("name", g.name);
    // A list in the document replaces the group's members, it does not add to them; repeated IDs
    // are kept.
    r.integers("printerIDs", g.printerIDs);
    return r.result(std::move(g));
}

std::string EncodeSettings(const Settings& s) {
    // The ordered type keeps the saved text in the order of settingsJSON.
    nlohmann::ordered_json j = s;
    // Invalid UTF-8 in a text (a folder name from the system) must not make the save throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Settings> DecodeSettingsText(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Text that is valid JSON but no object, such as [1], passes this test and is refused by the
    // reader instead.
    if (j.is_discarded()) return fail("settings: the document is not valid JSON");
    return DecodeSettings(j);
}

}  // namespace ostrelle

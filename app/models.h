// The application's plain records: settings with their defaults and repair rule, the network
// printer with its validation, relay groups, and what the front end is shown of jobs, labels,
// statistics, the print server and the editor preview. All are values; JSON keys are lower camel case.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zpl/internal/base/error.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace ostrelle {

using zpl::base::Error;
using zpl::base::Result;
using zpl::base::Status;

// What happens to a received job.
using Mode = std::string;
inline constexpr std::string_view ModePreview = "preview";
inline constexpr std::string_view ModeForward = "forward";
inline constexpr std::string_view ModeRelay = "relay";

// The one configuration document: the front end's settings and the row the store keeps.
struct Settings {
    double labelWidth = 4;
    double labelHeight = 6;
    int64_t dpmm = 8;
    int64_t rotation = 0;
    bool expandCopies = false;
    int64_t port = 9100;
    bool listenAll = false;
    bool autoStartServer = false;
    Mode mode = std::string(ModePreview);
    int64_t forwardPrinterID = 0;
    int64_t relayGroupID = 0;
    bool previewWhileForwarding = false;
    bool saveLabels = false;
    std::string saveDir;
    bool saveZPL = false;
    int64_t historyLimit = 200;
    bool closeToTray = false;
    std::string theme = "auto";
    // Answered in the ~HS reply; four digits.
    std::string printerPassword = "7490";

    bool operator==(const Settings&) const = default;
};

// A network printer that jobs are forwarded or relayed to.
struct Printer {
    int64_t printerID = 0;
    std::string printerName;
    std::string ipAddress;
    int64_t printerPort = 0;
    std::string printerType;  // "ZPL" or "IPP"
    std::string ippEndpoint;
    bool useTLS = false;

    bool operator==(const Printer&) const = default;
};

// How a printer takes its jobs: "ZPL" printers the job's bytes over raw TCP, "IPP" printers its
// rendered labels. The record, its JSON and the store keep the type as text, so that a type the
// user sent that is none comes back in the refusal as it was sent.
enum class PrinterType { ZPL, IPP, Unknown };
PrinterType TypeOf(const Printer& p);

// A named set of printers that relay mode sends every job to.
struct RelayGroup {
    int64_t groupID = 0;
    std::string name;
    std::vector<int64_t> printerIDs;

    bool operator==(const RelayGroup&) const = default;
};

// The result of sending one job to one printer.
struct Delivery {
    int64_t printerID = 0;
    std::string printerName;
    bool ok = false;
    std::string error;
    int64_t millis = 0;

    bool operator==(const Delivery&) const = default;
};

// One processed print job.
struct Job {
    int64_t id = 0;
    int64_t received = 0;  // milliseconds since 1970-01-01 UTC
    std::string source;
    int64_t bytes = 0;
    Mode mode;
    int64_t labels = 0;
    double renderMs = 0;
    std::vector<Delivery> deliveries;
    // The printers whose deliveries of this job are under way, in target order.
    std::vector<std::string> sending;
    std::string error;
    // A connection the print port refused: nothing of it was taken, `error` says why and `bytes`
    // is what its host had sent. The history keeps such rows apart, so they push no job out.
    bool refused = false;
    // The rendering's warnings as the job's labels carry them, kept also when no label was shown.
    std::vector<std::string> warnings;

    bool operator==(const Job&) const = default;
};

// One rendered label as the label list shows it.
struct Label {
    int64_t id = 0;
    int64_t jobID = 0;
    int64_t index = 0;
    int64_t received = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t dpmm = 0;
    std::string source;
    int64_t bytes = 0;
    std::string url;
    std::vector<std::string> warnings;

    bool operator==(const Label&) const = default;
};

// Counters since the program started.
struct Stats {
    int64_t jobs = 0;
    int64_t labels = 0;
    int64_t failures = 0;
    double avgRenderMs = 0;

    bool operator==(const Stats&) const = default;
};

// The state of the print server.
struct ServerStatus {
    bool running = false;
    std::string address;
    std::string error;
    // This machine's addresses while listening on every interface ([::] and 0.0.0.0 name none of
    // them): the IPv4 ones, then the IPv6 ones when the port takes both families.
    std::vector<std::string> addresses;

    bool operator==(const ServerStatus&) const = default;
};

// The editor's live preview.
struct EditorPreview {
    std::vector<std::string> images;  // data URLs of the PNG files
    int64_t width = 0;
    int64_t height = 0;
    std::vector<std::string> warnings;
    double millis = 0;

    bool operator==(const EditorPreview&) const = default;
};

// One rendered label: the image (kept while an IPP target may still need it) and its PNG file.
struct RenderedLabel {
    zpl::bitmap::Image Image;
    std::shared_ptr<const std::string> PNG;
};

// A history entry: the label's description and its PNG file, shared and never changed.
struct StoredLabel {
    Label meta;
    std::shared_ptr<const std::string> png;
};

// DefaultSettings are the settings of a fresh installation.
Settings DefaultSettings();

// Normalize repairs every out-of-range setting by putting its default in its place; it never fails.
// With `replaced`, each value put aside is named there with what is used instead, as
// `"port" 99999999 (9100 is used instead)`; the printer password itself is never shown.
Settings Normalize(Settings s, std::vector<std::string>* replaced = nullptr);

// Normalize trims and completes a printer record and checks it; the error names the first problem
// as a phrase for the user. The record carries the repairs made up to that problem.
std::pair<Printer, Status> Normalize(Printer p);

// TrimSpace drops white space (Unicode's, not only ASCII's) from both ends of a text.
std::string TrimSpace(std::string_view s);

// Address is the dial address host:port, with an IPv6 literal in brackets.
std::string Address(const Printer& p);

// Encoding: `nlohmann::ordered_json j = settings;` writes the keys in field order.
void to_json(nlohmann::json& j, const Settings& v);
void to_json(nlohmann::ordered_json& j, const Settings& v);
void to_json(nlohmann::json& j, const Printer& v);
void to_json(nlohmann::ordered_json& j, const Printer& v);
void to_json(nlohmann::json& j, const RelayGroup& v);
void to_json(nlohmann::ordered_json& j, const RelayGroup& v);
void to_json(nlohmann::json& j, const Delivery& v);
void to_json(nlohmann::ordered_json& j, const Delivery& v);
void to_json(nlohmann::json& j, const Job& v);
void to_json(nlohmann::ordered_json& j, const Job& v);
void to_json(nlohmann::json& j, const Label& v);
void to_json(nlohmann::ordered_json& j, const Label& v);
void to_json(nlohmann::json& j, const Stats& v);
void to_json(nlohmann::ordered_json& j, const Stats& v);
void to_json(nlohmann::json& j, const ServerStatus& v);
void to_json(nlohmann::ordered_json& j, const ServerStatus& v);
void to_json(nlohmann::json& j, const EditorPreview& v);
void to_json(nlohmann::ordered_json& j, const EditorPreview& v);

// Decoding reads a JSON object over `base`: keys present (matched exactly) replace fields, missing
// keys and null values keep them, unknown keys are ignored. A value of the wrong type, or a
// document that is not an object, fails; nothing throws.
Result<Settings> DecodeSettings(const nlohmann::json& j, Settings base = DefaultSettings());
Result<Printer> DecodePrinter(const nlohmann::json& j, Printer base = {});
Result<RelayGroup> DecodeRelayGroup(const nlohmann::json& j, RelayGroup base = {});

// EncodeSettings is the settings document as the store keeps it.
std::string EncodeSettings(const Settings& s);

// DecodeSettingsText parses a settings document over the defaults (not normalised).
Result<Settings> DecodeSettingsText(std::string_view text);

}  // namespace ostrelle

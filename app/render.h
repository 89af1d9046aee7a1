// The renderer cache: one zpl printer kept alive from job to job while the settings that shape it
// stay the same, so stored formats, graphics, fonts and counters survive between print jobs.
#pragma once
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/models.h"
#include "zpl/zpl.h"

namespace ostrelle {

// A job keeps at most this many non-blank labels.
inline constexpr int64_t MaxJobLabels = 500;

struct RenderOutput {
    std::vector<RenderedLabel> labels;
    std::vector<std::string> warnings;
    Status err;  // the labels before a failure are still returned
    // Why the job was cut short by the label cap (also its last warning), or empty. The labels
    // kept are good ones, so this is no rendering failure, but the job did not print whole.
    std::string cut;
    // Why the job printed no label, or that its last format was left open, or empty: the sentence
    // a job's record and the editor put before the warnings (see JobWarnings).
    std::string hint;
};

// A rendering keeps at most this many of its warnings, then a note of how many there were: every
// label of a job carries them, and a few bytes of bad commands make one each.
inline constexpr size_t MaxJobWarnings = 100;

// The warning of a job that holds something to print but no format; the editor says the same.
inline constexpr std::string_view NoFormatWarning = "No label: the ZPL needs ^XA … ^XZ.";

// The print server ends a job after a second without data, so a format typed or sent in pieces
// arrives as several jobs: one that opens a format and others that go on with it. Their hints
// say so.
inline constexpr std::string_view UnfinishedFormatWarning =
    "This format has no ^XZ: a job ends after 1 s without data, so send each format from ^XA to ^XZ without pausing.";
inline constexpr std::string_view ContinuedFormatWarning =
    "No label: these commands have no ^XA. A job ends after 1 s without data, so send each format from ^XA to ^XZ "
    "without pausing.";

// Why formats that ran printed no label.
inline constexpr std::string_view NothingDrawnWarning = "No label: nothing was drawn.";
inline constexpr std::string_view BlankLabelWarning = "No label: what was drawn left the label blank.";
inline constexpr std::string_view OffLabelWarning = "No label: what was drawn lies outside the label.";
inline constexpr std::string_view StoredFormatWarning =
    "No label: a format that stores (^DF, or ^IS with N) prints nothing.";

// JobHint: the sentence a job's warnings start with, from what its run noted and how many
// labels were kept: UnfinishedFormatWarning when its last format has no ^XZ,
// ContinuedFormatWarning when it holds format commands (^) but no ^XA, NoFormatWarning when it
// holds only other bytes to print (text besides white space and ~ commands, the text after a
// host query among them); else, when its formats ran and kept no label, why: they stored instead
// of printing, their drawing lay outside the label, or their labels were blank. Host queries,
// downloads and other ~ commands alone need no format and get none, nor does a failed rendering,
// whose error says why.
std::string JobHint(const zpl::JobOutline& o, size_t kept, bool failed);

// JobWarnings: what the record of a rendered job, and the editor, keep of its rendering: the
// hint, then the rendering's warnings.
std::vector<std::string> JobWarnings(const RenderOutput& r);

// IsBlank: no black pixel in the label image.
bool IsBlank(const zpl::Image& img);

class Renderer {
public:
    // Render runs the whole job on the cached printer (only the label size, density, rotation and
    // copies settings are read); blank labels are skipped, the 501st label ends the job with a
    // warning and the cut's reason, and every label is encoded as PNG once here. The warnings are
    // bounded by MaxJobWarnings. A stop request ends the job between commands with an error of kind
    // Canceled.
    RenderOutput Render(std::string_view data, const Settings& settings, std::stop_token stop = {});
    // Reset forgets the printer: the next job starts with an empty memory.
    void Reset();

private:
    struct Key {
        double w = 0, h = 0;
        int64_t dpmm = 0, rot = 0;
        bool expandCopies = false;
        bool operator==(const Key&) const = default;
    };
    Result<std::shared_ptr<zpl::Printer>> printerFor(const Settings& s);

    std::mutex mu_;
    std::shared_ptr<zpl::Printer> printer_;
    Key key_;
};

}  // namespace ostrelle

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
};

// IsBlank: no black pixel in the label image.
bool IsBlank(const zpl::Image& img);

class Renderer {
public:
    // Render runs the whole job on the cached printer (only the label size, density, rotation and
    // copies settings are read); blank labels are skipped, the 501st label ends the job quietly
    // with a warning, and every label is encoded as PNG once here. A stop request ends the job
    // between commands with an error of kind Canceled.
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

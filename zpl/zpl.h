// The public rendering interface of the ZPL library: printers that keep the emulated printer's
// memory between jobs, render jobs into 1-bit label images with warnings, and encode labels as PNG.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/base/error.h"
#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/engine/engine.h"

namespace zpl {

using base::Error;
using base::Result;
using base::Status;

// A label: the read-only view of a 1-bit bitmap, palette white (0) and black (1).
using Image = bitmap::Image;
// A non-fatal diagnostic; String() gives "%s at byte %d: %s" (command, offset, message).
using Warning = engine::Warning;
// An instant with its UTC offset, as the clock option returns it.
using Time = engine::Time;

// 1 the compressor's default level, 2 the best compression, anything else the fastest.
using PNGCompression = int;

struct Options {
    int64_t DPMM = 0;     // 6, 8, 12 or 24; 0 means 8
    double Width = 0;     // inches; 0 leaves the width to ^PW (else 4 inches)
    double Height = 0;    // inches; 0 leaves the length to ^LL (else 6 inches)
    std::map<char32_t, std::string> Fonts{};  // replacement outline fonts by letter (low 8 bits)
    std::function<Time()> Now{};              // absent: the machine's wall clock
    bool ExpandCopies = false;              // print the copies ^PQ asks for
    bool Strict = false;                    // unknown commands end a job with an error
    std::vector<std::string> FallbackFonts{}; // tried in order for characters a face lacks
    ::zpl::PNGCompression PNGCompression = 0;  // used by RenderPNG
    int64_t MaxPixels = 0;  // pixels Render collects for one job; 0 or less means 268,435,456
    int64_t Rotation = 0;   // clockwise turn of every label: 0, 90, 180 or 270
    bool RFIDEncoder = false;  // fields marked by ^RF or ^HV are not printed
};

// The fixed errors callers can test for by kind.
Error ErrRotation();   // zpl: Options.Rotation must be 0, 90, 180 or 270
Error ErrMaxPixels();  // zpl: rendered output exceeds Options.MaxPixels

// Any other image EncodePNGWith accepts: its bounds and its colour at a point.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual bitmap::Rect Bounds() const = 0;
    virtual bitmap::RGBA64 At(int64_t x, int64_t y) const = 0;
};

// What the run of a job noted of it, so that a caller can tell a user why the job printed nothing
// without reading the job again. What stood outside formats is noted until the first ^XA: it
// matters only to a job without formats.
struct JobOutline {
    bool Formats = false;     // a ^XA opened a format
    bool Unfinished = false;  // the last format ran to the end of the job without its ^XZ
    bool Commands = false;    // a format command (^) stood outside every format
    bool Text = false;        // before any format command: text to print besides white space and ~ commands
    int64_t Labels = 0;       // labels handed out
    int64_t Drawn = 0;        // of them, labels some drawing reached
    int64_t OffLabel = 0;     // fields dropped as lying wholly outside their label (each with a warning)
    int64_t Unprinted = 0;    // formats that stored (^DF, ^IS with N) instead of printing
    bool operator==(const JobOutline&) const = default;
};

struct EachResult {
    std::vector<Warning> Warnings;
    Status Err;
    JobOutline Outline;
};
struct RenderResult {
    std::vector<Image> Images;
    std::vector<Warning> Warnings;
    Status Err;
    JobOutline Outline;
};
struct PNGResult {
    std::vector<std::string> PNGs;
    std::vector<Warning> Warnings;
    Status Err;
    JobOutline Outline;
};

// A Printer runs jobs one after another (several tasks may share it); what a job stores stays
// for the next job until the Printer is dropped.
class Printer {
public:
    using LabelFn = std::function<Status(const Image&)>;

    // RenderEach reads the whole job, runs it and calls fn with each label in order; an error from
    // fn stops the job and is returned.
    EachResult RenderEach(std::istream& job, const LabelFn& fn);
    EachResult RenderEach(std::string_view job, const LabelFn& fn);
    // A stop request ends the job between commands with an error of kind Canceled; the labels
    // handed to fn before it stay handed.
    EachResult RenderEach(std::string_view job, const LabelFn& fn, std::stop_token stop);
    // Render collects the labels, at most MaxPixels pixels of them.
    RenderResult Render(std::istream& job);
    RenderResult Render(std::string_view job);
    // RenderPNG is Render with every label encoded at the printer's PNG level.
    PNGResult RenderPNG(std::istream& job);
    PNGResult RenderPNG(std::string_view job);

private:
    friend Result<std::shared_ptr<Printer>> NewPrinter(Options opts);
    Printer() = default;

    std::mutex mu;
    std::unique_ptr<engine::Printer> p;
    int64_t maxPixels = 0;
    PNGCompression pngLevel = 0;
    int rotation = 0;
};

Result<std::shared_ptr<Printer>> NewPrinter(Options opts);

// EncodePNGWith writes one label as a PNG file at the given level.
Result<std::string> EncodePNGWith(const Image& img, PNGCompression level);
Result<std::string> EncodePNGWith(const ImageSource& img, PNGCompression level);
// EncodePNG is the fastest compression.
inline Result<std::string> EncodePNG(const Image& img) { return EncodePNGWith(img, 0); }

}  // namespace zpl

/*
 * Turns the caller's options into engine options and runs jobs, delivering labels one at a time,
 * as a list of images or as PNG files. Each rendering call ends in the RenderEach overload with a
 * stop token, which holds the printer's lock, turns each label and passes it to a callback. Render
 * collects those labels under a pixel limit, and RenderPNG encodes what Render collected.
 * Two-colour labels are encoded by pngenc, other image sources by libpng as 8-bit RGBA.
 */
#include "zpl/zpl.h"

#include "zpl/internal/pngenc/pngenc.h"

#include <png.h>

#include <cmath>
#include <istream>
#include <iterator>
#include <sstream>

namespace zpl {

using bitmap::Bitmap;

namespace {

// 2^28, for example 16384 x 16384. It limits the summed area of all labels in one Render call when
// Options.MaxPixels is zero or negative.
constexpr int64_t DefaultMaxPixels = 268435456;

// Inches to dots: the integer part of inches x 25.4 x density + 0.5, kept inside 64 bits.
int64_t dots(double inches, int64_t dpmm) {
    // 4 inches at 8 dots per mm give 812.8 + 0.5 = 813.3, so 813 dots.
    const double v = inches * 25.4 * static_cast<double>(dpmm) + 0.5;
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values beyond 64 bits. The limits sit just inside 2^63, about 9.22e18.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// An empty stream sets the fail bit on out, which is not tested, so an empty job is returned as an
// empty string.
Result<std::string> readAll(std::istream& in) {
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return base::fail("zpl: reading the job failed");
    return std::move(out).str();
}

// A libpng writer into a string. Rows come from a callback; libpng reports errors by longjmp, so
// nothing with a destructor lives across the calls that may jump.
struct PNGSink {
    std::string out;
    // The message is stored here because the jump back to writePNG carries just an integer.
    std::string error;
};

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PNGSink*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), n);
}
// Given a null flush function, libpng would use its stdio default, which takes the io pointer for
// a FILE*.
void pngFlush(png_structp) {}
// libpng requires that an error handler does not return. The text is copied first, then control
// jumps to the setjmp in writePNG.
void pngError(png_structp png, png_const_charp msg) {
    static_cast<PNGSink*>(png_get_error_ptr(png))->error = msg;
    png_longjmp(png, 1);
}
void pngWarn(png_structp, png_const_charp) {}

using RowFn = std::function<void(int64_t y, uint8_t* row)>;

Result<std::string> writePNG(int64_t w, int64_t h, int bitDepth, int colorType, size_t rowBytes, int zlevel,
                             const RowFn& rowFn) {
    // 0x7fffffff is the largest width or height PNG allows. Empty images are refused too, unlike
    // in pngenc.
    if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff) {
        return base::fail(base::format("zpl: cannot encode a %dx%d image as PNG", w, h));
    }
    PNGSink sink;
    std::vector<uint8_t> row(rowBytes);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarn);
    if (!png) return base::fail("zpl: PNG encoder unavailable");
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and 1 when pngError jumps back, so a failed allocation
    // and a later libpng error share this cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return base::fail("zpl: PNG encoding failed: " + sink.error);
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_compression_level(png, zlevel);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int64_t y = 0; y < h; ++y) {
        // One buffer serves all rows and keeps the previous row's bytes, so the callback must fill
        // it completely.
        rowFn(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(sink.out);
}

// 1 selects zlib's default and 2 its best compression; any other value selects the fastest.
int zlibLevel(PNGCompression level) {
    switch (level) {
        case 1: return -1;
        case 2: return 9;
        default: return 1;
    }
}

}  // namespace

Error ErrRotation() { return Error("zpl: Options.Rotation must be 0, 90, 180 or 270", base::ErrKind::RotationInvalid); }
Error ErrMaxPixels() { return Error("zpl: rendered output exceeds Options.MaxPixels", base::ErrKind::MaxPixels); }

Result<std::shared_ptr<Printer>> NewPrinter(Options opts) {
    // As unsigned, a negative angle becomes huge, so the single range check below refuses -90 as
    // well as 450.
    const uint64_t rot = static_cast<uint64_t>(opts.Rotation);
    if (rot >= 360 || rot % 90 != 0) return base::fail(base::errorf("%w (got %d)", ErrRotation(), opts.Rotation));
    // The default of 8 serves the inch conversion here; the engine receives DPMM as given, 0
    // included.
    const int64_t density = opts.DPMM == 0 ? 8 : opts.DPMM;
    engine::Options eo;
    eo.DPMM = opts.DPMM;
    eo.Width = dots(opts.Width, density);
    eo.Height = dots(opts.Height, density);
    // Keys are taken by their low 8 bits; of colliding keys the later in sorted order wins.
    for (const auto& [k, v] : opts.Fonts) eo.Fonts[static_cast<unsigned char>(k & 0xFF)] = v;
    eo.Now = std::move(opts.Now);
    eo.ExpandCopies = opts.ExpandCopies;
    eo.Strict = opts.Strict;
    eo.FallbackFonts = std::move(opts.FallbackFonts);
    eo.RFIDEncoder = opts.RFIDEncoder;
    auto ep = engine::Printer::New(std::move(eo));
    if (!ep) return base::fail(ep.error());
    std::shared_ptr<Printer> pr(new Printer());
    pr->p = std::move(*ep);
    pr->maxPixels = opts.MaxPixels <= 0 ? DefaultMaxPixels : opts.MaxPixels;
    pr->pngLevel = opts.PNGCompression;
    // Stored as quarter turns: 270 becomes 3.
    pr->rotation = static_cast<int>(rot / 90);
    return pr;
}

EachResult Printer::RenderEach(std::istream& job, const LabelFn& fn) {
    auto data = readAll(job);
    if (!data) return EachResult{{}, base::fail(data.error()), {}};
    // The view points into data, which lives until the call has returned.
    return RenderEach(std::string_view(*data), fn);
}

// A default stop token can never be asked to stop, so this job runs without cancellation.
EachResult Printer::RenderEach(std::string_view job, const LabelFn& fn) { return RenderEach(job, fn, {}); }

EachResult Printer::RenderEach(std::string_view job, const LabelFn& fn, std::stop_token stop) {
    // The lock stays held while fn runs, so a slow callback delays other jobs on this printer.
    std::lock_guard lock(mu);
    auto r = p->Run(
        job,
        [&](Bitmap label) -> Status {
            Bitmap turned = std::move(label).Rotate(rotation);
            return fn(std::move(turned).Image());
        },
        std::move(stop));
    const engine::jobOutline& o = r.outline;
    // The fields are matched by position, so this order must follow the declaration of JobOutline.
    const JobOutline outline{o.formats, o.unfinished, o.commands, o.text, o.labels, o.drawn, o.offLabel, o.unprinted};
    return EachResult{std::move(r.warnings), std::move(r.err), outline};
}

RenderResult Printer::Render(std::istream& job) {
    auto data = readAll(job);
    if (!data) return RenderResult{{}, {}, base::fail(data.error()), {}};
    return Render(std::string_view(*data));
}

RenderResult Printer::Render(std::string_view job) {
    RenderResult out;
    int64_t total = 0;
    auto r = RenderEach(job, [&](const Image& img) -> Status {
        const auto& b = img.Bitmap();
        // The area is added before the label is stored, so the label that crosses the limit is not
        // kept. With a limit of 1000000 and labels of 812 x 1218, the first brings the total to
        // 989016 and passes, the second to 1978032 and fails; a total equal to the limit passes.
        total = engine::satAdd(total, engine::satMul(b.W, b.H));
        if (total > maxPixels) {
            return base::fail(base::errorf("%w: over %d pixels; use RenderEach to stream", ErrMaxPixels(), maxPixels));
        }
        out.Images.push_back(img);
        return {};
    });
    out.Warnings = std::move(r.Warnings);
    out.Err = std::move(r.Err);
    out.Outline = r.Outline;
    return out;
}

PNGResult Printer::RenderPNG(std::istream& job) {
    auto data = readAll(job);
    if (!data) return PNGResult{{}, {}, base::fail(data.error()), {}};
    return RenderPNG(std::string_view(*data));
}

PNGResult Printer::RenderPNG(std::string_view job) {
    RenderResult r = Render(job);
    PNGResult out;
    out.Warnings = std::move(r.Warnings);
    out.Outline = r.Outline;
    // Images collected before a job error are still encoded, and that error is reported after the
    // loop. An encoding error takes its place and leaves the files finished so far in the result.
    for (const auto& img : r.Images) {
        auto png = EncodePNGWith(img, pngLevel);
        if (!png) {
            out.Err = base::fail(png.error());
            return out;
        }
        out.PNGs.push_back(std::move(*png));
    }
    out.Err = std::move(r.Err);
    return out;
}

Result<std::string> EncodePNGWith(const Image& img, PNGCompression level) {
    std::string out;
    if (auto s = pngenc::Encode(out, img.Bitmap(), zlibLevel(level)); !s) return base::fail(s.error());
    return out;
}

Result<std::string> EncodePNGWith(const ImageSource& img, PNGCompression level) {
    const bitmap::Rect r = img.Bounds();
    const int64_t w = r.Dx(), h = r.Dy();
    // Empty bounds skip this check and are refused by writePNG with its own message.
    if (w > 0 && h > 0 && !bitmap::Fits(w, h)) return base::fail(base::errorf("%w: %dx%d", bitmap::errTooLarge(), w, h));
    const int zlevel = level == 1 ? -1 : level == 2 ? 9 : 1;
    return writePNG(w, h, 8, PNG_COLOR_TYPE_RGBA, static_cast<size_t>(w < 0 ? 0 : w) * 4, zlevel,
                    [&](int64_t y, uint8_t* row) {
                        for (int64_t x = 0; x < w; ++x) {
                            // Bounds need not start at 0, so the source is read relative to Min
                            // while the row is filled from 0.
                            const bitmap::RGBA64 c = img.At(r.Min.X + x, r.Min.Y + y);
                            // Bits 8 to 15 of each channel are kept: 0x80FF becomes 0x80.
                            row[4 * x] = static_cast<uint8_t>(c.R >> 8);
                            row[4 * x + 1] = static_cast<uint8_t>(c.G >> 8);
                            row[4 * x + 2] = static_cast<uint8_t>(c.B >> 8);
                            row[4 * x + 3] = static_cast<uint8_t>(c.A >> 8);
                        }
                    });
}

}  // namespace zpl

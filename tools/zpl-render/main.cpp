// zpl-render [--dpmm N] [--width IN] [--height IN] [--rotation DEG] [--expand-copies] [--strict]
//            [--png-level N] OUTDIR FILE.zpl [FILE.zpl ...]
// Renders each file as a job on one printer, writes OUTDIR/label-1.png, label-2.png, ... and
// prints every warning on standard output. A job error goes to standard error with status 1.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/zpl.h"

namespace {

// Returns the exit status so that main can end with it in one statement: 2 for a bad command line,
// against 1 for a job or file that failed.
int usage() {
    std::cerr << "usage: zpl-render [--dpmm N] [--width IN] [--height IN] [--rotation DEG] [--expand-copies]\n"
                 "                  [--strict] [--png-level N] OUTDIR FILE.zpl [FILE.zpl ...]\n";
    return 2;
}

// The whole text must be the number: "12" passes, while "12x", an empty string or a leading "+"
// fails, as does a value beyond T's range.
template <class T>
bool number(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
    zpl::Options opts;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Advances i past the option's value, so the loop never sees it as an argument of its own
        // and "--rotation -90" reads as a number.
        auto value = [&](auto& out) {
            if (i + 1 >= argc) return false;
            return number(std::string_view(argv[++i]), out);
        };
        bool ok = true;
        if (a == "--dpmm") ok = value(opts.DPMM);
        else if (a == "--width") ok = value(opts.Width);
        else if (a == "--height") ok = value(opts.Height);
        else if (a == "--rotation") ok = value(opts.Rotation);
        else if (a == "--png-level") ok = value(opts.PNGCompression);
        else if (a == "--expand-copies") opts.ExpandCopies = true;
        else if (a == "--strict") opts.Strict = true;
        else if (a.starts_with("--")) ok = false;
        else args.emplace_back(a);
        if (!ok) return usage();
    }
    if (args.size() < 2) return usage();
    const std::string outDir = args[0];
    auto printer = zpl::NewPrinter(opts);
    if (!printer) {
        std::cerr << printer.error().message() << "\n";
        return 1;
    }
    // Counts across all files: if the first yields two labels, the second starts at label-3.png.
    int label = 0;
    for (size_t f = 1; f < args.size(); ++f) {
        std::ifstream in(args[f], std::ios::binary);
        if (!in) {
            std::cerr << "cannot open " << args[f] << "\n";
            return 1;
        }
        std::string failure;
        // Each label is written as it is handed over, so those finished before an error stay on
        // disk. The number is taken only once encoding succeeds. OUTDIR must exist already, as
        // opening the stream creates no directory.
        auto r = (*printer)->RenderEach(in, [&](const zpl::Image& img) -> zpl::Status {
            auto png = zpl::EncodePNGWith(img, opts.PNGCompression);
            if (!png) return zpl::base::fail(png.error());
            const std::string path = outDir + "/label-" + std::to_string(++label) + ".png";
            std::ofstream out(path, std::ios::binary);
            out.write(png->data(), static_cast<std::streamsize>(png->size()));
            if (!out) return zpl::base::fail("cannot write " + path);
            return {};
        });
        // Printed before the error test, so a failed job still shows its warnings.
        for (const auto& w : r.Warnings) std::cout << w.String() << "\n";
        // Err is false when the job failed; the remaining files are then not rendered.
        if (!r.Err) {
            std::cerr << r.Err.error().message() << "\n";
            return 1;
        }
    }
    return 0;
}

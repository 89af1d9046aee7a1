// Text read back by an independent judge: labels in the fixed-cell fonts are rendered, enlarged
// and read with the tesseract command, so what a label says is checked against what it shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "zpl/internal/font/font.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace fs = std::filesystem;

bool haveTesseract() { return std::system("tesseract --version >/dev/null 2>&1") == 0; }

// The ink of a label cropped with a white margin and enlarged n times with bilinear smoothing, as
// an 8-bit PGM image (which tesseract reads directly). Smooth edges read far more reliably than
// square dots.
std::string pgmOf(const bitmap::Bitmap& b, int64_t n, int64_t margin) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    b.eachBlack([&](int64_t x, int64_t y) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    });
    if (x1 < x0) x0 = y0 = x1 = y1 = 0;
    const int64_t w = (x1 - x0) * n + 2 * margin, h = (y1 - y0) * n + 2 * margin;
    auto ink = [&](int64_t x, int64_t y) { return b.Get(x0 + x, y0 + y) ? 1.0 : 0.0; };
    std::string pix(static_cast<size_t>(w * h), '\xff');
    for (int64_t Y = margin; Y < h - margin; ++Y) {
        const double sy = (static_cast<double>(Y - margin) + 0.5) / static_cast<double>(n) - 0.5;
        const int64_t iy = static_cast<int64_t>(std::floor(sy));
        const double fy = sy - static_cast<double>(iy);
        for (int64_t X = margin; X < w - margin; ++X) {
            const double sx = (static_cast<double>(X - margin) + 0.5) / static_cast<double>(n) - 0.5;
            const int64_t ix = static_cast<int64_t>(std::floor(sx));
            const double fx = sx - static_cast<double>(ix);
            const double v = (1 - fy) * ((1 - fx) * ink(ix, iy) + fx * ink(ix + 1, iy)) +
                             fy * ((1 - fx) * ink(ix, iy + 1) + fx * ink(ix + 1, iy + 1));
            pix[static_cast<size_t>(Y * w + X)] = static_cast<char>(static_cast<uint8_t>(std::lround(255 * (1 - v))));
        }
    }
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pix;
}

// ocr reads each image as one line of text, with one run of tesseract for all of them (starting it
// is what costs). The result has one trimmed line per image, or fewer when tesseract failed.
std::vector<std::string> ocr(const fs::path& dir, std::string_view lang, const std::vector<std::string>& images) {
    const fs::path listFile = dir / (std::string(lang) + ".txt");
    std::ofstream list(listFile);
    for (size_t i = 0; i < images.size(); ++i) {
        const fs::path p = dir / (std::string(lang) + std::to_string(i) + ".pgm");
        std::ofstream(p, std::ios::binary) << images[i];
        list << p.string() << "\n";
    }
    list.close();
    const std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + listFile.string() + "' stdout --psm 7 -l " +
                            std::string(lang) + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pclose(pipe) != 0) return {};
    // Pages end with a form feed, except that the last one may not.
    if (!out.empty() && out.back() != '\f') out += '\f';
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t ff; (ff = out.find('\f', start)) != std::string::npos; start = ff + 1) {
        std::string s = out.substr(start, ff - start);
        const auto a = s.find_first_not_of(" \n"), b = s.find_last_not_of(" \n");
        lines.push_back(a == std::string::npos ? "" : s.substr(a, b - a + 1));
    }
    return lines;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(OCR, FixedCellFontsReadBackAtOneAndTwoTimes) {
    ASSERT_TRUE(haveTesseract()) << "the tesseract command is missing: run scripts/install.sh";
    // Each text is read in its own language, as a person who knows it would: the German model
    // takes an acute accent for a stray mark, the French one knows ÉCOLE.
    struct Text {
        std::string text, lang;
    };
    const Text texts[] = {
        {"MÜNCHEN", "deu"}, {"ÉCOLE", "fra"}, {"GEWICHT 12,5 KG QTY 1", "eng"}, {"bold fluid kid", "eng"}};
    // Every line is read at up to three enlargements, about 33, 44 and 66 pixels a line; one exact
    // reading counts. A glyph that is really wrong (a cut-off comma, a lost accent) reads wrong at
    // every size, while tesseract's slips on small fonts change with the size.
    const int64_t lineHeights[] = {33, 44, 66};
    struct Line {
        std::string job, want;
        size_t first = 0, count = 0;  // its readings
    };
    std::map<std::string, std::vector<Line>> lines;
    std::map<std::string, std::vector<std::string>> images;
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    for (char letter : std::string_view("ABCDEFGH")) {
        const font::BitmapSpec* spec = font::BitmapFont(letter, 8);
        ASSERT_NE(spec, nullptr);
        for (int mag = 1; mag <= 2; ++mag) {
            // The default size is the font's own cell; twice that is asked for with both sides.
            std::string sel = std::string("^A") + letter + "N";
            if (mag == 2) sel += "," + std::to_string(2 * spec->H) + "," + std::to_string(2 * spec->W);
            const int64_t cellH = mag * spec->H;
            for (const Text& t : texts) {
                const std::string job = "^XA^CI28^PW2400^LL300^FO20,20" + sel + "^FD" + t.text + "^FS^XZ";
                auto r = (*p)->Render(job);
                ASSERT_TRUE(r.Err) << job;
                ASSERT_EQ(r.Images.size(), 1u) << job;
                Line l{job, spec->UpperOnly ? upper(t.text) : t.text, images[t.lang].size(), 0};
                int64_t last = 0;
                for (int64_t lh : lineHeights) {
                    const int64_t n = std::max<int64_t>(1, (lh + cellH / 2) / cellH);
                    if (n == last) continue;
                    last = n;
                    images[t.lang].push_back(pgmOf(r.Images[0].Bitmap(), n, 24));
                    ++l.count;
                }
                lines[t.lang].push_back(l);
            }
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "ost_ocr_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    for (const auto& [lang, want] : lines) {
        const auto read = ocr(dir, lang, images[lang]);
        ASSERT_EQ(read.size(), images[lang].size()) << "tesseract -l " << lang << " failed";
        for (const Line& l : want) {
            const auto first = read.begin() + static_cast<std::ptrdiff_t>(l.first);
            const std::vector<std::string> got(first, first + static_cast<std::ptrdiff_t>(l.count));
            EXPECT_TRUE(std::find(got.begin(), got.end(), l.want) != got.end())
                << l.job << "\n  want " << l.want << "\n  read " << testing::PrintToString(got);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zpl::engine

/*
 * Checks the PDF writer at three depths. A two-by-two label is compared byte for byte around its
 * compressed image, larger and odd-sized labels are taken apart by a small parser and compared
 * pixel by pixel, and finally the outside programs qpdf and pdftoppm read the files. The parser
 * finds objects by searching the text, so the offsets in the cross-reference table are tested
 * against an independent count. The last group needs both programs installed and writes into a
 * temporary directory made for each test.
 */
#include "app/pdf.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
namespace bm = zpl::bitmap;

// Asks the function once for each pixel; the finished bitmap is then moved into the image and not
// used again.
bm::Image makeImage(int64_t w, int64_t h, const std::function<bool(int64_t, int64_t)>& black) {
    bm::Bitmap b = bm::New(w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) b.Set(x, y, black(x, y));
    return std::move(b).Image();
}

// A deterministic scatter of black pixels with runs, edges and single dots.
bool pattern(int64_t x, int64_t y) {
    // Unsigned multiplication wraps around, so the result is the same on every run and platform.
    uint64_t v = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
    // Brings high bits down; without this the two bits tested below would depend only on the
    // lowest bits of x and y.
    v ^= v >> 29;
    // The first test scatters single dots, the second adds solid blocks 7 wide and 5 high, which
    // give runs across byte borders.
    return (v & 3) == 0 || (x / 7 + y / 5) % 4 == 0;
}

// The pieces of a written file, found independently of the writer.
struct Parsed {
    std::vector<size_t> objectAt;  // offsets of "N 0 obj" for N = 1..5
    size_t xrefAt = 0;
    std::string imageStream;
};

Parsed parse(const std::string& pdf) {
    Parsed p;
    // The newline in front keeps the search from matching the end of a longer number; adding 1
    // steps over it to the digit.
    for (int n = 1; n <= 5; ++n) p.objectAt.push_back(pdf.find("\n" + std::to_string(n) + " 0 obj\n") + 1);
    // Searched from the end, because compressed image data comes before the table and could
    // contain the same bytes by chance.
    p.xrefAt = pdf.rfind("\nxref\n") + 1;
    // Starts at object 5, since object 4 has a /Length of its own that would be found first.
    size_t len = pdf.find("/Length ", p.objectAt[4]);
    size_t n = std::stoul(pdf.substr(len + 8));
    size_t start = pdf.find("\nstream\n", p.objectAt[4]) + 8;
    p.imageStream = pdf.substr(start, n);
    // Shows that the stated length ends exactly where the stream does.
    EXPECT_EQ(pdf.substr(start + n, 10), "\nendstream");
    return p;
}

std::string inflate(const std::string& z, size_t want) {
    // The 16 spare bytes let slightly overlong data unpack, so that it shows as a wrong size or
    // content, and keep the buffer from being empty when nothing is expected.
    std::string out(want + 16, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                         z.size()),
              Z_OK);
    out.resize(size);
    return out;
}

std::string xrefFor(const std::vector<size_t>& at) {
    std::string s = "xref\n0 6\n0000000000 65535 f \n";
    char buf[32];
    for (size_t off : at) {
        snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        s += buf;
    }
    return s;
}

// Small enough to write out in full: 2 dots at 8 per mm are 0.709 points, and the header takes 15
// bytes, so object 1 starts at offset 15.
TEST(LabelPDF, TwoByTwoLabelIsExact) {
    // White top-right and bottom-left, black elsewhere.
    auto img = makeImage(2, 2, [](int64_t x, int64_t y) { return x == y; });
    const std::string pdf = LabelPDF(img, 8);
    const std::string head =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0.709 0.709] /Resources << /XObject << /Im0 5 0 R >> "
        ">> /Contents 4 0 R >>\nendobj\n"
        "4 0 obj\n<< /Length 34 >>\nstream\nq 0.709 0 0 0.709 0 0 cm /Im0 Do Q\nendstream\nendobj\n"
        "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 "
        "/Filter /FlateDecode /Length ";
    ASSERT_EQ(pdf.substr(0, head.size()), head);

    Parsed p = parse(pdf);
    EXPECT_EQ(p.objectAt, (std::vector<size_t>{15, 64, 121, 255, 339}));
    // Row 0 is black then white, bits 01 and padding, so 0x40; row 1 is the reverse, 0x80.
    EXPECT_EQ(inflate(p.imageStream, 2), std::string("\x40\x80", 2));
    // A zlib stream made at the fastest level, without a preset dictionary.
    ASSERT_GE(p.imageStream.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(p.imageStream[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(p.imageStream[1]), 0x01);

    const std::string tail = xrefFor(p.objectAt) + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" +
                             std::to_string(p.xrefAt) + "\n%%EOF\n";
    EXPECT_EQ(pdf.substr(p.xrefAt), tail);
    // The table must follow the last object directly.
    EXPECT_EQ(pdf.substr(p.xrefAt - 8, 8), "\nendobj\n");
}

TEST(LabelPDF, FourBySixInchLabel) {
    auto img = makeImage(813, 1219, pattern);
    const std::string pdf = LabelPDF(img, 8);
    EXPECT_NE(pdf.find("/MediaBox [0 0 288.071 431.929]"), std::string::npos);
    EXPECT_NE(pdf.find("<< /Length 38 >>\nstream\nq 288.071 0 0 431.929 0 0 cm /Im0 Do Q\nendstream"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Width 813 /Height 1219 "), std::string::npos);

    Parsed p = parse(pdf);
    EXPECT_EQ(p.objectAt[0], 15u);
    EXPECT_EQ(p.objectAt[1], 64u);
    EXPECT_EQ(p.objectAt[2], 121u);
    // Four bytes later than in the small label, as both page sizes are two characters longer;
    // object 5 moves by eight, because the drawing text repeats them.
    EXPECT_EQ(p.objectAt[3], 259u);
    EXPECT_EQ(p.objectAt[4], 347u);
    EXPECT_EQ(pdf.substr(p.xrefAt, xrefFor(p.objectAt).size()), xrefFor(p.objectAt));

    // 813 pixels need 102 bytes, which hold 816 bits; the last three of each row are padding and
    // are checked too.
    const size_t perRow = 102;
    std::string rows = inflate(p.imageStream, perRow * 1219);
    ASSERT_EQ(rows.size(), perRow * 1219);
    // Counted and reported once, since a broken writer would otherwise print a failure for almost
    // a million pixels.
    int64_t mismatches = 0;
    for (int64_t y = 0; y < 1219; ++y) {
        for (int64_t x = 0; x < 816; ++x) {
            bool bit = (static_cast<uint8_t>(rows[y * perRow + x / 8]) >> (7 - x % 8)) & 1;
            bool want = x < 813 && !pattern(x, y);  // 1 = white, padding 0
            mismatches += bit != want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(LabelPDF, RowsAndPageSize) {
    struct Case {
        const char* name;
        int64_t w, h, dpmm;
        std::function<bool(int64_t, int64_t)> black;
        std::string rows;
        const char* mediaBox;
    };
    auto white = [](int64_t, int64_t) { return false; };
    auto black = [](int64_t, int64_t) { return true; };
    // Widths on both sides of a byte border. In the 70 wide row, pixels 63 and 64 are black: the
    // eighth byte ends in 0 (FE), and the ninth holds 0, five ones and two padding bits (7C).
    // Strings with zero bytes are given a length, or they would end at the first one.
    const Case cases[] = {
        {"9 wide white", 9, 2, 8, white, std::string("\xFF\x80\xFF\x80", 4), "[0 0 3.189 0.709]"},
        {"9 wide black", 9, 1, 8, black, std::string("\x00\x00", 2), "[0 0 3.189 0.354]"},
        {"8 wide white", 8, 1, 8, white, std::string("\xFF", 1), "[0 0 2.835 0.354]"},
        {"last pixel black", 10, 1, 8, [](int64_t x, int64_t) { return x == 9; }, std::string("\xFF\x80", 2),
         "[0 0 3.543 0.354]"},
        {"64 wide white", 64, 1, 8, white, std::string(8, '\xFF'), "[0 0 22.677 0.354]"},
        {"70 wide edge", 70, 1, 8, [](int64_t x, int64_t) { return x == 63 || x == 64; },
         std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE\x7C", 9), "[0 0 24.803 0.354]"},
        {"density 0 is 8", 2, 2, 0, white, std::string("\xC0\xC0", 2), "[0 0 0.709 0.709]"},
        {"negative density is 8", 2, 2, -12, white, std::string("\xC0\xC0", 2), "[0 0 0.709 0.709]"},
        {"12 dpmm", 2, 2, 12, white, std::string("\xC0\xC0", 2), "[0 0 0.472 0.472]"},
        {"24 dpmm", 100, 1, 24, black, std::string(13, '\0'), "[0 0 11.811 0.118]"},
        {"empty", 0, 0, 8, white, "", "[0 0 0.000 0.000]"},
    };
    for (const auto& c : cases) {
        const std::string pdf = LabelPDF(makeImage(c.w, c.h, c.black), c.dpmm);
        EXPECT_NE(pdf.find(std::string("/MediaBox ") + c.mediaBox), std::string::npos) << c.name;
        Parsed p = parse(pdf);
        EXPECT_EQ(inflate(p.imageStream, c.rows.size()), c.rows) << c.name;
        EXPECT_EQ(p.objectAt[0], 15u) << c.name;
        EXPECT_EQ(p.objectAt[1], 64u) << c.name;
        EXPECT_EQ(p.objectAt[2], 121u) << c.name;
    }
}

// Runs a command line, returning its exit status and what it wrote.
int run(const std::string& cmd, std::string* out = nullptr) {
    // Error output is joined to the normal output, so a failed check can show what the program
    // complained about.
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // Called only after the output has been read to its end, so the program is not cut off while
    // writing.
    int st = pclose(f);
    if (out) *out = text;
    // A program ended by a signal has no exit status and counts as -1, like one that could not be
    // started.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class PDFReaders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ostrelle-pdf-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so the path is taken from
        // tmpl only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The form with an error code does not throw, so a failed clean-up does not turn into a
        // test failure.
        fs::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& data) {
        std::string path = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // another program opens it.
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    fs::path dir_;
};

TEST_F(PDFReaders, QpdfFindsNoFault) {
    for (auto [w, h] : {std::pair<int64_t, int64_t>{2, 2}, {813, 1219}, {9, 3}}) {
        std::string path = write("label.pdf", LabelPDF(makeImage(w, h, pattern), 8));
        std::string out;
        EXPECT_EQ(run("qpdf --check '" + path + "'", &out), 0) << w << "x" << h << "\n" << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    }
}

// Reads a binary PGM (P5, 8-bit) as written by pdftoppm.
bool readPGM(const std::string& path, int64_t& w, int64_t& h, std::string& pixels) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255) return false;
    // Exactly one white space byte separates the header from the pixels. Skipping more would
    // swallow pixels whose value happens to be a white space code.
    f.get();
    pixels.assign(static_cast<size_t>(w * h), '\0');
    return static_cast<bool>(f.read(pixels.data(), static_cast<std::streamsize>(pixels.size())));
}

TEST_F(PDFReaders, PdftoppmRendersTheSamePixels) {
    struct Case {
        int64_t w, h, dpmm;
    };
    for (const Case c : {Case{120, 90, 8}, Case{813, 1219, 8}, Case{37, 53, 12}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::string path = write("label.pdf", LabelPDF(makeImage(c.w, c.h, pattern), c.dpmm));
        std::string prefix = (dir_ / "page").string();
        std::string out;
        // Four device pixels per dot (the reader smooths images it enlarges less), read at the centre
        // of each dot.
        char res[32];
        // Dots per inch times four: 8 dots per mm give 812.8.
        snprintf(res, sizeof res, "%.1f", 25.4 * static_cast<double>(c.dpmm) * 4);
        ASSERT_EQ(run(std::string("pdftoppm -gray -singlefile -r ") + res + " '" + path + "' '" + prefix + "'", &out),
                  0)
            << out;
        int64_t w = 0, h = 0;
        std::string px;
        ASSERT_TRUE(readPGM(prefix + ".pgm", w, h, px));
        // The page size is written to a thousandth of a point, so the page may round up by a pixel.
        ASSERT_TRUE(w == c.w * 4 || w == c.w * 4 + 1) << w;
        ASSERT_TRUE(h == c.h * 4 || h == c.h * 4 + 1) << h;
        // Dot x covers device pixels 4x to 4x+3, and the one at 4x+2 is read. Rows are stepped by
        // the real width w, which may be one more than four times the label's. Grey below 128
        // counts as black.
        int64_t mismatches = 0;
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x)
                mismatches += (static_cast<uint8_t>(px[(4 * y + 2) * w + 4 * x + 2]) < 128) != pattern(x, y);
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace ostrelle

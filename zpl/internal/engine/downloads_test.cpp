/*
 * Tests the download commands at two levels: the parsing and decoding helpers are called directly,
 * and whole jobs are run through a printer whose object store, warnings and charged bytes are then
 * inspected. The payloads are built in memory by small file writers, so expected pixels can be
 * worked out by hand. The budget tests also measure work done: the replaced global allocator adds
 * up requested bytes while a flag is set, and a test zeroes the total, sets the flag, runs the
 * call, then clears the flag before asserting.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "zpl/internal/compress/compress.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/payloads.h"
#include "zpl/internal/font/font.h"
#include "zpl/internal/fontdata/fontdata.h"
#include "zpl/zpl.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The bytes allocated while `watching` is set.
std::atomic<bool> watching{false};
// A running total of requested bytes that deallocation does not reduce, so it measures all the
// allocation work of a watched stretch, not its peak. Each measuring test zeroes it first.
std::atomic<int64_t> allocated{0};

}  // namespace

// Replaces the allocator for the whole test binary, the library under test included; the default
// array form of new also ends up here. Outside a watched stretch it just allocates.
void* operator new(size_t n) {
    if (watching) allocated += static_cast<int64_t>(n);
    // malloc(0) may return null, which would look like exhaustion here, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair takes its memory from malloc, which the compiler cannot see across calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced too: the compiler may call either one, and both have to hand the
// block back to the allocator it came from.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zpl::engine {
namespace {

using testdata::base64;
using testdata::zlibOf;

// Makes a printer with default options. A failure is recorded with EXPECT and gives null, since
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<Printer> enginePrinter() {
    auto p = Printer::New({});
    EXPECT_TRUE(p);
    return p ? std::move(*p) : nullptr;
}

// Runs one job, drops its labels, expects it to end without an error and flattens each warning to
// "command message", for example "~DG missing bytes per row"; offsets are left out. The printer
// keeps its store and settings, so a later call on the same one sees what this job stored.
std::vector<std::string> run(Printer& p, std::string_view job) {
    auto r = p.Run(job, [](Bitmap) -> Status { return {}; });
    EXPECT_TRUE(r.err);
    std::vector<std::string> out;
    for (const auto& w : r.warnings) out.push_back(w.Command + " " + w.Message);
    return out;
}

std::string hex(std::string_view b) {
    static constexpr char d[] = "0123456789ABCDEF";
    std::string s;
    // The loop variable is unsigned so that bytes from 80 up shift and mask to an index of 0 to
    // 15; a signed char would give a negative index.
    for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

// Overwrites two bytes in place, low byte first, so the string must already reach past at + 1. The
// value 300 (0x012C) is written as 2C 01.
void le16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// pcx builds a file: header fields, then the encoded data as given.
std::string pcx(int bpp, int planes, int w, int h, int bpl, std::string_view data, bool rle = true) {
    // The header has a fixed 128 bytes; fields not set below stay zero, including the left and top
    // coordinates.
    std::string s(128, '\0');
    s[0] = 10;
    s[1] = 5;
    s[2] = rle ? 1 : 0;
    s[3] = char(bpp);
    // PCX stores the last column and row, not the size: a width of 8 is written as 7, and with a
    // left edge of 0 the reader gets 7 - 0 + 1 = 8.
    le16(s, 8, uint16_t(w - 1));
    le16(s, 10, uint16_t(h - 1));
    s[65] = char(planes);
    le16(s, 66, uint16_t(bpl));
    s += data;
    return s;
}

// bmp24 builds a 2 x 2 24-bit file: top row black, white; bottom row white, black.
std::string bmp24() {
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    // The file size is 54 bytes of headers (14 + 40) plus 16 of pixels: two rows of 2 x 3 = 6
    // bytes, each padded to 8.
    le32(s, 2, 54 + 16);
    le32(s, 10, 54);
    le32(s, 14, 40);
    le32(s, 18, 2);
    // A positive height means that the bottom row comes first in the file.
    le32(s, 22, 2);
    le16(s, 26, 1);
    le16(s, 28, 24);
    le32(s, 34, 16);
    // Rows bottom-up, each padded to four bytes.
    s += std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);
    // The explicit length keeps the zero bytes; without it the literal would end at its first one.
    s += std::string("\x00\x00\x00\xFF\xFF\xFF\x00\x00", 8);
    return s;
}

// Lists the levels with a space after each, the last included, and no mark between rows. Expected
// strings need that trailing space, and two rows of eight read as sixteen numbers.
std::string greyRow(const bitmap::GrayImage& g) {
    std::string s;
    for (auto v : g.Pix) s += std::to_string(v) + " ";
    return s;
}

TEST(Downloads, SplitHeadKeepsTheDataWhole) {
    struct Case {
        std::string params;
        size_t n;
        std::vector<std::string> list;
        std::string data;
    };
    // With n = 3 the third comma ends the last parameter, so the data "FF,00" keeps its own comma.
    // Empty parameters between commas are kept, while wholly empty input gives an empty list, not
    // one empty string.
    const Case cases[] = {
        {"A,2,1,FF,00", 3, {"A", "2", "1"}, "FF,00"},
        {"A,2", 3, {"A", "2"}, ""},
        {"", 3, {}, ""},
        {"A,,,", 3, {"A", "", ""}, ""},
    };
    for (const auto& c : cases) {
        lexer::Command cmd;
        cmd.Params = c.params;
        const auto [list, data] = splitHead(cmd, c.n);
        EXPECT_EQ(list, c.list) << c.params;
        EXPECT_EQ(data, c.data) << c.params;
    }
    // Only a dot after the colon counts as an extension, so "A.B:LOGO" still gets one; a trailing
    // dot as in "LOGO." counts as having one.
    EXPECT_EQ(withExt("R:LOGO", "PNG"), "R:LOGO.PNG");
    EXPECT_EQ(withExt("R:LOGO.BMP", "PNG"), "R:LOGO.BMP");
    EXPECT_EQ(withExt("A.B:LOGO", "PNG"), "A.B:LOGO.PNG");
    EXPECT_EQ(withExt("LOGO.", "PNG"), "LOGO.");
}

TEST(Downloads, PCXDecodes) {
    struct Case {
        std::string name, file;
        std::string grey;  // the grey levels, row after row; empty for an error
    };
    // The trailing palette is the marker byte 0C and 256 RGB triples (3 + 765 bytes). Entry 0 is
    // white and the rest black, so the pixel bytes 1, 0 decode to 0, 255.
    std::string palette = std::string(1, '\x0C') + std::string(3, '\xFF') + std::string(765, '\0');
    // In the run-length case C2 0F means two bytes of 0F, a run that crosses from the first row
    // into the second. Stored without run-length, C1 is plain pixels instead: 11000001 gives two
    // white, five black, one white. The 24-bit pixel FF 80 00 weighs to 0.299 x 255 + 0.587 x 128,
    // about 151.
    const Case cases[] = {
        {"1-bit, set bits white", pcx(1, 1, 8, 1, 1, "\x0F"), "0 0 0 0 255 255 255 255 "},
        {"run-length", pcx(1, 1, 8, 2, 1, "\xC2\x0F"), "0 0 0 0 255 255 255 255 0 0 0 0 255 255 255 255 "},
        {"stored without run-length", pcx(1, 1, 8, 1, 1, "\xC1", false), "255 255 0 0 0 0 0 255 "},
        {"short data is padded", pcx(1, 1, 8, 2, 1, "\x3F"), "0 0 255 255 255 255 255 255 0 0 0 0 0 0 0 0 "},
        {"8-bit grey", pcx(8, 1, 2, 1, 2, std::string("\x00\xC8", 2), false), "0 200 "},
        {"8-bit palette", pcx(8, 1, 2, 1, 2, std::string("\x01\x00", 2)) + palette, "0 255 "},
        {"24-bit", pcx(8, 3, 1, 1, 1, std::string("\xFF\x80\x00", 3), false), "151 "},
        {"too short", pcx(1, 1, 8, 1, 1, "").substr(0, 127), ""},
        {"not a PCX", "\x0B" + pcx(1, 1, 8, 1, 1, "\x0F").substr(1), ""},
        {"4 bits per pixel", pcx(4, 1, 8, 1, 4, "\x0F"), ""},
        {"no planes", pcx(1, 0, 8, 1, 1, "\x0F"), ""},
        {"wider than its rows", pcx(1, 1, 9, 1, 1, "\x0F"), ""},
    };
    for (const auto& c : cases) {
        auto g = decodePCX(c.file);
        if (c.grey.empty()) {
            ASSERT_FALSE(g) << c.name;
            EXPECT_EQ(g.error().message(), "unsupported or invalid PCX data") << c.name;
            continue;
        }
        ASSERT_TRUE(g) << c.name << ": " << g.error().message();
        EXPECT_EQ(greyRow(*g), c.grey) << c.name;
    }
    // A header that declares more than the pixel budget is refused before anything is reserved.
    EXPECT_FALSE(decodePCX(pcx(8, 1, 65535, 65535, 65535, "")));
    // Rows far wider than the image (255 planes of 256 bytes for one pixel, 64 MiB in all) cost
    // what the image holds, not what the header declares.
    allocated = 0;
    watching = true;
    // C1 80 is a run of one byte, the first of row 0 in the red plane; the missing rest of the
    // data reads as zero. The grey is therefore 0.299 x 128, about 38.
    auto wide = decodePCX(pcx(8, 255, 1, 1024, 256, "\xC1\x80"));
    watching = false;
    ASSERT_TRUE(wide) << wide.error().message();
    EXPECT_EQ(wide->W, 1);
    EXPECT_EQ(wide->H, 1024);
    EXPECT_EQ(wide->Pix[0], 38);  // red 128 alone
    EXPECT_LT(allocated, 1 << 20);
}

// Runs each job on a printer of its own and checks both its warnings and what is found under the
// expected key, since a command may warn and still store: a wrong CRC keeps the graphic, and ~DU
// keeps unparsable data as raw bytes where ~DY stores nothing.
TEST(Downloads, StoreWhatEachCommandDownloads) {
    const auto fontBytes = fontdata::RobotoCondensedRegular();
    const std::string font(reinterpret_cast<const char*>(fontBytes.data()), fontBytes.size());
    std::string png;
    {
        // Two dots at opposite corners of a 3 x 2 image, so that a swapped or mirrored axis would
        // show when it is drawn.
        Bitmap b = bitmap::New(3, 2);
        b.Set(0, 0, true);
        b.Set(2, 1, true);
        auto enc = zpl::EncodePNG(zpl::Image(std::make_shared<const Bitmap>(b)));
        ASSERT_TRUE(enc);
        png = *enc;
    }
    struct Case {
        std::string name, job, key;
        std::string kind;  // what the object holds: "graphic WxH", "raw N", "font", "raw font", "none"
        // The exact warnings expected. A single entry starting with "?" instead asks for exactly
        // one warning that contains the text after the mark; "?" alone accepts any text.
        std::vector<std::string> warnings;
    };
    // The size comes from the declared totals, not from the data: "2,1" is two bytes at one a row,
    // so 8 x 2 even when digits are missing. At 64 dots a row, 2097152 rows make 134217728 dots,
    // the last size accepted; one more row stores an empty 0x0 graphic without a warning.
    const Case cases[] = {
        {"~DG", "~DGLOGO,2,1,F", "R:LOGO.GRF", "graphic 8x2", {}},
        // Rows take whole words: a graphic one byte wide may be twice as tall as the pixel budget
        // allows for 64 dots, never eight times.
        {"~DG narrow and tall", "~DGLOGO,2097152,1,", "R:LOGO.GRF", "graphic 8x2097152", {}},
        {"~DG narrow and too tall", "~DGLOGO,2097153,1,", "R:LOGO.GRF", "graphic 0x0", {}},
        {"~DY narrow and too tall", "~DYLOGO,A,G,8388608,1,", "R:LOGO.GRF", "graphic 0x0", {}},
        {"~DG wide within the pixel budget", "~DGLOGO,8388608,1024,", "R:LOGO.GRF", "graphic 8192x8192", {}},
        {"~DG without bytes per row", "~DGLOGO,2,0,F", "R:LOGO.GRF", "none", {"~DG missing bytes per row"}},
        {"~DG with a wrong CRC", "~DGLOGO,1,1,:B64:/w==:1234", "R:LOGO.GRF", "graphic 8x1",
         {"~DG compress: CRC mismatch"}},
        {"~DG cut short", "~DGLOGO,4,1,:Z64:" + base64(zlibOf("\xFF\xFF\xFF\xFF").substr(0, 8)), "R:LOGO.GRF",
         "graphic 8x4", {"?"}},
        {"~DY graphic", "~DYLOGO,A,G,2,1,FF00", "R:LOGO.GRF", "graphic 8x2", {}},
        {"~DY graphic keeps its own extension", "~DYLOGO.BMP,A,G,1,1,FF", "R:LOGO.BMP", "graphic 8x1", {}},
        {"~DY graphic without bytes per row", "~DYLOGO,A,,1,,FF", "R:LOGO.GRF", "none",
         {"~DY missing bytes per row"}},
        {"~DY PNG", "~DYPIC,B,P," + std::to_string(png.size()) + ",," + png, "R:PIC.PNG", "graphic 3x2 raw", {}},
        {"~DY PNG in hex", "~DYPIC,A,PNG,,," + hex(png), "R:PIC.PNG", "graphic 3x2 raw", {}},
        {"~DY PNG in base64", "~DYPIC,A,PNG,,,:B64:" + base64(png), "R:PIC.PNG", "graphic 3x2 raw", {}},
        {"~DY bad PNG", "~DYPIC,A,P,,,00FF", "R:PIC.PNG", "none", {"?PNG: "}},
        {"~DY BMP", "~DYPIC,B,B," + std::to_string(bmp24().size()) + ",," + bmp24(), "R:PIC.BMP",
         "graphic 2x2 raw", {}},
        {"~DY PCX", "~DYPIC,A,X,,," + hex(pcx(1, 1, 8, 1, 1, "\x0F")), "R:PIC.PCX", "graphic 8x1 raw", {}},
        {"~DY bad PCX", "~DYPIC,A,PCX,,,0A00", "R:PIC.PCX", "none", {"~DY PCX: unsupported or invalid PCX data"}},
        {"~DY font", "~DYROBO,B,T," + std::to_string(font.size()) + ",," + font, "R:ROBO.TTF", "font raw", {}},
        {"~DY OTF", "~DYROBO,B,OTF," + std::to_string(font.size()) + ",," + font, "R:ROBO.OTF", "font raw", {}},
        {"~DY no font", "~DYROBO,A,E,,,00112233", "R:ROBO.TTE", "none", {"?~DY font: "}},
        {"~DY any other file", "~DYNOTE,A,XYZ,,,41x42", "R:NOTE.XYZ", "raw AB", {}},
        {"~DY format C", "~DYNOTE,C,XYZ,2,,ab", "R:NOTE.XYZ", "raw ab",
         {"~DY AR-compressed (format C) downloads are proprietary; data stored as is"}},
        {"~DU font", "~DUR:ROBO,100,:B64:" + base64(font) + ":0000", "R:ROBO.FNT", "font raw", {}},
        {"~DT font in hex", "~DTR:ROBO.TTF,100," + hex(font), "R:ROBO.TTF", "font raw", {}},
        {"~DU no font", "~DUR:ROBO,4,00112233", "R:ROBO.FNT", "raw 4", {"?~DU font: "}},
        {"~DS", "~DSR:IF,2,4142", "R:IF.FNT", "raw AB",
         {"~DS Intellifont data cannot be rendered; font 0 will be used"}},
        {"~DE", "~DER:TABLE,2,4142", "R:TABLE.DAT", "raw AB", {}},
    };
    for (const auto& c : cases) {
        // A new printer for each case, because many share a key such as R:LOGO.GRF and an earlier
        // object would hide a missing one.
        auto p = enginePrinter();
        const auto ws = run(*p, c.job);
        if (c.warnings.size() == 1 && c.warnings[0].starts_with("?")) {
            ASSERT_EQ(ws.size(), 1u) << c.name;
            EXPECT_NE(ws[0].find(c.warnings[0].substr(1)), std::string::npos) << c.name << ": " << ws[0];
        } else {
            EXPECT_EQ(ws, c.warnings) << c.name;
        }
        const object* o = p->st.get(c.key, "");
        std::string kind = "none";
        if (o) {
            // An object was found, so "none" is cleared; one holding none of the members checked
            // below would yield an empty string and fail the comparison.
            kind.clear();
            if (o->graphic) kind = "graphic " + std::to_string(o->graphic->W) + "x" + std::to_string(o->graphic->H);
            if (o->scalable) kind += "font";
            // Raw bytes kept beside a graphic or font are noted just as "raw". On their own they
            // are shown when at most two bytes long ("raw AB"), otherwise by length ("raw 4").
            if (o->raw) {
                if (!kind.empty()) kind += " ";
                kind += (o->graphic || o->scalable) ? "raw"
                        : o->raw->size() <= 2         ? "raw " + *o->raw
                                                      : "raw " + std::to_string(o->raw->size());
            }
        }
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

// The images are stored by one Render call and drawn by later ones on the same printer, which also
// shows that stored objects outlive their job.
TEST(Downloads, DownloadedImagesDrawThroughTheirKeys) {
    auto pr = zpl::NewPrinter({});
    ASSERT_TRUE(pr);
    std::string png;
    {
        Bitmap b = bitmap::New(3, 2);
        b.Set(0, 0, true);
        b.Set(2, 1, true);
        png = *zpl::EncodePNG(zpl::Image(std::make_shared<const Bitmap>(b)));
    }
    // The binary payloads are followed directly by the next command, so the declared sizes must be
    // exact for it to be found. The PCX goes last, in hex and without a size.
    const std::string setup = "~DYP,B,P," + std::to_string(png.size()) + ",," + png + "~DYB,B,B," +
                              std::to_string(bmp24().size()) + ",," + bmp24() + "~DYX,A,X,,," +
                              hex(pcx(1, 1, 8, 1, 1, "\x0F"));
    auto r0 = (*pr)->Render(setup);
    EXPECT_TRUE(r0.Warnings.empty());
    struct Case {
        std::string cmd, art;  // art: the top-left 8 x 2
    };
    // The BMP has its black pixels at (0,0) and (1,1). The PCX byte 0F has its set bits white, so
    // the first four dots print. Magnified 2 across and 1 down, the PNG's dot at x = 2 covers
    // columns 4 and 5.
    const Case cases[] = {
        {"^XGP", "#.......\n..#.....\n"},  // a name without an extension finds the PNG
        {"^XGB.BMP", "#.......\n.#......\n"},
        {"^XGX.PCX", "####....\n........\n"},
        {"^XGP.PNG,2,1", "##......\n....##..\n"},
    };
    for (const auto& c : cases) {
        auto r = (*pr)->Render("^XA^PW16^LL4^FO0,0" + c.cmd + "^FS^XZ");
        ASSERT_EQ(r.Images.size(), 1u);
        EXPECT_TRUE(r.Warnings.empty()) << c.cmd;
        std::string art;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 8; ++x) art += r.Images[0].Bitmap().Get(x, y) ? '#' : '.';
            art += '\n';
        }
        EXPECT_EQ(art, c.art) << c.cmd;
    }
}

TEST(Downloads, BitmapFontGlyphs) {
    auto p = enginePrinter();
    // After the header each "#" piece reads code, height, width, x, y, advance and hex data. The
    // data "Oo" of glyph 42 holds no hex digits and leaves its 1 x 3 cell blank.
    EXPECT_TRUE(run(*p, "~DBR:MINE,N,0,10,16,3,3,free text,"
                        "junk#0041.2.8.1.2.9.FF80"
                        "#42.1.3.0.0.4.Oo"
                        "#43.1.1.0.0.1"          // six fields: skipped
                        "#GG.1.1.0.0.1.FF"       // no hexadecimal code: skipped
                        "#44.2.9.x.3.5.FFFF80"   // nine columns take two bytes a row; a bad number is 0
                        "#41.1.2.0.1.2.C0")
                    .empty());
    const object* o = p->st.get("R:MINE.FNT", "");
    ASSERT_TRUE(o && o->bitmapFt);
    const auto& f = *o->bitmapFt;
    // The header declares a height of 0, which is raised to 1.
    EXPECT_EQ(f.H, 1);
    EXPECT_EQ(f.W, 10);
    EXPECT_EQ(f.Ascent, 16);
    EXPECT_EQ(f.Space, 3);
    ASSERT_EQ(f.Glyphs.size(), 3u);
    auto rows = [](const Bitmap& b) {
        std::string s;
        for (int64_t y = 0; y < b.H; ++y) {
            for (int64_t x = 0; x < b.W; ++x) s += b.Get(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    };
    const auto& a = f.Glyphs.at(U'A');  // redefined by the last piece
    EXPECT_EQ(rows(a.Bm), "##\n");
    // Y is counted from the top of the cell: the ascent 16 less the glyph's y of 1. Glyph 44 below
    // gives 16 - 3 = 13 in the same way.
    EXPECT_EQ(a.Y, 15);
    EXPECT_EQ(a.Adv, 2);
    const auto& b = f.Glyphs.at(U'B');
    EXPECT_EQ(rows(b.Bm), "...\n");
    const auto& d = f.Glyphs.at(U'D');
    // Row 0 takes FF FF, of which nine bits are used. Row 1 has just the byte 80, and its missing
    // second byte reads as zero.
    EXPECT_EQ(rows(d.Bm), "#########\n#........\n");
    EXPECT_EQ(d.X, 0);
    EXPECT_EQ(d.Y, 13);
    // A glyph larger than a label could show is cut to the label's largest side.
    auto q = enginePrinter();
    // The first format only sets the label size, which persists, so that the ~DB outside any
    // format is bounded by it. The 100000-dot sides come out at 200, twice the longer label side
    // of 100.
    EXPECT_TRUE(run(*q, "^XA^PW100^LL50^XZ~DBR:BIG,N,10,10,8,1,1,x,#41.100000.100000.0.0.1.FF").empty());
    const object* big = q->st.get("R:BIG.FNT", "");
    ASSERT_TRUE(big && big->bitmapFt);
    EXPECT_EQ(big->bitmapFt->Glyphs.at(U'A').Bm.W, 200);
    EXPECT_EQ(big->bitmapFt->Glyphs.at(U'A').Bm.H, 200);
}

// Every download command is refused once the job's download budget is spent, and decodes nothing.
TEST(Downloads, ASpentBudgetRefusesEveryDownload) {
    struct Case {
        std::string job, key;
    };
    const Case cases[] = {
        {"~DGLOGO,2,1,FF", "R:LOGO.GRF"},
        {"~DYLOGO,A,G,2,1,FF", "R:LOGO.GRF"},
        {"~DYPIC,A,P,,,00FF", "R:PIC.PNG"},
        {"~DYPIC,A,B,,,00FF", "R:PIC.BMP"},
        {"~DYPIC,A,X,,,00FF", "R:PIC.PCX"},
        {"~DYROBO,A,T,,,00FF", "R:ROBO.TTF"},
        {"~DYROBO,A,E,,,00FF", "R:ROBO.TTE"},
        {"~DYROBO,A,OTF,,,00FF", "R:ROBO.OTF"},
        {"~DYNOTE,A,XYZ,,,4142", "R:NOTE.XYZ"},
        {"~DUR:ROBO,2,4142", "R:ROBO.FNT"},
        {"~DTR:ROBO.TTF,2,4142", "R:ROBO.TTF"},
        {"~DSR:IF,2,4142", "R:IF.FNT"},
        {"~DER:TABLE,2,4142", "R:TABLE.DAT"},
        {"~DBR:MINE,N,0,10,16,3,3,x,#41.1.8.0.0.9.FF", "R:MINE.FNT"},
    };
    for (const auto& c : cases) {
        auto p = enginePrinter();
        p->st.downloadBudget = 0;
        // The first three characters of the job are the command's name, so the first case expects
        // "~DG downloads larger than 0 bytes in one job: R:LOGO.GRF not stored".
        EXPECT_EQ(run(*p, c.job), (std::vector<std::string>{c.job.substr(0, 3) +
                                                            " downloads larger than 0 bytes in one job: " + c.key +
                                                            " not stored"}))
            << c.job;
        EXPECT_TRUE(p->st.objects.empty()) << c.job;
        // A refused command adds nothing to the count, which shows that it was turned away before
        // its data was decoded.
        EXPECT_EQ(p->st.downloaded, 0) << c.job;
    }
    // A bitmap font stops building glyphs once they pass the budget.
    auto p = enginePrinter();
    // One byte is left, so the command starts, but the first 100 x 100 glyph already passes the
    // budget. The whole font is then refused, with one warning and no partly filled object.
    p->st.downloadBudget = 1;
    EXPECT_EQ(run(*p, "~DBR:MINE,N,0,10,16,3,3,x,#41.100.100.0.0.9.FF#42.100.100.0.0.9.FF"),
              std::vector<std::string>{"~DB downloads larger than 1 bytes in one job: R:MINE.FNT not stored"});
    EXPECT_TRUE(p->st.objects.empty());
    // What is charged is what was built: the padded words of a graphic, not its declared bytes.
    p->st.downloadBudget = DownloadBudget;
    EXPECT_TRUE(run(*p, "~DGA,1000,1,").empty());
    // The decoded bytes and the built object are both charged. A row of 8 dots occupies one 64-bit
    // word, so 1000 rows cost at least 1000 + 1000 x 8 = 9000. The exact match also shows that
    // counting restarted with this job.
    EXPECT_EQ(p->st.downloaded, 1000 + charged(*p->st.get("R:A.GRF", "")));
    EXPECT_GE(p->st.downloaded, 1000 + 1000 * 8);
}

// A job of many small download commands that each declare a large graphic decodes and builds no
// more than its one budget, however many commands follow; the next job has a budget of its own.
TEST(Downloads, OneBudgetForAllTheDownloadsOfAJob) {
    struct Case {
        std::string name, command, graphic;
    };
    const Case cases[] = {
        {"narrow, 8 Mi rows", "~DGA,8388608,1,", "0x0"},
        {"narrow, 2 Mi rows", "~DGA,2097152,1,", "8x2097152"},
        {"wide, 8192 rows", "~DGR:A.GRF,8388608,1024,,", "8192x8192"},
    };
    for (const auto& c : cases) {
        auto p = enginePrinter();
        std::string job;
        // All the commands write the same key, so the store itself never holds more than one of
        // these graphics; what grows is the work, which the download count has to bound.
        for (int i = 0; i < 300; ++i) job += c.command;
        allocated = 0;
        watching = true;
        const auto warnings = run(*p, job);
        watching = false;
        // Without the budget: 300 commands of 8 to 72 MiB each.
        EXPECT_LT(allocated, 2 * DownloadBudget) << c.name;
        // A command is let through while some budget remains, so the last one may overrun it; the
        // slack of 80 MiB covers one such command.
        EXPECT_LE(p->st.downloaded, DownloadBudget + int64_t{80 << 20}) << c.name;
        // In the first case each command is charged about 8 MiB, so about 32 fit into 256 MiB and
        // some 268 of the 300 are refused.
        ASSERT_GT(warnings.size(), 250u) << c.name;
        ASSERT_LT(warnings.size(), 300u) << c.name;
        for (const auto& w : warnings) {
            ASSERT_EQ(w, "~DG downloads larger than 268435456 bytes in one job: R:A.GRF not stored") << c.name;
        }
        // The graphic of the last command let through survives the refusals that follow it.
        const object* o = p->st.get("R:A.GRF", "");
        ASSERT_TRUE(o && o->graphic) << c.name;
        EXPECT_EQ(std::to_string(o->graphic->W) + "x" + std::to_string(o->graphic->H), c.graphic) << c.name;
        EXPECT_TRUE(run(*p, "~DGR:B,2,1,FF").empty()) << c.name;
        EXPECT_TRUE(p->st.get("R:B.GRF", "")) << c.name;
    }
    // A declared total is decoded and charged even when the graphic cannot be made of it.
    auto p = enginePrinter();
    // With one byte of budget the first command still runs. Its zero bytes per row make no
    // graphic, yet the 67108864 declared bytes are charged, so the other 299 are refused.
    p->st.downloadBudget = 1;
    std::string job;
    for (int i = 0; i < 300; ++i) job += "~DYA,A,G,67108864,0,";
    const auto warnings = run(*p, job);
    ASSERT_EQ(warnings.size(), 300u);
    EXPECT_EQ(warnings[0], "~DY missing bytes per row");
    for (size_t i = 1; i < warnings.size(); ++i) {
        ASSERT_EQ(warnings[i], "~DY downloads larger than 1 bytes in one job: R:A.GRF not stored");
    }
    EXPECT_EQ(p->st.downloaded, int64_t{64} << 20);
}

// A stored encoding table is parsed once however many formats select it, in this job or later
// ones; a table stored again under its name is read anew.
TEST(Downloads, AnEncodingTableIsParsedOnce) {
    auto p = enginePrinter();
    std::string records;
    // Each record is four bytes, the character 0041 and then the code i, both high byte first. All
    // 4096 codes map to "A", and since the table is keyed by code they stay separate entries.
    for (int i = 0; i < 4096; ++i) records += hex(std::string{'\0', 'A', char(i >> 8), char(i & 255)});
    // The declared size counts decoded bytes, half the number of hex digits: 4096 x 4 = 16384.
    EXPECT_TRUE(run(*p, "~DER:T," + std::to_string(records.size() / 2) + "," + records).empty());
    std::string job;
    // A label of one dot keeps drawing cheap, so that repeated parsing would stand out in the
    // allocation total.
    for (int i = 0; i < 100; ++i) job += "^XA^PW1^LL1^SER:T.DAT^XZ";
    allocated = 0;
    watching = true;
    EXPECT_TRUE(run(*p, job).empty());
    EXPECT_TRUE(run(*p, job).empty());
    watching = false;
    // One parse of 4096 entries takes over 100 KB; two hundred would take 20 MB.
    EXPECT_LT(allocated, 1 << 20);
    ASSERT_TRUE(p->p.encTable);
    EXPECT_EQ(p->p.encTable->size(), 4096u);
    EXPECT_TRUE(run(*p, "~DER:T,4,00420001^XA^SER:T.DAT^XZ").empty());
    ASSERT_TRUE(p->p.encTable);
    // The record 0042 0001 maps code 1 to "B". The map holds that entry alone, so the new table
    // replaced the 4096 old entries instead of merging with them.
    EXPECT_EQ(*p->p.encTable, (std::map<uint16_t, char32_t>{{1, U'B'}}));
}

}  // namespace
}  // namespace zpl::engine

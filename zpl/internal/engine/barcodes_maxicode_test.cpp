// ^BD through the rendering interface: MaxiCode labels are rendered, the symbol is cut out with a
// quiet zone and read back with zxing-cpp (which reads MaxiCode only from such pure images); sizes,
// placement and messages are checked on the labels and on the shapes themselves.
#include <gtest/gtest.h>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/testing/labels.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

namespace tu = barcode::testutil;
namespace mc = barcode::maxicode;

using testdata::crop;
using testdata::render;

// The symbol's pitch and bitmap size at each density (after half density).
struct Size {
    double pitch;
    int64_t w, h;
};
// Callers pass the density that is really drawn, so a halved one must be worked out first: 12
// dots/mm at half density is looked up as 6 and gives pitch 5. Densities 3 and 4 share one row,
// and any value without a case, 8 included, gets the 8 dots/mm row, so a new density needs its own
// case here.
Size sizeAt(int64_t dpmm) {
    switch (dpmm) {
        case 6: return {5, 150, 134};
        case 12: return {10, 300, 300};
        case 24: return {20, 600, 568};
        case 3:
        case 4: return {3, 90, 100};
        default: return {7, 210, 201};
    }
}

// The rectangle is half-open: column x + w and row y + h already count as outside. A symbol of 300
// dots at 50 may therefore ink columns 50 to 349.
bool anyBlackOutside(const Bitmap& b, int64_t x, int64_t y, int64_t w, int64_t h) {
    bool found = false;
    b.eachBlack([&](int64_t px, int64_t py) { found |= px < x || py < y || px >= x + w || py >= y + h; });
    return found;
}

// The pure hint makes the reader expect a lone, upright symbol with a clear margin, so the caller
// has to crop to the symbol first; greyOf then adds the quiet zone, given in dots.
ZXing::Result decodePure(const Bitmap& symbol, int quiet) {
    auto g = tu::greyOf(symbol, quiet);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::MaxiCode);
    h.setIsPure(true);
    return tu::read(g, h);
}

// The label a field draws: the symbol of Encode at the pitch, turned, at (x, y).
Bitmap expectedLabel(const Bitmap& label, std::string_view data, int64_t mode, int64_t number, int64_t total,
                     double pitch, int rot, int64_t x, int64_t y) {
    // The mode and symbol numbers go to the encoder as they are, so pass the values the command is
    // expected to end up with, not the raw parameters of a command that gets clamped.
    auto m = mc::Encode(data, mode, number, total, true);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value. After a failed encode the blank bitmap is returned, and the comparison in
    // the caller fails too.
    EXPECT_TRUE(m) << m.error().message();
    // Only the size of the label is taken, so that the pixel arrays of the two bitmaps can be
    // compared whole.
    Bitmap want = bitmap::New(label.W, label.H);
    // The symbol is turned before it is drawn, so (x, y) is the top-left corner of the turned
    // bitmap.
    if (m) want.Draw(barcode::raster::MaxiCode(*m, pitch).Rotate(rot), x, y, Mode::Set);
    return want;
}

TEST(MaxiCode, ReadBackInEveryMode) {
    // zxing-cpp prints the primary message as postal code, country and class, each followed by
    // GS, and after the carrier header when the message has one.
    struct Case {
        // In ^FH data an underscore and two hex digits stand for one byte: _1D is GS, _1E is RS
        // and _04 is EOT.
        std::string command, data;  // data goes through ^FH
        std::string want;
        int mode;
        // The decoder counts from 0 while ^BD counts from 1, so "^BD4,1,8" is index 0 of 8. Both
        // stay -1 for a symbol outside any sequence.
        int index = -1, count = -1;  // structured append as the decoder numbers it
    };
    // Plain data starts with class, country and postal code, and the decoder returns them in
    // reverse: 001 840 152382802 reads as 152382802, 840, 001. For country 840 the postal code
    // 12345 is filled up to 123450000; for 124 a short code stays as it is. Mode 3 codes turn
    // upper case and are padded with spaces to six characters. The expected strings are split
    // after \x1d because a hex escape would otherwise swallow the digits that follow.
    const Case cases[] = {
        {"^BD2", "001840152382802HELLO", "152382802\x1d" "840\x1d" "001\x1dHELLO", 2},
        {"^BD", "001840000012345", "000012345\x1d" "840\x1d" "001\x1d", 2},
        {"^BD2", "[)>_1E01_1D9612345_1D840_1D001", "[)>\x1e" "01\x1d" "96123450000\x1d" "840\x1d" "001\x1d", 2},
        {"^BD2", "[)>_1E01_1D9612345_1D124_1D001_1D1Z00004951_1DUPSN_1D06X610_1E_04",
         "[)>\x1e" "01\x1d" "9612345\x1d" "124\x1d" "001\x1d" "1Z00004951\x1dUPSN\x1d" "06X610\x1e\x04", 2},
        {"^BD3", "[)>_1E01_1D96b1a2c3_1D826_1D003_1DPARCEL 42",
         "[)>\x1e" "01\x1d" "96B1A2C3\x1d" "826\x1d" "003\x1dPARCEL 42", 3},
        {"^BD3", "[)>_1E01_1D96ab1_1D826_1D001_1DX", "[)>\x1e" "01\x1d" "96AB1   \x1d" "826\x1d" "001\x1dX", 3},
        {"^BD3", "003826EC1A1Bsecondary", "EC1A1B\x1d" "826\x1d" "003\x1dsecondary", 3},
        {"^BD4", "Mode 4: 123456789012 abc ABC \\/", "Mode 4: 123456789012 abc ABC \\/", 4},
        {"^BD4", std::string(93, 'M'), std::string(93, 'M'), 4},
        {"^BD5", "Enhanced error correction", "Enhanced error correction", 5},
        {"^BD6", "Reader programming", "Reader programming", 6},
        {"^BD4", "Gr_FC_DFe _C0_E9", "Gr\u00fc\u00dfe \u00c0\u00e9", 4},
        {"^BD4,1,8", "first of eight", "first of eight", 4, 0, 8},
        {"^BD6,8,8", "last of eight", "last of eight", 6, 7, 8},
        {"^BD7,0,9", "HELLO", "HELLO", 6, 0, 8},  // mode 6, symbol 1 of 8
        {"^BD1,9,9", "001840123456789", "123456789\x1d" "840\x1d" "001\x1d", 2, 7, 8},
    };
    const Size sz = sizeAt(12);
    for (const auto& c : cases) {
        const std::string job = "^XA^FO50,50" + c.command + "^FH^FD" + c.data + "^FS^XZ";
        auto r = render(job, zpl::Options{.DPMM = 12});
        ASSERT_EQ(r.labels.size(), 1u) << job;
        EXPECT_TRUE(r.warnings.empty()) << job << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        // Checked on the whole label before cropping, since the crop would hide stray ink from the
        // decoder.
        EXPECT_FALSE(anyBlackOutside(r.labels[0], 50, 50, sz.w, sz.h)) << job;
        const auto res = decodePure(crop(r.labels[0], 50, 50, sz.w, sz.h), 20);
        ASSERT_TRUE(res.isValid()) << job;
        EXPECT_EQ(res.text(), c.want) << job;
        // For MaxiCode the reader reports the symbol's mode as its error correction level.
        EXPECT_EQ(res.ecLevel(), std::to_string(c.mode)) << job;
        EXPECT_EQ(res.sequenceIndex(), c.index) << job;
        EXPECT_EQ(res.sequenceSize(), c.count) << job;
    }
}

TEST(MaxiCode, ReadBackAtEveryDensity) {
    struct Case {
        int64_t dpmm;
        bool half;
    };
    const Case cases[] = {{6, false}, {8, false}, {24, false}, {8, true}, {12, true}};
    for (const auto& c : cases) {
        const std::string job = std::string("^XA") + (c.half ? "^JMB" : "") +
                                "^FO40,30^BD2^FD001840152382802HELLO^FS^XZ";
        auto r = render(job, zpl::Options{.DPMM = c.dpmm});
        ASSERT_EQ(r.labels.size(), 1u);
        // Half density has a floor of 3 dots/mm. Here 8 becomes 4 and 12 becomes 6, so the pitches
        // are 3 and 5.
        const Size sz = sizeAt(c.half ? std::max<int64_t>(c.dpmm / 2, 3) : c.dpmm);
        // The symbol is exactly the primary vector's symbol at the density's pitch; half density
        // draws the label at half size and prints every dot twice in each direction.
        const int64_t k = c.half ? 2 : 1;
        const Bitmap& label = r.labels[0];
        // The crop serves only for its size, that of the label before doubling. Scaling the
        // expected label moves the origin along with the symbol: 40,30 becomes 80,60 on the
        // printed label.
        const Bitmap want = expectedLabel(crop(label, 0, 0, label.W / k, label.H / k), "001840152382802HELLO", 2, 1,
                                          1, sz.pitch, 0, 40, 30)
                                .Scale(k, k);
        EXPECT_EQ(label.Pix, want.Pix) << job;
        // The quiet zone is two printed pitches wide: at 8 dots/mm halved, 2 * 2 * 3 = 12 dots.
        const auto res = decodePure(crop(label, 40 * k, 30 * k, sz.w * k, sz.h * k), static_cast<int>(2 * k * sz.pitch));
        ASSERT_TRUE(res.isValid()) << job;
        EXPECT_EQ(res.text(), "152382802\x1d" "840\x1d" "001\x1dHELLO") << job;
    }
}

TEST(MaxiCode, PrimaryCodewordsOfTheCarrierMessage) {
    auto m = mc::ParseZPL(2, "001840152382802HELLO");
    ASSERT_TRUE(m);
    // Has to be set before Codewords, which builds its result from this message.
    m->LatchPad = true;
    auto cw = mc::Codewords(*m, 1, 1);
    ASSERT_TRUE(cw);
    // The first ten values are the primary data, the next ten their check codewords. The first
    // holds the mode in its low four bits and the two lowest bits of the postal code above them:
    // 152382802 mod 4 is 2, so 2 * 16 + 2 = 34.
    EXPECT_EQ(std::vector<int>(cw->begin(), cw->begin() + 20),
              (std::vector<int>{34, 20, 45, 20, 17, 18, 2, 18, 7, 0, 61, 53, 12, 1, 38, 55, 55, 6, 31, 40}));
}

struct MaxiCodeFixture {
    std::unique_ptr<Printer> pr;
    // Optional because the format can be built only once the printer exists and its density flag
    // is set. Declared after pr, it is also destroyed before the printer it came from.
    std::optional<format> f;

    explicit MaxiCodeFixture(int64_t dpmm, bool half = false) {
        pr = std::move(*Printer::New(Options{.DPMM = dpmm}));
        pr->p.halfDense = half;
        f.emplace(pr->newFormat(0, 0, nullptr));
    }
};

TEST(MaxiCode, ShapeSizeFollowsTheDensityAlone) {
    struct Case {
        int64_t dpmm;
        bool half;
        int64_t w, h;
    };
    // The halved rows must match the full density they fall to: 24 halved equals 12, and 12 halved
    // equals 6. Halving 6 gives 3, which shares its size with 4.
    const Case cases[] = {
        {6, false, 150, 134}, {8, false, 210, 201}, {12, false, 300, 300}, {24, false, 600, 568},
        {8, true, 90, 100},   {6, true, 90, 100},   {12, true, 150, 134},  {24, true, 300, 300},
    };
    for (const auto& c : cases) {
        MaxiCodeFixture fx(c.dpmm, c.half);
        auto sh = fx.f->maxiShape(params(std::vector<std::string>{"4"}), "HELLO");
        ASSERT_TRUE(sh) << sh.error().message();
        ASSERT_TRUE(sh->mask);
        EXPECT_EQ(sh->mask->W, c.w) << c.dpmm << " " << c.half;
        EXPECT_EQ(sh->mask->H, c.h) << c.dpmm << " " << c.half;
        EXPECT_EQ(sh->box, (bitmap::Rect{{0, 0}, {c.w, c.h}}));
        // Rows count downwards, so y = h is the bottom edge: anchor is the bottom-left corner and
        // ranchor the bottom-right one.
        EXPECT_EQ(sh->anchor, (bitmap::Point{0, c.h}));
        EXPECT_EQ(sh->ranchor, (bitmap::Point{c.w, c.h}));
        EXPECT_FALSE(sh->rects);
        EXPECT_FALSE(sh->white);
    }
}

TEST(MaxiCode, PlacedInTheFieldOrientation) {
    // ^BD has no orientation parameter: ^FW turns it, and ^FT places its bottom-left corner.
    struct Case {
        // Also carries ^BY10 in the last case, which must leave the symbol at its usual size.
        std::string fw;
        int rot;
        std::string origin;
        int64_t x, y;  // where the turned symbol's top-left corner lands
    };
    // With ^FT the y is the bottom edge: 300 minus the height of 201 puts the top at 99.
    const Case cases[] = {
        {"", 0, "^FO100,80", 100, 80},   {"^FWR", 1, "^FO100,80", 100, 80}, {"^FWI", 2, "^FO100,80", 100, 80},
        {"^FWB", 3, "^FO100,80", 100, 80}, {"", 0, "^FT100,300", 100, 99},   {"^BY10", 0, "^FO100,80", 100, 80},
    };
    for (const auto& c : cases) {
        const std::string job = "^XA" + c.fw + c.origin + "^BD4^FDHELLO^FS^XZ";
        auto r = render(job);
        ASSERT_EQ(r.labels.size(), 1u);
        EXPECT_TRUE(r.warnings.empty()) << job;
        const Bitmap want = expectedLabel(r.labels[0], "HELLO", 4, 1, 1, 7, c.rot, c.x, c.y);
        EXPECT_EQ(r.labels[0].Pix, want.Pix) << job;
    }
}

TEST(MaxiCode, Messages) {
    // The offset is where ^BD starts: ^XA takes 3 bytes and ^FO20,20 takes 8. A longer prefix in
    // the job shifts it, as ^CVY does below with 4 more bytes, giving 15.
    const std::string p = "^BD at byte 11: barcode: invalid data: maxicode: ";
    struct Case {
        std::string field;  // after ^XA^FO20,20
        std::string want;   // empty: no warning
    };
    // The capacity cases sit on either side of the limit: 93 letters fit mode 4 and 94 do not. A
    // structured append sequence costs two codewords, so 92 letters need 94. In mode 2 the first
    // 15 characters go into the primary message, and only the 85 letters after them count against
    // the 84.
    const Case cases[] = {
        {"^BD2,3,2^FD001840123456789", "structured append symbol 3 of 2 out of range (1-8)"},
        {"^BD2^FD00184012345678", "mode 2 high priority message needs 15 characters, have 14"},
        {"^BD3^FD00182612345", "mode 3 high priority message needs 12 characters, have 11"},
        {"^BD2^FD00184012345 789X", "mode 2 postal code \"12345 789\" must be 1-9 digits"},
        {"^BD2^FDA01840123456789", "class of service \"A01\": must be 3 digits"},
        {"^BD2^FD0018A0123456789", "country code \"8A0\": must be 3 digits"},
        {"^BD2^FH^FD[)>_1E01_1D9612345_1D840", "structured carrier message lacks postal code, country and class fields"},
        {"^BD2^FH^FD[)>_1E01_1D96123_1D8400_1D001", "country code \"8400\": must be 3 digits"},
        {"^BD2^FH^FD[)>_1E01_1D96123_1D840_1D01", "class of service \"01\": must be 3 digits"},
        // The 840 rule has already padded the postal code that the message quotes.
        {"^BD2^FH^FD[)>_1E01_1D96123A5_1D840_1D001", "mode 2 postal code \"123A50000\" must be 1-9 digits"},
        {"^BD2^FH^FD[)>_1E01_1D96123A5_1D124_1D001", "mode 2 postal code \"123A5\" must be 1-9 digits"},
        {"^BD2^FH^FD[)>_1E01_1D961234567890_1D840_1D001", "mode 2 postal code \"1234567890\" must be 1-9 digits"},
        {"^BD3^FH^FD[)>_1E01_1D96ABCDEFG_1D826_1D001", "mode 3 postal code \"ABCDEFG\" longer than 6 characters"},
        {"^BD3^FH^FD[)>_1E01_1D96AB_09C_1D826_1D001", "mode 3 postal code \"AB\\tC\": invalid character '\\t'"},
        {"^BD3^FH^FD[)>_1E01_1D96ab#1_1D826_1D001", ""},
        {"^BD4^FD" + std::string(93, 'A'), ""},
        {"^BD4^FD" + std::string(94, 'A'), "data needs 94 codewords, mode 4 holds 93"},
        {"^BD6,1,2^FD" + std::string(92, 'A'), "data needs 94 codewords, mode 6 holds 93"},
        {"^BD5^FD" + std::string(77, 'A'), ""},
        {"^BD5^FD" + std::string(78, 'A'), "data needs 78 codewords, mode 5 holds 77"},
        {"^BD2^FD001840123456789" + std::string(85, 'A'), "data needs 85 codewords, mode 2 holds 84"},
        {"^BD9^FDHELLO", ""},  // modes above 6 are mode 6
        // A field of any size is measured exactly without a search as large as the field.
        {"^BD4^FD" + std::string(200000, 'A'), "data needs 200000 codewords, mode 4 holds 93"},
    };
    for (const auto& c : cases) {
        auto r = render("^XA^FO20,20" + c.field + "^FS^XZ");
        ASSERT_EQ(r.labels.size(), 1u);
        if (c.want.empty()) {
            EXPECT_TRUE(r.warnings.empty()) << c.field.substr(0, 60) << ": " << (r.warnings.empty() ? "" : r.warnings[0]);
        } else {
            // Comparing the whole list also catches a second warning for the same field. The field
            // is cut to 60 characters in the failure text because one case is 200000 letters long.
            EXPECT_EQ(r.warnings, std::vector<std::string>{p + c.want}) << c.field.substr(0, 60);
        }
    }
    // ^CV Y marks the failed field, and nothing of the symbol is drawn.
    auto marked = render("^XA^CVY^FO20,20^BD2^FD123^FS^XZ");
    ASSERT_EQ(marked.labels.size(), 1u);
    EXPECT_EQ(marked.warnings, std::vector<std::string>{"^BD at byte 15: barcode: invalid data: maxicode: mode 2 high "
                                                        "priority message needs 15 characters, have 3"});
    bool ink = false;
    marked.labels[0].eachBlack([&](int64_t, int64_t) { ink = true; });
    EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace zpl::engine

/*
 * Runs whole ZPL jobs through Renderer and checks what comes out: label counts, PNG bytes, hints,
 * warnings, and how long a printer's memory lasts. That memory is seen only from outside, by
 * storing a format in one job and recalling it in another. The last test renders the editor's
 * samples, splits each label into groups of ink, cuts every group out and reads it back with
 * ZXing. Its helpers work in label dots with exclusive right and bottom edges, so a width is right
 * minus left.
 */
#include "app/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace ostrelle {
namespace {

const std::string BoxLabel = "^XA^FO10,10^GB80,80,80^FS^XZ";
const std::string Blank = "^XA^XZ";
// StoreFormat and Recall work as a pair: the first prints nothing, and the second prints one label
// only while the printer still holds KEPT.ZPL. A count of 1 or 0 therefore tells whether the
// printer survived between the two jobs.
const std::string StoreFormat = "^XA^DFR:KEPT.ZPL^FS^FO20,20^GB60,60,60^FS^XZ";
const std::string Recall = "^XA^XFR:KEPT.ZPL^FS^XZ";

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Renderer, LabelsArePNGEncodedOnceAndBlankOnesSkipped) {
    struct Case {
        const char* name;
        std::string job;
        size_t labels;
        bool limitWarning;
    };
    const Case cases[] = {
        {"one box", BoxLabel, 1, false},
        {"every label blank", repeated(Blank, 5), 0, false},
        {"600 labels keep 500", repeated(BoxLabel, 600), 500, true},
        {"copies past the cap keep 500", "^XA^FO10,10^GB80,80,80^FS^PQ600^XZ", 500, true},
        {"200 blank then 400", repeated(Blank, 200) + repeated(BoxLabel, 400), 400, false},
        {"blank labels do not count towards the cap", repeated(Blank, 300) + repeated(BoxLabel, 500), 500, false},
    };
    for (const auto& c : cases) {
        Renderer r;
        Settings s = DefaultSettings();
        // Without this the ^PQ600 case would not hand over its copies as separate labels, and the
        // cap would not be reached.
        s.expandCopies = true;
        RenderOutput out = r.Render(c.job, s);
        EXPECT_TRUE(out.err) << c.name << ": " << out.err.error().message();
        ASSERT_EQ(out.labels.size(), c.labels) << c.name;
        // Spelled out rather than built from MaxJobLabels, so a change of the cap or of the
        // wording shows up here.
        const std::string limit = "job produced more than 500 labels; the rest were skipped";
        if (c.limitWarning) {
            ASSERT_FALSE(out.warnings.empty()) << c.name;
            EXPECT_EQ(out.warnings.back(), limit) << c.name;
            EXPECT_EQ(out.cut, limit) << c.name << ": a cut job must say so";
        } else {
            for (const auto& w : out.warnings) EXPECT_NE(w, limit) << c.name;
            EXPECT_EQ(out.cut, "") << c.name;
        }
        for (const auto& l : out.labels) {
            ASSERT_TRUE(l.PNG) << c.name;
            // A PNG file starts with one non-text byte and then the letters PNG, hence the offset
            // of 1.
            EXPECT_EQ(l.PNG->substr(1, 3), "PNG") << c.name;
            EXPECT_FALSE(IsBlank(l.Image)) << c.name;
        }
    }
}

TEST(Renderer, LabelImagesTakeTheSettingsSize) {
    Renderer r;
    Settings s = DefaultSettings();
    s.labelWidth = 2;
    s.labelHeight = 1;
    s.dpmm = 12;
    auto out = r.Render(BoxLabel, s);
    ASSERT_EQ(out.labels.size(), 1u);
    EXPECT_EQ(out.labels[0].Image.Bounds().Dx(), 610);  // 2 in at 12 dots/mm, rounded
    // Rotation is part of the printer's key, so this render runs on a new printer. The image of
    // about 610 x 305 dots turns to about 305 x 610, so height must now exceed width.
    s.rotation = 90;
    out = r.Render(BoxLabel, s);
    ASSERT_EQ(out.labels.size(), 1u);
    EXPECT_GT(out.labels[0].Image.Bounds().Dy(), out.labels[0].Image.Bounds().Dx());
}

TEST(Renderer, MemoryLastsUntilAKeySettingChangesOrReset) {
    struct Case {
        const char* name;
        void (*change)(Settings&);
    };
    // Each change must give a value other than the default one. If a default became equal to it,
    // the key would match, the printer would stay, and Recall would still print.
    const Case cases[] = {
        {"label width", [](Settings& s) { s.labelWidth = 3; }},
        {"label height", [](Settings& s) { s.labelHeight = 4; }},
        {"density", [](Settings& s) { s.dpmm = 12; }},
        {"rotation", [](Settings& s) { s.rotation = 180; }},
        {"copies", [](Settings& s) { s.expandCopies = true; }},
    };
    for (const auto& c : cases) {
        Renderer r;
        Settings s = DefaultSettings();
        ASSERT_TRUE(r.Render(StoreFormat, s).err);
        EXPECT_EQ(r.Render(Recall, s).labels.size(), 1u) << c.name << ": same settings keep the format";
        Settings other = s;
        c.change(other);
        EXPECT_EQ(r.Render(Recall, other).labels.size(), 0u) << c.name;
        // Back to the first settings: that printer was dropped too.
        EXPECT_EQ(r.Render(Recall, s).labels.size(), 0u) << c.name;
    }
    // Settings that do not shape the printer keep it.
    Renderer r;
    Settings s = DefaultSettings();
    ASSERT_TRUE(r.Render(StoreFormat, s).err);
    // Port, mode and history limit are not in the key, so printerFor finds it unchanged and
    // returns the same printer.
    s.port = 9200;
    s.mode = "forward";
    s.historyLimit = 5;
    EXPECT_EQ(r.Render(Recall, s).labels.size(), 1u);
    r.Reset();
    EXPECT_EQ(r.Render(Recall, s).labels.size(), 0u);
}

TEST(Renderer, FailedPrinterCreationKeepsThePreviousPrinter) {
    Renderer r;
    Settings s = DefaultSettings();
    ASSERT_TRUE(r.Render(StoreFormat, s).err);
    Settings bad = s;
    // NewPrinter refuses this angle. The error must come back in the output, and the printer that
    // holds KEPT.ZPL must still be the cached one for the last check.
    bad.rotation = 45;
    auto out = r.Render(BoxLabel, bad);
    EXPECT_FALSE(out.err);
    EXPECT_TRUE(out.labels.empty());
    EXPECT_EQ(r.Render(Recall, s).labels.size(), 1u);
}

TEST(Renderer, TwoCachesNeverShareMemory) {
    Renderer a, b;
    ASSERT_TRUE(a.Render(StoreFormat, DefaultSettings()).err);
    EXPECT_EQ(b.Render(Recall, DefaultSettings()).labels.size(), 0u);
    EXPECT_EQ(a.Render(Recall, DefaultSettings()).labels.size(), 1u);
}

TEST(Renderer, JobWarningsSayWhyNothingPrinted) {
    const std::string none = std::string(NoFormatWarning);
    const std::string unfinished = std::string(UnfinishedFormatWarning);
    const std::string continued = std::string(ContinuedFormatWarning);
    const std::string nothing = std::string(NothingDrawnWarning);
    const std::string blank = std::string(BlankLabelWarning);
    const std::string off = std::string(OffLabelWarning);
    const std::string stored = std::string(StoredFormatWarning);
    // The W draws the box in white: something is drawn, yet no pixel turns black. That separates
    // the blank hint from the one for nothing drawn.
    const std::string white = "^XA^FO50,50^GB100,100,100,W^FS^XZ";
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> want;
        size_t labels = 0;
    };
    // The wanted list is the hint, if there is one, followed by the printer's own warnings.
    // Offsets count bytes from the start of the job, not of the format: the first format of "a
    // second format begun" is 3 + 8 + 11 + 3 + 3 = 28 bytes long, so the second ^XA is at byte 28.
    // Texts that name 813 x 1219 dots hold for the default label size.
    const Case cases[] = {
        {"empty", "", {}},
        {"white space", " \r\n\t", {}},
        {"host queries", "~HS\r\n~hi\r\n", {}},
        {"a download needs no format", "~DGR:DOT.GRF,2,1,FF00\r\n", {}},
        {"a format under other prefixes", "~CC+\n+XA+FO10,10+GB20,20,20+FS+XZ", {}, 1},
        {"text alone", "hello", {none}},
        {"text before a host query", "hello~HS", {none}},
        {"text after a host query", "~HShello world", {none}},
        {"text on the line after a host query", "~HI\r\nhello", {none}},
        {"another printer language after a host query", "~HS\r\nN\r\nA50,0,0,1,1,1,N,\"Hi\"\r\nP1\r\n", {none}},
        {"a host query with white space after it", "~HS \r\n\t", {}},
        {"fields without ^XA", "^FO10,10^A0N,30,30^FDHi^FS^XZ", {continued}},
        {"^XZ alone", "^XZ", {continued}},
        {"a format begun but not ended", "^XA\r\n", {unfinished, "^XA at byte 0: format not terminated by ^XZ"}},
        {"a second format begun", "^XA^FO10,10^GB20,20,20^FS^XZ^XA^FO10,10",
         {unfinished, "^XA at byte 28: format not terminated by ^XZ"}, 1},
        {"a format ended in the same job", "^XA\r\n^FO10,10^GB20,20,20^FS\r\n^XZ\r\n", {}, 1},
        // Formats that ran and printed nothing.
        {"a blank format", "^XA^XZ", {nothing}},
        {"an empty field", "^XA^FO50,50^FS^XZ", {nothing}},
        {"a missing stored format", "^XA^XFR:NONE.ZPL^FS^XZ", {nothing, "^XF at byte 3: format R:NONE.ZPL not found"}},
        {"a bad EAN-13 keeps its warning", "^XA^FO50,50^BEN,100^FDABC^FS^XZ",
         {nothing, "^BE at byte 11: barcode: invalid data: ean13: character 'A' not encodable"}},
        {"a field off the label", "^XA^FO5000,5000^GB100,100,100^FS^XZ",
         {off, "^FO at byte 3: field lies outside the label (at 5000,5000; the label is 813 x 1219 dots)"}},
        {"white on white", white, {blank}},
        {"500 empty formats", repeated("^XA^XZ", 500),
         {"No label: all 500 labels were blank; nothing was drawn on them."}},
        {"three white labels", repeated(white, 3), {"No label: all 3 labels were blank."}},
        {"a stored format", "^XA^DFR:F.ZPL^FS^FO10,10^GB50,50,50^FS^XZ", {stored}},
        {"a label stored and not printed", "^XA^ISR:X.GRF,N^FO10,10^GB50,50,50^FS^XZ", {stored}},
        {"one label of two printed", "^XA^FO5000,10^GB50,50,50^FS^XZ" + BoxLabel,
         {"^FO at byte 3: field lies outside the label (at 5000,10; the label is 813 x 1219 dots)"}, 1},
    };
    for (const auto& c : cases) {
        // A new renderer for each case keeps stored formats and changed command prefixes from
        // reaching the next one.
        Renderer r;
        RenderOutput out = r.Render(c.data, DefaultSettings());
        EXPECT_TRUE(out.err) << c.name << ": " << out.err.error().message();
        EXPECT_EQ(out.labels.size(), c.labels) << c.name;
        // Comparing the whole list also catches an extra warning or a wrong order.
        EXPECT_EQ(JobWarnings(out), c.want) << c.name;
    }
}

// Each bad command makes a warning, and every label of the job carries them all: a few bytes
// each must not multiply into megabytes per label.
TEST(Renderer, WarningsAreBounded) {
    struct Case {
        int bad;
        size_t want;
    };
    // The two sides of the bound: 100 warnings all stay and need no note, while 101 keep 100 and
    // add the note, which makes 101 entries again. From there on the size no longer grows, even
    // with 20000.
    for (Case c : {Case{100, 100}, Case{101, 101}, Case{150, 101}, Case{20000, 101}}) {
        std::string job = "^XA";
        // Each bad command is 3 bytes and the first follows the ^XA, so number n, counted from 1,
        // sits at byte 3 * n. The 100th is at byte 300, which the last check below relies on.
        for (int i = 0; i < c.bad; ++i) job += "^QQ";
        job += "^FO10,10^GB50,50,50^FS^XZ";
        Renderer r;
        auto out = r.Render(job, DefaultSettings());
        ASSERT_TRUE(out.err) << out.err.error().message();
        ASSERT_EQ(out.labels.size(), 1u) << c.bad;
        ASSERT_EQ(out.warnings.size(), c.want) << c.bad;
        EXPECT_EQ(out.warnings.front(), "^QQ at byte 3: unknown command ignored");
        if (c.bad > 100)
            EXPECT_EQ(out.warnings.back(), "Kept the first 100 of " + std::to_string(c.bad) + " warnings.");
        else
            EXPECT_EQ(out.warnings.back(), "^QQ at byte " + std::to_string(3 * c.bad) + ": unknown command ignored");
    }
}

std::string readSample(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty string, not an error, so the caller has to test
    // for that.
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Area {
    int64_t left, top, right, bottom;  // dots, right and bottom exclusive
};

// inkGroups: the boxes of the label's groups of ink, ink nearer than `gap` dots belonging to one
// group: a symbol with its caption, a line of text, a frame.
std::vector<Area> inkGroups(const zpl::bitmap::Bitmap& b, int64_t gap) {
    // The label is divided into square cells of `gap` dots, rounded up so that a partial cell at
    // the edge counts: 813 dots with a gap of 16 make 51 columns, the last one 13 dots wide.
    const int64_t cw = (b.W + gap - 1) / gap, ch = (b.H + gap - 1) / gap;
    std::vector<int> cell(static_cast<size_t>(cw * ch), 0);  // 0 white, 1 ink, 2 grouped
    // A cell is marked when it holds any black dot. Ink less than `gap` dots apart falls into the
    // same or a neighbouring cell and is always joined. Ink somewhat farther apart may be joined
    // too: with a gap of 16, dots 0 and 31 lie in neighbouring cells.
    b.eachBlack([&](int64_t x, int64_t y) { cell[static_cast<size_t>((y / gap) * cw + x / gap)] = 1; });
    std::vector<Area> out;
    for (int64_t start = 0; start < cw * ch; ++start) {
        if (cell[static_cast<size_t>(start)] != 1) continue;
        // The box starts inside out, so the first cell sets all four sides.
        Area box{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        std::vector<int64_t> todo{start};
        // A cell is marked as grouped when it is pushed, not when it is popped. Otherwise several
        // neighbours could push the same cell.
        cell[static_cast<size_t>(start)] = 2;
        while (!todo.empty()) {
            int64_t at = todo.back();
            todo.pop_back();
            int64_t cx = at % cw, cy = at / cw;
            // The box grows by whole cells, clipped to the label: column 50 at a gap of 16 would
            // end at 816 but stops at 813. It can therefore be wider than the ink, and cutOut
            // tightens it.
            box = {std::min(box.left, cx * gap), std::min(box.top, cy * gap),
                   std::max(box.right, std::min(b.W, (cx + 1) * gap)), std::max(box.bottom, std::min(b.H, (cy + 1) * gap))};
            // Diagonal neighbours count as touching. The cell itself is visited too, but it is
            // already 2 and so is not pushed again.
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    int64_t nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
                    auto& c = cell[static_cast<size_t>(ny * cw + nx)];
                    if (c == 1) {
                        c = 2;
                        todo.push_back(ny * cw + nx);
                    }
                }
        }
        out.push_back(box);
    }
    return out;
}

// `ink` is in label dots, while `grey` has its own origin, shifted by the margin. Distances to the
// label's edge must be taken from `ink`.
struct Cut {
    zpl::barcode::testutil::Grey grey;
    Area ink;
};

// The ink inside `box` cut out of the label, tight to it, as grey pixels with `margin` dots of
// white around, and where that ink lies on the label.
Cut cutOut(const zpl::bitmap::Bitmap& b, Area box, int margin) {
    // The box must hold at least one black dot, as those from inkGroups do. With none, these
    // extremes would stay and the sizes below would be meaningless.
    Area ink{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    b.eachBlack([&](int64_t x, int64_t y) {
        // The cut goes by the box and not by the group, so ink of another group that lies inside
        // the box, such as text within a frame, comes along.
        if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return;
        ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1), std::max(ink.bottom, y + 1)};
    });
    zpl::barcode::testutil::Grey g;
    // Ink from 100 to 150 with a margin of 20 gives 50 + 40 = 90 pixels.
    g.w = static_cast<int>(ink.right - ink.left) + 2 * margin;
    g.h = static_cast<int>(ink.bottom - ink.top) + 2 * margin;
    g.pix.assign(static_cast<size_t>(g.w) * g.h, 255);
    b.eachBlack([&](int64_t x, int64_t y) {
        if (x < ink.left || x >= ink.right || y < ink.top || y >= ink.bottom) return;
        // Moves the ink's top left corner to (margin, margin); everything else stays at 255, which
        // is white.
        g.pix[static_cast<size_t>(y - ink.top + margin) * g.w + (x - ink.left + margin)] = 0;
    });
    return {std::move(g), ink};
}

// The editor's samples are what a new user renders first: every symbol on them must lie inside the
// label with its quiet zone and read back as the data it was given.
TEST(Renderer, EditorSamplesPrintReadableSymbolsInsideTheLabel) {
    using F = ZXing::BarcodeFormat;
    struct Symbol {
        F format;
        std::string text;
        int64_t quiet;  // dots of white the symbol needs beside it, left and right
    };
    struct Case {
        std::string file;
        std::vector<Symbol> symbols;
    };
    const Case cases[] = {
        {"shipping.zpl", {{F::Code128, "1Z999AA10123456784", 10 * 3}}},
        {"barcodes.zpl",
         {{F::Code128, "OST-2024-0042", 10 * 3},
          {F::QRCode, "https://example.invalid/ostrelle", 4 * 7},
          {F::DataMatrix, "OSTRELLE-DM-0001", 9},
          {F::PDF417, "Ostrelle renders this PDF417 symbol locally.", 2 * 2}}},
        {"product-tag.zpl", {{F::Code128, "401187", 10 * 2}}},
        {"stored-format.zpl", {{F::Code128, "07C-0311", 10 * 3}}},
    };
    for (const auto& c : cases) {
        std::string zpl = readSample(std::string(OST_SOURCE_DIR) + "/app/frontend/src/samples/" + c.file);
        ASSERT_FALSE(zpl.empty()) << c.file;
        Renderer r;
        RenderOutput out = r.Render(zpl, DefaultSettings());
        ASSERT_TRUE(out.err) << c.file << ": " << out.err.error().message();
        EXPECT_EQ(out.warnings, std::vector<std::string>{}) << c.file;
        ASSERT_EQ(out.labels.size(), 1u) << c.file;
        const zpl::bitmap::Bitmap& label = out.labels[0].Image.Bitmap();
        // Each group of ink is read alone: zxing-cpp looks for a Data Matrix symbol from the middle
        // of the image outwards. A symbol cut at the label's edge is cut in its group too.
        std::vector<std::string> got, want;
        for (const auto& s : c.symbols) want.push_back(std::string(ZXing::ToString(s.format)) + " " + s.text);
        for (const Area& box : inkGroups(label, 16)) {
            ZXing::DecodeHints hints;
            // The format is left open, so a symbol that isn't in the list is read as well and
            // makes the final comparison fail.
            hints.setFormats(F::Any);
            hints.setTryHarder(true);
            // These 20 dots of white are added by the cut. A symbol can thus be read even where
            // the label leaves it too little room, which is why its distance from the edges is
            // checked separately below.
            Cut cut = cutOut(label, box, 20);
            auto res = zpl::barcode::testutil::read(cut.grey, hints);
            // Groups without a readable symbol, such as plain text or lines, are passed over. A
            // listed symbol that can't be read is missed in the comparison at the end.
            if (!res.isValid()) continue;
            got.push_back(std::string(ZXing::ToString(res.format())) + " " + res.text());
            auto sym = std::find_if(c.symbols.begin(), c.symbols.end(),
                                    [&](const Symbol& s) { return s.format == res.format() && s.text == res.text(); });
            if (sym == c.symbols.end()) continue;
            // The ink may include a caption wider than the symbol, so the check can be stricter
            // than the symbol needs, not looser. A quiet zone of 30 on a label 813 dots wide asks
            // for ink between 30 and 783.
            EXPECT_GE(cut.ink.left, sym->quiet) << c.file << ": " << sym->text;
            EXPECT_LE(cut.ink.right, label.W - sym->quiet) << c.file << ": " << sym->text;
            // Above and below, one white row is enough: ink in the first or last row could mean a
            // symbol cut off at the edge.
            EXPECT_GT(cut.ink.top, 0) << c.file << ": " << sym->text;
            EXPECT_LT(cut.ink.bottom, label.H) << c.file << ": " << sym->text;
        }
        // Groups come in the order the cells are scanned, not in the order of the list, so both
        // sides are sorted. Duplicates stay, so a symbol read twice fails too.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.file;
    }
}

}  // namespace
}  // namespace ostrelle

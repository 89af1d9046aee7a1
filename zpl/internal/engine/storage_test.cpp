/*
 * Checks the object store mostly by running whole jobs on a printer and then comparing the keys
 * left, the warnings and the black pixels drawn. Name normalisation and pattern matching are
 * called directly, as tables of cases. Stored objects outlast a job, so many tests run one job to
 * fill the store and a second one to act on it. The table tests that run jobs take a new printer
 * for each case, which keeps objects and aliases from leaking into the next. The budget tests also
 * read or set the store's byte count and limit.
 */
#include <gtest/gtest.h>

#include "zpl/internal/engine/engine.h"
#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

// The expectation records a failure without stopping the test, so a null pointer can be returned
// and callers dereference it unchecked.
std::unique_ptr<Printer> storagePrinter() {
    auto p = Printer::New({});
    EXPECT_TRUE(p);
    return p ? std::move(*p) : nullptr;
}

// runJob runs a job on an engine printer and returns the warnings' messages.
std::vector<std::string> runJob(Printer& p, std::string_view job, std::vector<Bitmap>* labels = nullptr) {
    auto r = p.Run(job, [&](Bitmap b) -> Status {
        if (labels) labels->push_back(std::move(b));
        return {};
    });
    // A job that only produces warnings still counts as a success; the expectation fails only when
    // the run itself returns an error.
    EXPECT_TRUE(r.err) << job;
    std::vector<std::string> out;
    for (const auto& w : r.warnings) out.push_back(w.Command + " " + w.Message);
    return out;
}

// Joins the keys with single spaces in store order, so one string comparison covers the whole
// content, unexpected extra objects included.
std::string keys(const Printer& p) {
    std::string s;
    for (const auto& k : p.st.sortedKeys()) s += (s.empty() ? "" : " ") + k;
    return s;
}

// In the alias cases the letters given to ^CM take the place of B, E, R and A in turn.
// "^CMR,E,B,A" thus swaps R and B: a plain LOGO lands on B:, and B:LOGO on R:. The two-letter
// device shows that aliases touch single letters only.
TEST(Store, NamesNormaliseToKeys) {
    struct Case {
        std::string alias;  // ^CM before the lookup, or empty
        std::string name, ext, want;
    };
    const Case cases[] = {
        {"", "logo", "GRF", "R:LOGO.GRF"},
        {"", " e:logo.png ", "GRF", "E:LOGO.PNG"},
        {"", ":x", "GRF", "R:X.GRF"},
        {"", "", "GRF", "R:UNKNOWN.GRF"},
        {"", "B:", "ZPL", "B:UNKNOWN.ZPL"},
        {"", "XY:a", "", "XY:A"},
        {"", "LOGO.", "GRF", "R:LOGO."},
        {"", "ülogo", "grf", "R:ÜLOGO.GRF"},
        {"", "a\xff", "GRF", "R:A\xff.GRF"},
        {"^CMX,E,R,A", "X:LOGO", "GRF", "B:LOGO.GRF"},
        {"^CMR,E,B,A", "LOGO", "GRF", "B:LOGO.GRF"},
        {"^CMR,E,B,A", "B:LOGO", "GRF", "R:LOGO.GRF"},
        {"^CMR,E,B,A", "BB:LOGO", "GRF", "BB:LOGO.GRF"},
    };
    for (const auto& c : cases) {
        auto p = storagePrinter();
        if (!c.alias.empty()) runJob(*p, c.alias);
        EXPECT_EQ(p->st.normalize(c.name, c.ext), c.want) << c.alias << " " << c.name;
    }
}

// Covers the limits of the wildcards as well as plain matches: "*" stops at "/", "?" needs exactly
// one character, and malformed patterns match nothing, not even their own text.
TEST(Store, PatternsMatchWholeKeys) {
    struct Case {
        std::string pattern, subject;
        bool want;
    };
    const Case cases[] = {
        {"R:*.GRF", "R:LOGO.GRF", true},
        {"R:*.GRF", "R:LOGO.PNG", false},
        {"R:L?GO.GRF", "R:LOGO.GRF", true},
        {"R:L?GO.GRF", "R:LGO.GRF", false},
        {"R:*", "R:A/B", false},
        {"R:?/B", "R:A/B", true},
        {"R:[A-C]*", "R:BOX", true},
        {"R:[^A-C]*", "R:BOX", false},
        {"R:[^A-C]*", "R:DOT", true},
        {"R:\\*", "R:*", true},
        {"R:\\*", "R:X", false},
        {"R:[A-", "R:A", false},   // unterminated class
        {"R:[]", "R:]", false},    // empty class
        {"R:ABC\\", "R:ABC", false},  // trailing escape
        {"*:*.*", "E:FONT.FNT", true},
        {"R:*A*B*C", "R:XAYBZC", true},
        {"R:*A*B*C", "R:XAYBZ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchPattern(c.pattern, c.subject), c.want) << c.pattern << " " << c.subject;
}

// Fills two devices with four graphics, a font, a text object and a stored format. LOGO.GRF exists
// on both, which shows whether a command stays on its device.
constexpr std::string_view fourGraphics =
    "~DGR:LOGO.GRF,1,1,FF~DGE:LOGO.GRF,1,1,FF~DGR:A.GRF,1,1,FF~DGE:B.GRF,1,1,FF"
    "~DYE:FONT.FNT,A,FNT,3,,616263~DYR:NOTE.TXT,A,TXT,2,,4142^XA^DFR:F.ZPL^FS^XZ";

// Each expected string lists the entire store after the job, so an object wrongly removed or added
// fails the case just as a missing change does.
TEST(Store, DeletionAndTransferFollowPatterns) {
    struct Case {
        std::string job, want;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"^XA^IDLOGO^XZ", "E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:NOTE.TXT", {}},
        {"^XA^ID*^XZ", "E:B.GRF E:FONT.FNT E:LOGO.GRF R:F.ZPL R:NOTE.TXT", {}},
        {"^XA^IDE:*.*^XZ", "R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"^XA^ID?:LOGO^XZ", "E:B.GRF E:FONT.FNT R:A.GRF R:F.ZPL R:NOTE.TXT", {}},
        {"^XA^ID[E-F]:*^XZ", "E:FONT.FNT R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"^XA^IDNONE^XZ", "E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"~EG", "E:FONT.FNT R:F.ZPL R:NOTE.TXT", {}},
        {"^XA^EG^XZ", "E:FONT.FNT R:F.ZPL R:NOTE.TXT", {}},
        {"^XA^TOR:*.GRF,B:^XZ",
         "B:A.GRF B:LOGO.GRF E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"^XA^TOR:LOGO.GRF,B:NEW^XZ",
         "B:NEW.GRF E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"^XA^TOE:,B:*.BAK^XZ",
         "B:B.BAK B:FONT.BAK B:LOGO.BAK E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT", {}},
        {"^XA^TO,b:^XZ",
         "B:A.GRF B:F.ZPL B:LOGO.GRF B:NOTE.TXT E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF "
         "R:NOTE.TXT",
         {}},
        {"^XA^TOR:LOGO.GRF^XZ", "E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT",
         {"^TO missing destination"}},
        {"^XA^TOR:NONE.GRF,E:^XZ", "E:B.GRF E:FONT.FNT E:LOGO.GRF R:A.GRF R:F.ZPL R:LOGO.GRF R:NOTE.TXT",
         {"^TO no objects match R:NONE.GRF"}},
    };
    for (const auto& c : cases) {
        auto p = storagePrinter();
        // The filling job must give no warnings, or the comparison after it would start from an
        // incomplete store.
        EXPECT_TRUE(runJob(*p, fourGraphics).empty());
        EXPECT_EQ(runJob(*p, c.job), c.warnings) << c.job;
        EXPECT_EQ(keys(*p), c.want) << c.job;
    }
}

// Pixel counts identify which object was drawn and at what scale. One byte FF is 8 pixels, so 2 by
// 3 gives 8 * 2 * 3 = 48. Magnifications 0 and 20 are brought to 1 and 10, giving 80. F0 on B:
// against FF on E: tells the two devices apart by 4 and 8.
TEST(Store, LookupsFallBackToAnyDevice) {
    struct Case {
        std::string stored, job;
        int64_t black;  // pixels drawn by the job
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"~DGE:LOGO,2,1,FFFF", "^XA^XGLOGO^FS^XZ", 16, {}},
        // B: and E: both hold it: the alphabetically first device wins.
        {"~DGE:LOGO,1,1,FF~DGB:LOGO,1,1,F0", "^XA^XGLOGO^FS^XZ", 4, {}},
        {"~DGR:LOGO,1,1,FF", "^XA^XGLOGO,2,3^FS^XZ", 48, {}},
        {"~DGR:LOGO,1,1,FF", "^XA^XGLOGO,0,20^FS^XZ", 80, {}},
        {"~DGR:LOGO,1,1,FF", "^XA^IMLOGO^FS^XZ", 8, {}},
        {"~DGR:LOGO,1,1,FF", "^XA^ILLOGO^XZ", 8, {}},
        {"~DYR:LOGO,A,TXT,1,,FF", "^XA^XGLOGO.TXT^FS^XZ", 0, {"^XG image LOGO.TXT not found"}},
        {"", "^XA^XGMISSING^FS^XZ", 0, {"^XG image MISSING not found"}},
        {"", "^XA^IM MISSING ^FS^XZ", 0, {"^IM image MISSING not found"}},
        {"", "^XA^ILMISSING^XZ", 0, {"^IL image MISSING not found"}},
    };
    for (const auto& c : cases) {
        auto p = storagePrinter();
        runJob(*p, c.stored);
        std::vector<Bitmap> labels;
        EXPECT_EQ(runJob(*p, c.job, &labels), c.warnings) << c.job;
        // A missing image still yields one label, only a blank one. The assertion must stop the
        // test here, since the next lines read labels[0].
        ASSERT_EQ(labels.size(), 1u);
        int64_t n = 0;
        labels[0].eachBlack([&](int64_t, int64_t) { ++n; });
        EXPECT_EQ(n, c.black) << c.stored << " " << c.job;
    }
}

// The first job stores a label with an 8 by 8 box and prints nothing. The second places it at 4,4,
// so its 64 black pixels must lie from 4 to 11 on both axes; the white remainder of the saved
// label adds none.
TEST(Store, SavedLabelsAreGraphicsOfLaterJobs) {
    auto p = zpl::NewPrinter({});
    ASSERT_TRUE(p);
    auto first = (*p)->Render("^XA^PW16^LL8^FO0,0^GB8,8,8^FS^ISR:SAVED.GRF,N^XZ");
    EXPECT_TRUE(first.Images.empty());
    auto second = (*p)->Render("^XA^PW40^LL20^FO4,4^XGSAVED^FS^XZ");
    ASSERT_EQ(second.Images.size(), 1u);
    EXPECT_TRUE(second.Warnings.empty());
    const Bitmap& b = second.Images[0].Bitmap();
    int64_t n = 0;
    b.eachBlack([&](int64_t x, int64_t y) {
        ++n;
        EXPECT_TRUE(x >= 4 && x < 12 && y >= 4 && y < 12) << x << "," << y;
    });
    EXPECT_EQ(n, 64);
    // ^IS alone stores R:UNKNOWN.GRF and prints.
    auto third = (*p)->Render("^XA^PW16^LL8^IS^XZ");
    EXPECT_EQ(third.Images.size(), 1u);
}

// The object must be stored in all four cases, whether or not the label is printed. The flag is
// read in either letter case, and without one the label prints.
TEST(Store, IsPrintFlag) {
    struct Case {
        std::string cmd, key;
        size_t labels;
    };
    const Case cases[] = {{"^ISR:SAVED.GRF,N", "R:SAVED.GRF", 0}, {"^IS", "R:UNKNOWN.GRF", 1},
                          {"^ISX,n", "R:X.GRF", 0}, {"^ISX,Y", "R:X.GRF", 1}};
    for (const auto& c : cases) {
        auto p = storagePrinter();
        std::vector<Bitmap> labels;
        runJob(*p, "^XA^PW16^LL8" + c.cmd + "^XZ", &labels);
        EXPECT_EQ(labels.size(), c.labels) << c.cmd;
        EXPECT_EQ(keys(*p), c.key) << c.cmd;
    }
}

// The ^FO and ^FD before ^DF must not appear in the stored format. Joining the command names
// checks both the order and the absence of extras.
TEST(Store, DFDropsTheUnfinishedField) {
    auto p = storagePrinter();
    runJob(*p, "^XA^FO10,10^FDabc^DFR:F.ZPL^FS^FO0,0^FDx^FS^XZ");
    const object* o = p->st.get("R:F.ZPL", "ZPL");
    ASSERT_TRUE(o && o->commands);
    std::string names;
    for (const auto& c : *o->commands) names += c.Key();
    EXPECT_EQ(names, "^FO^FD^FS");
}

// A job that saves ten thousand full labels stores them until the budget is spent, then warns for
// each further one and goes on.
TEST(Store, SavingStopsAtTheBudget) {
    auto p = storagePrinter();
    std::string job;
    // Labels differ only in their names, which never get shorter, so once one is refused the later
    // ones are too. If three fitted, they would be L0 to L2, and the first warning would name L3.
    for (int i = 0; i < 10000; ++i) job += "^XA^ISR:L" + std::to_string(i) + ",N^XZ";
    auto r = p->Run(job, [](Bitmap) -> Status { return {}; });
    ASSERT_TRUE(r.err);
    EXPECT_LE(p->st.bytes, StoreBudget);
    const size_t stored = p->st.objects.size();
    EXPECT_GT(stored, 1000u);
    EXPECT_LT(stored, 10000u);
    // Each job either stores its label or warns exactly once, so the two counts must add up to
    // 10000.
    ASSERT_EQ(r.warnings.size(), 10000 - stored);
    EXPECT_EQ(r.warnings[0].Command, "^IS");
    EXPECT_EQ(r.warnings[0].Message, "object store full: R:L" + std::to_string(stored) + ".GRF not stored");
    // Deleting frees the budget again.
    runJob(*p, "~EG");
    // An exact zero shows that removal takes off the same charge that storing added; any
    // difference would build up over thousands of objects.
    EXPECT_EQ(p->st.bytes, 0);
    EXPECT_TRUE(runJob(*p, "^XA^ISR:AGAIN,N^XZ").empty());
}

TEST(Store, FullStoreRefusesDownloadsAndTransfers) {
    auto p = storagePrinter();
    runJob(*p, "~DGR:A,4,1,FFFFFFFF");
    // Ten spare bytes are less than any new object costs, so the download, the transfer and the
    // encoded data must each be refused with a warning of their own.
    p->st.budget = p->st.bytes + 10;
    EXPECT_EQ(runJob(*p, "~DGR:B,4,1,FFFFFFFF^XA^TOR:A.GRF,E:^XZ~DER:T,1,41"),
              (std::vector<std::string>{"~DG object store full: R:B.GRF not stored",
                                        "^TO object store full: E:A.GRF not stored",
                                        "~DE object store full: R:T.DAT not stored"}));
    EXPECT_EQ(keys(*p), "R:A.GRF");
    // Replacing an object within the budget is still allowed.
    EXPECT_TRUE(runJob(*p, "~DGR:A,4,1,00000000").empty());
}

// If the replaced object's charge were not taken off, the count would grow with each of the 50
// repeats instead of staying at the first value.
TEST(Store, ReplacingAnObjectChargesOnlyTheNewOne) {
    auto p = storagePrinter();
    runJob(*p, "~DGR:A,4,1,FFFFFFFF");
    const int64_t once = p->st.bytes;
    for (int i = 0; i < 50; ++i) runJob(*p, "~DGR:A,4,1,FFFFFFFF");
    EXPECT_EQ(p->st.bytes, once);
}

}  // namespace
}  // namespace zpl::engine

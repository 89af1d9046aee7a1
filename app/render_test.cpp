#include "app/render.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelle {
namespace {

const std::string Box = "^XA^FO10,10^GB80,80,80^FS^XZ";
const std::string Blank = "^XA^XZ";
const std::string Store = "^XA^DFR:KEPT.ZPL^FS^FO20,20^GB60,60,60^FS^XZ";
const std::string Recall = "^XA^XFR:KEPT.ZPL^FS^XZ";

std::string repeat(const std::string& s, int n) {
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
        {"one box", Box, 1, false},
        {"every label blank", repeat(Blank, 5), 0, false},
        {"600 labels keep 500", repeat(Box, 600), 500, true},
        {"200 blank then 400", repeat(Blank, 200) + repeat(Box, 400), 400, false},
        {"blank labels do not count towards the cap", repeat(Blank, 300) + repeat(Box, 500), 500, false},
    };
    for (const auto& c : cases) {
        Renderer r;
        RenderOutput out = r.Render(c.job, DefaultSettings());
        EXPECT_TRUE(out.err) << c.name << ": " << out.err.error().message();
        ASSERT_EQ(out.labels.size(), c.labels) << c.name;
        const std::string limit = "job produced more than 500 labels; the rest were skipped";
        if (c.limitWarning) {
            ASSERT_FALSE(out.warnings.empty()) << c.name;
            EXPECT_EQ(out.warnings.back(), limit) << c.name;
        } else {
            for (const auto& w : out.warnings) EXPECT_NE(w, limit) << c.name;
        }
        for (const auto& l : out.labels) {
            ASSERT_TRUE(l.PNG) << c.name;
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
    auto out = r.Render(Box, s);
    ASSERT_EQ(out.labels.size(), 1u);
    EXPECT_EQ(out.labels[0].Image.Bounds().Dx(), 610);  // 2 in at 12 dots/mm, rounded
    s.rotation = 90;
    out = r.Render(Box, s);
    ASSERT_EQ(out.labels.size(), 1u);
    EXPECT_GT(out.labels[0].Image.Bounds().Dy(), out.labels[0].Image.Bounds().Dx());
}

TEST(Renderer, MemoryLastsUntilAKeySettingChangesOrReset) {
    struct Case {
        const char* name;
        void (*change)(Settings&);
    };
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
        ASSERT_TRUE(r.Render(Store, s).err);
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
    ASSERT_TRUE(r.Render(Store, s).err);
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
    ASSERT_TRUE(r.Render(Store, s).err);
    Settings bad = s;
    bad.rotation = 45;
    auto out = r.Render(Box, bad);
    EXPECT_FALSE(out.err);
    EXPECT_TRUE(out.labels.empty());
    EXPECT_EQ(r.Render(Recall, s).labels.size(), 1u);
}

TEST(Renderer, TwoCachesNeverShareMemory) {
    Renderer a, b;
    ASSERT_TRUE(a.Render(Store, DefaultSettings()).err);
    EXPECT_EQ(b.Render(Recall, DefaultSettings()).labels.size(), 0u);
    EXPECT_EQ(a.Render(Recall, DefaultSettings()).labels.size(), 1u);
}

}  // namespace
}  // namespace ostrelle

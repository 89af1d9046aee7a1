// Font and character-set commands record what they say; fields get the faces their selections name.
#include <gtest/gtest.h>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {
namespace {

std::unique_ptr<Printer> fontPrinter() {
    auto p = Printer::New(Options{});
    EXPECT_TRUE(p);
    return std::move(*p);
}

// ASSERT_TRUE leaves this helper at the first failing command, but the calling test goes on.
void run(format& f, std::string_view zpl) {
    lexer::Lexer lx(zpl);
    while (auto c = lx.Next()) ASSERT_TRUE(f.exec(*c));
}

TEST(FontCommands, ASelection) {
    struct Case {
        std::string zpl;
        bool set;
        fontSel want;
    };
    // A lower-case letter selects the same font as its capital. Negative sizes become 0 and large
    // ones stop at twice the longer label side: 6 inches at 8 dots per millimetre are 1219 dots,
    // hence 2438. ^A@ without a path, and with none used before, falls back to the ^CF letter,
    // which is A here. A bare ^A selects nothing.
    const Case cases[] = {
        {"^ADN,36,20", true, {'D', "", Rotation::N, true, 36, 20}},
        {"^AD", true, {'D', "", Rotation::N, false, 0, 0}},
        {"^A", false, {}},
        {"^A0,30", true, {'0', "", Rotation::N, false, 30, 0}},
        {"^AbR,20,10", true, {'B', "", Rotation::R, true, 20, 10}},
        {"^A0N,-5,-5", true, {'0', "", Rotation::N, true, 0, 0}},
        {"^A0N,99999,3", true, {'0', "", Rotation::N, true, 2438, 3}},  // maxDim of a 4 x 6 label
        {"^A@N,30,30,E:ARIAL.TTF", true, {0, "E:ARIAL.TTF", Rotation::N, true, 30, 30}},
        {"^A@N,30,30", true, {'A', "", Rotation::N, true, 30, 30}},
    };
    for (const auto& c : cases) {
        auto pr = fontPrinter();
        format f = pr->newFormat(0, 0, nullptr);
        run(f, c.zpl);
        ASSERT_EQ(f.fld.font.has_value(), c.set) << c.zpl;
        if (!c.set) continue;
        const fontSel& g = *f.fld.font;
        EXPECT_EQ(g.name, c.want.name) << c.zpl;
        EXPECT_EQ(g.path, c.want.path) << c.zpl;
        EXPECT_EQ(g.rotSet, c.want.rotSet) << c.zpl;
        // The rotation means something only when rotSet is true, so it is left out of the
        // comparison otherwise.
        if (c.want.rotSet) { EXPECT_EQ(g.rot, c.want.rot) << c.zpl; }
        EXPECT_EQ(g.h, c.want.h) << c.zpl;
        EXPECT_EQ(g.w, c.want.w) << c.zpl;
    }
}

TEST(FontCommands, ANamedFontCarriesThroughTheFormatOnly) {
    auto pr = fontPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    // The second ^A@ names no path and takes over the one from the field before it.
    run(f, "^A@N,30,30,E:ARIAL.TTF^FDx^FS^A@N,40,40");
    EXPECT_EQ(f.fld.font->path, "E:ARIAL.TTF");
    EXPECT_EQ(f.fld.font->name, 0);
    format g = pr->newFormat(0, 0, nullptr);
    // The same command in a new format finds no earlier path and gets the letter set by ^CFB.
    run(g, "^CFB^A@N,40,40");
    EXPECT_EQ(g.fld.font->path, "");
    EXPECT_EQ(g.fld.font->name, 'B');
}

TEST(FontCommands, CFDefaults) {
    struct Case {
        std::string zpl;
        cfDefaults want;
    };
    // ^CFB alone keeps the initial sizes 9 and 5. ^CF,,25 gives a width without a height, so the
    // height becomes 0, and the missing letter is read as A. ^CFD after ^CF0,40,30 changes the
    // letter and keeps both sizes.
    const Case cases[] = {
        {"^CF0,40", {'0', 40, 0}},
        {"^CF,,25", {'A', 0, 25}},
        {"^CFB", {'B', 9, 5}},
        {"^CF0,40,30^CFD", {'D', 40, 30}},
    };
    for (const auto& c : cases) {
        auto pr = fontPrinter();
        format f = pr->newFormat(0, 0, nullptr);
        run(f, c.zpl);
        EXPECT_EQ(f.st.cf, c.want) << c.zpl;
        EXPECT_EQ(pr->p.cf, c.want) << c.zpl;  // the default of later formats
    }
}

TEST(FontCommands, LinksAliasesLayoutAndCharsets) {
    auto pr = fontPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    // ^CWY has no font name and records nothing. The third ^FL repeats the first in another case,
    // so the old entry goes and the new spelling lands behind E:B.TTF.
    run(f, "^CWZ,e:Arial.ttf^CWY^FLE:SIMSUN.TTF,E:ARIAL.TTF,1^FLE:B.TTF,E:ARIAL.TTF,1^FLe:simsun.ttf,E:ARIAL.TTF,1");
    EXPECT_EQ(pr->p.cwAlias, (std::map<unsigned char, std::string>{{'Z', "e:Arial.ttf"}}));
    EXPECT_EQ(pr->p.links["E:ARIAL.TTF"], (std::vector<std::string>{"E:B.TTF", "e:simsun.ttf"}));
    // Two links are already there, so C, D and F fill the list to five and G is turned away.
    run(f, "^FLC.TTF,E:ARIAL.TTF,1^FLD.TTF,E:ARIAL.TTF,1^FLF.TTF,E:ARIAL.TTF,1^FLG.TTF,E:ARIAL.TTF,1");
    EXPECT_EQ(pr->p.links["E:ARIAL.TTF"].size(), 5u);
    EXPECT_EQ(pr->p.links["E:ARIAL.TTF"].back(), "F.TTF");
    // A last value of 0 removes e:simsun.ttf although the case differs. The base ARIAL* has no
    // device and is filed under R:, with its wildcard kept in the key.
    run(f, "^FLE:SIMSUN.TTF,E:ARIAL.TTF,0^FLX,ARIAL*,1");
    EXPECT_EQ(pr->p.links["E:ARIAL.TTF"], (std::vector<std::string>{"E:B.TTF", "C.TTF", "D.TTF", "F.TTF"}));
    EXPECT_EQ(pr->p.links["R:ARIAL*"], (std::vector<std::string>{"X"}));

    run(f, "^PA1,1");
    EXPECT_EQ(pr->p.pa, (advancedLayout{true, true, false, false}));
    // ^PA without values switches the four flags off instead of leaving them.
    run(f, "^PA");
    EXPECT_EQ(pr->p.pa, advancedLayout{});

    // 36 to 35 is taken, 300 to 1 is out of range, and 65 has no partner.
    run(f, "^CI0,36,35,300,1,65");
    EXPECT_EQ(pr->p.charset, (encoding::Charset{0, {{36, 35}}}));
    // A new ^CI replaces the whole selection, so the earlier remapping is gone.
    run(f, "^CI27");
    EXPECT_EQ(pr->p.charset, (encoding::Charset{27, {}}));
}

TEST(FontCommands, EncodingTables) {
    auto pr = fontPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    // Two records (the second code twice: the later wins) and two stray bytes.
    const std::string dat("\x30\x00\x82\xA0\x30\x01\x82\xA1\x30\x02\x82\xA1\x00\x01", 14);
    pr->st.put("E:JIS.DAT", "", object{.raw = std::make_shared<const std::string>(dat)});
    run(f, "^SEE:JIS.DAT");
    ASSERT_TRUE(pr->p.encTable);
    EXPECT_EQ(*pr->p.encTable, (std::map<uint16_t, char32_t>{{0x82A0, 0x3000}, {0x82A1, 0x3002}}));
    // Ten bytes hold two whole records, and the two bytes after them are ignored.
    EXPECT_EQ(parseDAT(dat.substr(0, 10)).size(), 2u);

    // Comparing the pointers shows that a failed ^SE leaves the very same table selected, not an
    // equal copy.
    const auto kept = pr->p.encTable;
    run(f, "^SE e:nothere.dat ");
    EXPECT_EQ(pr->p.encTable, kept);
    ASSERT_EQ(pr->warnings.size(), 1u);
    EXPECT_EQ(pr->warnings[0].Command, "^SE");
    // The message gives the name as written, in its own case, but without the blank that followed
    // it.
    EXPECT_EQ(pr->warnings[0].Message, "encoding table e:nothere.dat not found");
}

TEST(FontCommands, DecodeWithEncodingTable) {
    auto pr = fontPrinter();
    format f = pr->newFormat(0, 0, nullptr);
    // The table is set directly, so the cases depend on decodeText and not on ^SE or the object
    // store.
    pr->p.encTable = std::make_shared<const std::map<uint16_t, char32_t>>(
        std::map<uint16_t, char32_t>{{0x82A0, 0x3042}, {0x82A2, 0xD800}});
    struct Case {
        int64_t ci;
        std::string data;
        std::u32string want;
    };
    // With a multi-byte set two bytes form one code: 82 A0 is found in the table, while 82 A1 is
    // not and becomes U+82A1, the code itself. A first byte with nothing after it is decoded
    // alone. Surrogates are no characters and turn into U+FFFD, whether they come from the table
    // or from the code.
    const Case cases[] = {
        {15, "\x82\xA0", U"\u3042"},
        {15, "\x82\xA1", U"\u82A1"},
        {15, "A\x82", U"A\u0082"},
        {15, "\x82\xA2", U"\uFFFD"},           // a table entry that is a surrogate
        {29, "\xDB\x01", U"\uFFFD"},           // a code that is a surrogate
        {28, "\x82\xA0", U"\u00E9\u00E1"},     // UTF-8 is no multi-byte table set
    };
    for (const auto& c : cases) {
        pr->p.charset = encoding::Charset{c.ci, {}};
        EXPECT_EQ(f.decodeText(c.data), c.want) << c.ci;
    }
}

// ---- Face selection ----

struct Chosen {
    // A borrowed pointer: the face passed to inspect must stay alive for as long as this is used.
    const font::Face* first = nullptr;  // the selected face, inside any chain
    size_t chained = 0;                 // faces of the chain, 0 when not a chain
};
Chosen inspect(const font::FacePtr& f) {
    if (auto c = std::dynamic_pointer_cast<font::Chain>(f)) return {c->Faces[0].get(), c->Faces.size()};
    return {f.get(), 0};
}

TEST(FontSelection, SizesAndFaces) {
    font::builtins();
    struct Case {
        std::string zpl;  // run before the field's face is resolved
        bool outline;
        int64_t h, w;     // outline: Face(h, w) of font 0; fixed: the cell
    };
    // A selection without sizes takes those of ^CF, at first 9 and 5. When these are 0 too, the
    // letter's own size applies, such as 20 by 18 for P. A single given size of an outline font
    // serves for both directions. For fixed fonts the pair is width first, so ^AAN,18,10, which is
    // 18 high and 10 wide, expects {10, 18}.
    const Case cases[] = {
        {"^A0N,30,20", true, 30, 20},
        {"^A0N", true, 9, 5},
        {"^APN", true, 9, 5},
        {"^CF,0,0^APN", true, 20, 18},
        {"^CF,0,0^AVN", true, 80, 71},
        {"^A0,36", true, 36, 36},
        {"^CF0,0,0^FD", true, 15, 15},
        {"^AQ,0,40", true, 40, 40},
        {"^AAN", false, 5, 9},
        {"^AAN,18,10", false, 10, 18},
        {"^AD,36", false, 20, 36},
        {"^A%N,18", false, 10, 18},  // a letter that names no font is font A
        {"^CFE", false, 0, 0},       // no selection: the ^CF letter (cell not checked)
    };
    for (const auto& c : cases) {
        auto pr = fontPrinter();
        format f = pr->newFormat(0, 0, nullptr);
        run(f, c.zpl);
        auto [face, rot] = f.resolveFace(f.fld.font, f.st);
        const Chosen ch = inspect(face);
        if (c.outline) {
            ASSERT_GE(ch.chained, 1u) << c.zpl;  // outline faces always come in a chain
            auto sf = dynamic_cast<const font::scalableFace*>(ch.first);
            ASSERT_NE(sf, nullptr) << c.zpl;
            // The expected scale is taken from font 0 itself at the wanted size, so the test
            // checks which size was chosen and not the arithmetic of the face.
            auto want = font::Font0()->Face(c.h, c.w);
            EXPECT_EQ(sf->s, font::Font0()) << c.zpl;
            EXPECT_EQ(sf->h, want->h) << c.zpl;
            EXPECT_DOUBLE_EQ(sf->sx, want->sx) << c.zpl;
            EXPECT_DOUBLE_EQ(sf->em, want->em) << c.zpl;
        } else {
            EXPECT_EQ(ch.chained, 0u) << c.zpl;  // no fallbacks and no links: the face itself
            auto bf = dynamic_cast<const font::bitmapFace*>(ch.first);
            ASSERT_NE(bf, nullptr) << c.zpl;
            if (c.h > 0) { EXPECT_EQ(bf->cell(), std::make_pair(c.h, c.w)) << c.zpl; }
        }
        EXPECT_TRUE(pr->warnings.empty()) << c.zpl;
    }
}

TEST(FontSelection, Rotation) {
    struct Case {
        std::string zpl;
        Rotation want;
    };
    // A letter on ^A wins over ^FW. ^A without a letter, or no ^A at all, takes the ^FW rotation.
    const Case cases[] = {
        {"^A0R,20", Rotation::R},
        {"^FWI^A0,20", Rotation::I},
        {"^FWB", Rotation::B},
        {"^FWB^A0N", Rotation::N},
    };
    for (const auto& c : cases) {
        auto pr = fontPrinter();
        format f = pr->newFormat(0, 0, nullptr);
        run(f, c.zpl);
        EXPECT_EQ(f.resolveFace(f.fld.font, f.st).second, c.want) << c.zpl;
    }
}

TEST(FontSelection, DownloadedFontsAliasesLinksAndFallbacks) {
    font::builtins();
    // Two different built-in fonts are stored under the file names below, so comparing pointers
    // tells which of them fills a place in the chain.
    const font::ScalablePtr arial = font::Font0(), simsun = font::bitmapSource();
    auto outline = [](const font::Face* f) { return dynamic_cast<const font::scalableFace*>(f); };
    struct Case {
        std::string zpl;
        std::vector<font::ScalablePtr> chain;  // the outline fonts of the chain, in order
        std::string warning;
    };
    // Links follow the selected font in the chain, and a base with a wildcard applies to the names
    // it matches. A link whose font is not stored is skipped without a warning. When the selected
    // font itself is missing, font 0 takes its place, with a warning for the .FNT names but none
    // for the .TTF and .BIN ones.
    const Case cases[] = {
        {"^A@N,30,30,E:ARIAL.TTF", {arial}, ""},
        {"^A@N,30,30,E:ARIAL", {arial}, ""},         // found through the TTF attempt
        {"^A@N,30,30,E:ARIAL.FNT", {arial}, ""},     // .FNT becomes .TTF
        {"^A@N,30,30,B:ARIAL.TTF", {arial}, ""},     // any device
        {"^CWZ,E:ARIAL.TTF^AZN,40,40", {arial}, ""},
        {"^FLE:SIMSUN.TTF,E:ARIAL.TTF,1^A@N,30,30,E:ARIAL.TTF", {arial, simsun}, ""},
        {"^FLE:SIMSUN.TTF,E:AR*.TTF,1^A@N,30,30,E:ARIAL.TTF", {arial, simsun}, ""},
        {"^FLE:NONE.TTF,E:ARIAL.TTF,1^A@N,30,30,E:ARIAL.TTF", {arial}, ""},
        {"^A@N,30,30,E:MYFONT.FNT", {font::Font0()}, "font E:MYFONT.FNT not found; using font 0"},
        {"^CWY,E:GONE.FNT^AYN,30", {font::Font0()}, "font E:GONE.FNT not found; using font 0"},
        {"^A@N,30,30,E:GONE.TTF", {font::Font0()}, ""},  // resident: no warning
        {"^A@N,30,30,E:SWISS721.BIN", {font::Font0()}, ""},
    };
    for (const auto& c : cases) {
        auto pr = fontPrinter();
        pr->st.put("E:ARIAL.TTF", "", object{.scalable = arial});
        pr->st.put("E:SIMSUN.TTF", "", object{.scalable = simsun});
        format f = pr->newFormat(0, 0, nullptr);
        run(f, c.zpl);
        // The cast shares ownership, so the chain outlives the temporary pair that resolveFace
        // returns.
        auto chain = std::dynamic_pointer_cast<font::Chain>(f.resolveFace(f.fld.font, f.st).first);
        ASSERT_TRUE(chain) << c.zpl;
        ASSERT_EQ(chain->Faces.size(), c.chain.size()) << c.zpl;
        for (size_t i = 0; i < c.chain.size(); ++i) {
            auto sf = outline(chain->Faces[i].get());
            ASSERT_NE(sf, nullptr) << c.zpl;
            EXPECT_EQ(sf->s, c.chain[i]) << c.zpl << " face " << i;
        }
        if (c.warning.empty()) {
            EXPECT_TRUE(pr->warnings.empty()) << c.zpl;
        } else {
            ASSERT_EQ(pr->warnings.size(), 1u) << c.zpl;
            // The warning carries offset 0 and the name ^A@ even when the font was reached through
            // a ^CW alias, as with ^AY.
            EXPECT_EQ(pr->warnings[0], (Warning{0, "^A@", c.warning})) << c.zpl;
        }
    }
}

TEST(FontSelection, FallbacksSizedToTheCell) {
    font::builtins();
    auto pr = fontPrinter();
    // Set on the printer before the face is resolved, which makes even a fixed font come back as a
    // chain.
    pr->fallbacks = {font::Font0(), font::bitmapSource()};
    format f = pr->newFormat(0, 0, nullptr);
    run(f, "^ADN,36");
    auto chain = std::dynamic_pointer_cast<font::Chain>(f.resolveFace(f.fld.font, f.st).first);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->Faces.size(), 3u);
    auto cell = dynamic_cast<const font::bitmapFace*>(chain->Faces[0].get());
    ASSERT_NE(cell, nullptr);
    // Fallbacks for a fixed font are square, with the height of the cell in both directions, so
    // their characters match the height of the text around them.
    const int64_t h = cell->Height();
    for (size_t i = 1; i < 3; ++i) {
        auto sf = dynamic_cast<const font::scalableFace*>(chain->Faces[i].get());
        ASSERT_NE(sf, nullptr);
        EXPECT_EQ(sf->s, pr->fallbacks[i - 1]);
        EXPECT_DOUBLE_EQ(sf->sx, pr->fallbacks[i - 1]->Face(h, h)->sx);
        EXPECT_EQ(sf->h, h);
    }
    // A named font's chain keeps its links before the fallbacks, sized like the font.
    format g = pr->newFormat(0, 0, nullptr);
    run(g, "^A0N,40,20");
    auto named = std::dynamic_pointer_cast<font::Chain>(g.resolveFace(g.fld.font, g.st).first);
    // Font 0 itself and the two fallbacks, in that order.
    ASSERT_EQ(named->Faces.size(), 3u);
    EXPECT_EQ(dynamic_cast<const font::scalableFace*>(named->Faces[2].get())->sx,
              font::bitmapSource()->Face(40, 20)->sx);
}

}  // namespace
}  // namespace zpl::engine

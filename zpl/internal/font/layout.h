// Line layout: a list of code points and a Face become a Line of placed glyphs. Plain layout
// places one glyph per code point; the complex path (bidirectional order, shaping, OpenType
// features) runs when asked and every face is an outline face.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zpl/internal/font/font.h"

namespace zpl::font {

struct lineItem {
    int64_t x = 0;   // pen offset from the line start
    int64_t dy = 0;  // offset from the baseline, downwards positive
    std::optional<glyph> g;
    const Face* face = nullptr;  // draws r when g is empty
    char32_t r = 0;
    // A shaped glyph too large to keep is rendered again when drawn.
    const scalableFace* bigFace = nullptr;
    uint32_t gid = 0;
};

// Line borrows the faces it was laid out with: they must outlive it.
struct Line {
    int64_t Width = 0;
    std::vector<lineItem> items;

    void Draw(bitmap::Bitmap& dst, int64_t x, int64_t y) const;
};

Line Layout(const Face& face, std::u32string_view text, int64_t gap, bool bidi, bool shape, bool features);

// Line pitch of a ^TB block: 1.25 x the height for outline faces, else the height.
int64_t TextBlockLineHeight(const Face& face);

// ---- inner steps, open to tests ----

struct segment {
    size_t start = 0, end = 0;
    bool rtl = false;
    uint32_t script = 0;  // ISO 15924 tag, big-endian letters
    size_t face = 0;
};

// The outline faces behind a face and the default-glyph flag, or none.
std::optional<std::pair<std::vector<const scalableFace*>, bool>> scalableFaces(const Face& face);
std::vector<uint8_t> bidiLevels(std::u32string_view text);
std::vector<segment> visualSegments(const std::vector<const scalableFace*>& faces, std::u32string_view text, bool bidi);
char32_t mirror(char32_t r);
uint32_t scriptOf(char32_t r);
// The shaper's language from LC_ALL, LC_CTYPE or LANG; empty when none is set.
std::string shaperLanguage();

constexpr uint32_t scriptTag(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

}  // namespace zpl::font

// What a Scalable holds behind its lock: the FreeType face that reads glyphs and the HarfBuzz
// font that shapes runs. Only touched while the Scalable's lock is held.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <vector>

namespace zpl::font {

struct scalableImpl {
    std::vector<unsigned char> own;  // the font bytes when copied; embedded fonts point at static data
    FT_Library lib = nullptr;        // one library per font: FreeType libraries are not thread safe
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;

    ~scalableImpl();
};

}  // namespace zpl::font

#include "reading/reading_pdf.h"

#include "reading/blocks.h"
#include "core/resources.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unicode/uchar.h>

#include <memory>
#include <stdexcept>

namespace vorlin::reading {
namespace {

struct FaceFile {
    const char* face;
    const char* file;
};

constexpr FaceFile FONT_FILES[] = {
    {"VorlinSans", "DejaVuSans.ttf"},
    {"VorlinSans-Bold", "DejaVuSans-Bold.ttf"},
    {"VorlinSans-Italic", "DejaVuSans-Oblique.ttf"},
    {"VorlinSans-BoldItalic", "DejaVuSans-BoldOblique.ttf"},
};

// The family name the layout asks for is an alias of the faces' own family.
constexpr const char* ALIAS = R"(<?xml version="1.0"?>
<fontconfig><alias binding="same"><family>VorlinSans</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>)";

std::filesystem::path font_file(const char* name) { return resource_path("fonts") / name; }

// One thread's fonts: the font map the layout shapes with (and the private
// configuration it keeps), and the regular face that decides which
// characters can be printed. Made whole or not at all.
class Fonts {
public:
    Fonts()
    {
        FcConfig* config = FcConfigCreate();
        if (!config) throw std::runtime_error("cannot create a font configuration");
        for (const FaceFile& face : FONT_FILES) {
            const std::string path = font_file(face.file).string();
            if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
                FcConfigDestroy(config);
                throw std::runtime_error("cannot load font " + path);
            }
        }
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(ALIAS), FcFalse);
        FcConfigBuildFonts(config);

        font_map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map_), config);
        FcConfigDestroy(config); // the font map keeps its own reference

        if (FT_Init_FreeType(&library_) != 0 ||
            FT_New_Face(library_, font_file(FONT_FILES[0].file).c_str(), 0, &regular_) != 0) {
            release();
            throw std::runtime_error("cannot open the regular font face");
        }
    }
    ~Fonts() { release(); }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    PangoFontMap* font_map() const { return font_map_; }
    bool has_glyph(char32_t c) const { return FT_Get_Char_Index(regular_, c) != 0; }

private:
    void release()
    {
        if (regular_) FT_Done_Face(regular_);
        if (library_) FT_Done_FreeType(library_);
        if (font_map_) g_object_unref(font_map_);
        regular_ = nullptr;
        library_ = nullptr;
        font_map_ = nullptr;
    }

    PangoFontMap* font_map_ = nullptr;
    FT_Library library_ = nullptr;
    FT_Face regular_ = nullptr;
};

// This thread's fonts. A failed load is tried again at the next call.
const Fonts& fonts()
{
    thread_local std::unique_ptr<Fonts> mine;
    if (!mine) mine = std::make_unique<Fonts>();
    return *mine;
}

} // namespace

void register_fonts() { fonts(); }

bool supported(char32_t c) { return fonts().has_glyph(c); }

PangoFontMap* font_map() { return fonts().font_map(); }

bool printable(std::u32string_view text)
{
    const Fonts& mine = fonts();
    for (char32_t c : text)
        if (!u_isUWhiteSpace(static_cast<UChar32>(c)) && !mine.has_glyph(c)) return false;
    return true;
}

} // namespace vorlin::reading

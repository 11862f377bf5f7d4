#include "reading/reading_pdf.h"

#include "reading/blocks.h"
#include "core/resources.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unicode/uchar.h>

#include <stdexcept>

namespace vorlin::reading {

std::mutex FONT_LOCK;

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

struct Registry {
    PangoFontMap* font_map = nullptr;
    FT_Library library = nullptr;
    FT_Face regular = nullptr;
};

Registry registry;

std::filesystem::path font_file(const char* name) { return resource_path("fonts") / name; }

} // namespace

void register_fonts()
{
    const std::lock_guard lock(FONT_LOCK);
    if (registry.font_map) return;

    FcConfig* config = FcConfigCreate();
    for (const FaceFile& face : FONT_FILES) {
        const std::string path = font_file(face.file).string();
        if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
            FcConfigDestroy(config);
            throw std::runtime_error("cannot load font " + path);
        }
    }
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(ALIAS), FcFalse);
    FcConfigBuildFonts(config);

    PangoFontMap* font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), config);
    FcConfigDestroy(config); // the font map keeps its own reference

    FT_Library library = nullptr;
    FT_Face regular = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, font_file(FONT_FILES[0].file).c_str(), 0, &regular) != 0) {
        if (library) FT_Done_FreeType(library);
        g_object_unref(font_map);
        throw std::runtime_error("cannot open the regular font face");
    }
    registry = Registry{font_map, library, regular};
}

bool supported(char32_t c)
{
    register_fonts();
    const std::lock_guard lock(FONT_LOCK);
    return FT_Get_Char_Index(registry.regular, c) != 0;
}

PangoFontMap* font_map()
{
    register_fonts();
    return registry.font_map;
}

} // namespace vorlin::reading

namespace vorlin::reading {

bool printable(std::u32string_view text)
{
    register_fonts();
    const std::lock_guard lock(FONT_LOCK);
    for (char32_t c : text)
        if (!u_isUWhiteSpace(static_cast<UChar32>(c)) && FT_Get_Char_Index(registry.regular, c) == 0) return false;
    return true;
}

} // namespace vorlin::reading

#include "service/self_check_pdf.h"

#include "service/pdf_job_runner.h"

#include "core/process.h"
#include "core/resources.h"
#include "core/utf8.h"

#include <nlohmann/json.hpp>

#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vorlin::self_check {

namespace {

constexpr int WIDTH = 1500;
constexpr int HEIGHT = 450;
constexpr int TEXT_SIZE = 48;

struct Line {
    const char* text;
    int x;
    int top; // the font's ascender line
};
constexpr Line LINES[] = {{"La información protege nuestros documentos.", 60, 70},
                          {"El niño toma café mientras estudia inglés.", 60, 190}};

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Draws the lines in black on a white RGB24 surface with FreeType.
void draw_text(cairo_surface_t* image)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType cannot start");
    std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_owner(library, FT_Done_FreeType);
    FT_Face face = nullptr;
    if (FT_New_Face(library, resource_path("fonts/DejaVuSans.ttf").c_str(), 0, &face) != 0)
        throw std::runtime_error("cannot open DejaVuSans.ttf");
    std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> face_owner(face, FT_Done_Face);
    FT_Set_Pixel_Sizes(face, 0, TEXT_SIZE);
    const int ascender = int(face->size->metrics.ascender >> 6);

    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (const Line& line : LINES) {
        long pen = line.x;
        const int baseline = line.top + ascender;
        const std::u32string text = decode_utf8(line.text).value();
        for (const char32_t c : text) {
            if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& glyph = face->glyph->bitmap;
            for (unsigned row = 0; row < glyph.rows; ++row)
                for (unsigned column = 0; column < glyph.width; ++column) {
                    const long x = pen + face->glyph->bitmap_left + long(column);
                    const long y = baseline - face->glyph->bitmap_top + long(row);
                    if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT) continue;
                    const unsigned char ink = glyph.buffer[long(row) * glyph.pitch + long(column)];
                    auto* pixel = reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
                    const std::uint32_t level = std::min<std::uint32_t>(*pixel & 0xFF, 255u - ink);
                    *pixel = level << 16 | level << 8 | level;
                }
            pen += face->glyph->advance.x >> 6;
        }
    }
    cairo_surface_mark_dirty(image);
}

} // namespace

void write_synthetic_scan(const std::filesystem::path& target)
{
    std::unique_ptr<cairo_surface_t, SurfaceFree> image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT));
    {
        std::unique_ptr<cairo_t, ContextFree> paint(cairo_create(image.get()));
        cairo_set_source_rgb(paint.get(), 1, 1, 1);
        cairo_paint(paint.get());
    }
    draw_text(image.get());

    // 600 x 180 pt for 1500 x 450 px, lower-left corner 60 pt up the page.
    std::unique_ptr<cairo_surface_t, SurfaceFree> pdf(cairo_pdf_surface_create(target.c_str(), 600, 300));
    std::unique_ptr<cairo_t, ContextFree> draw(cairo_create(pdf.get()));
    cairo_translate(draw.get(), 0, 300 - 60 - 180);
    cairo_scale(draw.get(), 600.0 / WIDTH, 180.0 / HEIGHT);
    cairo_set_source_surface(draw.get(), image.get(), 0, 0);
    cairo_paint(draw.get());
    draw.reset();
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write the scan");
}

namespace {

// What `vorlin-pdf-worker --read-back PDF` says of the file.
nlohmann::json read_back(const std::filesystem::path& pdf)
{
    const std::vector<std::string> arguments = {pdf_worker_program().string(), "--read-back", pdf.string()};
    const ProcessResult read = run_process({arguments, std::nullopt, true, pdf_runner_settings().limit});
    if (read.status != 0) throw std::runtime_error("the PDF worker could not read " + pdf.string());
    return nlohmann::json::parse(read.output);
}

} // namespace

int page_count(const std::filesystem::path& pdf) { return read_back(pdf).at("pages").get<int>(); }

std::string first_page_text(const std::filesystem::path& pdf)
{
    return read_back(pdf).at("first_page_text").get<std::string>();
}

} // namespace vorlin::self_check

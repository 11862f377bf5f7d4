/*
 * Draws printed text with Cairo and converts between its 32-bit pixels and the three bytes a pixel
 * of RgbImage. A text page is drawn on an image surface and copied out; the other way round, a
 * raster becomes a surface that is painted, scaled, into a drawing. The scan writer joins both: it
 * draws one page of text and paints that same picture on every page of a PDF.
 */
#include "support/synthetic_page.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>

namespace vorlin::test {

RgbImage draw_text_page(const TextPage& page)
{
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height), cairo_surface_destroy);
    {
        const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr.get(), page.font_pixels);
        for (std::size_t i = 0; i < page.lines.size(); ++i) {
            cairo_move_to(cr.get(), page.left, page.first_baseline + static_cast<double>(i) * page.line_step);
            cairo_show_text(cr.get(), page.lines[i].c_str());
        }
    }
    // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface.get());
    RgbImage image(page.width, page.height);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Rows may be padded, so each is found by the stride and not by four times the width.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            // Cairo keeps a pixel as one native 32-bit word; this byte order is that of a
            // little-endian machine.
            const unsigned char* p = data + y * stride + x * 4; // B G R x
            std::uint8_t* q = image.at(x, y);
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
        }
    return image;
}

cairo_surface_t* cairo_image_of(const RgbImage& image)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            // Writes the whole word, red highest: 12, 34, 56 in hex become 0x00123456.
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
        }
    // Tells Cairo that the pixels were changed behind its back, so that it drops anything it had
    // cached of them.
    cairo_surface_mark_dirty(surface);
    return surface;
}

void paint_picture(cairo_t* cr, const RgbImage& image, double x, double y, double width, double height)
{
    cairo_surface_t* surface = cairo_image_of(image);
    cairo_save(cr);
    // Moved before scaling, so that x and y stay in the caller's units. A picture 2480 pixels wide
    // in 595 points is scaled by about 0.24. The save and restore around this keep the caller's
    // transformation and source.
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / image.width, height / image.height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void write_scan_pdf(const std::filesystem::path& path, int pages)
{
    const std::vector<std::string> lines(40, "Cada palabra de esta página escaneada la lee el motor");
    // A4 at 300 dpi is 2480 x 3508 pixels, or 595 x 842 points. The last of the forty baselines
    // lies at 200 + 39 * 80 = 3320, still on the page.
    const RgbImage page = draw_text_page({2480, 3508, 48, 150, 200, 80, lines});
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(pdf);
    for (int i = 0; i < pages; ++i) {
        paint_picture(cr, page, 0, 0, 595, 842);
        cairo_show_page(cr);
    }
    // The context holds a reference to the surface, so it goes first; releasing the last reference
    // then finishes the PDF file.
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
}

} // namespace vorlin::test

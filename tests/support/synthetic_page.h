#pragma once

// Pages of printed text drawn for the OCR tests and benchmark: black DejaVu
// Sans lines on white, as the engine would get them from a scan.

#include "ocr/image.h"

#include <filesystem>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;
#include <vector>

namespace vorlin::test {

struct TextPage {
    int width = 0;
    int height = 0;
    double font_pixels = 48; // the font's size in pixels
    int left = 0;            // where every line starts
    int first_baseline = 0;
    int line_step = 0;       // from one baseline to the next
    std::vector<std::string> lines;
};

// The page drawn with Cairo, as RGB.
RgbImage draw_text_page(const TextPage& page);

// Paints the picture into the rectangle (x, y, width, height) of a Cairo
// drawing (a PDF page being made), in points.
void paint_picture(cairo_t* cr, const RgbImage& image, double x, double y, double width, double height);

// A scan of `pages` A4 pages, each a picture at 300 dpi of forty printed
// lines (seconds of recognition a page), written to `path` as a PDF.
void write_scan_pdf(const std::filesystem::path& path, int pages);

// An RGB raster as a Cairo image surface (the caller destroys it), to paint
// into PDFs made for tests and benchmarks.
cairo_surface_t* cairo_image_of(const RgbImage& image);

} // namespace vorlin::test

#pragma once

// A PDF page as the analysis sees it: rendered to pixels, and its text
// layer read with boxes, colours and weights in those same pixels.

#include "core/limits.h"
#include "core/pdf_models.h"
#include "ocr/image.h"
#include "pdf/pdfium.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlin::pdf {

// A page rendered at ANALYSIS_DPI, or lower for a page too large for it: the
// RGB pixels and the PDFium bitmap that draws into them (so there is one
// copy). The bitmap also fixes the geometry of every conversion between page
// space and pixels.
struct Rendering {
    RgbImage image;
    pdfium::Bitmap bitmap; // declared after the pixels, released before them
    int dpi = ANALYSIS_DPI;

    int width() const { return image.width; }
    int height() const { return image.height; }
    double pixels_per_point() const { return dpi / 72.0; }
};

// Whole-pixel bounds in the page image; left and top included.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The resolution a page of `width` x `height` points is analysed at: 300 dpi,
// or the highest whole number of dpi at which its rendering keeps within
// MAX_PIXELS and MAX_PAGE_SIDE; nothing below MIN_ANALYSIS_DPI.
std::optional<int> analysis_dpi(double width, double height);

// Renders the whole page, white first, without annotations or form fields.
// Throws ConversionError when the page needs less than MIN_ANALYSIS_DPI.
Rendering render(const pdfium::Page& page);

// The letters of a page's text layer (its code points but white space and
// control codes, hidden ones included), counted and hashed in order: what a
// copy of the page must still hold. Read the same way from the source and
// from the copy, so that the spaces and line ends PDFium makes up from the
// layout do not count.
struct TextPrint {
    std::uint64_t letters = 0;
    std::uint64_t hash = 14695981039346656037ull;
    void add(unsigned int code);
    friend bool operator==(const TextPrint&, const TextPrint&) = default;
};

struct NativeText {
    std::string text; // one code point per text-page character, UTF-8
    std::vector<Word> words;
    bool has_hidden = false;
    TextPrint print;
};

// The print of a page's whole text layer, and of its first `prefix` letters
// (the whole when it has fewer).
struct PagePrints {
    TextPrint whole;
    TextPrint prefix;
};
PagePrints text_prints(const pdfium::Page& page, std::uint64_t prefix);

// The page's text layer. Throws ConversionError over MAX_PAGE_CHARACTERS.
NativeText native_text(const pdfium::Page& page, const Rendering& rendering);

} // namespace vorlin::pdf

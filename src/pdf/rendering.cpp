#include "pdf/rendering.h"

#include "core/emphasis.h"
#include "core/errors.h"
#include "core/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorlin::pdf {

namespace {

constexpr const char* PAGE_TOO_LARGE =
    "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR.";
constexpr const char* TOO_MUCH_TEXT = "La página contiene demasiado texto para el análisis visual.";

bool is_printable(char32_t c)
{
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}


// The box of a text-page character in bitmap pixels: its tight box's four
// corners converted, or nothing when a call fails.
struct CharGeometry {
    std::optional<Box> box;
    bool converted = false;
};

CharGeometry char_box(FPDF_PAGE page, FPDF_TEXTPAGE text, int index, int width, int height)
{
    double left = 0, right = 0, bottom = 0, top = 0;
    if (!FPDFText_GetCharBox(text, index, &left, &right, &bottom, &top)) return {};
    const double corners[4][2] = {{left, bottom}, {left, top}, {right, bottom}, {right, top}};
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (int i = 0; i < 4; ++i) {
        int x = 0, y = 0;
        if (!FPDF_PageToDevice(page, 0, 0, width, height, 0, corners[i][0], corners[i][1], &x, &y)) return {};
        min_x = i == 0 ? x : std::min(min_x, x);
        max_x = i == 0 ? x : std::max(max_x, x);
        min_y = i == 0 ? y : std::min(min_y, y);
        max_y = i == 0 ? y : std::max(max_y, y);
    }
    CharGeometry geometry{std::nullopt, true};
    if (max_x > min_x && max_y > min_y) geometry.box = Box{double(min_x), double(min_y), double(max_x), double(max_y)};
    return geometry;
}

std::optional<Color> fill_color(FPDF_TEXTPAGE text, int index)
{
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (!FPDFText_GetFillColor(text, index, &r, &g, &b, &a) || a == 0) return std::nullopt;
    const auto channel = [](unsigned int v) { return static_cast<int>(std::min(v, 255u)); };
    return Color{channel(r), channel(g), channel(b)};
}

Box union_box(const std::vector<Glyph>& glyphs)
{
    std::optional<Box> box;
    for (const Glyph& glyph : glyphs) {
        if (!glyph.box) continue;
        const Box& b = *glyph.box;
        if (!box) {
            box = b;
            continue;
        }
        (*box)[0] = std::min((*box)[0], b[0]);
        (*box)[1] = std::min((*box)[1], b[1]);
        (*box)[2] = std::max((*box)[2], b[2]);
        (*box)[3] = std::max((*box)[3], b[3]);
    }
    return *box;
}

} // namespace

std::optional<int> analysis_dpi(double width, double height)
{
    if (!(width > 0) || !(height > 0) || !std::isfinite(width * height)) return std::nullopt;
    const auto fits = [&](double dpi) {
        const double x = std::ceil(width * dpi / 72), y = std::ceil(height * dpi / 72);
        return x * y <= double(MAX_PIXELS) && std::max(x, y) <= MAX_PAGE_SIDE;
    };
    double dpi = std::min({double(ANALYSIS_DPI), 72 * std::sqrt(double(MAX_PIXELS) / (width * height)),
                           72 * MAX_PAGE_SIDE / std::max(width, height)});
    dpi = std::floor(dpi);
    // Rounding the sides up can still cross a limit by a row or a column.
    while (dpi >= MIN_ANALYSIS_DPI && !fits(dpi)) --dpi;
    if (!(dpi >= MIN_ANALYSIS_DPI)) return std::nullopt;
    return static_cast<int>(dpi);
}

Rendering render(const pdfium::Page& page)
{
    const double width = FPDF_GetPageWidthF(page.get());
    const double height = FPDF_GetPageHeightF(page.get());
    const std::optional<int> dpi = analysis_dpi(width, height);
    if (!dpi) throw ConversionError(PAGE_TOO_LARGE);

    Rendering rendering;
    rendering.dpi = *dpi;
    rendering.image = RgbImage(static_cast<int>(std::ceil(width * *dpi / 72)),
                               static_cast<int>(std::ceil(height * *dpi / 72)), 255);
    const int w = rendering.image.width;
    const int h = rendering.image.height;
    rendering.bitmap = pdfium::Bitmap(FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGR, rendering.image.pixels.data(), w * 3));
    if (!rendering.bitmap) throw std::runtime_error("PDFium cannot create the page bitmap");
    // With the reverse byte order the 24-bit pixels come out red, green, blue.
    FPDF_RenderPageBitmap(rendering.bitmap.get(), page.get(), 0, 0, w, h, 0, FPDF_REVERSE_BYTE_ORDER);
    return rendering;
}

void TextPrint::add(unsigned int code)
{
    if (code < 0x21 || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF || is_white_space(char32_t(code))) return;
    ++letters;
    hash = (hash ^ code) * 1099511628211ull; // FNV-1a, a code point at a time
}

PagePrints text_prints(const pdfium::Page& page, std::uint64_t prefix)
{
    const pdfium::TextPage text_page = pdfium::text_page(page);
    const int count = FPDFText_CountChars(text_page.get());
    if (count < 0) throw std::runtime_error("PDFium cannot count the page's characters");
    PagePrints prints;
    for (int i = 0; i < count; ++i) {
        prints.whole.add(FPDFText_GetUnicode(text_page.get(), i));
        if (prints.prefix.letters < prefix) prints.prefix = prints.whole;
    }
    return prints;
}

NativeText native_text(const pdfium::Page& page, const Rendering& rendering)
{
    const pdfium::TextPage text_page = pdfium::text_page(page);
    const int count = FPDFText_CountChars(text_page.get());
    if (count < 0) throw std::runtime_error("PDFium cannot count the page's characters");
    if (count > MAX_PAGE_CHARACTERS) throw ConversionError(TOO_MUCH_TEXT);

    NativeText result;
    std::u32string text;
    text.reserve(static_cast<std::size_t>(count));
    std::vector<Glyph> glyphs;
    glyphs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const unsigned int code = FPDFText_GetUnicode(text_page.get(), i);
        result.print.add(code);
        char32_t c = code > 0 && code <= 0x10FFFF ? char32_t(code) : U' ';
        // A lone surrogate is not a character; it would make the text invalid UTF-8.
        if (c >= 0xD800 && c <= 0xDFFF) c = U'\uFFFD';
        // Fonts without a Unicode map often yield control codes (and the
        // two non-characters): as code 0, a space, not a character that a
        // Word document cannot hold.
        if ((c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF) c = U' ';

        FPDF_PAGEOBJECT object = FPDFText_GetTextObject(text_page.get(), i);
        const int mode = object ? FPDFTextObj_GetTextRenderMode(object) : -1;
        const bool visible = object && mode != 3 && mode != 7;
        const bool white = is_white_space(c);
        if (!visible && !white) {
            result.has_hidden = true;
            c = U' ';
        }

        Glyph glyph;
        if (visible && !white && is_printable(c)) {
            const CharGeometry geometry =
                char_box(page.get(), text_page.get(), i, rendering.width(), rendering.height());
            if (geometry.converted) {
                glyph.box = geometry.box;
                glyph.color = fill_color(text_page.get(), i);
            }
        }
        glyph.bold = FPDFText_GetFontWeight(text_page.get(), i) >= 600;
        append_utf8(glyph.text, c);
        text.push_back(c);
        glyphs.push_back(std::move(glyph));
    }

    std::size_t from = 0;
    while (const auto match = WORDS.find(text, from)) {
        from = match->end;
        const auto first = glyphs.begin() + static_cast<std::ptrdiff_t>(match->start);
        const auto last = glyphs.begin() + static_cast<std::ptrdiff_t>(match->end);
        if (std::none_of(first, last, [](const Glyph& g) { return g.box.has_value(); })) continue;
        Word word;
        word.text = encode_utf8(std::u32string_view(text).substr(match->start, match->end - match->start));
        word.glyphs.assign(first, last);
        word.box = union_box(word.glyphs);
        result.words.push_back(std::move(word));
    }
    result.text = encode_utf8(text);
    return result;
}

} // namespace vorlin::pdf

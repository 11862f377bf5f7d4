#include "pdf/analysis.h"

#include "core/errors.h"
#include "core/utf8.h"
#include "core/emphasis.h"
#include "ocr/runtime.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vorlin::pdf {

namespace {

constexpr const char* PAGE_TOO_LARGE =
    "La página supera el límite de 16 millones de píxeles para el análisis PDF/OCR.";
constexpr const char* TOO_MUCH_TEXT = "La página contiene demasiado texto para el análisis visual.";
constexpr const char* HIDDEN_TEXT =
    "Se conserva la capa de texto invisible existente; el OCR no la reemplaza ni la duplica.";
constexpr const char* EMPTY_PAGE = "Página vacía o sin texto recuperable; no se incorpora texto de esta página.";
constexpr const char* OCR_OFF = "OCR desactivado: el texto de imágenes no se reconoce ni recibe énfasis.";
constexpr const char* OCR_ADDED = "Texto reconocido por OCR; revisa nombres, cifras, tildes y orden de lectura.";
constexpr const char* OCR_EMPTY = "El OCR no ha encontrado texto reconocible; la página se conserva sin énfasis.";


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

bool contains_image(FPDF_PAGEOBJECT form, int level)
{
    const int count = FPDFFormObj_CountObjects(form);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFFormObj_GetObject(form, static_cast<unsigned long>(i));
        const int type = FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) return true;
        if (type == FPDF_PAGEOBJ_FORM && level < MAX_FORM_DEPTH && contains_image(object, level + 1)) return true;
    }
    return false;
}

// The cached words of a page, or nothing when there is no usable entry.
// A JSON value that is not a record throws InvalidCacheRecord.
std::optional<std::vector<Word>> read_cache(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > MAX_CACHE_ENTRY) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    try {
        return read_cache_record(text.str());
    } catch (const UnreadableCacheRecord&) {
        return std::nullopt;
    }
}

// Total size of the cache files ("*.json") below the session cache folder.
std::uintmax_t cached_bytes(const fs::path& session)
{
    std::uintmax_t total = 0;
    if (!fs::exists(session)) return 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(session)) {
        if (entry.symlink_status().type() != fs::file_type::regular) continue;
        if (entry.path().extension() != ".json") continue;
        total += entry.file_size();
    }
    return total;
}

// Writes the record next to its final name, then renames it into place, so
// that a killed worker never leaves half a record.
void write_cache(const fs::path& file, const std::string& record)
{
    if (record.size() > MAX_CACHE_ENTRY) return;
    if (cached_bytes(file.parent_path().parent_path()) + record.size() > MAX_CACHE_TOTAL) return;
    fs::create_directories(file.parent_path());
    fs::path partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write the OCR cache entry " + file.string());
    }
    fs::rename(partial, file);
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

bool overlaps(const Word& word, const std::vector<Word>& native)
{
    const Box& box = word.box;
    for (const Word& other : native) {
        for (const Glyph& glyph : other.glyphs) {
            if (!glyph.box) continue;
            const double x = ((*glyph.box)[0] + (*glyph.box)[2]) / 2;
            const double y = ((*glyph.box)[1] + (*glyph.box)[3]) / 2;
            if (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]) return true;
        }
    }
    return false;
}

bool has_images(const pdfium::Page& page)
{
    const int count = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
        const int type = FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) return true;
        if (type == FPDF_PAGEOBJ_FORM && contains_image(object, 2)) return true;
    }
    return false;
}

namespace {

// A transformation of PDF space: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `inner` first, then `outer`.
Matrix then(const Matrix& inner, const Matrix& outer)
{
    return {inner.a * outer.a + inner.b * outer.c, inner.a * outer.b + inner.b * outer.d,
            inner.c * outer.a + inner.d * outer.c, inner.c * outer.b + inner.d * outer.d,
            inner.e * outer.a + inner.f * outer.c + outer.e, inner.e * outer.b + inner.f * outer.d + outer.f};
}

// The bounds of an image object in the rendering's pixels; `to_page` takes
// the space the object lies in (a form's, for an image inside a form) to
// the page's.
std::optional<Rect> image_rect(const pdfium::Page& page, FPDF_PAGEOBJECT object, const Matrix& to_page,
                               const Rendering& rendering)
{
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) return std::nullopt;
    const double corners[4][2] = {{left, bottom}, {left, top}, {right, bottom}, {right, top}};
    Rect rect{rendering.width(), rendering.height(), 0, 0};
    for (const auto& corner : corners) {
        const double x_page = to_page.a * corner[0] + to_page.c * corner[1] + to_page.e;
        const double y_page = to_page.b * corner[0] + to_page.d * corner[1] + to_page.f;
        if (!std::isfinite(x_page) || !std::isfinite(y_page)) return std::nullopt;
        int x = 0, y = 0;
        if (!FPDF_PageToDevice(page.get(), 0, 0, rendering.width(), rendering.height(), 0, x_page, y_page, &x, &y))
            return std::nullopt;
        rect.left = std::min(rect.left, x);
        rect.top = std::min(rect.top, y);
        rect.right = std::max(rect.right, x);
        rect.bottom = std::max(rect.bottom, y);
    }
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, rendering.width());
    rect.bottom = std::min(rect.bottom, rendering.height());
    if (rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
    return rect;
}

// Adds the bounds of every image object below `object` (itself included),
// descending into forms as has_images does. False once there are more
// than `most` of them.
bool collect_images(const pdfium::Page& page, FPDF_PAGEOBJECT object, const Matrix& to_page, int level,
                    const Rendering& rendering, std::vector<Rect>& out, std::size_t most)
{
    const int type = FPDFPageObj_GetType(object);
    if (type == FPDF_PAGEOBJ_IMAGE) {
        if (const auto rect = image_rect(page, object, to_page, rendering)) out.push_back(*rect);
        return out.size() <= most;
    }
    if (type != FPDF_PAGEOBJ_FORM || level > MAX_FORM_DEPTH) return true;
    FS_MATRIX own{};
    if (!FPDFPageObj_GetMatrix(object, &own)) return true;
    const Matrix inner = then({own.a, own.b, own.c, own.d, own.e, own.f}, to_page);
    const int count = FPDFFormObj_CountObjects(object);
    for (int i = 0; i < count; ++i)
        if (!collect_images(page, FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)), inner, level + 1,
                            rendering, out, most))
            return false;
    return true;
}

bool touch(const Rect& a, const Rect& b)
{
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

Rect merged(const Rect& a, const Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The region cut out with a margin of about a millimetre, clipped to the page.
RgbImage crop(const Rendering& rendering, const Rect& region, Rect& cut)
{
    const RgbImage& image = rendering.image;
    const int margin = 12 * rendering.dpi / ANALYSIS_DPI;
    cut = {std::max(region.left - margin, 0), std::max(region.top - margin, 0),
           std::min(region.right + margin, image.width), std::min(region.bottom + margin, image.height)};
    RgbImage out(cut.right - cut.left, cut.bottom - cut.top);
    const std::size_t row = static_cast<std::size_t>(out.width) * 3;
    for (int y = cut.top; y < cut.bottom; ++y) std::memcpy(out.at(0, y - cut.top), image.at(cut.left, y), row);
    return out;
}

void shift(Word& word, double dx, double dy)
{
    const auto move = [&](Box& box) {
        box[0] += dx;
        box[1] += dy;
        box[2] += dx;
        box[3] += dy;
    };
    move(word.box);
    for (Glyph& glyph : word.glyphs)
        if (glyph.box) move(*glyph.box);
}

} // namespace

std::optional<std::vector<Rect>> image_regions(const pdfium::Page& page, const Rendering& rendering)
{
    // Far more images than regions are kept: many small ones (a mosaic of
    // tiles, a scanned figure in strips) merge into few.
    constexpr std::size_t MOST_IMAGES = 4'096;
    std::vector<Rect> images;
    const int count = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count; ++i)
        if (!collect_images(page, FPDFPage_GetObject(page.get(), i), Matrix{}, 1, rendering, images, MOST_IMAGES))
            return std::nullopt;

    std::vector<Rect> regions;
    for (const Rect& rect : images) {
        // Merged as they come: a region that touches others swallows them.
        Rect grown = rect;
        for (bool again = true; again;) {
            again = false;
            for (auto it = regions.begin(); it != regions.end(); ++it) {
                if (!touch(*it, grown)) continue;
                grown = merged(*it, grown);
                regions.erase(it);
                again = true;
                break;
            }
        }
        regions.push_back(grown);
        if (regions.size() > MAX_REGIONS) return std::nullopt;
    }
    const double scale = rendering.pixels_per_point();
    const double side = MIN_REGION_SIDE * scale;
    const double area = MIN_REGION_AREA * scale * scale;
    std::erase_if(regions, [&](const Rect& r) {
        const double w = r.right - r.left, h = r.bottom - r.top;
        return w < side || h < side || w * h < area;
    });
    std::sort(regions.begin(), regions.end(),
              [](const Rect& a, const Rect& b) { return std::pair(a.top, a.left) < std::pair(b.top, b.left); });
    return regions;
}

bool is_blank(const RgbImage& image)
{
    if (image.pixels.empty()) return true;
    const std::size_t row = std::size_t(image.width) * 3;
    // A row of the first pixel's colour repeated, to pass over plain rows fast.
    std::vector<std::uint8_t> plain(row);
    for (std::size_t i = 0; i < row; i += 3) std::copy_n(image.pixels.data(), 3, &plain[i]);
    std::uint8_t low[3] = {image.pixels[0], image.pixels[1], image.pixels[2]};
    std::uint8_t high[3] = {low[0], low[1], low[2]};
    // Row by row, so that a page with any contrast stops at its first line of ink.
    for (std::size_t start = 0; start < image.pixels.size(); start += row) {
        const std::uint8_t* p = image.pixels.data() + start;
        if (std::memcmp(p, plain.data(), row) == 0) continue;
        for (const std::uint8_t* end = p + row; p != end; p += 3) {
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], p[c]);
                high[c] = std::max(high[c], p[c]);
            }
        }
        for (int c = 0; c < 3; ++c)
            if (high[c] - low[c] >= 5) return false;
    }
    return true;
}

PreparedPage prepare(const pdfium::Page& page, const Rendering& rendering, const AnalysisSettings& settings)
{
    PreparedPage prepared;
    prepared.native = native_text(page, rendering);
    const bool images = has_images(page);
    const bool blank = is_blank(rendering.image);
    // A page whose text layer has words tells its orientation and its text:
    // only what its images show is left to recognise.
    const bool whole_page = settings.force || prepared.native.words.empty();
    std::optional<std::vector<Rect>> regions;
    if (!whole_page && images && !blank) regions = image_regions(page, rendering);
    const bool need_ocr = !blank && (whole_page || (images && (!regions || !regions->empty())));

    PageAnalysis& analysis = prepared.analysis;
    if (rendering.dpi < ANALYSIS_DPI)
        analysis.warnings.push_back("Página de gran formato: se analiza a " + std::to_string(rendering.dpi) +
                                    " ppp en lugar de " + std::to_string(ANALYSIS_DPI) + " ppp.");
    analysis.has_hidden = prepared.native.has_hidden;
    if (prepared.native.has_hidden) analysis.warnings.emplace_back(HIDDEN_TEXT);
    if (prepared.native.words.empty() && blank) analysis.warnings.emplace_back(EMPTY_PAGE);
    if (need_ocr && !settings.ocr_enabled) analysis.warnings.emplace_back(OCR_OFF);
    analysis.ocr = need_ocr && settings.ocr_enabled;
    if (!analysis.ocr) return prepared;

    if (settings.cache_file && !settings.force) prepared.cached = read_cache(*settings.cache_file);
    if (prepared.cached) return prepared;
    if (!regions) {
        prepared.tasks.push_back({std::nullopt, 0, 0, ocr::Orientation::detect}); // the rendering itself
    } else {
        // Each region alone, upright; its words mapped back to the page.
        for (const Rect& region : *regions) {
            Rect cut;
            RgbImage image = crop(rendering, region, cut);
            prepared.tasks.push_back({std::move(image), cut.left, cut.top, ocr::Orientation::assumed_upright});
        }
    }
    return prepared;
}

std::vector<Word> recognise(const PreparedPage& prepared, const Rendering& rendering, const fs::path& folder,
                            const Recognizer& recognizer)
{
    std::vector<Word> words;
    for (const RecognitionTask& task : prepared.tasks) {
        const RgbImage& image = task.image ? *task.image : rendering.image;
        for (Word& word : recognizer ? recognizer(image, folder, task.orientation)
                                     : ocr::recognize(image, folder, task.orientation)) {
            shift(word, task.left, task.top);
            words.push_back(std::move(word));
        }
    }
    return words;
}

PageAnalysis finish(PreparedPage prepared, std::vector<Word> fresh, const AnalysisSettings& settings)
{
    PageAnalysis analysis = std::move(prepared.analysis);
    NativeText& native = prepared.native;
    std::u32string text = *decode_utf8(native.text);
    if (analysis.ocr) {
        std::vector<Word> recognised = prepared.cached ? std::move(*prepared.cached) : std::move(fresh);
        if (!prepared.cached && settings.cache_file)
            write_cache(*settings.cache_file, write_cache_record(recognised));

        std::vector<Word> added;
        for (Word& word : recognised)
            if (!overlaps(word, native.words)) added.push_back(std::move(word));
        if (!added.empty()) {
            if (!vorlin::is_blank(text)) text += U"\n\n";
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (i > 0) text += U' ';
                if (auto decoded = decode_utf8(added[i].text)) text += *decoded;
            }
            analysis.warnings.emplace_back(OCR_ADDED);
        } else if (native.words.empty()) {
            analysis.warnings.emplace_back(OCR_EMPTY);
        }
        native.words.insert(native.words.end(), std::make_move_iterator(added.begin()),
                            std::make_move_iterator(added.end()));
    }
    analysis.text = encode_utf8(text);
    analysis.words = std::move(native.words);
    return analysis;
}

PageAnalysis analyse(const pdfium::Page& page, const Rendering& rendering, const AnalysisSettings& settings)
{
    PreparedPage prepared = prepare(page, rendering, settings);
    std::vector<Word> words = recognise(prepared, rendering, settings.folder, settings.recognize);
    return finish(std::move(prepared), std::move(words), settings);
}

} // namespace vorlin::pdf

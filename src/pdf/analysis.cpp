#include "pdf/analysis.h"

#include "core/utf8.h"
#include "ocr/page_cache.h"
#include "ocr/runtime.h"
#include "pdf/image_regions.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace fs = std::filesystem;

namespace vorlin::pdf {

namespace {

constexpr const char* HIDDEN_TEXT =
    "Se conserva la capa de texto invisible existente; el OCR no la reemplaza ni la duplica.";
constexpr const char* EMPTY_PAGE = "Página vacía o sin texto recuperable; no se incorpora texto de esta página.";
constexpr const char* HIDDEN_AND_ADDED =
    "Se conserva la capa de texto invisible existente; el OCR solo añade el texto que esa capa no cubre. Revisa "
    "nombres, cifras, tildes y orden de lectura.";
constexpr const char* OCR_OFF = "OCR desactivado: el texto de imágenes no se reconoce ni recibe énfasis.";
constexpr const char* OCR_ADDED = "Texto reconocido por OCR; revisa nombres, cifras, tildes y orden de lectura.";
constexpr const char* OCR_EMPTY = "El OCR no ha encontrado texto reconocible; la página se conserva sin énfasis.";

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

    if (settings.cache_file && !settings.force) prepared.cached = ocr::read_cache_entry(*settings.cache_file);
    if (prepared.cached) return prepared;
    if (!regions) {
        // The rendering itself, read as it stands first: most pages are
        // upright, and only a poor reading, or ink that shows the page
        // turned, pays the orientation pass.
        prepared.tasks.push_back({std::nullopt, 0, 0, ocr::Orientation::page_first});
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
                                     : ocr::recognize(image, folder, task.orientation, task.parts)) {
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
        if (!prepared.cached && settings.cache_file) ocr::write_cache_entry(*settings.cache_file, recognised);

        std::vector<Word> added;
        for (Word& word : recognised)
            if (!overlaps(word, native.words)) added.push_back(std::move(word));
        if (!added.empty()) {
            if (!vorlin::is_blank(text)) text += U"\n\n";
            for (std::size_t i = 0; i < added.size(); ++i) {
                if (i > 0) text += U' ';
                if (auto decoded = decode_utf8(added[i].text)) text += *decoded;
            }
            // A kept invisible layer and recognised words are one story,
            // told once.
            if (analysis.has_hidden)
                std::replace(analysis.warnings.begin(), analysis.warnings.end(), std::string(HIDDEN_TEXT),
                             std::string(HIDDEN_AND_ADDED));
            else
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

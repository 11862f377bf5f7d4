#include "pdf/worker_job.h"

#include "core/errors.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "core/work_folder.h"
#include "ocr/integrity.h"
#include "pdf/input_limits.h"
#include "pdf/preserve.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

namespace vorlin::pdf {

namespace fs = std::filesystem;

namespace {

constexpr const char* PRESERVED =
    "PDF original conservado: énfasis gráfico localizado a 300 ppp; se conserva el texto seleccionable existente. "
    "El OCR puede añadir una capa buscable. Revisa las zonas con avisos.";
constexpr const char* NOTHING_EMPHASISED = "No se pudo aplicar énfasis; se conservaron todas las páginas del PDF.";

std::shared_ptr<const std::string> snapshot(const fs::path& source)
{
    std::error_code error;
    if (!fs::is_regular_file(source, error) || fs::file_size(source, error) > MAX_INPUT_BYTES || error)
        throw ConversionError("El PDF no está disponible o supera el límite de 32 MB.");
    // Read in chunks up to one byte past the limit: a file that grew since
    // it was measured is caught, and no 32 MB buffer is cleared in advance.
    std::ifstream in(source, std::ios::binary);
    std::string bytes;
    char chunk[1 << 16];
    while (bytes.size() <= MAX_INPUT_BYTES) {
        in.read(chunk, std::streamsize(std::min<std::uintmax_t>(sizeof chunk, MAX_INPUT_BYTES + 1 - bytes.size())));
        if (in.gcount() <= 0) break;
        bytes.append(chunk, std::size_t(in.gcount()));
    }
    if (bytes.size() > MAX_INPUT_BYTES) throw ConversionError("El PDF supera el límite de 32 MB.");
    if (in.bad()) throw std::runtime_error("cannot read the PDF");
    return std::make_shared<const std::string>(std::move(bytes));
}

std::string page_warning(int index, const std::string& warning)
{
    return "Página " + std::to_string(index + 1) + ": " + warning;
}

// What both operations do with every page, in order: the content budget,
// the rendering, the analysis (and its OCR), the text and OCR limits, the
// page's warnings and the progress file.
class PageLoop {
public:
    explicit PageLoop(const PdfJobFile& job)
        : job_(job), bytes_(snapshot(job.job.source)), original_(open_original(bytes_)),
          cache_(job.cache / ocr::sha256_hex(*bytes_))
    {
        if (original_.page_count() > MAX_PAGES) throw ConversionError("El PDF supera el límite de 500 páginas.");
    }

    const OriginalPdf& original() const { return original_; }

    // Calls `visit(index, page, rendering, analysis, text)` for each page in
    // order until it answers false. The OCR engine's scratch files are
    // removed on every way out.
    template <class Visit>
    void run(Visit visit)
    {
        const pdfium::Document document(bytes_);
        const WorkFolder scratch(job_.folder, "ocr-");
        const int pages = document.page_count();
        for (int index = 0; index < pages; ++index) {
            content_size(original_, index, content_bytes_);
            const pdfium::Page page = document.page(index);
            const Rendering rendering = render(page);
            AnalysisSettings settings;
            settings.folder = scratch.path();
            settings.cache_file = cache_ / (std::to_string(index) + ".json");
            settings.force = job_.job.ocr == OcrPolicy::Force;
            settings.ocr_enabled = job_.job.ocr != OcrPolicy::Off;
            const PageAnalysis analysis = analyse(page, rendering, settings);

            if (analysis.ocr && ++ocr_pages_ > MAX_OCR_PAGES)
                throw ConversionError("El documento supera el límite de 50 páginas con OCR. Divídelo en partes.");
            const std::u32string text = decode_utf8(analysis.text).value_or(U"");
            length_ += long(text.size());
            if (length_ > MAX_CHARACTERS)
                throw ConversionError("El texto del PDF supera el límite de 1.000.000 de caracteres.");
            for (const std::string& warning : analysis.warnings) warnings.push_back(page_warning(index, warning));

            if (!visit(index, page, rendering, analysis, text)) break;
            write_progress(job_.progress, (index + 1) * 95 / std::max(1, pages));
        }
    }

    long length() const { return length_; }
    int ocr_pages() const { return ocr_pages_; }

    std::vector<std::string> warnings;
    std::vector<std::u32string> texts;

private:
    const PdfJobFile& job_;
    std::shared_ptr<const std::string> bytes_;
    OriginalPdf original_;
    fs::path cache_;
    std::uint64_t content_bytes_ = 0;
    long length_ = 0;
    int ocr_pages_ = 0;
};

std::u32string joined(const std::vector<std::u32string>& texts)
{
    std::u32string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += U"\n\n";
        text += texts[i];
    }
    return text;
}

// The text of every page as paragraphs, up to the job's limit.
PdfJobResult read_pages(const PdfJobFile& job)
{
    PageLoop loop(job);
    const long limit = job.job.limit.value_or(0);
    loop.run([&](int, const pdfium::Page&, const Rendering&, const PageAnalysis&, const std::u32string& text) {
        loop.texts.push_back(page_text(text));
        return !(limit > 0 && loop.length() >= limit);
    });

    std::u32string text = joined(loop.texts);
    if (vorlin::is_blank(text))
        throw ConversionError("No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.");
    if (limit > 0 && text.size() > std::size_t(limit)) text.resize(std::size_t(limit));

    PdfJobResult result;
    result.text = encode_utf8(text);
    result.ocr_pages = loop.ocr_pages();
    result.state = loop.ocr_pages() > 0 || !loop.warnings.empty() ? ResultState::Warnings : ResultState::Ok;
    result.warnings = std::move(loop.warnings);
    return result;
}

// Every page with its emphasis painted over a copy of the source, written to
// the job's output.
PdfJobResult preserve_pages(const PdfJobFile& job)
{
    PageLoop loop(job);
    PreservedPdf copy(loop.original());
    Overlay reuse;
    long count = 0, unchanged = 0;
    loop.run([&](int index, const pdfium::Page& page, const Rendering& rendering, const PageAnalysis& analysis,
                 const std::u32string& text) {
        loop.texts.push_back(text);
        Emphasis emphasis = emphasize(rendering.image, analysis, job.job.options, std::move(reuse));
        merge_emphasis(copy, index, page, rendering, emphasis.overlay, analysis);
        reuse = std::move(emphasis.overlay);
        count += emphasis.changed;
        unchanged += emphasis.skipped;
        if (count + unchanged > MAX_EMPHASIS)
            throw ConversionError("El PDF supera el límite de 100.000 palabras con énfasis.");
        if (emphasis.skipped > 0)
            loop.warnings.push_back(page_warning(index, std::to_string(emphasis.skipped) +
                                                            " palabra(s) conservadas sin énfasis completo por "
                                                            "geometría, fondo o reconocimiento ambiguo."));
        return true;
    });

    const bool attention = !loop.warnings.empty();
    copy.write(*job.job.output);
    loop.warnings.insert(loop.warnings.begin(), PRESERVED);
    if (count == 0) loop.warnings.emplace_back(NOTHING_EMPHASISED);

    std::u32string text = joined(loop.texts);
    if (const long limit = job.job.limit.value_or(0); limit > 0 && text.size() > std::size_t(limit))
        text.resize(std::size_t(limit));

    PdfJobResult result;
    result.text = encode_utf8(text);
    result.words = count;
    result.ocr_pages = loop.ocr_pages();
    if (count == 0)
        result.state = ResultState::Unchanged;
    else if (unchanged > 0)
        result.state = ResultState::Partial;
    else if (loop.ocr_pages() > 0 || attention)
        result.state = ResultState::Warnings;
    result.warnings = std::move(loop.warnings);
    return result;
}

} // namespace

PdfJobResult run_job(const PdfJobFile& job) { return job.job.output ? preserve_pages(job) : read_pages(job); }

} // namespace vorlin::pdf

#include "app/pdf_worker.h"

#include "converters/pdf_input.h"
#include "converters/pdf_preserve.h"
#include "core/errors.h"
#include "core/utf8.h"
#include "core/work_folder.h"
#include "ocr/integrity.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace vorlin::pdf_worker {

namespace fs = std::filesystem;

namespace {

constexpr const char* PRESERVED =
    "PDF original conservado: énfasis gráfico localizado a 300 ppp; se conserva el texto seleccionable existente. "
    "El OCR puede añadir una capa buscable. Revisa las zonas con avisos.";
constexpr const char* NOTHING_EMPHASISED = "No se pudo aplicar énfasis; se conservaron todas las páginas del PDF.";

std::shared_ptr<const std::string> snapshot(const fs::path& source)
{
    std::error_code error;
    if (!fs::is_regular_file(source, error) || fs::file_size(source, error) > MAX_SOURCE || error)
        throw ConversionError("El PDF no está disponible o supera el límite de 32 MB.");
    // Read in chunks up to one byte past the limit: a file that grew since
    // it was measured is caught, and no 32 MB buffer is cleared in advance.
    std::ifstream in(source, std::ios::binary);
    std::string bytes;
    char chunk[1 << 16];
    while (bytes.size() <= MAX_SOURCE) {
        in.read(chunk, std::streamsize(std::min<std::uintmax_t>(sizeof chunk, MAX_SOURCE + 1 - bytes.size())));
        if (in.gcount() <= 0) break;
        bytes.append(chunk, std::size_t(in.gcount()));
    }
    if (bytes.size() > MAX_SOURCE) throw ConversionError("El PDF supera el límite de 32 MB.");
    if (in.bad()) throw std::runtime_error("cannot read the PDF");
    return std::make_shared<const std::string>(std::move(bytes));
}

Options job_options(const nlohmann::json& job)
{
    if (!job.contains("options")) return Options();
    const nlohmann::json& options = job.at("options");
    return Options(options.at("percent").get<int>(), options.at("min_length").get<int>());
}

void write_progress(const fs::path& file, int value)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << value;
}

std::string page_warning(int index, const std::string& warning)
{
    return "Página " + std::to_string(index + 1) + ": " + warning;
}

} // namespace

nlohmann::json execute(const nlohmann::json& job)
{
    const auto bytes = snapshot(fs::path(job.at("source").get<std::string>()));
    const pdf::OriginalPdf original = pdf::open_original(bytes);
    if (original.page_count() > MAX_PAGES) throw ConversionError("El PDF supera el límite de 500 páginas.");

    const bool preserving = job.at("operation") == "preserve";
    std::optional<fs::path> output;
    std::optional<pdf::PreservedPdf> copy;
    if (preserving) {
        output = fs::path(job.at("output").get<std::string>());
        copy.emplace(original);
    }

    std::vector<std::string> warnings;
    std::vector<std::u32string> texts;
    long count = 0, unchanged = 0, length = 0;
    int ocr_pages = 0;
    std::uint64_t content_bytes = 0;
    const Options options = job_options(job);
    const std::string policy = job.contains("ocr") && job.at("ocr").is_string() ? job.at("ocr").get<std::string>() : "auto";
    const long limit = job.contains("limit") && !job.at("limit").is_null() ? job.at("limit").get<long>() : 0;
    const fs::path folder = fs::path(job.at("folder").get<std::string>());
    const fs::path cache = fs::path(job.at("cache").get<std::string>()) / ocr::sha256_hex(*bytes);
    const fs::path progress = fs::path(job.at("progress").get<std::string>());

    {
        const pdfium::Document document(bytes);
        const WorkFolder scratch(folder, "ocr-"); // the OCR engine's files, removed on every way out
        const int pages = document.page_count();
        pdf::Overlay reuse;
        for (int index = 0; index < pages; ++index) {
            pdf::content_size(original, index, content_bytes);
            const pdfium::Page page = document.page(index);
            const pdf::Rendering rendering = pdf::render(page);
            pdf::AnalysisSettings settings;
            settings.folder = scratch.path();
            settings.cache_file = cache / (std::to_string(index) + ".json");
            settings.force = policy == "force";
            settings.ocr_enabled = policy != "off";
            const PageAnalysis analysis = pdf::analyse(page, rendering, settings);

            if (analysis.ocr && ++ocr_pages > MAX_OCR_PAGES)
                throw ConversionError("El documento supera el límite de 50 páginas con OCR. Divídelo en partes.");
            const std::u32string text = decode_utf8(analysis.text).value_or(U"");
            length += long(text.size());
            if (length > MAX_CHARACTERS)
                throw ConversionError("El texto del PDF supera el límite de 1.000.000 de caracteres.");
            texts.push_back(preserving ? text : pdf::page_text(text));
            for (const std::string& warning : analysis.warnings) warnings.push_back(page_warning(index, warning));

            if (preserving) {
                pdf::Emphasis emphasis = pdf::emphasize(rendering.image, analysis, options, std::move(reuse));
                pdf::merge_emphasis(*copy, index, page, rendering, emphasis.overlay, analysis);
                reuse = std::move(emphasis.overlay);
                count += emphasis.changed;
                unchanged += emphasis.skipped;
                if (count + unchanged > MAX_EMPHASIS)
                    throw ConversionError("El PDF supera el límite de 100.000 palabras con énfasis.");
                if (emphasis.skipped > 0)
                    warnings.push_back(page_warning(index, std::to_string(emphasis.skipped) +
                                                               " palabra(s) conservadas sin énfasis completo por "
                                                               "geometría, fondo o reconocimiento ambiguo."));
            } else if (limit > 0 && length >= limit) {
                break;
            }
            write_progress(progress, (index + 1) * 95 / std::max(1, pages));
        }
    }

    std::u32string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += U"\n\n";
        text += texts[i];
    }
    if (!preserving && is_blank(text))
        throw ConversionError("No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR.");
    const bool attention = !warnings.empty();
    if (preserving) {
        copy->write(*output);
        warnings.insert(warnings.begin(), PRESERVED);
        if (count == 0) warnings.emplace_back(NOTHING_EMPHASISED);
    }
    if (limit > 0 && text.size() > std::size_t(limit)) text.resize(std::size_t(limit));

    std::string state = "ok";
    if (preserving && count == 0)
        state = "unchanged";
    else if (unchanged > 0)
        state = "partial";
    else if (ocr_pages > 0 || attention)
        state = "warnings";

    return nlohmann::json{{"text", encode_utf8(text)},
                          {"warnings", warnings},
                          {"words", count},
                          {"ocr_pages", ocr_pages},
                          {"state", state}};
}

int main(const fs::path& job_file)
{
    const fs::path report_file = job_file.parent_path() / "report.json";
    nlohmann::json report;
    int status = 1;
    try {
        std::ifstream in(job_file, std::ios::binary);
        if (!in) throw std::runtime_error("no job file");
        std::ostringstream text;
        text << in.rdbuf();
        const nlohmann::json result = execute(nlohmann::json::parse(text.str()));
        report = {{"status", "ok"}, {"result", result}};
        status = 0;
    } catch (const ConversionError& error) {
        report = {{"status", "error"}, {"message", error.what()}};
    } catch (...) {
        report = {{"status", "error"}, {"message", GENERIC}};
    }

    try {
        std::ofstream out(report_file, std::ios::binary | std::ios::trunc);
        out << report.dump(-1, ' ', true);
        out.close();
        if (!out) throw std::runtime_error("report not written");
    } catch (...) {
        std::error_code ignored;
        fs::remove(report_file, ignored);
        return 1;
    }
    return status;
}

} // namespace vorlin::pdf_worker

#include "service/service.h"

#include "epub/book.h"
#include "epub/transform.h"
#include "odt/package.h"
#include "odt/text.h"
#include "odt/transform.h"
#include "word/docx.h"
#include "reading/reading_pdf.h"
#include "service/pdf_job_runner.h"
#include "service/service_steps.h"
#include "core/utf8.h"
#include "core/work_folder.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

namespace vorlin {
namespace {

enum class Route { Preserving, Reading, Word, Text, Book, BookText, Office, OfficeText };

constexpr const char* WORK_PREFIX = ".vorlin-";
constexpr const char* WORK_OWNER = "VorlinReader-Work";

constexpr const char* MARKDOWN_WARNING = "Markdown se trata como texto literal; no se interpreta su sintaxis.";
constexpr const char* TXT_WARNING = "TXT no conserva negritas ni diseño; solo texto del cuerpo y tablas.";
constexpr const char* HTML_WARNING =
    "HTML de lectura: diseño simplificado; sin imágenes, numeración exacta, enlaces activos ni encabezados/pies.";

bool is_office(std::string_view suffix) { return suffix == ".odt" || suffix == ".fodt"; }

Route route_for(std::string_view source_suffix, std::string_view target_suffix, const ConversionSettings& pdf)
{
    if (source_suffix == ".pdf")
        return target_suffix == ".pdf" && pdf.pdf_mode == PdfMode::Preserve ? Route::Preserving : Route::Reading;
    if (source_suffix == ".docx") return Route::Word;
    if (source_suffix == ".epub") return target_suffix == ".epub" ? Route::Book : Route::BookText;
    if (is_office(source_suffix)) return target_suffix == source_suffix ? Route::Office : Route::OfficeText;
    return Route::Text;
}

// A book's text read for the other formats; the Word step's word limit
// refuses long books well before it.
constexpr std::size_t MAX_BOOK_TEXT = 16'777'216;

constexpr const char* PDF_INPUT_WARNING = "PDF de entrada: texto reconstruido; no conserva imágenes ni diseño original.";

// A progress callback that passes on `value * numerator / denominator`.
ProgressCallback scaled_progress(const ProgressCallback& progress, int numerator, int denominator)
{
    if (!progress) return {};
    return [&progress, numerator, denominator](int value) { progress(value * numerator / denominator); };
}

template <class Container>
bool contains(const Container& values, std::string_view value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Admission of the target, after the source; returns it made absolute.
// A name the user typed must be free now; a name to be claimed is tested
// for existence by its claim alone.
enum class Existing { Refused, Claimed };

fs::path admit_target(const fs::path& target, const fs::path& source, Existing existing = Existing::Refused)
{
    const fs::path absolute = fs::absolute(target);
    if (!contains(OUTPUTS, lower_suffix(absolute))) throw ConversionError("Elige una salida .docx, .pdf, .html o .txt.");

    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    const bool exists = existing == Existing::Refused && fs::exists(fs::symlink_status(absolute, ec));
    std::error_code same_ec;
    if ((resolved == source) || (exists && fs::equivalent(absolute, source, same_ec)))
        throw ConversionError("El resultado debe ser distinto del archivo original.");
    if (exists) throw TargetTaken("El destino ya existe. Elige otro nombre para conservar ambos archivos.");
    if (!fs::is_directory(absolute.parent_path(), ec)) throw ConversionError("La carpeta de destino no existe.");
    return absolute;
}

// The published result stands even when its work folder cannot be removed
// afterwards: it is reported as converted, with a warning.
void remove_work_folder(WorkFolder& work, Result& result)
{
    try {
        work.remove();
    } catch (const std::exception&) {
        result.warnings.push_back("El resultado se guardó, pero no se pudo borrar la carpeta de trabajo «" +
                                  work.path().filename().string() + "». Puedes borrarla sin riesgo.");
        if (result.state == ResultState::Ok) result.state = ResultState::Warnings;
    }
}

// Where one conversion works: its admitted source and target, and the work
// folder beside the target.
struct Job {
    fs::path source;
    fs::path target;
    fs::path work;
};

// Where the result may go: the target as named, or, when `next` is given
// (a folder was named), a free name in that folder, claimed the moment it is
// chosen (`next` gives the first name under which nothing exists now).
// Existing files are never replaced.
struct Naming {
    fs::path target;
    std::function<fs::path()> next;
};

// A free name taken over and over means something else is wrong.
constexpr int MAX_NAME_TRIES = 1000;

// The first name of `naming` that this work claims.
ClaimedName claim_name(const Naming& naming, const fs::path& source, const WorkFolder& work)
{
    // Looked for now, after the claims of killed runs went with their folders.
    for (int tries = 1;; ++tries) {
        const fs::path candidate = admit_target(naming.next(), source, Existing::Claimed);
        if (std::optional<ClaimedName> claim = ClaimedName::take(work.path(), candidate)) return std::move(*claim);
        if (tries >= MAX_NAME_TRIES)
            throw TargetTaken("El destino ya existe. Elige otro nombre para conservar ambos archivos.");
    }
}

// The sequence every conversion follows: the target admitted after the
// source; `refuse`, for what this kind of conversion cannot do, before
// anything is written; a work folder beside the target (after removing the
// work folders of conversions killed here before); in a named folder, the
// result's name claimed; `produce`, which makes the output in the work
// folder and fills in the result; publication under the target's name; the
// folder removed. Every failure leaves as a Spanish sentence; a system's or
// library's own text stays in the detail.
Result in_work_folder(const fs::path& source, const Naming& naming, const CancelPredicate& cancel,
                      const ProgressCallback& progress,
                      const std::function<void(const fs::path& source, const fs::path& target)>& refuse,
                      const std::function<fs::path(const Job&, Result&)>& produce)
{
    try {
        const fs::path admitted = validate_source(source);
        const bool in_folder = bool(naming.next);
        fs::path destination = admit_target(naming.target, admitted, in_folder ? Existing::Claimed : Existing::Refused);
        refuse(admitted, destination);
        check_cancel(cancel);
        remove_dead_folders(destination.parent_path(), WORK_PREFIX, WORK_OWNER);
        WorkFolder work(destination.parent_path(), WORK_PREFIX);
        mark_owner(work.path(), WORK_OWNER);
        std::optional<ClaimedName> claim;
        if (in_folder) destination = claim.emplace(claim_name(naming, admitted, work)).target();

        Result result;
        result.source = admitted;
        result.target = destination;
        const fs::path output = produce({admitted, destination, work.path()}, result);
        if (!claim) {
            publish(output, result.target, cancel);
        } else {
            // Another program took the claimed name meanwhile: the result
            // goes under the next free name.
            for (int tries = 1;; ++tries) {
                try {
                    claim->publish(output, cancel);
                    break;
                } catch (const TargetTaken&) {
                    if (tries >= MAX_NAME_TRIES) throw;
                    claim.reset();
                    result.target = claim.emplace(claim_name(naming, admitted, work)).target();
                }
            }
        }
        report(progress, 100);
        remove_work_folder(work, result);
        return result;
    } catch (const ConversionError&) {
        throw;
    } catch (const std::exception& error) {
        throw ConversionError(user_message(error), error.what());
    }
}

// Makes the output of `route` in the job's work folder; returns its path.
fs::path produce(const Job& job, Route route, const Options& options, const CancelPredicate& cancel,
                 const ProgressCallback& progress, const ConversionSettings& pdf, Result& result)
{
    const std::string source_suffix = lower_suffix(job.source);
    const std::string target_suffix = lower_suffix(job.target);
    const bool pdf_target = target_suffix == ".pdf";

    // The preserving route makes the output itself, in the worker.
    if (route == Route::Preserving) {
        const fs::path output = job.work / "preserved.pdf";
        const PdfJobResult pdf_result =
            pdf_job({job.source, output, options, std::nullopt, pdf.ocr}, cancel, scaled_progress(progress, 95, 100));
        result.words = pdf_result.words;
        result.warnings = pdf_result.warnings;
        result.state = pdf_result.state;
        result.pages = pdf_result.pages;
        result.ocr_pages = pdf_result.ocr_pages;
        return output;
    }

    // A book stays a book: its own entries, our marks spliced in.
    if (route == Route::Book) {
        const fs::path output = job.work / "converted.epub";
        epub::Converted book = epub::transform_book(job.source, output, options, epub::Marks::Add, cancel, progress);
        epub::admit_book(output, epub::Admission::Result); // what a reader will meet
        result.words = book.words;
        result.warnings = std::move(book.warnings);
        if (result.words == 0) result.state = ResultState::Unchanged;
        return output;
    }

    // An OpenDocument text stays one: its own entries, our spans spliced in.
    if (route == Route::Office) {
        const bool flat = source_suffix == ".fodt";
        const fs::path output = job.work / (flat ? "converted.fodt" : "converted.odt");
        odt::Converted document = flat ? odt::transform_flat(job.source, output, options, cancel)
                                       : odt::transform_package(job.source, output, options, cancel, progress);
        // What a reader will meet is a document we admit.
        if (flat)
            odt::admit_flat_file(output);
        else
            odt::admit_package(output);
        result.words = document.words;
        result.warnings = std::move(document.warnings);
        if (result.words == 0) result.state = ResultState::Unchanged;
        return output;
    }

    // Every route below ends with the prepared Word file.
    const fs::path prepared = job.work / "converted.docx";
    if (route == Route::Reading) {
        const PdfJobResult pdf_result = pdf_job({job.source, std::nullopt, DEFAULT_OPTIONS, std::nullopt, pdf.ocr},
                                                cancel, scaled_progress(progress, 20, 100));
        result.warnings.emplace_back(PDF_INPUT_WARNING);
        result.warnings.insert(result.warnings.end(), pdf_result.warnings.begin(), pdf_result.warnings.end());
        result.state = pdf_result.state;
        result.pages = pdf_result.pages;
        result.ocr_pages = pdf_result.ocr_pages;
        // The reading mode puts the whole text into a Word document: it is
        // where the PDF's limit of emphasised words applies.
        result.words = text_to_word(decode_utf8(pdf_result.text).value_or(U""), options, cancel, prepared,
                                    "El PDF supera el límite de 100.000 palabras con énfasis.");
        report(progress, pdf_target ? 70 : 95);
    } else if (route == Route::Word) {
        docx::Transformed transformed = docx::transform_package(
            job.source, prepared, options, cancel, pdf_target ? scaled_progress(progress, 7, 10) : progress);
        result.words = transformed.words;
        result.warnings = std::move(transformed.warnings);
    } else if (route == Route::BookText) {
        // The book's text, one paragraph per block, through the Word step
        // and its limits.
        std::vector<int> headings;
        std::vector<Interval> plain;
        const std::u32string text = epub::book_text(job.source, MAX_BOOK_TEXT, cancel, &headings, &plain);
        report(progress, 30);
        result.words = text_to_word(text, options, cancel, prepared, TEXT_TOO_LONG, headings, plain);
        report(progress, pdf_target ? 70 : 95);
    } else if (route == Route::OfficeText) {
        // The document's paragraphs in reading order, headings kept, through
        // the Word step and its limits.
        const odt::DocumentText document = odt::document_text(job.source, MAX_BOOK_TEXT, cancel);
        report(progress, 30);
        result.words = text_to_word(document.text, options, cancel, prepared, TEXT_TOO_LONG, document.headings);
        report(progress, pdf_target ? 70 : 95);
    } else if (route == Route::Text) {
        const std::u32string text = read_text_source(job.source);
        result.words = text_to_word(text, options, cancel, prepared);
        report(progress, pdf_target ? 70 : 95);
        if (source_suffix == ".md") result.warnings.emplace_back(MARKDOWN_WARNING);
    }

    check_cancel(cancel);

    // Output stage.
    fs::path output = prepared;
    if (target_suffix == ".txt") {
        output = job.work / "converted.txt";
        write_plain_text(prepared, output);
        result.warnings.emplace_back(TXT_WARNING);
    } else if (target_suffix == ".pdf") {
        output = job.work / "converted.pdf";
        report(progress, 70);
        ProgressCallback scaled;
        if (progress) scaled = [&progress](int value) { progress(70 + value / 4); };
        reading::render_pdf(prepared, output, job.source.stem().string(), cancel, scaled, pdf.look);
        result.warnings.emplace_back(reading::PDF_WARNING);
    } else if (target_suffix == ".html") {
        output = job.work / "converted.html";
        write_html(prepared, output, pdf.look);
        result.warnings.emplace_back(HTML_WARNING);
    }
    verify_prepared(prepared);
    return output;
}

Result convert_named(const fs::path& source, const Naming& naming, const Options& options,
                     const CancelPredicate& cancel, const ProgressCallback& progress, const ConversionSettings& pdf)
{
    if (!is_known(pdf.pdf_mode) || !is_known(pdf.ocr)) throw ConversionError("La opción de PDF u OCR no es válida.");
    if (!is_known(pdf.look.spacing) || !is_known(pdf.look.background) || !is_known(pdf.look.size))
        throw ConversionError("La opción de lectura no es válida.");
    Route route = Route::Text;
    return in_work_folder(
        source, naming, cancel, progress,
        [&](const fs::path& admitted, const fs::path& destination) {
            const std::string target_suffix = lower_suffix(destination);
            if (target_suffix == ".epub" && lower_suffix(admitted) != ".epub")
                throw ConversionError("Solo un libro EPUB se puede guardar como EPUB.");
            if (is_office(target_suffix) && lower_suffix(admitted) != target_suffix)
                throw ConversionError("Solo un documento OpenDocument se guarda como OpenDocument, en su misma forma "
                                      "(.odt o .fodt).");
            route = route_for(lower_suffix(admitted), target_suffix, pdf);
        },
        [&](const Job& job, Result& result) { return produce(job, route, options, cancel, progress, pdf, result); });
}

Result remove_emphasis_named(const fs::path& source, const Naming& naming, const CancelPredicate& cancel,
                             const ProgressCallback& progress)
{
    return in_work_folder(
        source, naming, cancel, progress,
        [](const fs::path& admitted, const fs::path& destination) {
            const std::string suffix = lower_suffix(admitted);
            if ((suffix != ".epub" && !is_office(suffix)) || lower_suffix(destination) != suffix)
                throw ConversionError("Solo se puede quitar el énfasis de un libro EPUB o de un documento "
                                      "OpenDocument, en otro archivo de su mismo formato.");
        },
        [&](const Job& job, Result& result) {
            const std::string suffix = lower_suffix(job.source);
            const fs::path output = job.work / ("restored" + suffix);
            if (suffix == ".fodt") {
                odt::restore_flat(job.source, output, cancel);
            } else if (suffix == ".odt") {
                odt::restore_package(job.source, output, cancel, progress);
            } else {
                epub::Converted book =
                    epub::transform_book(job.source, output, DEFAULT_OPTIONS, epub::Marks::Remove, cancel, progress);
                result.warnings = std::move(book.warnings);
            }
            return output;
        });
}

} // namespace

Result convert(const fs::path& source, const fs::path& target, const Options& options, const CancelPredicate& cancel,
               const ProgressCallback& progress, const ConversionSettings& pdf)
{
    return convert_named(source, {target, {}}, options, cancel, progress, pdf);
}

Result remove_emphasis(const fs::path& source, const fs::path& target, const CancelPredicate& cancel,
                       const ProgressCallback& progress)
{
    return remove_emphasis_named(source, {target, {}}, cancel, progress);
}

void remove_leftovers(const fs::path& destination)
{
    try {
        clean_orphans();
        remove_dead_folders(destination, WORK_PREFIX, WORK_OWNER);
    } catch (const std::exception&) {
        // What cannot be removed now is tried again at the next start.
    }
}

BatchResult convert_batch(const std::vector<fs::path>& sources, const fs::path& folder, std::string_view extension,
                          const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                          const ConversionSettings& pdf)
{
    BatchResult batch;
    const std::size_t n = sources.size();
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& source = sources[i];
        try {
            check_cancel(cancel);
            const bool without = extension == WITHOUT_EMPHASIS;
            const std::string suffix = without ? std::string(extension) : output_extension(source, extension);
            // Runs into the same folder at once may want the same name: the
            // first to claim it keeps it, the others claim the next.
            const Naming naming{available_target(folder, source, suffix),
                                [&folder, &source, suffix] { return available_target(folder, source, suffix); }};
            ProgressCallback scaled;
            if (progress)
                scaled = [&progress, i, n](int value) {
                    progress(static_cast<int>((i * 100 + static_cast<std::size_t>(value)) / n));
                };
            batch.completed.push_back(without ? remove_emphasis_named(source, naming, cancel, scaled)
                                              : convert_named(source, naming, options, cancel, scaled, pdf));
        } catch (const Cancelled&) {
            batch.cancelled = true;
            break;
        } catch (const std::exception& error) {
            // Recorded against this document; the batch goes on.
            batch.errors.emplace_back(source, user_message(error));
        }
    }
    return batch;
}

} // namespace vorlin

#include "service/service.h"

#include "epub/face.h"
#include "odt/face.h"
#include "word/face.h"
#include "reading/reading_pdf.h"
#include "service/pdf_job_runner.h"
#include "service/service_steps.h"
#include "core/utf8.h"
#include "core/work_folder.h"

#include <algorithm>
#include <array>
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
    if (!contains(OUTPUTS, lower_suffix(absolute))) throw ConversionError("Elige una salida .docx, .epub, .odt, .fodt, .pdf, .html o .txt.");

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
    }
}

// The one rule for a result's state, whatever made it: a result with any
// warning is converted with warnings, unless its emphasis was partial or
// none (states that say more).
void settle_state(Result& result)
{
    if (result.state == ResultState::Ok && !result.warnings.empty()) result.state = ResultState::Warnings;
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
        settle_state(result);
        return result;
    } catch (const ConversionError&) {
        throw;
    } catch (const std::system_error& error) {
        // What is written here goes to the work folder, beside the result.
        if (refused_by_disk(system_errno(error))) throw DiskRefusal(system_errno(error), Disk::Destination, error.what());
        throw ConversionError(user_message(error), error.what());
    } catch (const std::exception& error) {
        throw ConversionError(user_message(error), error.what());
    }
}

// What a route works with: the job, the conversion's choices and the
// result it fills in.
struct Step {
    const Job& job;
    const Options& options;
    const CancelPredicate& cancel;
    const ProgressCallback& progress;
    const ConversionSettings& pdf;
    Result& result;
    bool pdf_target;   // the output stage renders a PDF after the Word step
    fs::path prepared; // the Word file of the routes through Word
};

// The preserving route makes the output itself, in the worker.
fs::path preserve_pdf(const Step& step)
{
    const fs::path output = step.job.work / "preserved.pdf";
    const PdfJobResult pdf_result = pdf_job({step.job.source, output, step.options, std::nullopt, step.pdf.ocr},
                                            step.cancel, scaled_progress(step.progress, 95, 100));
    step.result.words = pdf_result.words;
    step.result.warnings = pdf_result.warnings;
    step.result.state = pdf_result.state;
    step.result.pages = pdf_result.pages;
    step.result.ocr_pages = pdf_result.ocr_pages;
    return output;
}

// The reading mode puts the whole text of a PDF into a Word document: it is
// where the PDF's limit of emphasised words applies.
fs::path read_pdf(const Step& step)
{
    const PdfJobResult pdf_result = pdf_job({step.job.source, std::nullopt, DEFAULT_OPTIONS, std::nullopt, step.pdf.ocr},
                                            step.cancel, scaled_progress(step.progress, 20, 100));
    step.result.warnings.emplace_back(PDF_INPUT_WARNING);
    step.result.warnings.insert(step.result.warnings.end(), pdf_result.warnings.begin(), pdf_result.warnings.end());
    step.result.state = pdf_result.state;
    step.result.pages = pdf_result.pages;
    step.result.ocr_pages = pdf_result.ocr_pages;
    step.result.words = text_to_word(decode_utf8(pdf_result.text).value_or(U""), step.options, step.cancel,
                                     step.prepared, "El PDF supera el límite de 100.000 palabras con énfasis.");
    report(step.progress, step.pdf_target ? 70 : 95);
    return step.prepared;
}

// A Word document's own parts with emphasis make the prepared Word file.
fs::path emphasise_word(const Step& step)
{
    Converted converted = docx::emphasise(step.job.source, step.prepared, step.options, step.cancel,
                                          step.pdf_target ? scaled_progress(step.progress, 7, 10) : step.progress);
    step.result.words = converted.words;
    step.result.warnings = std::move(converted.warnings);
    return step.prepared;
}

// A text or Markdown file, one paragraph per line, through the Word step.
fs::path text_through_word(const Step& step)
{
    const std::u32string text = read_text_source(step.job.source);
    step.result.words = text_to_word(text, step.options, step.cancel, step.prepared);
    report(step.progress, step.pdf_target ? 70 : 95);
    if (lower_suffix(step.job.source) == ".md") step.result.warnings.emplace_back(MARKDOWN_WARNING);
    return step.prepared;
}

// A format that keeps its own form: its entries, our marks spliced in
// (`emphasise`), written as "converted" with the source's suffix; what a
// reader will meet is a document we admit (`admit_result`).
using Emphasise = Converted (*)(const fs::path& source, const fs::path& target, const Options& options,
                                const CancelPredicate& cancel, const ProgressCallback& progress);

fs::path kept_form(const Step& step, Emphasise emphasise, void (*admit_result)(const fs::path& output))
{
    const fs::path output = step.job.work / ("converted" + lower_suffix(step.job.source));
    Converted converted = emphasise(step.job.source, output, step.options, step.cancel, step.progress);
    admit_result(output);
    step.result.words = converted.words;
    step.result.warnings = std::move(converted.warnings);
    if (step.result.words == 0) step.result.state = ResultState::Unchanged;
    return output;
}

// A document's text (`read`, at most `limit` code points), one paragraph per
// line, headings and plain stretches kept, through the Word step and its
// limits.
using ReadText = DocumentText (*)(const fs::path& source, std::size_t limit, const CancelPredicate& cancel);

fs::path text_of(const Step& step, ReadText read, std::size_t limit)
{
    const DocumentText document = read(step.job.source, limit, step.cancel);
    report(step.progress, 30);
    step.result.words = text_to_word(document.text, step.options, step.cancel, step.prepared, TEXT_TOO_LONG,
                                     document.headings, document.plain);
    report(step.progress, step.pdf_target ? 70 : 95);
    return step.prepared;
}

fs::path book(const Step& step)
{
    return kept_form(step, epub::emphasise, [](const fs::path& output) { epub::admit(output, epub::Admission::Result); });
}
fs::path book_text(const Step& step) { return text_of(step, epub::text, epub::MAX_TEXT); }
fs::path office(const Step& step)
{
    return kept_form(step, odt::emphasise, [](const fs::path& output) { odt::admit(output); });
}
fs::path office_text(const Step& step) { return text_of(step, odt::text, odt::MAX_TEXT); }

// Every route, in the order of Route: the function that makes its output,
// and whether that is the prepared Word file, which the output stage turns
// into the target's format.
struct RouteRow {
    Route route;
    fs::path (*make)(const Step&);
    bool through_word;
};

constexpr std::array<RouteRow, 8> ROUTES{{
    {Route::Preserving, preserve_pdf, false},
    {Route::Reading, read_pdf, true},
    {Route::Word, emphasise_word, true},
    {Route::Text, text_through_word, true},
    {Route::Book, book, false},
    {Route::BookText, book_text, true},
    {Route::Office, office, false},
    {Route::OfficeText, office_text, true},
}};

constexpr bool in_route_order()
{
    for (std::size_t i = 0; i < ROUTES.size(); ++i)
        if (ROUTES[i].route != Route(i)) return false;
    return true;
}
static_assert(in_route_order(), "ROUTES lists every route in the order of Route");

// The output stage of the routes through Word: the prepared Word file as it
// is, or turned into text, a reading PDF or an HTML page; then the prepared
// file checked as a reader will meet it.
fs::path output_stage(const Step& step)
{
    const std::string target_suffix = lower_suffix(step.job.target);
    fs::path output = step.prepared;
    if (target_suffix == ".txt") {
        output = step.job.work / "converted.txt";
        write_plain_text(step.prepared, output);
        step.result.warnings.emplace_back(TXT_WARNING);
    } else if (target_suffix == ".pdf") {
        output = step.job.work / "converted.pdf";
        report(step.progress, 70);
        ProgressCallback scaled;
        if (step.progress) scaled = [&progress = step.progress](int value) { progress(70 + value / 4); };
        reading::render_pdf(step.prepared, output, step.job.source.stem().string(), step.cancel, scaled,
                            step.pdf.look);
        step.result.warnings.emplace_back(reading::PDF_WARNING);
    } else if (target_suffix == ".html") {
        output = step.job.work / "converted.html";
        write_html(step.prepared, output, step.pdf.look);
        step.result.warnings.emplace_back(HTML_WARNING);
    }
    verify_prepared(step.prepared);
    return output;
}

// Makes the output of `route` in the job's work folder; returns its path.
fs::path produce(const Job& job, Route route, const Options& options, const CancelPredicate& cancel,
                 const ProgressCallback& progress, const ConversionSettings& pdf, Result& result)
{
    const RouteRow& row = ROUTES.at(static_cast<std::size_t>(route));
    const Step step{job,    options, cancel, progress, pdf, result, lower_suffix(job.target) == ".pdf",
                    job.work / "converted.docx"};
    const fs::path output = row.make(step);
    if (!row.through_word) return output;
    check_cancel(cancel);
    return output_stage(step);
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

// The formats whose emphasis comes out again, by the source's suffix: each
// gives the source back in a file of its own kind. Nothing for the others.
using Restore = Converted (*)(const fs::path& source, const fs::path& target, const CancelPredicate& cancel,
                              const ProgressCallback& progress);

Restore restorer(std::string_view suffix)
{
    if (suffix == ".epub") return epub::restore;
    if (is_office(suffix)) return odt::restore;
    return nullptr;
}

Result remove_emphasis_named(const fs::path& source, const Naming& naming, const CancelPredicate& cancel,
                             const ProgressCallback& progress)
{
    return in_work_folder(
        source, naming, cancel, progress,
        [](const fs::path& admitted, const fs::path& destination) {
            const std::string suffix = lower_suffix(admitted);
            if (!restorer(suffix) || lower_suffix(destination) != suffix)
                throw ConversionError("Solo se puede quitar el énfasis de un libro EPUB o de un documento "
                                      "OpenDocument, en otro archivo de su mismo formato.");
        },
        [&](const Job& job, Result& result) {
            const std::string suffix = lower_suffix(job.source);
            const fs::path output = job.work / ("restored" + suffix);
            Converted restored = restorer(suffix)(job.source, output, cancel, progress);
            result.warnings = std::move(restored.warnings);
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

Result convert_into(const fs::path& source, const fs::path& folder, std::string_view extension,
                    const Options& options, const CancelPredicate& cancel, const ProgressCallback& progress,
                    const ConversionSettings& pdf)
{
    check_cancel(cancel);
    const bool without = extension == WITHOUT_EMPHASIS;
    const std::string suffix = without ? std::string(extension) : output_extension(source, extension);
    // Runs into the same folder at once may want the same name: the first
    // to claim it keeps it, the others claim the next.
    const Naming naming{available_target(folder, source, suffix),
                        [&folder, &source, suffix] { return available_target(folder, source, suffix); }};
    return without ? remove_emphasis_named(source, naming, cancel, progress)
                   : convert_named(source, naming, options, cancel, progress, pdf);
}

} // namespace vorlin

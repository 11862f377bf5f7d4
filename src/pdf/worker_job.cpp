#include "pdf/worker_job.h"

#include "core/errors.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "core/work_folder.h"
#include "ocr/page_cache.h"
#include "ocr/runtime.h"
#include "pdf/input_limits.h"
#include "pdf/page_watch.h"
#include "pdf/preserve.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>

namespace vorlin::pdf {

namespace fs = std::filesystem;

namespace {

constexpr const char* PRESERVED =
    "PDF original conservado: énfasis gráfico localizado a 300 ppp; se conserva el texto seleccionable existente. "
    "El OCR puede añadir una capa buscable. Revisa las zonas con avisos.";
constexpr const char* NOTHING_EMPHASISED = "No se pudo aplicar énfasis; se conservaron todas las páginas del PDF.";
constexpr const char* UNREADABLE = "el texto no se pudo leer con fiabilidad; revísalo.";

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

// Pages recognised at once: one engine with one thread per usable core, at
// most two (measured best on two cores; see the routes benchmark). The
// benchmark sets VORLIN_OCR_PAGES (1 to 4) to measure the others.
std::size_t recognition_slots()
{
    if (const char* forced = std::getenv("VORLIN_OCR_PAGES"); forced && *forced >= '1' && *forced <= '4' && !forced[1])
        return std::size_t(*forced - '0');
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::size_t(std::clamp(cores, 1, 2));
}

// Where the worker's time goes, stage by stage, on this thread (the
// engines' passes are counted by the OCR runtime). The routes benchmark
// names a file in VORLIN_STAGE_TIMES to receive it.
struct StageTimes {
    double render = 0, prepare = 0, wait = 0, visit = 0, write = 0;
};
StageTimes stage_times;

using StageClock = std::chrono::steady_clock;

// Adds the time since `start` to `stage`, and restarts the clock.
void lap(double& stage, StageClock::time_point& start)
{
    const StageClock::time_point now = StageClock::now();
    stage += std::chrono::duration<double>(now - start).count();
    start = now;
}

void write_stage_times(double total)
{
    const char* path = std::getenv("VORLIN_STAGE_TIMES");
    if (!path || !*path) return;
    const ocr::PassCounts passes = ocr::pass_counts();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "{\"total\": " << total << ", \"render\": " << stage_times.render << ", \"prepare\": " << stage_times.prepare
        << ", \"wait\": " << stage_times.wait << ", \"visit\": " << stage_times.visit
        << ", \"write\": " << stage_times.write << ", \"orientation_passes\": " << passes.orientation
        << ", \"orientation\": " << passes.orientation_seconds << ", \"recognition_passes\": " << passes.recognition
        << ", \"recognition\": " << passes.recognition_seconds << "}\n";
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
    PageLoop(const PdfJobFile& job, const Recognizer& recognizer)
        : job_(job), recognizer_(recognizer), bytes_(snapshot(job.job.source)), original_(open_original(bytes_)),
          cache_(ocr::document_cache(job.cache, *bytes_))
    {
        if (original_.page_count() > MAX_PAGES) throw ConversionError("El PDF supera el límite de 500 páginas.");
    }

    const OriginalPdf& original() const { return original_; }

    // Calls `visit(index, page, rendering, analysis, text)` for each page in
    // order until it answers false. Recognition runs ahead on up to
    // recognition_slots() pages at once, each in its own scratch folder,
    // while rendering, analysis, the visit and progress stay in page order
    // on this thread: one rendering more than that waits for its turn. The
    // OCR engine's scratch files are removed on every way out.
    template <class Visit>
    void run(Visit visit)
    {
        const pdfium::Document document(bytes_);
        // The engines' scratch is in the job folder, in the temporary folder.
        std::optional<WorkFolder> made;
        on_disk(Disk::Temporary, [&] { made.emplace(job_.folder, "ocr-"); });
        const WorkFolder& scratch = *made;
        // A damaged page tree can declare more (or fewer) pages than it
        // holds; PDFium may believe its count where qpdf counts the pages
        // themselves. The smaller count is the one both can open.
        const int declared = document.page_count(), found = original_.page_count();
        const int pages = std::max(0, std::min(declared, found));
        if (declared != found)
            warnings.push_back("El PDF declara " + std::to_string(declared) + " páginas pero contiene " +
                               std::to_string(found) + "; se procesan " + std::to_string(pages) + ".");
        const std::size_t slots = recognition_slots();
        ocr::set_engines(int(slots));

        struct Pending {
            int index;
            pdfium::Page page;
            Rendering rendering;
            PreparedPage prepared;
            AnalysisSettings settings;
            std::future<std::vector<Word>> words;
            bool started = false; // its recognition
        };
        // A deque: a waiting page never moves, so its recognition may read
        // its rendering.
        std::deque<Pending> pending;
        // Waits for the recognition of every page still running, whatever
        // ends the loop: no engine outlives it, and no thread reads a
        // rendering that is gone.
        struct Drain {
            std::deque<Pending>& pending;
            ~Drain()
            {
                for (Pending& page : pending)
                    if (page.words.valid()) page.words.wait();
            }
        } drain{pending};

        // Starts the recognition of waiting pages, in order, while fewer
        // than `slots` run.
        std::size_t running = 0;
        const bool may_stop = !job_.job.output && job_.job.limit.value_or(0) > 0;
        const auto start_waiting = [&] {
            for (Pending& waiting : pending) {
                if (waiting.started) continue;
                if (running >= slots) return;
                ++running;
                waiting.started = true;
                if (waiting.prepared.tasks.empty()) {
                    std::promise<std::vector<Word>> none;
                    none.set_value({});
                    waiting.words = none.get_future();
                } else {
                    waiting.words = std::async(std::launch::async, [&waiting, this] {
                        return recognise(waiting.prepared, waiting.rendering, waiting.settings.folder, recognizer_);
                    });
                }
            }
        };

        const auto complete = [&]() -> bool {
            start_waiting();
            Pending& front = pending.front();
            StageClock::time_point clock = StageClock::now();
            std::vector<Word> words = front.words.get(); // the engine's time is not the page's
            lap(stage_times.wait, clock);
            // The engine that read this page takes the next one before this
            // one is visited, unless a reading may stop at this page (its
            // text limit): then no page is read that nobody will see.
            --running;
            if (!may_stop) start_waiting();
            struct Visited {
                StageClock::time_point& clock;
                ~Visited() { lap(stage_times.visit, clock); }
            } visited{clock};
            const PageGuard watched(front.index);
            read.push_back({front.prepared.native.print, false});
            const bool scanned = front.prepared.native.words.empty(); // its text only what OCR reads
            const PageAnalysis analysis = finish(std::move(front.prepared), std::move(words), front.settings);
            const std::u32string text = decode_utf8(analysis.text).value_or(U"");
            length_ += long(text.size());
            // Only the reading of a document keeps its whole text; a preserved
            // copy is made page by page and bounded by its page count.
            if (!job_.job.output && length_ > MAX_CHARACTERS)
                throw ConversionError("El texto del PDF supera el límite de 1.000.000 de caracteres.");
            for (const std::string& warning : analysis.warnings) warnings.push_back(page_warning(front.index, warning));
            // A scanned page read poorly however it was turned.
            if (analysis.ocr && scanned) {
                const ocr::ReadingQuality quality = ocr::quality_of(analysis.words);
                if (quality.words > 0 && !ocr::reads_well(quality))
                    warnings.push_back(page_warning(front.index, UNREADABLE));
            }
            if (!visit(front.index, front.page, front.rendering, analysis, text)) return false;
            const int done = front.index + 1;
            pending.pop_front();
            start_waiting();
            // The page at work next is the one recognised ahead, if any; a
            // page not yet prepared is told of once it is.
            report(done, pages, pending.empty() ? progress_.ocr : pending.front().prepared.analysis.ocr);
            return true;
        };

        for (int index = 0; index < pages; ++index) {
            // The page's own work is watched; waiting for the engine is not.
            std::optional<PageGuard> watched(std::in_place, index);
            StageClock::time_point clock = StageClock::now();
            // A page whose size PDFium and the copy would not read alike is
            // refused before anything is drawn.
            check_page_box(original_, index);
            // A preserved copy keeps the source's annotations, which other
            // readers draw: only those that fit the page's budget.
            std::vector<std::size_t> heavy;
            content_size(original_, index, content_budget_, job_.job.output ? &heavy : nullptr);
            if (!heavy.empty()) heavy_annotations_[index] = std::move(heavy);
            AnalysisSettings settings;
            // Up to `slots` recognitions run at once and one more page may
            // wait for its turn; folders go round among one more than that,
            // so that a page's folder is never one still in use.
            settings.folder = scratch.path() / std::to_string(std::size_t(index) % (slots + 2));
            on_disk(Disk::Temporary, [&] { fs::create_directories(settings.folder); });
            settings.force = job_.job.ocr == OcrPolicy::Force;
            settings.ocr_enabled = job_.job.ocr != OcrPolicy::Off;

            lap(stage_times.prepare, clock);
            pdfium::Page page = document.page(index);
            Rendering rendering = render(page);
            lap(stage_times.render, clock);
            settings.cache_file = ocr::cache_entry(cache_, index, rendering.dpi);
            PreparedPage prepared = prepare(page, rendering, settings);
            lap(stage_times.prepare, clock);
            if (prepared.analysis.ocr && ++ocr_pages_ > MAX_OCR_PAGES)
                throw ConversionError("El documento supera el límite de 50 páginas con OCR. Divídelo en partes.");
            watched.reset();
            // The last page has no later one to be read beside, and the
            // window waits for a reading's first page before anything: each
            // of them may be shared by two engines.
            if (index == pages - 1 || (index == 0 && !job_.job.output))
                for (RecognitionTask& task : prepared.tasks)
                    if (!task.image) task.parts = int(slots);
            // The first page waiting is the page at work: the window names it
            // (and says whether it is recognised) before its text comes.
            if (pending.empty()) report(index, pages, prepared.analysis.ocr);
            // This page was rendered and prepared while the earlier ones
            // were recognised; its own recognition starts as soon as fewer
            // than `slots` run, even before the page that freed the engine
            // is visited. At most one page waits beyond those at work.
            pending.emplace_back(Pending{index, std::move(page), std::move(rendering), std::move(prepared), settings, {}});
            start_waiting();
            while (pending.size() > slots)
                if (!complete()) return;
        }
        while (!pending.empty())
            if (!complete()) return;
    }

    // The positions of page `index`'s annotations too complex to keep.
    std::vector<std::size_t> heavy_annotations(int index) const
    {
        const auto found = heavy_annotations_.find(index);
        return found == heavy_annotations_.end() ? std::vector<std::size_t>{} : found->second;
    }

    // Appends `text` to the text of the pages done that a reading shares
    // with its runner, up to `limit` code points in all; it counts once the
    // next progress is written.
    void share(std::u32string text, long limit)
    {
        // Pages are joined as the final text joins them, blank ones too.
        if (shared_pages_++ > 0) text.insert(0, U"\n\n");
        if (limit > 0 && shared_ + long(text.size()) > limit) text.resize(std::size_t(std::max(0L, limit - shared_)));
        if (text.empty() || sharing_failed_) return;
        const std::string bytes = encode_utf8(text);
        std::ofstream out(job_.folder / PAGES_TEXT_FILE, std::ios::binary | std::ios::app);
        out << bytes;
        out.flush();
        // A write that failed may have left part of the page: nothing more
        // is shared, and the window shows the text at the end only.
        if (!out) {
            sharing_failed_ = true;
            return;
        }
        shared_ += long(text.size());
        shared_bytes_ += bytes.size();
    }

    long length() const { return length_; }
    int ocr_pages() const { return ocr_pages_; }
    int pages_done() const { return int(read.size()); }

    std::vector<std::string> warnings;
    std::vector<std::u32string> texts;
    std::vector<ReadPage> read; // each page visited, in order

private:
    const PdfJobFile& job_;
    const Recognizer& recognizer_;
    std::shared_ptr<const std::string> bytes_;
    OriginalPdf original_;
    fs::path cache_;
    ContentBudget content_budget_;
    std::map<int, std::vector<std::size_t>> heavy_annotations_;
    long length_ = 0;
    int ocr_pages_ = 0;
    PdfProgress progress_;
    int shared_pages_ = 0;           // pages offered to the shared text
    bool sharing_failed_ = false;
    long shared_ = 0;                // code points of the shared text
    std::uint64_t shared_bytes_ = 0; // its bytes

    void report(int done, int pages, bool ocr)
    {
        progress_ = {done * 95 / std::max(1, pages), done, pages, ocr, shared_bytes_};
        write_progress(job_.progress, progress_);
    }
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
PdfJobResult read_pages(const PdfJobFile& job, const Recognizer& recognizer)
{
    PageLoop loop(job, recognizer);
    const long limit = job.job.limit.value_or(0);
    loop.run([&](int, const pdfium::Page&, const Rendering&, const PageAnalysis&, const std::u32string& text) {
        loop.texts.push_back(page_text(text));
        loop.share(loop.texts.back(), limit);
        return !(limit > 0 && loop.length() >= limit);
    });

    std::u32string text = joined(loop.texts);
    if (vorlin::is_blank(text))
        throw ConversionError(job.job.ocr == OcrPolicy::Off
                                  ? "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen o activa OCR."
                                  : "No se pudo reconocer texto en el PDF. Revisa la calidad de la imagen.");
    if (limit > 0 && text.size() > std::size_t(limit)) text.resize(std::size_t(limit));

    PdfJobResult result;
    result.text = encode_utf8(text);
    result.ocr_pages = loop.ocr_pages();
    result.pages = loop.pages_done();
    result.state = loop.ocr_pages() > 0 || !loop.warnings.empty() ? ResultState::Warnings : ResultState::Ok;
    result.warnings = std::move(loop.warnings);
    return result;
}

// Every page with its emphasis painted over a copy of the source, written to
// the job's output.
PdfJobResult preserve_pages(const PdfJobFile& job, const Recognizer& recognizer)
{
    PageLoop loop(job, recognizer);
    PreservedPdf copy(loop.original());
    Overlay reuse;
    long count = 0, unchanged = 0;
    // The text is kept only as far as the job's limit asks (none: no text).
    const long limit = job.job.limit.value_or(0);
    long kept = 0;
    loop.run([&](int index, const pdfium::Page& page, const Rendering& rendering, const PageAnalysis& analysis,
                 const std::u32string& text) {
        if (kept < limit) {
            loop.texts.push_back(text);
            kept += long(text.size()) + 2;
        }
        if (const std::vector<std::size_t> heavy = loop.heavy_annotations(index); !heavy.empty()) {
            copy.drop_annotations(index, heavy);
            loop.warnings.push_back(page_warning(index, "se omitieron " + std::to_string(heavy.size()) +
                                                            " anotación(es) demasiado complejas para dibujarlas."));
        }
        Emphasis emphasis = emphasize(rendering.image, analysis, job.job.options, std::move(reuse), rendering.dpi);
        loop.read.back().changed = merge_emphasis(copy, index, page, rendering, emphasis.overlay, analysis);
        reuse = std::move(emphasis.overlay);
        count += emphasis.changed;
        unchanged += emphasis.skipped;
        if (emphasis.skipped > 0)
            loop.warnings.push_back(page_warning(index, std::to_string(emphasis.skipped) +
                                                            " palabra(s) conservadas sin énfasis completo por "
                                                            "geometría, fondo o reconocimiento ambiguo."));
        return true;
    });

    const bool attention = !loop.warnings.empty();
    // Read back before it is reported: a copy that lost pages or words is
    // never a result. A copy that failed half-written goes too.
    try {
        StageClock::time_point clock = StageClock::now();
        // The copy is the result: it is made in the work folder beside it,
        // on the destination's disk.
        on_disk(Disk::Destination, [&] { copy.write(*job.job.output); });
        check_copy(*job.job.output, loop.original().page_count(), loop.read);
        lap(stage_times.write, clock);
    } catch (...) {
        std::error_code ignored;
        fs::remove(*job.job.output, ignored);
        throw;
    }
    loop.warnings.insert(loop.warnings.begin(), PRESERVED);
    if (count == 0) loop.warnings.emplace_back(NOTHING_EMPHASISED);

    std::u32string text = joined(loop.texts);
    if (limit > 0 && text.size() > std::size_t(limit)) text.resize(std::size_t(limit));

    PdfJobResult result;
    result.text = encode_utf8(text);
    result.words = count;
    result.ocr_pages = loop.ocr_pages();
    result.pages = loop.pages_done();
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

PdfJobResult run_job(const PdfJobFile& job, const Recognizer& recognizer)
{
    const StageClock::time_point start = StageClock::now();
    PdfJobResult result = job.job.output ? preserve_pages(job, recognizer) : read_pages(job, recognizer);
    write_stage_times(std::chrono::duration<double>(StageClock::now() - start).count());
    return result;
}

} // namespace vorlin::pdf

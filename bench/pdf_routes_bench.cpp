// The PDF routes end to end, with real workers, side by side with what they
// build on:
//   (a) the preserving route on a 20-page text PDF, per page, beside PDFium's
//       render and text layer alone on the same pages;
//   (b) the preserving route on a 10-page scan at 300 dpi, per page, beside
//       the engine's two passes alone, and beside ocrmypdf when installed;
//   (c) the latency of the preview of a 100-page text PDF (job to text);
//   (d) a 14-page paper with figures from the shared corpus preserved with
//       OCR "auto" beside OCR "off" (only its figures are recognised);
//   (e) the preview of that paper with OCR "auto";
//   (f) word recall on the shared corpus's scans with ground truth: each
//       scan alone, ours beside ocrmypdf; and each scan as a figure under a
//       line of real text, recognised whole with its orientation pass (as
//       every page with images once was, and as OCR "force" still does)
//       beside recognised in its image region alone (OCR "auto");
//   (g) a 300-page book with a logo on every page and a labelled figure on
//       every tenth, preserved with OCR "auto", against the job's limit;
//   (h) the peak memory of the worker and of its OCR engines over every PDF
//       of the shared corpus (pdf, pdf/broken, scans), both routes: resident
//       (VmHWM) and address space (VmPeak, what the worker's bound limits),
//       sampled from /proc every 10 ms; run alone with --memory;
//   (i) real scans of the shared corpus (its scanned PDFs, and its TIFF and
//       PNG scans wrapped at their own resolution): the preserving route
//       beside ocrmypdf with --rotate-pages, median of three runs each, word
//       recall where there is ground truth, the engine passes ours ran (an
//       upright page should pay no orientation pass) and the worker's time
//       split by stage; run alone with --real-scans;
//   (j) the preview of the synthetic 10-page scan: time to the first page's
//       text beside the whole preview (with (b)).
// Usage: pdf_routes_bench [--no-scan | --scan-only | --recall | --book | --memory | --real-scans]

#include "bench_text.h"
#include "support/synthetic_page.h"

#include "pdf/analysis.h"
#include "service/pdf_job_runner.h"
#include "core/limits.h"
#include "core/process.h"
#include "ocr/runtime.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vorlin;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<const std::string> load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return std::make_shared<const std::string>(buffer.str());
}

// The reading PDF of 480 KB of prose (over 100 pages, under the text route's word limit).
fs::path text_pdf(const fs::path& dir, const std::string& name)
{
    std::ofstream(dir / (name + ".txt"), std::ios::binary) << bench::prose(1, nullptr, 480'000);
    convert(dir / (name + ".txt"), dir / (name + ".pdf"));
    return dir / (name + ".pdf");
}

// Pages of a PDF rendered at 300 dpi and put back as images only: a scan.
void scan_of(const fs::path& source, int pages, const fs::path& target, const fs::path& images)
{
    const pdfium::Document document(load(source));
    cairo_surface_t* pdf = cairo_pdf_surface_create(target.c_str(), 595, 842);
    cairo_t* cr = cairo_create(pdf);
    for (int i = 0; i < pages; ++i) {
        const pdf::Rendering rendering = pdf::render(document.page(i));
        const RgbImage& image = rendering.image;
        write_png(image, images / ("page" + std::to_string(i) + ".png"));
        test::paint_picture(cr, image, 0, 0, 595, 842);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
}

double render_and_text(const fs::path& source, int pages)
{
    const pdfium::Document document(load(source));
    const auto start = Clock::now();
    for (int i = 0; i < pages; ++i) {
        const pdfium::Page page = document.page(i);
        const pdf::Rendering rendering = pdf::render(page);
        pdf::native_text(page, rendering);
    }
    return since(start);
}

// The preserving route on the first `pages` pages (the file is cut first).
double preserve(const fs::path& source, const fs::path& target)
{
    fs::remove(target);
    const auto start = Clock::now();
    convert(source, target);
    return since(start);
}

fs::path first_pages(const fs::path& source, int pages, const fs::path& target)
{
    // qpdf's status 3 means warnings only: the pages are written all the same.
    bench::run_step("cutting the first " + std::to_string(pages) + " pages of " + source.filename().string() +
                        " (qpdf)",
                    {{"/usr/bin/qpdf", source.string(), "--pages", ".", "1-" + std::to_string(pages), "--",
                      target.string()},
                     std::nullopt},
                    {0, 3});
    return target;
}

// The peak resident memory of the children that ended since it was made
// (the kernel keeps the largest: only a rise is seen).
struct RusageChildren {
    long peak_mb() const
    {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss / 1024;
    }
};

// Each run recognises anew: the session's OCR cache is emptied first.
void clear_cache()
{
    if (const auto cache = session_cache_folder())
        for (const auto& entry : fs::directory_iterator(*cache)) fs::remove_all(entry.path());
}

// Words as a reader searches for them: split at spaces, without the
// punctuation around them.
std::map<std::string, int> words_in(const std::string& text)
{
    std::map<std::string, int> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        const auto first = word.find_first_not_of(".,;:!?\"'()[]«»-—“”‘’");
        const auto last = word.find_last_not_of(".,;:!?\"'()[]«»-—“”‘’");
        if (first != std::string::npos) ++out[word.substr(first, last - first + 1)];
    }
    return out;
}

// The share of the ground truth's words (counted with repetition) found in
// the text.
double recall(const std::string& truth, const std::string& text)
{
    const auto expected = words_in(truth), found = words_in(text);
    int total = 0, matched = 0;
    for (const auto& [word, count] : expected) {
        total += count;
        const auto hit = found.find(word);
        if (hit != found.end()) matched += std::min(count, hit->second);
    }
    return total ? 100.0 * matched / total : 0;
}

std::string text_of(const fs::path& pdf)
{
    return bench::run_step("reading the text of " + pdf.filename().string() + " (pdftotext)",
                           {{"/usr/bin/pdftotext", pdf.string(), "-"}, std::nullopt, true})
        .output;
}

// A picture file as a one-page image-only PDF at its own resolution, through
// the peer's imaging library (empty when it is not installed).
fs::path scan_pdf_of(const fs::path& picture, const fs::path& target)
{
    if (picture.extension() == ".pdf") return picture;
    const char* script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1])\n"
                         "dpi = (im.info.get('dpi') or (300, 300))[0] or 300\n"
                         "im.save(sys.argv[2], 'PDF', resolution=float(dpi))\n";
    const auto made =
        run_process({{"/usr/bin/python3", "-c", script, picture.string(), target.string()}, std::nullopt, true});
    return made.status == 0 && fs::exists(target) ? target : fs::path();
}

// The scan's first page at 300 dpi as a figure under a line of real text.
void figure_page_of(const fs::path& scan, const fs::path& target)
{
    const pdfium::Document document(load(scan));
    const RgbImage image = pdf::render(document.page(0)).image;
    const double width = image.width * 72.0 / 300, height = image.height * 72.0 / 300;
    cairo_surface_t* pdf = cairo_pdf_surface_create(target.c_str(), width + 72, height + 108);
    cairo_t* cr = cairo_create(pdf);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, 36, 48);
    cairo_show_text(cr, "Figura 1. Reproducción de la fuente");
    test::paint_picture(cr, image, 36, 72, width, height);
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
}

void recall_figures(const fs::path& dir)
{
    const fs::path scans = fs::path(VORLIN_BENCH_PAPER).parent_path().parent_path() / "scans";
    if (!fs::exists(scans)) {
        std::printf("(f) the shared corpus is not beside the checkout\n");
        return;
    }
    const bool peer = fs::exists("/usr/bin/ocrmypdf");
    double sums[4] = {};
    int count = 0;
    for (const auto& [picture, truth_file] : std::vector<std::pair<const char*, const char*>>{
             {"ocrmypdf-linn.pdf", "ocrmypdf-linn.txt"},
             {"tesseract-phototest.tif", "tesseract-phototest.txt"},
             {"tesseract-phototest-rotated-180.png", "tesseract-phototest.txt"},
             {"tesseract-eurotext.tif", "tesseract-eurotext.txt"},
             {"tesseract-unlv-8071_093.3B.tif", "tesseract-unlv-8071_093.3B.txt"}}) {
        const std::string stem = fs::path(picture).stem().string();
        const fs::path scan = scan_pdf_of(scans / picture, dir / (stem + ".pdf"));
        if (scan.empty()) {
            std::printf("(f) %s: no image library to make a PDF of it (python3-pil)\n", picture);
            continue;
        }
        const std::string truth = load(scans / truth_file)->c_str();
        const auto ours = [&](const fs::path& source, OcrPolicy ocr) {
            const fs::path out = dir / (stem + "_vorlin.pdf");
            fs::remove(out);
            clear_cache();
            pdf_job({source, out, Options(), std::nullopt, ocr});
            return recall(truth, text_of(out));
        };
        double row[4] = {ours(scan, OcrPolicy::Auto), -1, 0, 0};
        if (peer) {
            const fs::path out = dir / (stem + "_peer.pdf");
            if (run_process({{"/usr/bin/ocrmypdf", "-l", "spa+eng", "--rotate-pages", "--output-type", "pdf",
                              "--optimize", "0", scan.string(), out.string()},
                             std::nullopt, true})
                    .status == 0)
                row[1] = recall(truth, text_of(out));
        }
        figure_page_of(scan, dir / (stem + "_figura.pdf"));
        row[2] = ours(dir / (stem + "_figura.pdf"), OcrPolicy::Force);
        row[3] = ours(dir / (stem + "_figura.pdf"), OcrPolicy::Auto);
        std::printf("(f) %-36s alone: ours %5.1f %%, ocrmypdf %5.1f %%; as a figure: whole page %5.1f %%, "
                    "region %5.1f %%\n",
                    picture, row[0], row[1], row[2], row[3]);
        std::fflush(stdout);
        for (int i = 0; i < 4; ++i) sums[i] += row[i];
        ++count;
    }
    if (count)
        std::printf("(f) mean word recall: alone ours %.1f %%, ocrmypdf %.1f %%; as a figure: whole page %.1f %%, "
                    "region %.1f %% (%+.1f points)\n",
                    sums[0] / count, sums[1] / count, sums[2] / count, sums[3] / count,
                    (sums[3] - sums[2]) / count);
}

double median_of_three(const std::function<double()>& run)
{
    double times[3];
    for (double& time : times) time = run();
    std::sort(std::begin(times), std::end(times));
    return times[1];
}

std::string load_average()
{
    return load("/proc/loadavg")->substr(0, 14);
}

// The worker's stage split of its last job (written where
// VORLIN_STAGE_TIMES says), as printed.
std::string stage_split(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int passes_in(const std::string& split, const std::string& name)
{
    const std::size_t at = split.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atoi(split.c_str() + at + name.size() + 4);
}

void real_scans(const fs::path& dir)
{
    const fs::path corpus = fs::path(VORLIN_BENCH_PAPER).parent_path().parent_path();
    if (!fs::exists(corpus / "scans")) {
        std::printf("(i) the shared corpus is not beside the checkout\n");
        return;
    }
    const bool peer = fs::exists("/usr/bin/ocrmypdf");
    std::printf("(i) load average before: %s\n", load_average().c_str());
    const fs::path split_file = dir / "etapas.json";
    setenv("VORLIN_STAGE_TIMES", split_file.c_str(), 1);
    struct Scan {
        const char* file;
        const char* truth; // ground truth in scans/, or none
    };
    const Scan list[] = {
        {"scans/ocrmypdf-linn.pdf", "ocrmypdf-linn.txt"},
        {"scans/tesseract-phototest.tif", "tesseract-phototest.txt"},
        {"scans/tesseract-phototest-rotated-180.png", "tesseract-phototest.txt"},
        {"scans/tesseract-eurotext.tif", "tesseract-eurotext.txt"},
        {"scans/tesseract-unlv-8071_093.3B.tif", "tesseract-unlv-8071_093.3B.txt"},
        {"scans/ocrmypdf-francais.pdf", nullptr},
        {"scans/ocrmypdf-c02-22-huckleberry-finn.pdf", nullptr},
        {"pdf/ocrmypdf-cardinal.pdf", nullptr},
        {"pdf/ocrmypdf-skew.pdf", nullptr},
        {"pdf/ocrmypdf-rotated_skew.pdf", nullptr},
        {"pdf/ocrmypdf-ccitt.pdf", nullptr},
    };
    double ours_total = 0, peer_total = 0;
    int pages_total = 0;
    RusageChildren memory;
    for (const Scan& scan : list) {
        const fs::path picture = corpus / scan.file;
        const std::string stem = picture.stem().string();
        const fs::path source = scan_pdf_of(picture, dir / (stem + ".pdf"));
        if (source.empty()) {
            std::printf("(i) %s: no image library to make a PDF of it (python3-pil)\n", scan.file);
            continue;
        }
        const int pages = pdfium::Document(load(source)).page_count();
        const fs::path out = dir / (stem + "_vorlin.pdf"), peer_out = dir / (stem + "_peer.pdf");
        const double ours = median_of_three([&] {
            clear_cache();
            return preserve(source, out);
        });
        const std::string split = stage_split(split_file);
        double theirs = -1;
        if (peer)
            theirs = median_of_three([&] {
                fs::remove(peer_out);
                const auto start = Clock::now();
                run_process({{"/usr/bin/ocrmypdf", "-q", "-l", "spa+eng", "--rotate-pages", "--output-type", "pdf",
                              "--optimize", "0", source.string(), peer_out.string()},
                             std::nullopt, true});
                return since(start);
            });
        std::string recalls;
        if (scan.truth) {
            const std::string truth = load(corpus / "scans" / scan.truth)->c_str();
            char line[96];
            std::snprintf(line, sizeof line, "; recall ours %.1f %%, ocrmypdf %.1f %%", recall(truth, text_of(out)),
                          peer && fs::exists(peer_out) ? recall(truth, text_of(peer_out)) : -1.0);
            recalls = line;
        }
        std::printf("(i) %-44s %d p.: ours %.2f s, ocrmypdf %.2f s, %.2fx; passes: %d orientation, %d recognition%s\n",
                    scan.file, pages, ours, theirs, theirs > 0 ? ours / theirs : 0.0,
                    passes_in(split, "orientation_passes"), passes_in(split, "recognition_passes"), recalls.c_str());
        std::printf("    worker stages (s): %s\n", split.c_str());
        std::fflush(stdout);
        ours_total += ours;
        peer_total += theirs;
        pages_total += pages;
    }
    unsetenv("VORLIN_STAGE_TIMES");
    std::printf("(i) %d pages of real scans: ours %.1f s, ocrmypdf %.1f s; ours / peer: %.2fx; peak memory of the "
                "children (worker, engines, peer): %ld MB\n",
                pages_total, ours_total, peer_total, peer ? ours_total / peer_total : 0.0, memory.peak_mb());
    std::printf("(i) load average after: %s\n", load_average().c_str());
}

// The synthetic scan's preview: when the first page's text reaches the
// window, beside the whole preview.
void preview_of_scan(const fs::path& scan)
{
    double first_sum[3], whole_sum[3];
    for (int i = 0; i < 3; ++i) {
        clear_cache();
        const auto start = Clock::now();
        double first = -1;
        pdf_job({scan, std::nullopt, Options(), 6000, OcrPolicy::Auto}, {}, {}, [&](const PdfPages& pages) {
            if (first < 0 && !pages.text.empty()) first = since(start);
        });
        first_sum[i] = first;
        whole_sum[i] = since(start);
    }
    std::sort(std::begin(first_sum), std::end(first_sum));
    std::sort(std::begin(whole_sum), std::end(whole_sum));
    std::printf("(j) preview of the 10-page scan: first page's text after %.2f s, whole preview %.2f s (medians of 3)\n",
                first_sum[1], whole_sum[1]);
}

// A book of 300 A5 pages of prose (about 280 words a page, under the PDF
// route's word limit), each with a 30 x 30 pt ornament; every tenth also
// holds a 250 x 150 pt figure with three printed labels.
fs::path book(const fs::path& dir)
{
    const fs::path path = dir / "libro.pdf";
    std::istringstream text(bench::prose(1, nullptr, 300 * 2'000));
    RgbImage ornament(125, 125);
    for (int y = 0; y < ornament.height; ++y)
        for (int x = 0; x < ornament.width; ++x) {
            const bool ink = (x - 62) * (x - 62) + (y - 62) * (y - 62) < 50 * 50;
            for (int c = 0; c < 3; ++c)
                ornament.pixels[(std::size_t(y) * ornament.width + x) * 3 + c] = ink ? (c == 2 ? 160 : 60) : 255;
        }
    const RgbImage figure =
        test::draw_text_page({1042, 625, 56, 80, 150, 150, {"Norte 12", "Sur 7", "Este 41"}});
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 420, 595);
    cairo_t* cr = cairo_create(pdf);
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    std::string word;
    for (int page = 0; page < 300; ++page) {
        test::paint_picture(cr, ornament, 195, 20, 30, 30);
        double y = 70;
        if (page % 10 == 0) {
            test::paint_picture(cr, figure, 85, 70, 250, 150);
            y = 240;
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (; y < 560; y += 16) {
            std::string line;
            while (line.size() < 60 && text >> word) line += word + " ";
            cairo_move_to(cr, 40, y);
            cairo_show_text(cr, line.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
    return path;
}

void convert_book(const fs::path& dir)
{
    const fs::path source = book(dir);
    const auto start = Clock::now();
    const PdfJobResult result = pdf_job({source, dir / "libro_vorlin.pdf", Options(), std::nullopt, OcrPolicy::Auto});
    const double seconds = since(start);
    const std::string text = text_of(dir / "libro_vorlin.pdf");
    std::printf("(g) 300-page book with an ornament on every page and a figure on every tenth, OCR auto: %.1f s "
                "(%.2f s/page; the job's limit is %lld s); %d pages recognised; figure labels found: %s\n",
                seconds, seconds / 300, static_cast<long long>(pdf_runner_settings().limit.count() / 1000),
                result.ocr_pages, text.find("Norte") != std::string::npos ? "yes" : "no");
}

// The highest resident and address-space sizes, in KB, of the worker and
// of its engines while a conversion runs: /proc sampled every 10 ms (a rise
// in the last few milliseconds of a process can be missed).
class PeakSampler {
public:
    struct Peak {
        long resident = 0, address = 0;
    };
    PeakSampler() : thread_([this] { sample(); }) {}
    ~PeakSampler()
    {
        done_ = true;
        thread_.join();
    }
    Peak worker() const { return worker_; }
    Peak engines() const { return engines_; }

private:
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static long field(const std::string& status, const char* name)
    {
        const auto at = status.find(name);
        return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
    }
    void sample()
    {
        while (!done_) {
            std::multimap<long, long> children;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string stat = read(entry.path() / "stat");
                const auto close = stat.rfind(')');
                if (close == std::string::npos) continue;
                long parent = 0;
                char state = 0;
                if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) == 2)
                    children.emplace(parent, std::atol(name.c_str()));
            }
            std::vector<long> todo = {long(getpid())};
            while (!todo.empty()) {
                const long pid = todo.back();
                todo.pop_back();
                for (auto [at, end] = children.equal_range(pid); at != end; ++at) {
                    todo.push_back(at->second);
                    const fs::path proc = "/proc/" + std::to_string(at->second);
                    const std::string command = read(proc / "cmdline");
                    Peak* peak = command.find("vorlin-pdf-worker") != std::string::npos ? &worker_
                                 : command.find("tesseract") != std::string::npos ? &engines_
                                                                                    : nullptr;
                    if (!peak) continue;
                    const std::string status = read(proc / "status");
                    peak->resident = std::max(peak->resident, field(status, "VmHWM:"));
                    peak->address = std::max(peak->address, field(status, "VmPeak:"));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> done_ = false;
    Peak worker_, engines_;
    std::thread thread_;
};

// (h)
void corpus_memory(const fs::path& dir)
{
    const fs::path corpus = fs::path(VORLIN_BENCH_PAPER).parent_path().parent_path();
    if (!fs::is_directory(corpus)) {
        std::printf("(h) the shared corpus is not beside the checkout\n");
        return;
    }
    struct Largest {
        long kb = 0;
        std::string where;
        void see(long value, const std::string& name)
        {
            if (value > kb) {
                kb = value;
                where = name;
            }
        }
    } worker_resident, worker_address, engine_resident, engine_address;
    std::vector<fs::path> files;
    for (const char* folder : {"pdf", "pdf/broken", "scans"})
        for (const auto& entry : fs::directory_iterator(corpus / folder))
            if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::printf("(h) peak memory per conversion, MB: worker resident / address space, engines resident / address "
                "space\n");
    for (const fs::path& file : files) {
        for (const char* suffix : {".pdf", ".docx"}) {
            const fs::path target = dir / (std::string("memoria") + suffix);
            fs::remove(target);
            clear_cache();
            std::string outcome = "converted";
            PeakSampler::Peak worker, engines;
            {
                PeakSampler sampler;
                try {
                    convert(file, target);
                } catch (const ConversionError& error) {
                    outcome = error.what();
                }
                worker = sampler.worker();
                engines = sampler.engines();
            }
            const std::string name = fs::relative(file, corpus).string() + " -> " + suffix;
            std::printf("  %-58s %5ld / %5ld  %5ld / %5ld  %s\n", name.c_str(), worker.resident / 1024,
                        worker.address / 1024, engines.resident / 1024, engines.address / 1024, outcome.c_str());
            std::fflush(stdout);
            worker_resident.see(worker.resident, name);
            worker_address.see(worker.address, name);
            engine_resident.see(engines.resident, name);
            engine_address.see(engines.address, name);
        }
    }
    std::printf("(h) largest: worker resident %ld MB (%s), address space %ld MB (%s); engines resident %ld MB (%s), "
                "address space %ld MB (%s); the worker's bound: %llu MB\n",
                worker_resident.kb / 1024, worker_resident.where.c_str(), worker_address.kb / 1024,
                worker_address.where.c_str(), engine_resident.kb / 1024, engine_resident.where.c_str(),
                engine_address.kb / 1024, engine_address.where.c_str(),
                static_cast<unsigned long long>(MAX_WORKER_MEMORY >> 20));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string flag = argc > 1 ? argv[1] : "";
    // "--scan-only" runs (b) alone: its first worker is then the first
    // child, so that the peak printed for the default run is that worker's own.
    const bool scans = flag.empty() || flag == "--scan-only";
    const bool text_routes = flag.empty() || flag == "--no-scan";
    const bool recall_part = flag.empty() || flag == "--no-scan" || flag == "--recall";
    const bool book_part = flag.empty() || flag == "--no-scan" || flag == "--book";
    const fs::path dir = bench::temporary_folder();
    pdf_runner_settings().program = fs::path(VORLIN_PDF_WORKER_EXE);

    if (flag == "--memory") {
        corpus_memory(dir);
        fs::remove_all(dir);
        return 0;
    }
    if (flag == "--real-scans") {
        real_scans(dir);
        fs::remove_all(dir);
        return 0;
    }

    const fs::path long_pdf = text_pdf(dir, "largo");
    const fs::path text20 = first_pages(long_pdf, 20, dir / "texto20.pdf");

    if (text_routes) {
        // (a)
        preserve(text20, dir / "calentamiento.pdf");
        double route = 1e9, base = 1e9;
        for (int i = 0; i < 3; ++i) {
            route = std::min(route, preserve(text20, dir / "texto20_vorlin.pdf"));
            base = std::min(base, render_and_text(text20, 20));
        }
        std::printf("(a) 20-page text PDF, preserving route: %.1f ms/page; render + text layer alone: %.1f ms/page; "
                    "%.2fx\n",
                    1000 * route / 20, 1000 * base / 20, route / base);

        // (c)
        const fs::path text100 = first_pages(long_pdf, 100, dir / "texto100.pdf");
        double preview = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const PdfJobResult result = pdf_job({text100, std::nullopt, Options(), 6000, OcrPolicy::Auto});
            preview = std::min(preview, since(start));
            if (i == 0) std::printf("(c) preview of a 100-page text PDF: %zu bytes of text\n", result.text.size());
        }
        std::printf("(c) preview latency: %.0f ms\n", 1000 * preview);

        // (d), (e): skipped when the shared corpus is not beside the checkout.
        const fs::path paper = VORLIN_BENCH_PAPER;
        if (fs::exists(paper)) {
            const auto convert_with = [&](OcrPolicy ocr) {
                fs::remove(dir / "paper_vorlin.pdf");
                clear_cache();
                const auto start = Clock::now();
                pdf_job({paper, dir / "paper_vorlin.pdf", Options(), std::nullopt, ocr});
                return since(start);
            };
            double off = 1e9, automatic = 1e9;
            for (int i = 0; i < 2; ++i) {
                off = std::min(off, convert_with(OcrPolicy::Off));
                automatic = std::min(automatic, convert_with(OcrPolicy::Auto));
            }
            std::printf("(d) 14-page paper with figures, preserving route: OCR auto %.2f s, OCR off %.2f s; %.2fx\n",
                        automatic, off, automatic / off);
            double preview_auto = 1e9;
            for (int i = 0; i < 3; ++i) {
                clear_cache();
                const auto start = Clock::now();
                pdf_job({paper, std::nullopt, Options(), 6000, OcrPolicy::Auto});
                preview_auto = std::min(preview_auto, since(start));
            }
            std::printf("(e) preview of the paper with OCR auto: %.2f s\n", preview_auto);
        } else {
            std::printf("(d), (e): the shared corpus is not beside the checkout\n");
        }
    }

    // (b)
    if (scans) {
        fs::create_directories(dir / "png");
        scan_of(text20, 10, dir / "escaneo.pdf", dir / "png");
        // Pages recognised at once: the default (two on two cores or more),
        // then each of 1 to 4, every run with an empty OCR cache.
        double ours = 0;
        for (const char* pages : {"", "1", "2", "3", "4"}) {
            if (*pages)
                setenv("VORLIN_OCR_PAGES", pages, 1);
            else
                unsetenv("VORLIN_OCR_PAGES");
            clear_cache();
            RusageChildren before;
            const double seconds = preserve(dir / "escaneo.pdf", dir / "escaneo_vorlin.pdf");
            if (!*pages) ours = seconds;
            std::printf("(b) 10-page scan, %s page(s) at once: %.2f s/page; worker peak %ld MB\n",
                        *pages ? pages : "default", seconds / 10, before.peak_mb());
            std::fflush(stdout);
        }
        unsetenv("VORLIN_OCR_PAGES");
        ocr::Engine engine(ocr::runtime_folder());
        const auto [executable, data] = engine.locate();
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i) {
            const fs::path png = dir / "png" / ("page" + std::to_string(i) + ".png");
            bench::run_step("(b) the orientation pass by hand on page " + std::to_string(i),
                            {{executable.string(), png.string(), "stdout", "--tessdata-dir", data.string(), "-l",
                              "osd", "--psm", "0"},
                             std::nullopt, true});
            bench::run_step("(b) the recognition pass by hand on page " + std::to_string(i),
                            {{executable.string(), png.string(), (dir / "hand").string(), "--tessdata-dir",
                              data.string(), "-l", "spa+eng", "--oem", "1", "--psm", "3", "-c", "hocr_char_boxes=1",
                              "-c", "tessedit_create_hocr=1"},
                             environment_with("OMP_THREAD_LIMIT", "2")});
        }
        const double passes = since(start);
        std::printf("(b) 10-page scan, preserving route: %.2f s/page; two engine passes alone: %.2f s/page; %.2fx\n",
                    ours / 10, passes / 10, ours / passes);
        if (fs::exists("/usr/bin/ocrmypdf")) {
            const auto peer_start = Clock::now();
            bench::run_step("(b) ocrmypdf on the same scan",
                            {{"/usr/bin/ocrmypdf", "-l", "spa+eng", "--rotate-pages", "--output-type", "pdf",
                              "--optimize", "0", (dir / "escaneo.pdf").string(), (dir / "peer.pdf").string()},
                             std::nullopt});
            const double peer = since(peer_start);
            std::printf("(b) ocrmypdf on the same scan: %.2f s/page; ours / peer: %.2fx\n", peer / 10, ours / peer);
        } else {
            std::printf("(b) ocrmypdf not installed: no peer figure\n");
        }
        preview_of_scan(dir / "escaneo.pdf");
    }
    if (recall_part) {
        recall_figures(dir);
    }
    if (book_part) {
        clear_cache();
        convert_book(dir);
    }
    fs::remove_all(dir);
    return 0;
}

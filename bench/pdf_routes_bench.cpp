// The PDF routes end to end, with real workers, side by side with what they
// build on:
//   (a) the preserving route on a 20-page text PDF, per page, beside PDFium's
//       render and text layer alone on the same pages;
//   (b) the preserving route on a 10-page scan at 300 dpi, per page, beside
//       the engine's two passes alone, and beside ocrmypdf when installed;
//   (c) the latency of the preview of a 100-page text PDF (job to text);
//   (d) a 14-page paper with figures from the shared corpus preserved with
//       OCR "auto" beside OCR "off" (only its figures are recognised);
//   (e) the preview of that paper with OCR "auto".
// Usage: pdf_routes_bench [--no-scan | --scan-only]

#include "bench_text.h"
#include "support/synthetic_page.h"

#include "pdf/analysis.h"
#include "service/pdf_job_runner.h"
#include "core/process.h"
#include "ocr/runtime.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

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
        cairo_surface_t* surface = test::cairo_image_of(image);
        cairo_save(cr);
        cairo_scale(cr, 595.0 / image.width, 842.0 / image.height);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(surface);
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
    run_process({{"/usr/bin/qpdf", source.string(), "--pages", ".", "1-" + std::to_string(pages), "--",
                  target.string()},
                 std::nullopt});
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

} // namespace

int main(int argc, char** argv)
{
    const bool scans = !(argc > 1 && std::strcmp(argv[1], "--no-scan") == 0);
    // Only (b): its first worker is then the first child, so that the peak
    // printed for the default run is that worker's own.
    const bool only_scan = argc > 1 && std::strcmp(argv[1], "--scan-only") == 0;
    std::string pattern = (fs::temp_directory_path() / "vorlin-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    pdf_runner_settings().program = fs::path(VORLIN_CONVERT_EXE);

    const fs::path long_pdf = text_pdf(dir, "largo");
    const fs::path text20 = first_pages(long_pdf, 20, dir / "texto20.pdf");

    // Each run recognises anew: the session's OCR cache is emptied first.
    const auto clear_cache = [] {
        if (const auto cache = session_cache_folder())
            for (const auto& entry : fs::directory_iterator(*cache)) fs::remove_all(entry.path());
    };
    if (!only_scan) {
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
            run_process({{executable.string(), png.string(), "stdout", "--tessdata-dir", data.string(), "-l", "osd",
                          "--psm", "0"},
                         std::nullopt, true});
            run_process({{executable.string(), png.string(), (dir / "hand").string(), "--tessdata-dir", data.string(),
                          "-l", "spa+eng", "--oem", "1", "--psm", "3", "-c", "hocr_char_boxes=1", "-c",
                          "tessedit_create_hocr=1"},
                         environment_with("OMP_THREAD_LIMIT", "2")});
        }
        const double passes = since(start);
        std::printf("(b) 10-page scan, preserving route: %.2f s/page; two engine passes alone: %.2f s/page; %.2fx\n",
                    ours / 10, passes / 10, ours / passes);
        if (fs::exists("/usr/bin/ocrmypdf")) {
            const auto peer_start = Clock::now();
            run_process({{"/usr/bin/ocrmypdf", "-l", "spa+eng", "--rotate-pages", "--output-type", "pdf",
                          "--optimize", "0", (dir / "escaneo.pdf").string(), (dir / "peer.pdf").string()},
                         std::nullopt});
            const double peer = since(peer_start);
            std::printf("(b) ocrmypdf on the same scan: %.2f s/page; ours / peer: %.2fx\n", peer / 10, ours / peer);
        } else {
            std::printf("(b) ocrmypdf not installed: no peer figure\n");
        }
    }
    fs::remove_all(dir);
    return 0;
}

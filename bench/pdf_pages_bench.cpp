// The preserving PDF path per text page at 300 dpi (render + analyse +
// emphasize + merge, and the final write) beside PDFium's render and text
// layer alone on the same pages; the bytes each emphasised page adds; and
// the peak memory of each, run in a child process. OCR is off: it is
// measured by ocr_bench.
//
// Usage: pdf_pages_bench [file.pdf [pages]]. Without a file: the reading PDF
// of Spanish prose (dense A4 text pages), made first.

#include "bench_text.h"

#include "pdf/analysis.h"
#include "pdf/preserve.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using namespace vorlin;

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const std::string> load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return std::make_shared<const std::string>(buffer.str());
}

// Render and text layer only.
double baseline(const std::shared_ptr<const std::string>& bytes, int pages)
{
    const pdfium::Document document(bytes);
    const auto start = Clock::now();
    for (int i = 0; i < pages; ++i) {
        const pdfium::Page page = document.page(i);
        const pdf::Rendering rendering = pdf::render(page);
        pdf::native_text(page, rendering);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Stages {
    double render = 0, analyse = 0, emphasize = 0, merge = 0, write = 0;
    double total() const { return render + analyse + emphasize + merge + write; }
};

Stages preserve(const std::shared_ptr<const std::string>& bytes, int pages, const fs::path& out, bool merge)
{
    Stages stages;
    const auto since = [](Clock::time_point& mark) {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - mark).count();
        mark = now;
        return seconds;
    };
    auto mark = Clock::now();
    const pdf::OriginalPdf original = pdf::open_original(bytes);
    pdf::PreservedPdf copy = pdf::clone_original(original);
    const pdfium::Document document(bytes);
    stages.write += since(mark);
    const fs::path scratch = out.parent_path();
    pdf::Overlay reuse;
    for (int i = 0; i < pages; ++i) {
        const pdfium::Page page = document.page(i);
        const pdf::Rendering rendering = pdf::render(page);
        stages.render += since(mark);
        pdf::AnalysisSettings settings;
        settings.folder = scratch;
        settings.ocr_enabled = false;
        const PageAnalysis analysis = pdf::analyse(page, rendering, settings);
        stages.analyse += since(mark);
        if (!merge) continue;
        pdf::Emphasis emphasis = pdf::emphasize(rendering.image, analysis, Options(), std::move(reuse));
        stages.emphasize += since(mark);
        pdf::merge_emphasis(copy, i, page, rendering, emphasis.overlay, analysis);
        reuse = std::move(emphasis.overlay);
        stages.merge += since(mark);
    }
    copy.write(out);
    stages.write += since(mark);
    return stages;
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path dir = bench::temporary_folder();

    fs::path source;
    if (argc > 1) {
        source = argv[1];
    } else {
        std::ofstream(dir / "texto.txt", std::ios::binary) << bench::prose(1, argv, 60'000);
        source = dir / "texto.pdf";
        convert(dir / "texto.txt", source);
    }
    const auto bytes = load(source);
    const int pages = std::min(argc > 2 ? std::atoi(argv[2]) : 10, pdfium::Document(bytes).page_count());
    std::printf("%s, %d pages\n", source.filename().c_str(), pages);

    // Best of three of each, so that a busy machine counts less.
    double base = 1e9;
    Stages best;
    best.render = 1e9;
    for (int run = 0; run < 3; ++run) {
        base = std::min(base, baseline(bytes, pages));
        const Stages stages = preserve(bytes, pages, dir / "salida.pdf", true);
        if (stages.total() < best.total() || run == 0) best = stages;
    }
    const auto ms = [&](double seconds) { return 1000 * seconds / pages; };
    std::printf("render + text layer: %.1f ms/page\n", ms(base));
    std::printf("preserving path:     %.1f ms/page (render %.1f, analyse %.1f, emphasize %.1f, merge %.1f, "
                "open + write %.1f), %.2fx\n",
                ms(best.total()), ms(best.render), ms(best.analyse), ms(best.emphasize), ms(best.merge),
                ms(best.write), best.total() / base);

    // Bytes per page: the same copy written without any overlay is the reference.
    preserve(bytes, pages, dir / "sin.pdf", false);
    const double added = double(fs::file_size(dir / "salida.pdf")) - double(fs::file_size(dir / "sin.pdf"));
    std::printf("added: %.1f KB/page\n", added / 1024 / pages);

    const auto peak_base = bench::in_child("peak memory of render + text layer", [&] { baseline(bytes, pages); });
    const auto peak_full = bench::in_child("peak memory of the preserving path",
                                           [&] { preserve(bytes, pages, dir / "salida.pdf", true); });
    std::printf("peak memory: %ld MB (render + text layer), %ld MB (preserving path)\n", peak_base.peak_kb / 1024,
                peak_full.peak_kb / 1024);
    fs::remove_all(dir);
    return 0;
}

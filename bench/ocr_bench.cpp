// Seconds per A4 page at 300 dpi for recognize(), beside running the
// engine's two passes by hand on the same image: the difference is the
// program's own work (PNG, turning, hOCR parsing).

#include "bench_steps.h"

#include "core/process.h"
#include "ocr/runtime.h"

#include "support/synthetic_page.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace vorlin;

namespace {

RgbImage a4_page()
{
    // 11 pt lines at 300 dpi.
    const char* lines[] = {"La información protege nuestros documentos y su lectura diaria.",
                           "El niño toma café mientras estudia inglés en la biblioteca.",
                           "Cada palabra conserva su sentido, su forma y su lugar."};
    test::TextPage page{2480, 3508, 46, 250, 300, 62, {}};
    for (int i = 0; i < 48; ++i) page.lines.emplace_back(lines[i % 3]);
    return test::draw_text_page(page);
}

template <class Work>
double best_of_3(Work work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    const fs::path dir = bench::temporary_folder();
    const RgbImage page = a4_page();
    ocr::Engine engine(ocr::runtime_folder());
    const auto [executable, data] = engine.locate();

    std::size_t words = 0;
    const double program = best_of_3([&] { words = ocr::recognize(engine, page, dir).size(); });

    write_png(page, dir / "page.png");
    const double by_hand = best_of_3([&] {
        bench::run_step("the orientation pass by hand",
                        {{executable.string(), (dir / "page.png").string(), "stdout", "--tessdata-dir", data.string(),
                          "-l", "osd", "--psm", "0"},
                         std::nullopt, true});
        bench::run_step("the recognition pass by hand",
                        {{executable.string(), (dir / "page.png").string(), (dir / "hand").string(), "--tessdata-dir",
                          data.string(), "-l", "spa+eng", "--oem", "1", "--psm", "3", "-c", "hocr_char_boxes=1", "-c",
                          "tessedit_create_hocr=1"},
                         environment_with("OMP_THREAD_LIMIT", "2")});
    });
    fs::remove_all(dir);
    std::printf("A4 page at 300 dpi: %zu words\n", words);
    std::printf("recognize():         %.2f s\n", program);
    std::printf("two passes by hand:  %.2f s\n", by_hand);
    std::printf("overhead:            %.1f %%\n", (program / by_hand - 1) * 100);
    return 0;
}

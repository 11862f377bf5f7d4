// The reading PDF of a text whose one word is 100,000, 300,000 and 1,048,000
// letters long (a pasted base64 block, a DNA sequence): seconds, pages and
// peak memory, each run in a child process. The time should grow with the
// length, not with its square.

#include "bench_text.h"

#include "reading/reading_pdf.h"
#include "service/service.h"

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

int main()
{
    const fs::path dir = vorlin::bench::temporary_folder();
    vorlin::reading::register_fonts();
    for (const std::size_t letters : {100'000, 300'000, 1'048'000}) {
        std::string word(letters, 'A');
        for (std::size_t i = 0; i < letters; ++i) word[i] = "ACGT"[(i * 7 + i / 3) % 4];
        const fs::path source = dir / ("palabra-" + std::to_string(letters) + ".txt");
        const fs::path target = dir / ("palabra-" + std::to_string(letters) + ".pdf");
        std::ofstream(source, std::ios::binary) << word << "\n";
        const std::string step = "a word of " + std::to_string(letters) + " letters";
        const auto run = vorlin::bench::in_child(step, [&] { vorlin::convert(source, target); });
        if (!fs::exists(target)) vorlin::bench::fail(step, "no reading PDF was written");
        std::printf("%s: %d pages in %.2f s, %.2f us a letter, peak %ld MB\n", step.c_str(), vorlin::bench::pdf_pages(target),
                    run.seconds, run.seconds * 1e6 / static_cast<double>(letters), run.peak_kb / 1024);
    }
    fs::remove_all(dir);
    return 0;
}

// The reading PDF of the largest text the text route admits (about 600 KB of
// Spanish prose) and of a large Word document given on the command line:
// pages per second and peak memory, each run in a child process.

#include "bench_text.h"

#include "reading/reading_pdf.h"
#include "service/service.h"
#include "core/utf8.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void measure(const char* label, const fs::path& source, const fs::path& target)
{
    const std::string step = std::string("converting ") + label;
    const auto run = vorlin::bench::in_child(step, [&] { vorlin::convert(source, target); });
    if (!fs::exists(target)) vorlin::bench::fail(step, "no reading PDF was written");
    const int count = vorlin::bench::pdf_pages(target);
    std::printf("%s: %d pages in %.2f s, %.1f pages/s, peak %ld MB\n", label, count, run.seconds,
                count / run.seconds, run.peak_kb / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path dir = vorlin::bench::temporary_folder();

    // The largest text the text route admits.
    const std::string pool = vorlin::bench::prose(1, argv, 1 << 20);
    const std::string text = vorlin::bench::largest_text(pool);
    std::ofstream(dir / "texto.txt", std::ios::binary) << text;
    vorlin::reading::register_fonts();
    measure("600 KB text", dir / "texto.txt", dir / "texto.pdf");
    if (argc > 1) measure(argv[1], argv[1], dir / "documento.pdf");
    fs::remove_all(dir);
    return 0;
}

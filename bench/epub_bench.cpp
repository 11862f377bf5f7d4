// A whole novel as an EPUB book (the longest of the shared corpus, Don
// Quijote: 390,000 words in 33 content documents) through the emphasis,
// beside the floor of copying the same book entry by entry with the same
// recompression of its content documents, each parsed once; best of five.
// Each measurement runs in a child process so that its peak memory is its
// own; beside both, the floor of packing the result itself.

#include "bench_text.h"
#include "result_floor.h"

#include "epub/book.h"
#include "epub/face.h"
#include "archive/zip_records.h"

#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace vorlin;

int main(int argc, char** argv)
{
    const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(VORLIN_BENCH_BOOK);
    if (!fs::exists(source)) {
        std::fprintf(stderr, "no book at %s (the shared corpus is not beside the checkout)\n", source.c_str());
        return 1;
    }
    const fs::path dir = bench::temporary_folder();

    const epub::Book book = epub::admit_book(source);
    const std::set<std::string> content(book.spine.begin(), book.spine.end());
    std::uint64_t bytes = 0;
    for (const std::string& name : book.spine) bytes += book.archive.find(name)->size;
    std::printf("book: %s, %zu content documents, %.1f MB of XHTML\n", source.filename().c_str(), book.spine.size(),
                bytes / 1048576.0);
    std::fflush(stdout); // before the children inherit the buffer

    bench::Measure floor{1e9, 0}, transform{1e9, 0};
    for (int round = 0; round < 5; ++round) {
        const auto copy = bench::in_child("copying the book (floor)", [&] {
            const epub::Book again = epub::admit_book(source);
            RecordCopy out(source, again.records, dir / "copia.epub");
            for (std::size_t i = 0; i < again.records.entries.size(); ++i) {
                const std::string& name = again.records.entries[i].name;
                if (!content.contains(name)) {
                    out.copy(i);
                    continue;
                }
                const std::string data = again.archive.read(again.archive.entries()[i]);
                xmlDocPtr parsed = xmlReadMemory(data.data(), int(data.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR |
                                                     XML_PARSE_NOWARNING);
                xmlFreeDoc(parsed);
                out.replace(i, data);
            }
            out.finish();
        });
        fs::remove(dir / "copia.epub");
        const auto run = bench::in_child("emphasise", [&] {
            const Converted result = epub::emphasise(source, dir / "salida.epub", Options());
            if (round == 0) {
                std::printf("emphasised words: %lld, result %.1f MB\n", static_cast<long long>(result.words),
                            fs::file_size(dir / "salida.epub") / 1048576.0);
                std::fflush(stdout);
            }
        });
        if (round < 4) fs::remove(dir / "salida.epub");
        if (copy.seconds < floor.seconds) floor = copy;
        if (run.seconds < transform.seconds) transform = run;
    }
    std::printf("floor (copy, recompress, parse once): %.3f s, peak %ld MB\n", floor.seconds, floor.peak_kb / 1024);
    std::printf("emphasise:                            %.3f s, peak %ld MB\n", transform.seconds,
                transform.peak_kb / 1024);
    const auto packed = bench::best_result_floor(source, dir / "salida.epub", dir / "resultado.epub", 5);
    std::printf("result floor (pack result):           %.3f s, peak %ld MB\n", packed.seconds, packed.peak_kb / 1024);
    std::printf("ratio transform/floor:                %.2f x\n", transform.seconds / floor.seconds);
    std::printf("ratio transform/result floor:         %.2f x\n", transform.seconds / packed.seconds);
    fs::remove_all(dir);
    return 0;
}

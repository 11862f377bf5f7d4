// The largest text the text route admits (just under 100,000 emphasised
// words of Spanish prose, about 600 KB) converted to Word.

#include "bench_text.h"

#include "service/service.h"
#include "core/utf8.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // The largest text the text route admits.
    const std::string pool = vorlin::bench::prose(argc, argv, 1 << 20);
    const std::string text = vorlin::bench::largest_text(pool);

    const fs::path dir = vorlin::bench::temporary_folder();
    const fs::path source = dir / "texto.txt";
    std::ofstream(source, std::ios::binary) << text;

    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const fs::path target = dir / ("r" + std::to_string(round) + ".docx");
        const auto start = std::chrono::steady_clock::now();
        const vorlin::Result result = vorlin::convert(source, target);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (round == 0)
            std::printf("text: %.0f KB, %lld emphasised words, Word file %.0f KB\n", text.size() / 1024.0,
                        static_cast<long long>(result.words), fs::file_size(target) / 1024.0);
    }
    fs::remove_all(dir);
    std::printf("text -> .docx: %.3f s (best of 5), %.2f MB/s\n", best, text.size() / 1048576.0 / best);
    return 0;
}

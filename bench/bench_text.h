#pragma once

// Spanish prose for the benchmarks: a file given on the command line, else
// the longest novel of the shared corpus when present, else the bundled
// sample; repeated until it reaches `bytes`, cut at a line end.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlin::bench {

inline std::string prose(int argc, char** argv, std::size_t bytes)
{
    std::filesystem::path source = VORLIN_BENCH_SAMPLE;
    if (argc > 1) {
        source = argv[1];
    } else if (std::filesystem::exists(VORLIN_BENCH_NOVEL)) {
        source = VORLIN_BENCH_NOVEL;
    }
    std::ifstream in(source, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::string out;
    while (out.size() < bytes) out += text;
    const auto cut = out.rfind('\n', bytes);
    out.resize(cut == std::string::npos ? bytes : cut + 1);
    return out;
}

} // namespace vorlin::bench

#pragma once

// Helpers of the benchmarks. Spanish prose for the benchmarks: a file given on the command line, else
// the longest novel of the shared corpus when present, else the bundled
// sample; repeated until it reaches `bytes`, cut at a line end.

#include "service/service.h"
#include "core/utf8.h"
#include "core/emphasis.h"

#include "bench_steps.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlin::bench {

// The pages of the PDF at `pdf`, counted in its bytes as a reader finds
// its page objects.
inline int pdf_pages(const std::filesystem::path& pdf)
{
    std::ifstream in(pdf, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    for (std::size_t at = data.find("/Type /Page"); at != std::string::npos; at = data.find("/Type /Page", at + 1))
        count += data.compare(at, 12, "/Type /Pages") != 0;
    return count;
}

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

// The longest run of whole lines of `pool` that stays within the word limit
// of one text (the largest text the text route admits).
inline std::string largest_text(const std::string& pool)
{
    std::string text;
    std::size_t words = 0;
    for (std::size_t start = 0; start < pool.size();) {
        const std::size_t end = pool.find('\n', start);
        const std::string line = pool.substr(start, end - start + 1);
        std::size_t line_words = 0;
        for ([[maybe_unused]] const auto& interval : vorlin::prefixes(*vorlin::decode_utf8(line), vorlin::Options()))
            ++line_words;
        if (words + line_words > MAX_TEXT_WORDS) break;
        words += line_words;
        text += line;
        start = end + 1;
    }
    return text;
}

// Time and peak memory of `work` run in a child process of its own. When
// the child fails, the benchmark says which step and why, and ends there.
struct Measure {
    double seconds;
    long peak_kb;
};

inline Measure in_child(const std::string& step, const std::function<void()>& work)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail(step, std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", step.c_str(), error.what());
            _exit(1);
        } catch (...) {
            std::fprintf(stderr, "%s: an exception of no known type\n", step.c_str());
            _exit(1);
        }
        _exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFSIGNALED(status))
        fail(step, std::string("its child process was killed by ") + strsignal(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(step, "its child process ended with status " + std::to_string(WEXITSTATUS(status)));
    return {seconds, usage.ru_maxrss};
}

} // namespace vorlin::bench

#pragma once

// Steps of a benchmark that can fail: a failure says which step failed and
// why (with the end of what a program wrote on standard error), and ends
// the benchmark with status 1, so that no figure is printed from a step
// that did not do its work.

#include "core/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>

namespace vorlin::bench {

// The benchmark's temporary folder and the process that made it: a failure
// in that process takes the folder with it.
struct OwnFolder {
    std::filesystem::path path;
    pid_t owner = 0;
};

inline OwnFolder& own_folder()
{
    static OwnFolder folder;
    return folder;
}

[[noreturn]] inline void fail(const std::string& step, const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "benchmark step failed: %s: %s\n", step.c_str(), why.c_str());
    if (const OwnFolder& folder = own_folder(); !folder.path.empty() && folder.owner == getpid()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder.path, ignored);
    }
    std::exit(1);
}

// A fresh folder under the temporary directory, for the whole benchmark.
inline std::filesystem::path temporary_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlin-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("making the temporary folder " + pattern, std::strerror(errno));
    own_folder() = {pattern, getpid()};
    return pattern;
}

// The last `lines` lines of a file, each indented.
inline std::string tail_of(const std::filesystem::path& file, std::size_t lines = 15)
{
    std::ifstream in(file, std::ios::binary);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(std::move(line));
        if (last.size() > lines) last.pop_front();
    }
    std::string out;
    for (const std::string& line : last) out += "\n    " + line;
    return out;
}

// Runs a program as run_process does, its standard error kept in a file
// (through /bin/sh, which then becomes the program) so that a failure can
// show its end. A status outside `accepted` ends the benchmark.
inline ProcessResult run_step(const std::string& step, ProcessSpec spec, std::initializer_list<int> accepted = {0})
{
    const std::filesystem::path errors =
        std::filesystem::temp_directory_path() / ("vorlin-bench-step-" + std::to_string(getpid()) + ".err");
    spec.arguments.insert(spec.arguments.begin(),
                          {"/bin/sh", "-c", "errors=$1; shift; exec \"$@\" 2>\"$errors\"", "sh", errors.string()});
    ProcessResult result;
    try {
        result = run_process(spec);
    } catch (const std::exception& error) {
        fail(step, error.what());
    }
    bool ok = !result.timed_out;
    if (ok) {
        ok = false;
        for (const int status : accepted) ok = ok || result.status == status;
    }
    if (!ok) {
        std::string why = result.timed_out        ? "stopped at its time limit"
                          : result.status < 0 ? "killed by a signal"
                                              : "exit status " + std::to_string(result.status);
        const std::string written = tail_of(errors);
        why += written.empty() ? "; nothing on standard error" : "; the end of its standard error:" + written;
        std::filesystem::remove(errors);
        fail(step, why);
    }
    std::filesystem::remove(errors);
    return result;
}

} // namespace vorlin::bench

#pragma once

// vorlin-convert: the headless converter for scripts and many files.

#include "service/batch.h"
#include "service/command_line.h"
#include "service/service.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::cli {

// With -d: what the batch takes and how (see run_batch).
struct BatchSettings {
    bool recursive = false;
    std::optional<fs::path> list;   // --lista: a file, or "-" for standard input
    bool nul = false;               // its paths separated by NUL bytes
    int jobs = 0;                   // documents at once; 0: default_workers()
    std::optional<fs::path> report; // --informe: JSON lines appended
    bool resume = false;            // --reanudar: leave out what the report holds as done
    Shard shard;                    // --parte
};

enum Exit : int { OK = 0, FAILED = 1, USAGE = 2, CANCELLED = 130 };

struct Command {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output; // -o: one input, this target
    std::optional<fs::path> folder; // -d: free names in this folder
    std::string extension = ".docx";
    Options options;
    ConversionSettings pdf;
    bool json = false;
    bool remove_emphasis = false; // --quitar-enfasis: a book back as it was
    BatchSettings batch;          // with -d: trees, lists, jobs, report, parts
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name (see read_arguments). Throws
// UsageError.
Command parse(const std::vector<std::string_view>& args);

extern const char* const HELP;

// The whole program: parses, converts, reports. Returns the exit status.
int run(int argc, char** argv);

} // namespace vorlin::cli

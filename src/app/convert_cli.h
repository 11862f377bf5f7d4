#pragma once

// vorlin-convert: the headless converter for scripts and many files.

#include "app/archive_run.h"
#include "service/service.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::cli {

// A command line that cannot run; what() is the Spanish explanation.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    ArchiveSettings archive;      // with -d: trees, lists, jobs, report, parts
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Long options may be given by
// any unambiguous prefix, with their value after "=" or as the next argument.
Command parse(const std::vector<std::string_view>& args);

extern const char* const HELP;

// The whole program behind dispatch: parses, converts, reports. Returns the exit status.
int run(int argc, char** argv);

} // namespace vorlin::cli

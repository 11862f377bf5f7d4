#pragma once

// A run over an archive: the documents gathered (named, listed, found below
// folders), the share of one part, those a report already holds left out,
// and the rest converted several at a time into the destination's mirror
// of their folders, each recorded as it finishes.

#include "app/archive_inputs.h"
#include "service/service.h"

#include <optional>

namespace vorlin::cli {

struct ArchiveSettings {
    bool recursive = false;
    std::optional<fs::path> list;  // --lista: a file, or "-" for standard input
    bool nul = false;              // its paths separated by NUL bytes
    int jobs = 0;                  // documents at once; 0: one per two cores, at least one
    std::optional<fs::path> report; // --informe: JSON lines appended
    bool resume = false;           // --reanudar: leave out what the report holds as done
    Shard shard;                   // --parte
};

struct ArchiveOutcome {
    BatchResult batch;       // in the order of the inputs
    std::size_t converted = 0, with_warnings = 0, failed = 0, skipped = 0;
    double seconds = 0;
};

// Documents at once when none is asked: one per two usable cores, at least
// one (each PDF job recognises two pages at once).
int default_jobs();

// The options a document was converted with, as the report records them.
std::string options_text(std::string_view extension, const Options& options, const ConversionSettings& pdf);

// Converts `inputs` (already gathered) into `folder`. `progress` hears the
// share of documents finished.
ArchiveOutcome run_archive(const Inputs& inputs, const fs::path& folder, std::string_view extension,
                           const Options& options, const ConversionSettings& pdf, const ArchiveSettings& settings,
                           const CancelPredicate& cancel, const ProgressCallback& progress);

} // namespace vorlin::cli

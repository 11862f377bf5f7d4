#pragma once

// A batch: documents converted into a destination folder (each into its
// own place below it), several at a time, each told of as it starts, moves
// and ends, and, where a journal is kept, recorded as it ends; a run that
// takes up where another stopped leaves out what the journal holds as done,
// and one part of a split run takes only its share. The window, the
// command line and convert_batch all run this.

#include "service/batch_inputs.h"
#include "service/service.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin {

struct Batch {
    BatchInputs inputs;              // in order; their skipped files and errors are counted too
    fs::path folder;                 // the destination: each result goes to folder / input.folder
    std::string extension = ".docx"; // a suffix, ORIGINAL or WITHOUT_EMPHASIS
    Options options = DEFAULT_OPTIONS;
    ConversionSettings settings;
    int workers = 1;                 // documents at once, 1 to 64; 0: default_workers()
    bool make_folders = false;       // a missing destination folder is made (else each document fails)
    std::optional<fs::path> journal; // JSON lines appended, one per document ended
    bool resume = false;             // leave out what the journal holds as done
    Shard shard;                     // the documents this part takes
};

// What a batch tells while it runs, by the document's index in
// Batch::inputs.documents. Each may come from any of the batch's threads,
// never two at once. A document started ends as finished, failed or
// cancelled (or with nothing to say, where a test's step made nothing),
// and then `ended`.
struct BatchEvents {
    std::function<void(std::size_t index)> started;
    std::function<void(std::size_t index, int percent)> progress;
    std::function<void(std::size_t index, const Result& result)> finished;
    std::function<void(std::size_t index, const std::string& message)> failed;
    std::function<void(std::size_t index)> cancelled;
    std::function<void(std::size_t index)> skipped; // done before, by the journal
    // After each document taken, skipped and cancelled ones included: how
    // many of the `count` this run takes have ended.
    std::function<void(std::size_t index, std::size_t ended, std::size_t count)> ended;
};

// How one document becomes its result in its folder: convert_batch's call
// for that document alone. The real step is convert_into; tests put their
// own in its place to hold a batch at a known point.
using BatchStep = std::function<BatchResult(const std::vector<fs::path>& sources, const fs::path& folder,
                                            std::string_view extension, const Options& options,
                                            const CancelPredicate& cancel, const ProgressCallback& progress,
                                            const ConversionSettings& settings)>;

struct BatchOutcome {
    BatchResult batch; // in the order of the inputs, their errors first
    std::vector<SkippedInput> skipped_files; // the inputs' skipped files this run takes, in their order
    // with_warnings: results in any state but ok; skipped: skipped_files
    // and the documents left out as done before.
    std::size_t converted = 0, with_warnings = 0, failed = 0, skipped = 0;
    double seconds = 0;
};

// Documents at once when none is asked: one per two usable cores, at least
// one (each PDF job recognises two pages at once).
int default_workers();

// The options a document was converted with, as the journal records them.
std::string options_text(std::string_view extension, const Options& options, const ConversionSettings& settings);

// Runs `batch`. The inputs' skipped files of this part are recorded first,
// each in a journal line of state "skipped" with its reason as message (a
// run taken up does not record one again). With one worker the documents
// go in their order; with more,
// documents whose results would take the same name go one after the other
// in that order, so that names come out the same however many run at once.
// Stops taking documents once `cancel` answers true; what is finished stays.
// Throws std::system_error when the journal cannot be opened or written.
BatchOutcome run_batch(const Batch& batch, const BatchEvents& events = {}, const CancelPredicate& cancel = {},
                       const BatchStep& step = {});

} // namespace vorlin

#pragma once

// Every PDF is read in a worker process of this same program: the runner
// writes the job, starts the worker, follows its progress, reads its report
// and can kill it (with the OCR engine it started) at any moment. Jobs run
// one at a time per process; their OCR page cache lives in a session folder
// that lasts as long as the process.

#include "core/errors.h"
#include "core/vorlin.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlin {

inline constexpr std::chrono::seconds PDF_JOB_LIMIT{900};
inline constexpr std::uintmax_t MAX_REPORT = 33'554'432;

struct PdfJob {
    std::filesystem::path source;
    std::optional<std::filesystem::path> output; // present: the preserving operation
    Options options{};
    std::optional<long> limit;                   // code points of text to collect
    std::string ocr = "auto";                    // passed on unchecked
};

struct PdfJobResult {
    std::string text;
    std::vector<std::string> warnings;
    std::int64_t words = 0;
    int ocr_pages = 0;
    std::string state = "ok";
};

// The worker program (this program when unset) and the time limit of a job.
// Only tests change them.
struct PdfRunnerSettings {
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds limit = PDF_JOB_LIMIT;
};
PdfRunnerSettings& pdf_runner_settings();

// Runs one job in a worker and returns its result. Throws Cancelled, a
// ConversionError with the worker's or the runner's message, or the plain
// failure of a report that is no JSON, a worker that cannot start or a
// session folder that cannot be made.
PdfJobResult pdf_job(const PdfJob& job, const CancelPredicate& cancel = {}, const ProgressCallback& progress = {});

// The session cache folder, once the first job has made it.
std::optional<std::filesystem::path> session_cache_folder();

// Removes the session folders of ended processes that are over a day old.
void clean_orphans();

} // namespace vorlin
